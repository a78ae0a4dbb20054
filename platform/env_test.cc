// The POSIX Env against real files in a temporary directory.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/env.h"
#include "platform/fault_env.h"

namespace brivo {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// A TAG-like tree on drive C: with the case mixtures found in real installations.
class EnvTest : public ::testing::Test {
 protected:
  // BRIVO_DRIVE_C points drive C: at the temporary directory, so a DOS name such as
  // C:\TAG\mboards.DAT and the host path Host("TAG/mboards.DAT") mean the same file. Tests act
  // through one spelling and check through the other.
  EnvTest() : env_(Env::Default()) {
    env_.SetEnvVar("BRIVO_DRIVE_C", dir_.path());
    // D and Q have to stay unmapped whatever the surrounding process has set, because the failure
    // cases use them as drives without a directory. Q is cleared in both cases since the variable
    // is accepted with either letter.
    env_.SetEnvVar("BRIVO_DRIVE_D", std::nullopt);
    env_.SetEnvVar("BRIVO_DRIVE_Q", std::nullopt);
    env_.SetEnvVar("BRIVO_DRIVE_q", std::nullopt);
    dir_.WriteFile("TAG/mboards.DAT", "boards");
    dir_.WriteFile("TAG/MSGS/General/1.MSG", "one");
    dir_.WriteFile("TAG/MSGS/General/2.msg", "two");
    // Data.txt and DATA.TXT must be two separate files for the look-up order to be tested, so the
    // temporary directory needs a file system that tells case apart.
    dir_.WriteFile("TAG/Data.txt", "mixed");
    dir_.WriteFile("TAG/DATA.TXT", "upper");
    dir_.WriteFile("TAG/data.txt.bak", "other");
  }
  std::string Host(std::string_view rel) { return dir_.Path(rel); }

