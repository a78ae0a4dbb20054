// The in-memory Env against the POSIX one: the same DOS operations on the same tree give the
// same bytes, names and error numbers; then what only the in-memory Env has.
#include "platform/mem_env.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>

#include "platform/fault_env.h"

namespace brivo {
namespace {

// The parameter picks the Env: the POSIX one on a temporary directory mapped as drive C:, or
// the in-memory one; both get the same tree.
class BothEnvsTest : public ::testing::TestWithParam<bool> {
 protected:
  // The body runs after all members are built, so dir_ already has its path and both Envs exist
  // when one is chosen. GoogleTest makes a new fixture for each test, so changes to the tree never
  // carry over into the next one. Checks here have to be EXPECT, because ASSERT returns from its
  // function and cannot be used in a constructor.
  BothEnvsTest() {
    if (GetParam()) {
      env_ = &mem_;
    } else {
      posix_.SetEnvVar("BRIVO_DRIVE_C", dir_.path());
      env_ = &posix_;
    }
    // As the host holds them: two files whose names differ only in case among them.
    for (const auto& [rel, bytes] : kTree) {
      // MemEnv::WriteFile keeps the exact spelling beside case variants. Env::Create would match
      // DATA.TXT to the Data.txt made just before it, and the tree would lose one of the two
      // files.
      if (GetParam()) {
        EXPECT_TRUE(mem_.WriteFile("C:\\" + std::string(rel), bytes).ok());
      } else {
        // kTree is written with DOS separators, but this branch writes through the host's folder,
        // so TAG\Data.txt has to become TAG/Data.txt. Left alone, a backslash is an ordinary
        // character in a POSIX file name.
        std::string host(rel);
        std::replace(host.begin(), host.end(), '\\', '/');
        dir_.WriteFile(host, bytes);
      }
    }
  }
  // The tests depend on these spellings and lengths: the mixed case proves the matching, Data.txt
  // and DATA.TXT prove which variant wins, and the six bytes of "boards" are the base for the
  // size, gap and truncation checks.
  static constexpr std::pair<const char*, const char*> kTree[] = {
      {"TAG\\mboards.DAT", "boards"},     {"TAG\\MSGS\\General\\1.MSG", "one"},
      {"TAG\\MSGS\\General\\2.msg", "two"}, {"TAG\\Data.txt", "mixed"},
      {"TAG\\DATA.TXT", "upper"},
  };

  // Makes a file through the Env interface alone, so both implementations run the same steps. The
  // name must be rooted on a drive, since the scan starts at index 3, just after "C:\". A failed
  // ASSERT leaves only this helper; the calling test goes on.
  void Put(std::string_view name, std::string_view bytes) {
    // Folders on the way, in the spelling given.
    for (size_t i = 3; i < name.size(); ++i) {
      // The prefix stops before the separator, so for "C:\tag\msgs\x" it asks for "C:\tag" and
      // then "C:\tag\msgs". DirExists ignores case, so an existing TAG is used and no second
      // folder is made beside it.
      if (name[i] == '\\' && !env_->DirExists(name.substr(0, i))) {
        ASSERT_TRUE(env_->MakeDir(name.substr(0, i)).ok()) << name.substr(0, i);
      }
    }
    Result<std::unique_ptr<File>> f = env_->Create(name);
    ASSERT_TRUE(f.ok()) << name;
    ASSERT_TRUE((*f)->Write(bytes).ok());
    ASSERT_TRUE((*f)->Close().ok());
  }

  // The whole file, or "error N".
  std::string Read(std::string_view name) {
    // Turning a failure into text lets one expected string stand for either content or an error
    // number. The read is capped at 1000 bytes, far above what these tests store.
    Result<std::unique_ptr<File>> f = env_->Open(name, OpenMode::kRead);
    if (!f.ok()) return "error " + std::to_string(f.status().code());
    std::string out;
    EXPECT_TRUE((*f)->Read(1000, &out).ok());
    return out;
  }

  // The names a search finds, in byte order, or "error N".
  std::string Names(std::string_view pattern, uint8_t mask = dos_attr::kAnyFile) {
    // Sorting makes the result independent of the order in which an Env lists a folder. Byte order
    // puts capitals first, so MSGS comes before mboards.DAT. The default mask includes
    // directories.
    Result<std::vector<DirEntry>> found = env_->Find(pattern, mask);
    if (!found.ok()) return "error " + std::to_string(found.status().code());
    std::vector<std::string> names;
    for (const DirEntry& e : *found) names.push_back(e.name);
    std::sort(names.begin(), names.end());
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
  }

