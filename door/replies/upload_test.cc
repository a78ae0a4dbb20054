// The U command with the real doit.sh, zip and unzip: the sysop's local copy, failed
// transfers and archives, and hostile archives that must leave nothing outside the upload
// directory.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/replies/replies.h"
#include "door/replies/replies_test_util.h"
#include "door/storage/msg_directory.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using replies_test::DoorFixture;
using replies_test::Reply;
using replies_test::ReplyFile;

class Upload : public ::testing::Test, public DoorFixture {
 protected:
  void SetUp() override {
    inst.control.SetLocalPath("C:\\DOWNLOAD\\");
    Open();
    s.commands.UnpackCommand = "unzip";
    s.commands.UploadCommand = "rz port %1";
    fs::create_directories(Host("C:\\DOWNLOAD"));
  }
  // The sysop at the local keyboard (his security level, no port).
  void AsLocalSysop() {
    s.caller.SecurityLevel = s.config.control.SysopSecurity();
    s.node.PortNumber = 0;
  }
  // Runs the real zip with `args` in the host directory `cwd`.
  static ProcessResult Zip(const std::string& cwd, std::vector<std::string> args) {
    ProcessSpec child;
    child.argv = {"zip"};
    child.argv.insert(child.argv.end(), args.begin(), args.end());
    child.cwd = cwd;
    child.null_input = true;
    child.capture_output = true;
    child.time_limit = std::chrono::seconds(60);
    Result<ProcessResult> r = Env::Default().Run(child);
    if (!r.ok()) return ProcessResult{-1, r.status().ToString()};
    return *r;
  }
  // Zips `files` (name, bytes) into C:\DOWNLOAD\TESTBBS.REP.
  void MakeArchive(const std::vector<std::pair<std::string, std::string>>& files,
                   std::vector<std::string> zip_options = {"-q", "-j"}) {
    const std::string work = dir.Path("zipwork");
    fs::remove_all(work);
    fs::create_directories(work);
    std::vector<std::string> args = zip_options;
    args.push_back(Host("C:\\DOWNLOAD\\TESTBBS.REP"));
    for (auto& [name, bytes] : files) {
      dir.WriteFile("zipwork/" + name, bytes);
      args.push_back(name);
    }
    fs::remove(Host("C:\\DOWNLOAD\\TESTBBS.REP"));
    ProcessResult r = Zip(work, args);
    ASSERT_EQ(r.exit_code, 0) << r.output;
  }
  int Messages(int board) {
    auto list = storage::ListMessageFiles(env, inst.boards[static_cast<size_t>(board - 1)].path);
    return list.ok() ? static_cast<int>(list->size()) : -1;
  }
  bool UploadDirEmpty() { return fs::is_empty(UploadPath("")); }
};