  // Declared before env_, so the directory exists when the constructor body maps it, and it is
  // destroyed after env_.
  TempDir dir_;
  FaultEnv env_;
};

TEST_F(EnvTest, MapsDrivesAndMatchesEveryComponentIgnoringCase) {
  struct Case {
    const char* dos;
    const char* host;  // relative to the drive's directory
  };
  // The rows cover mixed and doubled separators, a missing separator after the colon (C:TAG starts
  // at the drive's directory) and a trailing separator, which is dropped. For data.txt there is no
  // exact match, so byte order decides: 'A' sorts before 'a', and DATA.TXT comes ahead of
  // Data.txt. A "." component disappears from the result while ".." stays in it, after the on-disk
  // spelling of the directory before it.
  const Case cases[] = {
      {"C:\\TAG\\MBOARDS.DAT", "TAG/mboards.DAT"},
      {"c:/tag/mboards.dat", "TAG/mboards.DAT"},
      {"C:TAG\\mboards.DAT", "TAG/mboards.DAT"},
      {"C:\\TAG\\MSGS\\GENERAL\\", "TAG/MSGS/General"},
      {"C:\\tag\\msgs\\general\\1.msg", "TAG/MSGS/General/1.MSG"},
      {"C:\\TAG\\MSGS\\General\\2.MSG", "TAG/MSGS/General/2.msg"},
      {"C:\\\\TAG//MSGS\\\\General", "TAG/MSGS/General"},
      // Exact spelling wins; otherwise the first variant in byte order.
      {"C:\\TAG\\Data.txt", "TAG/Data.txt"},
      {"C:\\TAG\\DATA.TXT", "TAG/DATA.TXT"},
      {"C:\\TAG\\data.txt", "TAG/DATA.TXT"},
      {"C:\\TAG\\dAtA.TxT", "TAG/DATA.TXT"},
      {"C:\\TAG\\.\\MSGS\\..\\MBOARDS.DAT", "TAG/MSGS/../mboards.DAT"},
  };
  for (const Case& c : cases) {
    Result<std::string> p = env_.HostPath(c.dos);
    // This has to be an ASSERT, since the next line reads the value, which a failed Result does
    // not have.
    ASSERT_TRUE(p.ok()) << c.dos << ": " << p.status().ToString();
    EXPECT_EQ(*p, Host(c.host)) << c.dos;
  }
  EXPECT_EQ(*env_.HostPath("C:"), dir_.path());
}

TEST_F(EnvTest, FailuresCarryTheDosErrorNumber) {
  struct Case {
    const char* dos;
    // Passed on to HostPath. It lets missing names through, so the rows that set it show which
    // errors remain even then: an unmapped drive and a path that climbs above the drive's root.
    bool for_create;
    int code;
  };
  // The position of the missing component picks the code: a missing last name is kFileNotFound, a
  // missing or non-directory component before it is kPathNotFound. A drive that is no letter, as
  // in 1:, gives kBadDrive, unlike a letter without a mapping. In C:\TAG\..\..\X the first ".."
  // returns to the root and the second would leave it.
  const Case cases[] = {
      {"C:\\TAG\\MISSING.DAT", false, dos_error::kFileNotFound},
      {"C:\\TAG\\NODIR\\X.DAT", false, dos_error::kPathNotFound},
      {"C:\\NODIR\\DEEPER\\X.DAT", false, dos_error::kPathNotFound},
      {"C:\\TAG\\mboards.dat\\X.DAT", false, dos_error::kPathNotFound},  // a file is no directory
      {"D:\\TAG\\MBOARDS.DAT", false, dos_error::kPathNotFound},         // unmapped drive
      {"q:\\X", true, dos_error::kPathNotFound},
      {"1:\\X", false, dos_error::kBadDrive},
      {"C:\\..\\etc", false, dos_error::kPathNotFound},  // nothing above a drive's root
      {"C:\\TAG\\..\\..\\X", true, dos_error::kPathNotFound},
      {"", false, dos_error::kFileNotFound},
  };
  for (const Case& c : cases) {
    Result<std::string> p = env_.HostPath(c.dos, c.for_create);
    // The streamed *p is evaluated just when the assertion fails, which is when p holds a value.
    ASSERT_FALSE(p.ok()) << c.dos << " -> " << *p;
    EXPECT_EQ(p.status().code(), c.code) << c.dos;
  }
}

TEST_F(EnvTest, DriveLetterVariableIsFoundInEitherCase) {
  // Clearing the upper-case variable leaves BRIVO_DRIVE_e as the one source for the next two
  // look-ups. Further down both are set, but to the same directory, so the test does not settle
  // which of them wins.
  env_.SetEnvVar("BRIVO_DRIVE_E", std::nullopt);
  env_.SetEnvVar("BRIVO_DRIVE_e", Host("TAG"));
  EXPECT_EQ(*env_.HostPath("e:\\MBOARDS.DAT"), Host("TAG/mboards.DAT"));
  EXPECT_EQ(*env_.HostPath("E:\\MBOARDS.DAT"), Host("TAG/mboards.DAT"));
  env_.SetEnvVar("BRIVO_DRIVE_E", Host("TAG/"));  // a trailing separator changes nothing
  EXPECT_EQ(*env_.HostPath("E:\\MBOARDS.DAT"), Host("TAG/mboards.DAT"));
}

TEST_F(EnvTest, MissingNamesAreCreatedWithTheSpellingGiven) {
  // Components that exist take their on-disk spelling (tag\msgs becomes TAG/MSGS), and the part
  // that does not exist keeps the caller's.
  EXPECT_EQ(*env_.HostPath("c:\\tag\\msgs\\NewFile.Dat", true), Host("TAG/MSGS/NewFile.Dat"));
  // Several missing levels may follow one another. HostPath just computes the name and creates
  // nothing, which is why MakeDir can still make Work1 below.
  EXPECT_EQ(*env_.HostPath("C:\\TAG\\Work1\\Inner\\x.y", true), Host("TAG/Work1/Inner/x.y"));
  // An existing file keeps its spelling when it is created again.
  EXPECT_EQ(*env_.HostPath("c:\\tag\\MBOARDS.dat", true), Host("TAG/mboards.DAT"));

  ASSERT_TRUE(env_.MakeDir("c:\\tag\\Work1").ok());
  // The parent is spelled WORK1 here but was made as Work1. The file has to land in that directory
  // rather than in a second one, while its own name keeps the spelling given.
  ASSERT_TRUE(env_.Create("C:\\TAG\\WORK1\\Brivo.NE1").ok());
  ASSERT_TRUE(env_.Create("c:\\tag\\msgs\\general\\3.Msg").ok());
  EXPECT_THAT(dir_.List("TAG/Work1"), ElementsAre("Brivo.NE1"));
  EXPECT_THAT(dir_.List("TAG/MSGS/General"), ElementsAre("1.MSG", "2.msg", "3.Msg"));
  // Creating again in another case truncates the same file, not a second one.
  dir_.WriteFile("TAG/Work1/Brivo.NE1", "old");
  ASSERT_TRUE(env_.Create("c:\\TAG\\work1\\BRIVO.ne1").ok());
  EXPECT_THAT(dir_.List("TAG/Work1"), ElementsAre("Brivo.NE1"));
  EXPECT_EQ(dir_.ReadFile("TAG/Work1/Brivo.NE1"), "");

  // An existing directory counts as taken in any case. MakeDir makes a single level, so a missing
  // parent is an error and is not created on the way.
  EXPECT_EQ(env_.MakeDir("C:\\TAG\\WORK1").code(), dos_error::kAccessDenied);
  EXPECT_EQ(env_.MakeDir("C:\\TAG\\NODIR\\SUB").code(), dos_error::kPathNotFound);
  EXPECT_EQ(env_.Create("C:\\TAG\\NODIR\\X.DAT").status().code(), dos_error::kPathNotFound);
}

// The POSIX Env's current directory is the process's own (FaultEnv passes relative names
// on until its own ChangeDir).
TEST_F(EnvTest, NamesWithoutADriveAreRelativeToTheCurrentDirectory) {
  Env& posix = Env::Default();
  Result<std::string> old = posix.CurrentDir();
  ASSERT_TRUE(old.ok());
  // The change is made on the POSIX Env directly, and env_ sees it because it passes relative
  // names on. It affects the whole process, so the saved directory is put back at the end for the
  // tests that follow.
  ASSERT_TRUE(posix.ChangeDir(Host("TAG")).ok());
  EXPECT_TRUE(env_.FileExists("MBOARDS.DAT"));
  EXPECT_TRUE(env_.FileExists("msgs\\general\\1.msg"));
  EXPECT_TRUE(env_.DirExists("MSGS\\"));
  ASSERT_TRUE(env_.Create("WORK2.TMP").ok());
  EXPECT_TRUE(dir_.Exists("TAG/WORK2.TMP"));
  // A leading separator is absolute on the host.
  std::string abs = dir_.path();
  // The host path is turned into one with DOS separators and no drive letter, to show that
  // backslashes are accepted in absolute host names too and that case is still ignored.
  for (char& c : abs) {
    if (c == '/') c = '\\';
  }
  EXPECT_TRUE(env_.FileExists(abs + "\\TAG\\MBOARDS.DAT"));
  EXPECT_EQ(posix.ChangeDir("NOWHERE").code(), dos_error::kPathNotFound);
  ASSERT_TRUE(posix.ChangeDir(*old).ok());
}

TEST_F(EnvTest, FileOperationErrorNumbers) {
  EXPECT_EQ(env_.Open("C:\\TAG\\NONE.DAT", OpenMode::kRead).status().code(),
            dos_error::kFileNotFound);
  EXPECT_EQ(env_.Open("C:\\NONE\\X.DAT", OpenMode::kRead).status().code(),
            dos_error::kPathNotFound);
  EXPECT_EQ(env_.Open("C:\\TAG\\MSGS", OpenMode::kRead).status().code(), dos_error::kAccessDenied);
  // The same missing name gives different codes by operation: Delete and Rename report
  // kFileNotFound, RemoveDir reports kPathNotFound.
  EXPECT_EQ(env_.Delete("C:\\TAG\\NONE.DAT").code(), dos_error::kFileNotFound);
  EXPECT_EQ(env_.Delete("C:\\TAG\\MSGS").code(), dos_error::kAccessDenied);
  EXPECT_EQ(env_.RemoveDir("C:\\TAG\\MSGS").code(), dos_error::kAccessDenied);  // not empty
  EXPECT_EQ(env_.RemoveDir("C:\\TAG\\NONE").code(), dos_error::kPathNotFound);
  EXPECT_EQ(env_.Rename("C:\\TAG\\NONE", "C:\\TAG\\X").code(), dos_error::kFileNotFound);
  // Rename never replaces. The target is matched without regard to case, so MBOARDS.DAT is taken
  // by mboards.DAT.
  EXPECT_EQ(env_.Rename("C:\\TAG\\Data.txt", "C:\\TAG\\MBOARDS.DAT").code(),
            dos_error::kAccessDenied);
  EXPECT_EQ(env_.CreateNew("c:\\tag\\mboards.dat").status().code(), dos_error::kAccessDenied);

  // Mode 0x40 translates to OpenMode::kRead, so the handle must refuse the write below and leave
  // the contents at "boards". Closing it a second time is an error, not a no-op.
  Result<std::unique_ptr<File>> ro = env_.Open("C:\\TAG\\MBOARDS.DAT", *OpenModeFromDos(0x40));
  ASSERT_TRUE(ro.ok());
  EXPECT_TRUE((*ro)->read_only());
  EXPECT_EQ((*ro)->Write("x").code(), dos_error::kAccessDenied);
  ASSERT_TRUE((*ro)->Close().ok());
  EXPECT_EQ((*ro)->Close().code(), dos_error::kFileNotOpen);
  EXPECT_EQ(dir_.ReadFile("TAG/mboards.DAT"), "boards");
}

// The pairs 0x00/0x40 and 0x02/0x42 show that 0x40 does not change the resulting OpenMode. Values
// outside the accepted set, such as 0x03 and 0x80, give kBadAccessCode instead of being rounded to
// a near mode.
TEST_F(EnvTest, FileModesFromDos) {
  EXPECT_EQ(*OpenModeFromDos(0x40), OpenMode::kRead);
  EXPECT_EQ(*OpenModeFromDos(0x00), OpenMode::kRead);
  EXPECT_EQ(*OpenModeFromDos(0x02), OpenMode::kReadWrite);
  EXPECT_EQ(*OpenModeFromDos(0x42), OpenMode::kReadWrite);
  EXPECT_EQ(OpenModeFromDos(0x03).status().code(), dos_error::kBadAccessCode);
  EXPECT_EQ(OpenModeFromDos(0x80).status().code(), dos_error::kBadAccessCode);
}

TEST_F(EnvTest, ReadOnlyHostFileIsAccessDenied) {
  if (geteuid() == 0) {
    GTEST_SKIP() << "running as root, which may open a read-only file for writing";
  }
  // Write permission is taken from everyone, the owner included. Opening for read and write must
  // then fail rather than fall back to a read-only handle, while a plain read still works.
  ASSERT_EQ(chmod(Host("TAG/mboards.DAT").c_str(), 0444), 0);
  EXPECT_EQ(env_.Open("C:\\TAG\\MBOARDS.DAT", OpenMode::kReadWrite).status().code(),
            dos_error::kAccessDenied);
  EXPECT_TRUE(env_.Open("C:\\TAG\\MBOARDS.DAT", OpenMode::kRead).ok());
}

TEST_F(EnvTest, RenameMovesAndChangesCase) {
  ASSERT_TRUE(env_.Rename("c:\\tag\\data.txt.bak", "C:\\TAG\\MSGS\\Moved.Bak").ok());
  EXPECT_EQ(dir_.ReadFile("TAG/MSGS/Moved.Bak"), "other");
  // Source and target differ in case alone, so looking up the target finds the source file itself.
  // That match must not count as an existing target, or a file could not be respelled.
  ASSERT_TRUE(env_.Rename("C:\\TAG\\MSGS\\MOVED.BAK", "C:\\TAG\\MSGS\\moved.bak").ok());
  EXPECT_THAT(dir_.List("TAG/MSGS"), ElementsAre("General", "moved.bak"));
  ASSERT_TRUE(env_.Delete("C:\\TAG\\MSGS\\MOVED.BAK").ok());
  EXPECT_THAT(dir_.List("TAG/MSGS"), ElementsAre("General"));
  ASSERT_TRUE(env_.MakeDir("C:\\TAG\\EMPTY").ok());
  ASSERT_TRUE(env_.RemoveDir("c:\\tag\\empty").ok());
  EXPECT_FALSE(env_.DirExists("C:\\TAG\\EMPTY"));
}

TEST_F(EnvTest, FindListsMatchesByPatternAndAttributes) {
  // LASTREAD has no dot, yet "*.*" has to match it, as in DOS. Writing Sub.Dir/x is there to make
  // the directory Sub.Dir.
  dir_.WriteFile("TAG/MSGS/General/LASTREAD", "");
  dir_.WriteFile("TAG/MSGS/General/Sub.Dir/x", "");
  auto names = [](const std::vector<DirEntry>& v) {
    std::vector<std::string> n;
    for (const DirEntry& e : v) n.push_back(e.name);
    return n;
  };
  Result<std::vector<DirEntry>> msgs =
      env_.Find("c:\\tag\\msgs\\general\\*.MSG", dos_attr::kArchive);
  ASSERT_TRUE(msgs.ok()) << msgs.status().ToString();
  EXPECT_THAT(names(*msgs), UnorderedElementsAre("1.MSG", "2.msg"));
  // A mask of 0 still lists ordinary files. It leaves out the directory, so Sub.Dir is missing
  // here.
  Result<std::vector<DirEntry>> files = env_.Find("C:\\TAG\\MSGS\\GENERAL\\*.*", 0);
  EXPECT_THAT(names(*files), UnorderedElementsAre("1.MSG", "2.msg", "LASTREAD"));
  // kAnyFile without kDirectory must give this same list in the repeated search below, so kAnyFile
  // already takes in directories.
  Result<std::vector<DirEntry>> all =
      env_.Find("C:\\TAG\\MSGS\\GENERAL\\*.*", dos_attr::kAnyFile | dos_attr::kDirectory);
  EXPECT_THAT(names(*all), UnorderedElementsAre("1.MSG", "2.msg", "LASTREAD", "Sub.Dir"));
  for (const DirEntry& e : *all) {
    if (e.name == "Sub.Dir") {
      EXPECT_EQ(e.attr & dos_attr::kDirectory, dos_attr::kDirectory);
    } else {
      EXPECT_EQ(e.attr & dos_attr::kDirectory, 0);
    }
    if (e.name == "1.MSG") {
      // 1.MSG holds "one", three bytes.
      EXPECT_EQ(e.size, 3u);
    }
  }
  // Host order, the same on every search of an unchanged directory.
  EXPECT_EQ(names(*all), names(*env_.Find("c:\\TAG\\msgs\\general\\*.*", dos_attr::kAnyFile)));
  // A directory that exists but has no match gives kNoMoreFiles, so callers can tell an empty
  // result from a wrong directory, which gives kPathNotFound. An empty list is not returned as a
  // success.
  EXPECT_EQ(env_.Find("C:\\TAG\\*.QWK", dos_attr::kAnyFile).status().code(),
            dos_error::kNoMoreFiles);
  EXPECT_EQ(env_.Find("C:\\NONE\\*.*", dos_attr::kAnyFile).status().code(),
            dos_error::kPathNotFound);
}

// FindNames gives the names Find gives, in its order, both where the directory tells the
// entry types (the host's own) and through the default that asks Find (a wrapped Env).
TEST_F(EnvTest, FindNamesGivesTheNamesFindGives) {
  dir_.WriteFile("TAG/MSGS/General/LASTREAD", "");
  dir_.WriteFile("TAG/MSGS/General/Sub.Dir/x", "");
  // Three links exercise entries whose type the directory entry alone does not settle: this one
  // leads to a directory, 3.MSG to a file and 4.MSG to nothing. All three names match *.msg, so
  // what they lead to decides whether they are listed.
  ASSERT_EQ(::symlink(Host("TAG/MSGS/General/Sub.Dir").c_str(),
                      Host("TAG/MSGS/General/LinkDir.msg").c_str()), 0);
  ASSERT_EQ(::symlink(Host("TAG/MSGS/General/1.MSG").c_str(),
                      Host("TAG/MSGS/General/3.MSG").c_str()), 0);
  ASSERT_EQ(::symlink(Host("nowhere").c_str(), Host("TAG/MSGS/General/4.MSG").c_str()), 0);
  struct Case {
    const char* pattern;
    uint8_t mask;
  };
  const Case cases[] = {{"*.MSG", dos_attr::kArchive},
                        {"*.msg", dos_attr::kAnyFile},
                        {"*.*", 0},
                        {"*.*", dos_attr::kAnyFile | dos_attr::kDirectory},
                        {"*.QWK", dos_attr::kAnyFile}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    const std::string host = Host("TAG/MSGS/General/") + c.pattern;
    // Find on the host Env is the reference. The two FindNames calls search the same directory,
    // one by its host path and one by its DOS name through env_.
    Result<std::vector<DirEntry>> found = Env::Default().Find(host, c.mask);
    std::vector<std::string> want;
    if (found.ok()) {
      for (const DirEntry& e : *found) want.push_back(e.name);
    }
    Result<std::vector<std::string>> names = Env::Default().FindNames(host, c.mask);
    Result<std::vector<std::string>> wrapped =
        env_.FindNames(std::string("C:\\TAG\\MSGS\\GENERAL\\") + c.pattern, c.mask);
    // want stays empty when Find fails, as for *.QWK. Both FindNames routes must then fail with
    // the same code, and there are no values to compare.
    if (want.empty()) {
      EXPECT_EQ(found.status().code(), dos_error::kNoMoreFiles);
      EXPECT_EQ(names.status().code(), dos_error::kNoMoreFiles);
      EXPECT_EQ(wrapped.status().code(), dos_error::kNoMoreFiles);
      continue;
    }
    ASSERT_TRUE(names.ok() && wrapped.ok());
    // Plain vector comparison, so the order has to agree as well as the names.
    EXPECT_EQ(*names, want);
    EXPECT_EQ(*wrapped, want);
  }
  // The dangling link is left out, the link to a directory needs the directory mask.
  Result<std::vector<std::string>> msgs =
      Env::Default().FindNames(Host("TAG/MSGS/General/*.msg"), dos_attr::kArchive);
  ASSERT_TRUE(msgs.ok());
  EXPECT_THAT(*msgs, UnorderedElementsAre("1.MSG", "2.msg", "3.MSG"));
  EXPECT_EQ(Env::Default().FindNames(Host("NONE/*.*"), dos_attr::kAnyFile).status().code(),
            dos_error::kPathNotFound);
}

// ReadFile: the whole file into a string kept from call to call, through the host's own
// and through the default (Open, Size, Read) of a wrapped Env.
TEST_F(EnvTest, ReadFileGivesTheWholeFileIntoAKeptString) {
  dir_.WriteFile("TAG/long.txt", std::string(5000, 'L'));
  // The string starts non-empty and is used again for each read, so a read that appended or left
  // an old tail behind would show.
  std::string bytes = "left over";
  // Both Envs run the same steps. The casts give the list a single element type, Env*.
  for (Env* env : {static_cast<Env*>(&Env::Default()), static_cast<Env*>(&env_)}) {
    const bool host = env == &Env::Default();
    SCOPED_TRACE(host ? "host" : "wrapped");
    // The mapping of drive C: was set on env_ alone, so the host Env gets a host path and the
    // wrapped one the DOS name.
    auto name = [&](const char* dos, const char* rel) {
      return host ? Host(rel) : std::string(dos);
    };
    ASSERT_TRUE(env->ReadFile(name("C:\\TAG\\LONG.TXT", "TAG/long.txt"), &bytes).ok());
    EXPECT_EQ(bytes, std::string(5000, 'L'));
    // Spelled in another case: found all the same; shorter than what the string held.
    ASSERT_TRUE(env->ReadFile(name("C:\\tag\\MBOARDS.dat", "TAG/MBOARDS.dat"), &bytes).ok());
    EXPECT_EQ(bytes, "boards");
    // The limit cuts the result to the first 7 of the 5000 bytes, and this is a success, not an
    // error.
    ASSERT_TRUE(env->ReadFile(name("C:\\TAG\\LONG.TXT", "TAG/long.txt"), &bytes, 7).ok());
    EXPECT_EQ(bytes, std::string(7, 'L'));
    EXPECT_EQ(env->ReadFile(name("C:\\TAG\\MSGS", "TAG/MSGS"), &bytes).code(),
              dos_error::kAccessDenied);
    // The string still held seven characters before the two failing reads. The check after them
    // requires a failed read to leave it empty, so old contents cannot be taken for the file's.
    EXPECT_EQ(env->ReadFile(name("C:\\TAG\\NONE.TXT", "TAG/NONE.TXT"), &bytes).code(),
              dos_error::kFileNotFound);
    EXPECT_EQ(bytes, "");
  }
  // File::Read into a string that held more: only the bytes read.
  Result<std::unique_ptr<File>> f = env_.Open("C:\\TAG\\Data.txt", OpenMode::kRead);
  ASSERT_TRUE(f.ok());
  std::string out(100, '#');
  // Data.txt holds "mixed": asking for 3, 100 and 100 bytes gives "mix", "ed" and "". A short read
  // and the end of the file are both successes, and the empty string is what marks the end.
  ASSERT_TRUE((*f)->Read(3, &out).ok());
  EXPECT_EQ(out, "mix");
  ASSERT_TRUE((*f)->Read(100, &out).ok());
  EXPECT_EQ(out, "ed");
  ASSERT_TRUE((*f)->Read(100, &out).ok());
  EXPECT_EQ(out, "");
}

TEST_F(EnvTest, FindWithoutADirectorySearchesTheCurrentOne) {
  Env& posix = Env::Default();
  Result<std::string> old = posix.CurrentDir();
  ASSERT_TRUE(posix.ChangeDir(Host("TAG/MSGS/General")).ok());
  Result<std::vector<DirEntry>> r = posix.Find("?.msg", dos_attr::kAnyFile);
  // The directory is restored before r is checked, so a failed search does not leave the process
  // in the wrong place.
  ASSERT_TRUE(posix.ChangeDir(*old).ok());
  ASSERT_TRUE(r.ok());
  // "?" stands for one character, and case is ignored, so 1.MSG and 2.msg match.
  EXPECT_EQ(r->size(), 2u);
}

// Time stamps are local time: with TZ at five hours west of UTC, a stamp of 12:00 is 17:00 UTC.
TEST_F(EnvTest, FileStampsAreSetAndReadInLocalTime) {
  // EST5 names no summer time, so the offset is five hours in June as well. tzset makes the C
  // library take up the new value.
  setenv("TZ", "EST5", 1);
  tzset();
  const uint32_t noon = PackDosDateTime(DateTime{2020, 6, 1, 12, 0, 0});
  ASSERT_TRUE(env_.SetFileTime("C:\\TAG\\MBOARDS.DAT", noon).ok());
  EXPECT_EQ(*env_.GetFileTime("c:\\tag\\mboards.dat"), noon);
  struct stat st;
  ASSERT_EQ(stat(Host("TAG/mboards.DAT").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1591030800);  // 2020-06-01 17:00:00 UTC

  // A DOS stamp counts seconds in steps of two. The even 58 survives packing and comes back
  // unchanged.
  const uint32_t later = PackDosDateTime(DateTime{2026, 12, 22, 23, 59, 58});
  Result<std::unique_ptr<File>> f = env_.Open("C:\\TAG\\MBOARDS.DAT", OpenMode::kReadWrite);
  ASSERT_TRUE(f.ok());
  ASSERT_TRUE((*f)->SetTime(later).ok());
  EXPECT_EQ(*(*f)->GetTime(), later);
  ASSERT_TRUE((*f)->Write("more").ok());  // the stamp set on the handle still holds at close
  // Writing makes the host move the modification time to the present, so the stamp set before the
  // write has to be in force again by the end of Close for the next check to hold.
  ASSERT_TRUE((*f)->Close().ok());
  EXPECT_EQ(*env_.GetFileTime("C:\\TAG\\MBOARDS.DAT"), later);
  EXPECT_EQ(env_.GetFileTime("C:\\TAG\\NONE").status().code(), dos_error::kFileNotFound);
  // A packed zero has month 0 and day 0, which is no date, so it is refused.
  EXPECT_EQ(env_.SetFileTime("C:\\TAG\\MBOARDS.DAT", 0x00000000).code(), dos_error::kBadAccessCode);
}

// Case-insensitive look-ups keep listings of directories; a change to the directory must show.
TEST_F(EnvTest, LookUpsSeeFilesAddedAndRemovedSinceTheLastOne) {
  struct timespec old[2] = {{1577836800, 0}, {1577836800, 0}};  // 2020: long settled
  ASSERT_EQ(utimensat(AT_FDCWD, Host("TAG/MSGS/General").c_str(), old, 0), 0);
  // These two look-ups read the directory while it has no 3.MSG, so an outdated listing would keep
  // answering kFileNotFound after the file is added.
  EXPECT_EQ(*env_.HostPath("C:\\TAG\\MSGS\\GENERAL\\1.msg"), Host("TAG/MSGS/General/1.MSG"));
  EXPECT_EQ(env_.HostPath("C:\\TAG\\MSGS\\GENERAL\\3.MSG").status().code(),
            dos_error::kFileNotFound);
  // Written straight to the host, not through env_, so the Env gets no notice of the change. The
  // unlink below bypasses it in the same way.
  dir_.WriteFile("TAG/MSGS/General/3.msg", "three");
  EXPECT_EQ(*env_.HostPath("C:\\TAG\\MSGS\\GENERAL\\3.MSG"), Host("TAG/MSGS/General/3.msg"));
  // The directory gets back the very modification time it had when the listing without 3.msg was
  // read. The file must be found all the same, although that time no longer tells the two states
  // apart.
  ASSERT_EQ(utimensat(AT_FDCWD, Host("TAG/MSGS/General").c_str(), old, 0), 0);
  EXPECT_TRUE(env_.FileExists("C:\\TAG\\MSGS\\GENERAL\\3.MSG"));
  ASSERT_EQ(unlink(Host("TAG/MSGS/General/3.msg").c_str()), 0);
  EXPECT_FALSE(env_.FileExists("C:\\TAG\\MSGS\\GENERAL\\3.MSG"));
}

// The Env's own creates, renames and deletes keep the listings right.
TEST_F(EnvTest, LookUpsSeeTheEnvsOwnChanges) {
  const char* d = "C:\\TAG\\MSGS\\GENERAL\\";
  auto host = [&](const char* n) { return env_.HostPath(std::string(d) + n); };
  EXPECT_EQ(host("NONE").status().code(), dos_error::kFileNotFound);  // listing read
  // The changes follow each other so closely that the directory's modification time may not
  // visibly move between them. Each look-up must show the result of the step just before it,
  // including that the old name is gone.
  ASSERT_TRUE(env_.Create(std::string(d) + "New.Msg").ok());
  EXPECT_EQ(*host("NEW.MSG"), Host("TAG/MSGS/General/New.Msg"));
  ASSERT_TRUE(env_.Rename(std::string(d) + "NEW.MSG", std::string(d) + "moved.msg").ok());
  EXPECT_EQ(host("NEW.MSG").status().code(), dos_error::kFileNotFound);
  EXPECT_EQ(*host("MOVED.MSG"), Host("TAG/MSGS/General/moved.msg"));
  ASSERT_TRUE(env_.Delete(std::string(d) + "MOVED.MSG").ok());
  EXPECT_EQ(host("MOVED.MSG").status().code(), dos_error::kFileNotFound);
  ASSERT_TRUE(env_.MakeDir(std::string(d) + "Sub").ok());
  EXPECT_TRUE(env_.DirExists(std::string(d) + "SUB"));
  ASSERT_TRUE(env_.RemoveDir(std::string(d) + "SUB").ok());
  EXPECT_FALSE(env_.DirExists(std::string(d) + "SUB"));
  // Two spellings of one name: removing the first leaves the other to be found.
  dir_.WriteFile("TAG/MSGS/General/x.dat", "lower");
  dir_.WriteFile("TAG/MSGS/General/X.DAT", "upper");
  // x.Dat matches neither spelling exactly, so the first in byte order, X.DAT, is found. Once that
  // is deleted, the same look-up has to turn to x.dat instead of reporting the name as missing.
  EXPECT_EQ(*host("x.Dat"), Host("TAG/MSGS/General/X.DAT"));
  ASSERT_TRUE(env_.Delete(std::string(d) + "X.DAT").ok());
  EXPECT_EQ(*host("x.Dat"), Host("TAG/MSGS/General/x.dat"));
}

// Renames onto one new name from many threads at once: each name is taken exactly once and
// no file is lost (a rename never replaces).
TEST_F(EnvTest, ConcurrentRenamesOntoOneNameNeverReplace) {
  constexpr int kNames = 100;
  constexpr int kThreads = 4;
  // Each thread gets its own 100 source files, so the threads compete for target names and never
  // for a source.
  for (int t = 0; t < kThreads; ++t) {
    for (int n = 0; n < kNames; ++n) {
      dir_.WriteFile("R/T" + std::to_string(t) + "_" + std::to_string(n), std::to_string(t));
    }
  }
  std::atomic<int> won{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it. The rest is captured by
    // reference, which holds because the threads are joined before those variables go out of
    // scope. All threads share env_, so Rename has to work from several at once.
    threads.emplace_back([&, t] {
      for (int n = 0; n < kNames; ++n) {
        // For n = 7 the files T0_7 to T3_7 all go for 7.MSG. One rename succeeds, and the other
        // three must fail with kAccessDenied and keep their old names.
        Status s = env_.Rename("C:\\R\\T" + std::to_string(t) + "_" + std::to_string(n),
                               "C:\\R\\" + std::to_string(n) + ".MSG");
        if (s.ok()) {
          ++won;
        } else {
          EXPECT_EQ(s.code(), dos_error::kAccessDenied);
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(won.load(), kNames);
  // 100 files have their new name and the 300 losers their old one, 400 in all. A rename that
  // replaced its target would leave fewer.
  EXPECT_EQ(dir_.List("R").size(), static_cast<size_t>(kNames * kThreads));
}

TEST_F(EnvTest, SameFileSeesThroughCase) {
  EXPECT_TRUE(env_.SameFile("C:\\TAG\\MBOARDS.DAT", "c:/tag/mboards.dat"));
  EXPECT_FALSE(env_.SameFile("C:\\TAG\\Data.txt", "C:\\TAG\\DATA.TXT"));
  // A missing file is not the same as anything, even under an identical name.
  EXPECT_FALSE(env_.SameFile("C:\\TAG\\NONE", "C:\\TAG\\NONE"));
}

TEST(DefaultEnvTest, ReadsDriveMappingsFromTheProcessEnvironmentAndAnswersShareLoaded) {
  TempDir dir;
  dir.WriteFile("Status.Dat", "x");
  // The variable is set and removed while the process-wide Env is in use, and each look-up must
  // follow it at once. A mapping read once and kept would fail the check after unsetenv.
  setenv("BRIVO_DRIVE_T", dir.path().c_str(), 1);
  Env& env = Env::Default();
  EXPECT_EQ(*env.HostPath("T:\\STATUS.DAT"), dir.Path("Status.Dat"));
  unsetenv("BRIVO_DRIVE_T");
  EXPECT_EQ(env.HostPath("T:\\STATUS.DAT").status().code(), dos_error::kPathNotFound);
  EXPECT_TRUE(env.DetectShare());
}

TEST(DosErrorFromErrnoTest, TranslatesHostErrors) {
  struct Case {
    int err;
    int code;
  };
  // The DOS codes are written as numbers, so the test pins the values themselves and not just the
  // constants' names. Several host errors share a code: EACCES and EPERM give 5, ENOSPC and EFBIG
  // give 101.
  const Case cases[] = {
      {ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},   {EACCES, 5},  {EPERM, 5},
      {EBADF, 6},  {EXDEV, 17},  {ENOSPC, 101}, {EFBIG, 101}, {EROFS, 150},
  };
  for (const Case& c : cases) EXPECT_EQ(DosErrorFromErrno(c.err), c.code) << c.err;
}

}  // namespace
}  // namespace brivo