  // Both worlds are built for either parameter, and env_ points at the one under test without
  // owning it. Members are destroyed in reverse order, so posix_ goes before the temporary
  // directory it was mapped to.
  MemEnv mem_;
  TempDir dir_;
  FaultEnv posix_{Env::Default()};
  Env* env_ = nullptr;
};

TEST_P(BothEnvsTest, NamesMatchIgnoringCaseWithTheExactSpellingFirst) {
  struct Case {
    const char* dos;
    const char* bytes;
  };
  // Error 2 is a missing last component. Error 3 is a path that cannot be followed: a missing
  // folder, a file used as a folder, a step above the root or an unmapped drive. Error 5 is a
  // folder opened as a file. For data.txt there is no exact match, and DATA.TXT wins over Data.txt
  // because 'A' (0x41) sorts before 'a' (0x61).
  const Case cases[] = {
      {"C:\\TAG\\MBOARDS.DAT", "boards"},
      {"c:/tag/mboards.dat", "boards"},
      {"C:TAG\\mboards.DAT", "boards"},
      {"C:\\tag\\msgs\\general\\1.msg", "one"},
      {"C:\\\\TAG//MSGS\\\\General\\2.MSG", "two"},
      {"C:\\TAG\\Data.txt", "mixed"},
      {"C:\\TAG\\DATA.TXT", "upper"},
      {"C:\\TAG\\data.txt", "upper"},  // the first variant in byte order
      {"C:\\TAG\\.\\MSGS\\..\\MBOARDS.DAT", "boards"},
      {"C:\\TAG\\MISSING.DAT", "error 2"},
      {"C:\\TAG\\NODIR\\X.DAT", "error 3"},
      {"C:\\TAG\\mboards.DAT\\X", "error 3"},
      {"C:\\..\\TAG\\MBOARDS.DAT", "error 3"},
      {"Q:\\TAG\\MBOARDS.DAT", "error 3"},
      {"C:\\TAG\\MSGS", "error 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(Read(c.dos), c.bytes) << c.dos;
}

// The number depends on the operation as well as the cause: a missing name is 2 for Delete but 3
// for RemoveDir. Existing targets are refused through a case variant too, as msgs for MSGS and
// mboards.dat for mboards.DAT show.
TEST_P(BothEnvsTest, FileOperationsGiveTheSameErrorNumbers) {
  EXPECT_EQ(env_->Delete("C:\\TAG\\GONE.DAT").code(), dos_error::kFileNotFound);
  EXPECT_EQ(env_->Delete("C:\\TAG\\MSGS").code(), dos_error::kAccessDenied);
  EXPECT_EQ(env_->MakeDir("C:\\TAG\\msgs").code(), dos_error::kAccessDenied);
  EXPECT_EQ(env_->MakeDir("C:\\TAG\\NO\\DEEPER").code(), dos_error::kPathNotFound);
  EXPECT_EQ(env_->RemoveDir("C:\\TAG\\NOSUCH").code(), dos_error::kPathNotFound);
  EXPECT_EQ(env_->RemoveDir("C:\\TAG\\MSGS").code(), dos_error::kAccessDenied);  // not empty
  EXPECT_EQ(env_->CreateNew("C:\\TAG\\MBOARDS.DAT").status().code(), dos_error::kAccessDenied);
  EXPECT_EQ(env_->Rename("C:\\TAG\\Data.txt", "C:\\TAG\\mboards.dat").code(),
            dos_error::kAccessDenied);
  EXPECT_EQ(Read("C:\\TAG\\mboards.DAT"), "boards");  // never replaced
  EXPECT_EQ(env_->Rename("C:\\TAG\\GONE", "C:\\TAG\\X").code(), dos_error::kFileNotFound);
}

TEST_P(BothEnvsTest, CreateRenameAndDeleteKeepSpellings) {
  Put("C:\\tag\\msgs\\general\\NEW.msg", "three");
  // Put was given lower-case folders, yet the file shows up under the stored General folder, while
  // its own name keeps the spelling it was created with.
  EXPECT_EQ(Names("C:\\TAG\\MSGS\\GENERAL\\*.*"), "1.MSG 2.msg NEW.msg");
  ASSERT_TRUE(env_->Rename("C:\\TAG\\MSGS\\General\\NEW.msg", "C:\\TAG\\MSGS\\General\\3.MSG").ok());
  // The new name differs from the old only in case, so the target that matches is the source
  // itself. This must not count as an existing file, or a change of spelling would be refused like
  // the rename onto mboards.dat.
  ASSERT_TRUE(env_->Rename("C:\\TAG\\MSGS\\General\\2.msg", "C:\\TAG\\MSGS\\General\\2.MSG").ok());
  EXPECT_EQ(Names("C:\\TAG\\MSGS\\GENERAL\\*.MSG"), "1.MSG 2.MSG 3.MSG");
  EXPECT_EQ(Read("C:\\TAG\\MSGS\\General\\3.msg"), "three");
  ASSERT_TRUE(env_->Delete("c:\\tag\\msgs\\general\\1.msg").ok());
  // A pattern that ends in a separator lists the whole folder. Below, a folder with no match gives
  // 18, while a folder that does not exist gives 3.
  EXPECT_EQ(Names("C:\\TAG\\MSGS\\General\\"), "2.MSG 3.MSG");
  EXPECT_EQ(Names("C:\\TAG\\MSGS\\General\\*.qwk"), "error 18");
  EXPECT_EQ(Names("C:\\TAG\\NOSUCH\\*.*"), "error 3");
}

TEST_P(BothEnvsTest, EmptyDirectoryRemovesEverythingInsideAndKeepsTheFolder) {
  Put("C:\\TAG\\MSGS\\General\\SUB\\deep.txt", "deep");
  ASSERT_TRUE(env_->EmptyDirectory("c:\\tag\\msgs").ok());
  EXPECT_TRUE(env_->DirExists("C:\\TAG\\MSGS"));
  // Error 18 from an emptied folder also shows that Find reports no "." or ".." entries, which
  // would otherwise match here.
  EXPECT_EQ(Names("C:\\TAG\\MSGS\\*.*"), "error 18");
  EXPECT_EQ(Read("C:\\TAG\\Data.txt"), "mixed");  // beside it: untouched
  // The numbers differ from RemoveDir's: a file in place of the folder is 3, and a missing name is
  // 2.
  EXPECT_EQ(env_->EmptyDirectory("C:\\TAG\\Data.txt").code(), dos_error::kPathNotFound);
  EXPECT_EQ(env_->EmptyDirectory("C:\\TAG\\NOSUCH").code(), dos_error::kFileNotFound);
}

TEST_P(BothEnvsTest, FindTellsDirectoriesOnlyWhenAskedAndSizesAndStamps) {
  // Clearing the directory bit drops MSGS from the result. With the bit set, "*.*" finds it
  // although the name has no extension.
  EXPECT_EQ(Names("C:\\TAG\\*.*", dos_attr::kAnyFile & ~dos_attr::kDirectory),
            "DATA.TXT Data.txt mboards.DAT");
  EXPECT_EQ(Names("C:\\TAG\\*.*"), "DATA.TXT Data.txt MSGS mboards.DAT");
  EXPECT_EQ(Names("C:\\TAG\\*"), "MSGS");  // "*" alone: names without an extension
  // The stamp is set, searched for and read back under three spellings, none needing to be the
  // stored one, and must come back unchanged as the packed value.
  ASSERT_TRUE(env_->SetFileTime("C:\\TAG\\MBOARDS.DAT", 0x5A6B1234).ok());
  Result<std::vector<DirEntry>> found = env_->Find("C:\\TAG\\MBOARDS.DAT", dos_attr::kAnyFile);
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ((*found)[0].size, 6u);
  EXPECT_EQ((*found)[0].time, 0x5A6B1234u);
  EXPECT_EQ(*env_->GetFileTime("c:\\tag\\mboards.dat"), 0x5A6B1234u);
}

// The two handles share the file's bytes but keep separate positions: what a writes or truncates
// is seen by b, while b's reads go on from its own pointer.
TEST_P(BothEnvsTest, HandlesReadWriteSeekTruncateAndLock) {
  Result<std::unique_ptr<File>> a = env_->Open("C:\\TAG\\MBOARDS.DAT", OpenMode::kReadWrite);
  Result<std::unique_ptr<File>> b = env_->Open("C:\\TAG\\MBOARDS.DAT", OpenMode::kRead);
  ASSERT_TRUE(a.ok() && b.ok());
  // The file holds 6 bytes, so writing 2 at offset 8 leaves bytes 6 and 7 as zeros and makes the
  // size 10. The expected string needs its explicit length, since a plain literal would end at the
  // first zero.
  ASSERT_TRUE((*a)->Seek(8).ok());
  ASSERT_TRUE((*a)->Write("XY").ok());  // past the end: a gap of zeros
  EXPECT_EQ(*(*a)->Size(), 10u);
  std::string got;
  ASSERT_TRUE((*b)->Read(100, &got).ok());
  EXPECT_EQ(got, std::string("boards\0\0XY", 10));
  ASSERT_TRUE((*a)->Truncate(3).ok());
  // After reading 10 bytes b stands at 10, beyond the new end at 3, so it must go back to the
  // start. Read then replaces the old contents of got rather than adding to them.
  ASSERT_TRUE((*b)->Seek(0).ok());
  ASSERT_TRUE((*b)->Read(100, &got).ok());
  EXPECT_EQ(got, "boa");
  // ReadAt: at an offset into the caller's memory, fewer at the end, the pointer after.
  char at[8] = "-------";
  // The file is now "boa", so 5 bytes asked for at offset 1 give the 2 that remain, and the rest
  // of the buffer keeps its dashes. The pointer ends at 1 + 2 = 3. An offset past the end gives 0
  // bytes, not an error.
  EXPECT_EQ(*(*b)->ReadAt(1, at, 5), 2u);
  EXPECT_EQ(std::string(at, 7), "oa-----");
  EXPECT_EQ((*b)->Tell(), 3u);
  EXPECT_EQ(*(*b)->ReadAt(9, at, 5), 0u);
  EXPECT_EQ((*b)->Write("no").code(), dos_error::kAccessDenied);
  ASSERT_TRUE((*a)->Lock(std::chrono::milliseconds(0)).ok());
  // Nothing releases a's lock during the wait, so the 50 ms limit ends in a refusal. Once a
  // unlocks, b gets the lock even though it was opened for reading.
  EXPECT_EQ((*b)->Lock(std::chrono::milliseconds(50)).code(), dos_error::kAccessDenied);
  ASSERT_TRUE((*a)->Unlock().ok());
  EXPECT_TRUE((*b)->Lock(std::chrono::milliseconds(0)).ok());
}

INSTANTIATE_TEST_SUITE_P(PosixAndMemory, BothEnvsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           // Names the runs Memory and Posix in test output instead of 1 and 0.
                           // GoogleTest needs these names to be unique and free of spaces and
                           // punctuation.
                           return p.param ? std::string("Memory") : std::string("Posix");
                         });

TEST(MemEnvTest, OwnCurrentDirectoryPerEnv) {
  MemEnv a, b;
  ASSERT_TRUE(a.WriteFile("C:\\DOOR\\BRIVO.CTL", "node a").ok());
  ASSERT_TRUE(b.WriteFile("C:\\Door2\\brivo.ctl", "node b").ok());
  ASSERT_TRUE(a.ChangeDir("c:\\door").ok());
  ASSERT_TRUE(b.ChangeDir("C:\\DOOR2").ok());
  EXPECT_EQ(*a.CurrentDir(), "C:\\DOOR");
  EXPECT_EQ(*b.CurrentDir(), "C:\\Door2");
  EXPECT_EQ(*a.ReadFile("brivo.ctl"), "node a");
  EXPECT_EQ(*b.ReadFile("BRIVO.CTL"), "node b");
  // Door2 still holds a file, so the kAccessDenied of a non-empty folder would fit as well; being
  // the current directory is the reason reported.
  EXPECT_EQ(b.RemoveDir("C:\\DOOR2").code(), dos_error::kCantRemoveCurrentDir);
  // With for_create set, missing components are accepted in the spelling given and joined to the
  // stored spelling of the current directory.
  EXPECT_EQ(*a.HostPath("work1\\x", true), "mem:/C/DOOR/work1/x");
  // A host path names its file from any current directory, and only on its own drive.
  EXPECT_TRUE(b.ChangeDir("C:\\").ok());
  EXPECT_EQ(*b.ReadFile("mem:/C/Door2/brivo.ctl"), "node b");
  EXPECT_TRUE(b.FileExists(*b.HostPath("door2\\BRIVO.CTL")));
  ASSERT_TRUE(b.WriteFile("mem:/C/Door2/new.dat", "made").ok());
  EXPECT_EQ(*b.ReadFile("C:\\DOOR2\\NEW.DAT"), "made");
  EXPECT_EQ(b.ReadFile("mem:/D/Door2/brivo.ctl").status().code(), dos_error::kPathNotFound);
  EXPECT_EQ(b.ReadFile("mem:/Cx/brivo.ctl").status().code(), dos_error::kPathNotFound);
}

TEST(MemEnvTest, DrivesVariablesClockAndRunner) {
  MemEnv env(DateTime{1993, 3, 7, 9, 5, 0});
  EXPECT_EQ(env.MakeDir("D:\\WORK1").code(), dos_error::kPathNotFound);
  env.MapDrive('d');
  EXPECT_TRUE(env.MakeDir("D:\\WORK1").ok());
  EXPECT_FALSE(env.GetEnvVar("COMSPEC"));
  env.SetEnvVar("COMSPEC", "/bin/sh");
  EXPECT_EQ(*env.GetEnvVar("COMSPEC"), "/bin/sh");
  ASSERT_TRUE(env.WriteFile("D:\\WORK1\\A.DAT", "x").ok());
  // The file was stamped when it was written, before the clock moves. Advance takes milliseconds,
  // so 60,000 turns 9:05 into 9:06.
  EXPECT_EQ(*env.GetFileTime("D:\\WORK1\\A.DAT"),
            PackDosDateTime(DateTime{1993, 3, 7, 9, 5, 0}));
  env.manual_clock().Advance(60'000);
  EXPECT_EQ(env.clock().Now().minute, 6);
  ProcessSpec doit;
  doit.argv = {"doit.sh"};
  EXPECT_EQ(env.Run(doit).status().code(), dos_error::kFileNotFound);
  // The runner returns the argument count as the exit code, so the 2 below proves that the
  // caller's ProcessSpec reached it.
  env.SetRunner([](const ProcessSpec& p) {
    return Result<ProcessResult>(ProcessResult{static_cast<int>(p.argv.size()), ""});
  });
  doit.argv = {"doit.sh", "zip"};
  EXPECT_EQ(env.Run(doit)->exit_code, 2);
}

TEST(MemEnvTest, OpenHandlesOutliveDeletesAndReadOnlyFilesRefuseWrites) {
  MemEnv env;
  ASSERT_TRUE(env.WriteFile("C:\\A.DAT", "kept").ok());
  Result<std::unique_ptr<File>> f = env.Open("C:\\A.DAT", OpenMode::kRead);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE(env.Delete("C:\\A.DAT").ok());
  std::string got;
  ASSERT_TRUE((*f)->Read(10, &got).ok());
  EXPECT_EQ(got, "kept");
  ASSERT_TRUE(env.WriteFile("C:\\RO.DAT", "ro").ok());
  ASSERT_TRUE(env.SetReadOnly("C:\\RO.DAT", true).ok());
  EXPECT_EQ(env.Open("C:\\RO.DAT", OpenMode::kReadWrite).status().code(), dos_error::kAccessDenied);
  EXPECT_EQ(env.Create("C:\\RO.DAT").status().code(), dos_error::kAccessDenied);
  EXPECT_EQ(env.Delete("C:\\RO.DAT").code(), dos_error::kAccessDenied);
  Result<std::vector<DirEntry>> found = env.Find("C:\\RO.DAT", dos_attr::kAnyFile);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ((*found)[0].attr, dos_attr::kArchive | dos_attr::kReadOnly);
}

TEST(MemEnvTest, CopiesOfAWorldAreIndependentAndVisitedInOrder) {
  MemEnv world(DateTime{1993, 3, 7, 9, 5, 0});
  world.MapDrive('D');
  ASSERT_TRUE(world.WriteFile("C:\\TAG\\b.dat", "bee").ok());
  ASSERT_TRUE(world.WriteFile("C:\\TAG\\A.DAT", "a").ok());
  ASSERT_TRUE(world.MakeDir("C:\\EMPTY").ok());
  ASSERT_TRUE(world.WriteFile("D:\\X", "dee").ok());
  ASSERT_TRUE(world.SetFileTime("C:\\TAG\\A.DAT", 12345).ok());
  ASSERT_TRUE(world.SetReadOnly("D:\\X", true).ok());

  MemEnv copy;
  // The old folder is made current on purpose: world has no C:\OLD, so the copy has to fall back
  // to the root of C:.
  ASSERT_TRUE(copy.WriteFile("C:\\OLD\\GONE", "old").ok());
  ASSERT_TRUE(copy.ChangeDir("C:\\OLD").ok());
  copy.CopyFilesFrom(world);
  EXPECT_EQ(*copy.CurrentDir(), "C:\\");  // its folder went with the old world
  ASSERT_TRUE(copy.WriteFile("C:\\TAG\\b.dat", "changed").ok());
  EXPECT_EQ(*world.ReadFile("C:\\TAG\\b.dat"), "bee");
  EXPECT_EQ(*copy.GetFileTime("C:\\TAG\\A.DAT"), 12345u);
  EXPECT_EQ(copy.Open("D:\\X", OpenMode::kReadWrite).status().code(), dos_error::kAccessDenied);
  EXPECT_FALSE(copy.FileExists("C:\\OLD\\GONE"));

  // A folder comes before its contents and drive roots are not entries themselves. A.DAT precedes
  // b.dat in byte order although b.dat was written first.
  std::string seen;
  copy.ForEachEntry([&](const MemEnv::EntryView& e) {
    seen += std::string(e.name) + (e.dir ? "/" : "=" + std::string(e.bytes)) + " ";
  });
  EXPECT_EQ(seen, "C:\\EMPTY/ C:\\TAG/ C:\\TAG\\A.DAT=a C:\\TAG\\b.dat=changed D:\\X=dee ");
}

// A fixture's scratch folder in memory: files below it in either separator, folders made on
// the way, listings of files and folders in byte order, and failures that throw.
TEST(MemDirTest, ScratchFolderShorthands) {
  MemEnv env;
  MemDir dir(env, "C:\\WORK\\T");
  EXPECT_TRUE(env.DirExists("C:\\WORK\\T"));
  // An empty folder gives an empty list, where Find itself would report error 18.
  EXPECT_EQ(dir.List(), std::vector<std::string>{});
  dir.WriteFile("b.dat", "bee");
  dir.WriteFile("SUB/a.DAT", "ay");
  // Path only joins, so the forward slash stays as given; the Env accepts either separator when
  // the name is used.
  EXPECT_EQ(dir.Path("SUB/a.DAT"), "C:\\WORK\\T\\SUB/a.DAT");
  EXPECT_EQ(*env.ReadFile("c:\\work\\t\\sub\\A.DAT"), "ay");
  EXPECT_EQ(dir.ReadFile("B.DAT"), "bee");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"SUB", "b.dat"}));
  EXPECT_EQ(dir.List("sub"), std::vector<std::string>{"a.DAT"});
  EXPECT_TRUE(dir.Exists("SUB"));
  EXPECT_TRUE(dir.Exists("sub\\a.dat"));
  EXPECT_FALSE(dir.Exists("c.dat"));
  EXPECT_THROW(dir.ReadFile("c.dat"), std::runtime_error);
  EXPECT_THROW(dir.WriteFile("b.dat/x", "x"), std::runtime_error) << "below a file";
  MemDir again(env, "C:\\WORK\\T");
  EXPECT_EQ(again.ReadFile("b.dat"), "bee") << "an existing folder is kept";
}

// A drive variable naming a folder of the Env maps the drive to it; its host paths are the
// folder's; other values, and names given as host paths, are left alone.
TEST(MemEnvTest, DriveVariableMapsADriveToAFolder) {
  MemEnv env;
  ASSERT_TRUE(env.WriteFile("C:\\T\\c\\TAG\\STATUS.DAT", "s").ok());
  EXPECT_EQ(env.ReadFile("C:\\TAG\\STATUS.DAT").status().code(), dos_error::kPathNotFound);
  // The drive now points into a folder of its own storage: C:\TAG\STATUS.DAT is looked up as
  // T\c\TAG\STATUS.DAT below the real root, where the read above found no TAG folder.
  env.SetEnvVar("BRIVO_DRIVE_C", "mem:/C/T/c");
  EXPECT_EQ(*env.ReadFile("c:\\tag\\status.dat"), "s");
  EXPECT_EQ(*env.HostPath("C:\\TAG\\STATUS.DAT"), "mem:/C/T/c/TAG/STATUS.DAT");
  EXPECT_EQ(*env.ReadFile("mem:/C/T/c/TAG/STATUS.DAT"), "s") << "a host path is not mapped";
  ASSERT_TRUE(env.ChangeDir("C:\\TAG").ok());
  EXPECT_EQ(*env.ReadFile("STATUS.DAT"), "s");
  env.SetEnvVar("BRIVO_DRIVE_d", "mem:/C/T");
  EXPECT_TRUE(env.DirExists("D:\\c\\TAG")) << "the lower-case letter, as on the host";
  // The value is not a "mem:/" path, so it maps nothing and E: stays an unknown drive.
  env.SetEnvVar("BRIVO_DRIVE_E", "/srv/bbs");
  EXPECT_EQ(env.ReadFile("E:\\X").status().code(), dos_error::kPathNotFound);
}

}  // namespace
}  // namespace brivo