TEST_F(Upload, SysopAnsweringNoGetsNoTransfer) {
  AsLocalSysop();
  line->Type("n\r");
  UploadReplies(s, counters);
  std::string seen = TakeSeen();
  EXPECT_NE(seen.find("Load a QWK packet [Y/N] : "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Enter Pathname"), std::string::npos) << seen;
  EXPECT_EQ(Log(), "");
}

TEST_F(Upload, SysopsLocalCopyIsUnpackedAndPosted) {
  AsLocalSysop();
  Reply r;
  r.text = "From the sysop's disk\n";
  MakeArchive({{"TESTBBS.MSG", ReplyFile("TESTBBS", {r})}});
  line->Type("y\r\r");  // the offered path as it stands
  UploadReplies(s, counters);
  std::string seen = TakeSeen();
  EXPECT_NE(seen.find("Enter Pathname C:\\DOWNLOAD\\"), std::string::npos) << seen;
  EXPECT_NE(seen.find("File copied"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Extracting files"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Processing messages"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Unpacking message in area # 1"), std::string::npos) << seen;
  EXPECT_EQ(Messages(1), 1);
  EXPECT_TRUE(UploadDirEmpty());
  EXPECT_NE(Log().find(" # Exit archive prg. at level : 0\r\n - Uploaded a msg. in TAG area 0\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(Upload, LocalCopyGoesOnAtOnce) {
  AsLocalSysop();
  MakeArchive({{"TESTBBS.MSG", ReplyFile("TESTBBS", {Reply{}})}});
  line->Type("\r");
  const int64_t start_ms = clock.MonotonicMillis();
  ASSERT_TRUE(CopyReplyFromPath(s));
  EXPECT_EQ(clock.MonotonicMillis() - start_ms, 0) << "no pause after the copy";
  EXPECT_NE(TakeSeen().find("File copied"), std::string::npos);
  EXPECT_TRUE(fs::exists(UploadPath("TESTBBS.REP")));
}

TEST_F(Upload, FailuresOfTheCopyTheTransferAndTheArchive) {
  struct Case {
    const char* what;
    bool local;
    std::string typed;
    std::string upload_command;
    std::string archive;  // bytes of C:\DOWNLOAD\TESTBBS.REP; empty: none
    const char* seen;
    const char* logged;  // the runner's line
  } cases[] = {
      {"no archive to copy", true, "y\r\r", "rz port %1", "", " copying file", ""},
      // The test's line has no descriptor to hand over: the protocol cannot start.
      {"transfer fails", false, "", "rz port %1", "", " Uploading packet ",
       "*** Error swapping to DSZ : 6\r\n"},
      {"archive is no zip", true, "y\r\r", "rz port %1", "not a zip archive",
       " In archive. < ABORTED >", " # Exit archive prg. at level : 2\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    s.caller.SecurityLevel = c.local ? s.config.control.SysopSecurity() : 50;
    s.node.PortNumber = c.local ? 0 : 1;
    s.commands.UploadCommand = c.upload_command;
    fs::remove(Host("C:\\DOWNLOAD\\TESTBBS.REP"));
    if (!c.archive.empty()) dir.WriteFile("c/DOWNLOAD/TESTBBS.REP", c.archive);
    std::ofstream(UploadPath("LEFTOVER.TXT")) << "x";
    if (!c.typed.empty()) line->Type(c.typed);
    const std::string log_before = Log();
    UploadReplies(s, counters);
    std::string seen = TakeSeen();
    EXPECT_NE(seen.find(c.seen), std::string::npos) << seen;
    EXPECT_EQ(Log().substr(log_before.size()), c.logged);
    EXPECT_EQ(seen.find("Processing messages"), std::string::npos) << seen;
    // A failed copy leaves the directory as it was; the others empty it.
    EXPECT_EQ(UploadDirEmpty(), std::string(c.what) != "no archive to copy");
    fs::remove(UploadPath("LEFTOVER.TXT"));
  }
  EXPECT_EQ(Messages(1), 0);
}

// Archives a hostile caller could send: each is refused or unpacked harmlessly, nothing
// lands outside the upload directory, and the directory is empty afterwards.
TEST_F(Upload, HostileArchivesLeaveNothingOutsideTheUploadDirectory) {
  AsLocalSysop();
  const std::string outside = Host("C:\\BRIVO");
  auto outside_names = [&] {
    std::vector<std::string> n;
    for (auto& e : fs::recursive_directory_iterator(dir.path())) {
      std::string p = e.path().string();
      if (p.find("/upld1") == std::string::npos && p.find("/zipwork") == std::string::npos &&
          p.find("/DOWNLOAD") == std::string::npos)
        n.push_back(p);
    }
    std::sort(n.begin(), n.end());
    return n;
  };
  // The entry names are patched in place (same length) in a sound archive.
  const std::string reply = ReplyFile("TESTBBS", {Reply{}});
  struct Case {
    const char* what;
    std::string name;  // replaces "xxxxxxxxxxxxTESTBBS.MSG" (23 characters)
    bool link;
  } cases[] = {
      {"parent directory", "../../../../TESTBBS.MSG", false},
      {"absolute name", "/tmp/brivo_TESTBBS.MSG_", false},
      {"symbolic link", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::string> before = outside_names();
    if (c.link) {
      fs::remove_all(dir.Path("zipwork"));
      fs::create_directories(dir.Path("zipwork"));
      fs::create_symlink(Host("C:\\TAG\\DATA\\USER.LST"), dir.Path("zipwork/TESTBBS.MSG"));
      fs::remove(Host("C:\\DOWNLOAD\\TESTBBS.REP"));
      const std::string archive = Host("C:\\DOWNLOAD\\TESTBBS.REP");
      ASSERT_EQ(Zip(dir.Path("zipwork"), {"-q", "-y", archive, "TESTBBS.MSG"}).exit_code, 0);
    } else {
      MakeArchive({{"xxxxxxxxxxxxTESTBBS.MSG", reply}}, {"-q"});
      std::string bytes = dir.ReadFile(Host("C:\\DOWNLOAD\\TESTBBS.REP").substr(dir.path().size() + 1));
      for (size_t at = bytes.find("xxxxxxxxxxxxTESTBBS.MSG"); at != std::string::npos;
           at = bytes.find("xxxxxxxxxxxxTESTBBS.MSG", at + 1))
        bytes.replace(at, 23, c.name);
      dir.WriteFile(Host("C:\\DOWNLOAD\\TESTBBS.REP").substr(dir.path().size() + 1), bytes);
    }
    line->Type("y\r\r");
    UploadReplies(s, counters);
    std::string seen = TakeSeen();
    EXPECT_NE(seen.find(" In archive. < ABORTED >"), std::string::npos) << seen;
    EXPECT_TRUE(UploadDirEmpty());
    EXPECT_EQ(outside_names(), before);
    EXPECT_FALSE(fs::exists("/tmp/brivo_TESTBBS.MSG_"));
  }
  EXPECT_EQ(Messages(1), 0);
}

// The identifier of a reply file of another BBS goes into the log without its control
// characters.
TEST_F(Upload, WrongPacketIdentifierIsLoggedWithoutControlCharacters) {
  AsLocalSysop();
  fs::create_directories(dir.Path("zipwork"));
  std::string id("\x1b[2J\r\n\x07\x01", 8);
  {
    std::FILE* f = std::fopen(dir.Path("zipwork/TESTBBS.MSG").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::string block = id + std::string(120, ' ');
    std::fwrite(block.data(), 1, block.size(), f);
    std::fclose(f);
  }
  ASSERT_EQ(Zip(dir.Path("zipwork"), {"-q", Host("C:\\DOWNLOAD\\TESTBBS.REP"), "TESTBBS.MSG"})
                .exit_code,
            0);
  fs::remove_all(dir.Path("zipwork"));
  line->Type("y\r\r");
  UploadReplies(s, counters);
  std::string seen = TakeSeen();
  EXPECT_NE(seen.find("*** ERROR wrong packet name ***"), std::string::npos) << seen;
  EXPECT_NE(Log().find("User attempted to upl wrong packet ?[2J????\r\n"), std::string::npos)
      << Log();
  EXPECT_TRUE(UploadDirEmpty());
}

// A reply file of 2 GiB that the unpack leaves in the upload folder (sparse: nothing of it
// is on the disk) is refused before any of it is read, whether the archiver reports success
// or the failure of a write stopped at the limit, and removed with the rest. The unpack is
// bound to the limit (64 MiB by default) through its file size limit and the variable the
// archiver's script reads; that the real unzip stops there is the program's test
// (BrivoLimits.ArchiveThatUnpacksFarPastTheLimitIsStoppedThere).
TEST_F(Upload, TwoGigabyteReplyFileIsRefusedBeforeItIsRead) {
  AsLocalSysop();
  for (int archiver_exit : {0, 50}) {
    SCOPED_TRACE(archiver_exit);
    const std::string archive = "PK: the unpack is answered by the test";
    dir.WriteFile("c/DOWNLOAD/TESTBBS.REP", archive);
    int unpacks = 0;
    host.SetRunner([&](const ProcessSpec& child) -> Result<ProcessResult> {
      if (std::find(child.argv.begin(), child.argv.end(), "unzip") == child.argv.end())
        return Status::Error(dos_error::kFileNotFound, "only the unpack runs");
      ++unpacks;
      EXPECT_EQ(child.file_size_limit, (64u << 20) + 1);
      EXPECT_EQ(child.watch_dir_limit, archive.size() + (64u << 20));
      EXPECT_FALSE(child.watch_dir.empty());
      EXPECT_NE(std::find(child.env.begin(), child.env.end(), "BRIVO_MAX_UNPACKED=67108864"),
                child.env.end());
      std::ofstream(UploadPath("TESTBBS.MSG"), std::ios::binary).close();
      fs::resize_file(UploadPath("TESTBBS.MSG"), 2ull << 30);
      return ProcessResult{archiver_exit, ""};
    });
    const std::string log_before = Log();
    line->Type("y\r\r");
    UploadReplies(s, counters);
    host.SetRunner(nullptr);
    EXPECT_EQ(unpacks, 1);
    std::string seen = TakeSeen();
    EXPECT_NE(seen.find(" Reply packet unpacks to more than 67108864 bytes < REFUSED >"),
              std::string::npos)
        << seen;
    EXPECT_EQ(seen.find("*** ERROR wrong packet name ***"), std::string::npos) << seen;
    EXPECT_EQ(seen.find(" In archive. < ABORTED >"), std::string::npos) << seen;
    const std::string logged = Log().substr(log_before.size());
    EXPECT_NE(logged.find("Reply packet refused: it unpacks to more than 67108864 bytes\r\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("User attempted to upl wrong packet"), std::string::npos) << logged;
    EXPECT_TRUE(UploadDirEmpty());
  }
  EXPECT_EQ(Messages(1), 0);
}

}  // namespace
}  // namespace brivo
