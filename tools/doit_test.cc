// doit.sh as the door's program runner starts it: "sh doit.sh <command words> <files>"
// with DOS names, run on Debian's zip, unzip, arj and lrzsz.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"
#include "tools/bbs_builder.h"

namespace brivo::testbbs {
namespace {

using ::testing::HasSubstr;

class DoitScript : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildOptions o;
    o.messages_per_board = 0;
    inst_ = MakeDemoInstallation(tmp_.path(), o);
    ASSERT_TRUE(WriteSysopFiles(Env::Default(), inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
    // The door makes its work and upload directories in lower case and names them in
    // upper case.
    tmp_.WriteFile("c/BRIVO/work1/MESSAGES.DAT", std::string(256, 'M') + "\xE3\x01\xFF");
    tmp_.WriteFile("c/BRIVO/work1/CONTROL.DAT", "Brivo Demo BBS\r\nLakeside\r\n");
    tmp_.WriteFile("c/BRIVO/work1/001.NDX", std::string("\x00\x00\x02\x87\x01", 5));
    tmp_.WriteFile("c/BRIVO/work1/personal.NDX", std::string("\x00\x00\x02\x87\x01", 5));
    tmp_.WriteFile("c/BRIVO/upld1/.keep", "");
  }

  e2e::RunResult Doit(std::vector<std::string> words) {
    e2e::RunOptions o;
    o.args = {"doit.sh"};
    o.args.insert(o.args.end(), words.begin(), words.end());
    o.cwd = door_;
    o.env = {inst_.DriveSetting()};
    o.timeout = std::chrono::seconds(30);
    return e2e::RunProgram("sh", o);
  }

  std::vector<std::string> Unzipped(const std::string& archive) {
    e2e::RunOptions o;
    o.args = {"-Z1", archive};
    e2e::RunResult r = e2e::RunProgram("unzip", o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> names;
    std::string line;
    for (char c : r.out) {
      if (c == '\n') {
        names.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir tmp_;
  Installation inst_;
  std::string door_;
};

TEST_F(DoitScript, ZipPacksTheWorkDirectoryAndUnzipUnpacksTheReply) {
  // As RunArchiver names them: relative to the door's directory, and on the drive.
  for (const std::string work : {"WORK1\\", "C:\\BRIVO\\WORK1\\", "c:\\brivo\\Work1\\"}) {
    SCOPED_TRACE(work);
    e2e::RunResult r = Doit({"zip", work + "DEMOBBS.qwk", work + "*.*"});
    ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
    EXPECT_THAT(Unzipped(tmp_.Path("c/BRIVO/work1/DEMOBBS.qwk")),
                ::testing::ElementsAre("001.NDX", "CONTROL.DAT", "MESSAGES.DAT", "personal.NDX"));
  }
  // The reply packet arrives in whatever case the caller's program chose.
  tmp_.WriteFile("c/BRIVO/upld1/demobbs.rep", tmp_.ReadFile("c/BRIVO/work1/DEMOBBS.qwk"));
  e2e::RunResult r = Doit({"unzip", "UPLD1\\DEMOBBS.REP", "UPLD1\\"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/upld1/MESSAGES.DAT"),
            tmp_.ReadFile("c/BRIVO/work1/MESSAGES.DAT"));
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/upld1/001.NDX"), tmp_.ReadFile("c/BRIVO/work1/001.NDX"));
}

TEST_F(DoitScript, CommandWordsAsTheMenuKeepsThem) {
  // The command as one padded word, and an empty word after the file names.
  e2e::RunResult r =
      Doit({"arj a                              ", "WORK1\\DEMOBBS.qwk", "WORK1\\*.*", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  r = Doit({"ZIP", "WORK1\\DEMOBBS.zip", "WORK1\\*.DAT", ""});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_THAT(Unzipped(tmp_.Path("c/BRIVO/work1/DEMOBBS.zip")),
              ::testing::ElementsAre("CONTROL.DAT", "MESSAGES.DAT"));
  // A glob character in the command word is not expanded: "*" stays the archive's name
  // instead of becoming the first file of the door's directory.
  const std::string help = tmp_.ReadFile("c/BRIVO/BRIVOHLP.lst");
  r = Doit({"zip *", "WORK1\\MESSAGES.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(tmp_.Exists("c/BRIVO/*.zip"));  // zip adds .zip to a name without one
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/BRIVOHLP.lst"), help);
}

TEST_F(DoitScript, DriveRootWithBlanksAndQuotes) {
  Installation odd = MakeDemoInstallation(tmp_.Path("the sysop's \"BBS\" dir"), {});
  ASSERT_TRUE(WriteSysopFiles(Env::Default(), odd).ok());
  tmp_.WriteFile("the sysop's \"BBS\" dir/c/WORK1/MESSAGES.DAT", "messages");
  e2e::RunOptions o;
  o.args = {"doit.sh", "zip", "C:\\WORK1\\DEMOBBS.qwk", "C:\\WORK1\\*.*"};
  o.cwd = odd.HostPath(odd.DoorDir());
  o.env = {odd.DriveSetting()};
  e2e::RunResult r = e2e::RunProgram("sh", o);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Unzipped(odd.HostPath("C:\\WORK1\\DEMOBBS.qwk")),
              ::testing::ElementsAre("MESSAGES.DAT"));
}

TEST_F(DoitScript, ArjPacksAndUnpacks) {
  e2e::RunResult r = Doit({"arj", "a", "WORK1\\DEMOBBS.qwk", "WORK1\\*.*"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  tmp_.WriteFile("c/BRIVO/upld1/DEMOBBS.REP", tmp_.ReadFile("c/BRIVO/work1/DEMOBBS.qwk"));
  r = Doit({"arj", "e", "UPLD1\\DEMOBBS.REP", "UPLD1\\"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  for (const char* f : {"MESSAGES.DAT", "CONTROL.DAT", "001.NDX", "personal.NDX"}) {
    EXPECT_EQ(tmp_.ReadFile(std::string("c/BRIVO/upld1/") + f),
              tmp_.ReadFile(std::string("c/BRIVO/work1/") + f))
        << f;
  }
}

TEST_F(DoitScript, NamesAreNeverRunAsShellCode) {
  const std::string evil = "$(touch PWNED);`touch PWNED2` *x";
  tmp_.WriteFile("c/BRIVO/work1/" + evil, "data");
  e2e::RunResult r = Doit({"zip", "WORK1\\DEMOBBS.qwk", "WORK1\\*.*"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Unzipped(tmp_.Path("c/BRIVO/work1/DEMOBBS.qwk")), ::testing::Contains(evil));
  r = Doit({"zip", "WORK1\\$(touch PWNED3).qwk", "WORK1\\MESSAGES.DAT"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(tmp_.Exists("c/BRIVO/work1/$(touch PWNED3).qwk"));
  for (const char* f : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(tmp_.Exists(std::string("c/BRIVO/") + f)) << f;
    EXPECT_FALSE(tmp_.Exists(std::string("c/BRIVO/work1/") + f)) << f;
  }
}

TEST_F(DoitScript, FailuresAreReportedByExitCode) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"zip", "D:\\WORK1\\DEMOBBS.qwk", "D:\\WORK1\\*.*"}, "drive D: is not mapped"},
      {{"zip", "WORK1\\DEMOBBS.qwk", "WORK1\\*.zzz"}, "no files to pack"},
      {{"pkzip", "-a", "WORK1\\DEMOBBS.qwk"}, "unknown command: pkzip"},
      {{"unzip", "UPLD1\\MISSING.REP", "UPLD1\\"}, ""},
      {{}, "usage"},
  };
  for (const Case& c : cases) {
    e2e::RunResult r = Doit(c.words);
    EXPECT_NE(r.exit_code, 0) << c.message;
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
}

TEST_F(DoitScript, ZmodemSendsAndReceivesThroughTheLine) {
  // Two runs of the script joined by a pair of pipes stand for the caller's line: one
  // sends the packet (the door's download), the other receives it as the reply (upload).
  const std::string packet = std::string(70000, 'Q') + "end";
  tmp_.WriteFile("c/BRIVO/work1/DEMOBBS.QWK", packet);
  tmp_.WriteFile("c/BRIVO/upld1/DEMOBBS.REP", "left from an earlier call");
  e2e::RunOptions o;
  o.args = {"-c",
            "mkfifo a b && { sh doit.sh sz port 0 'WORK1\\DEMOBBS.QWK' >b <a 2>sz.log & "
            "sh doit.sh rz port 0 'UPLD1\\DEMOBBS.REP' <b >a 2>rz.log; r=$?; wait $! || r=9; "
            "rm -f a b; exit $r; }"};
  o.cwd = door_;
  o.env = {inst_.DriveSetting()};
  o.timeout = std::chrono::seconds(60);
  e2e::RunResult r = e2e::RunProgram("sh", o);
  ASSERT_EQ(r.exit_code, 0) << r.err << tmp_.ReadFile("c/BRIVO/sz.log")
                            << tmp_.ReadFile("c/BRIVO/rz.log");
  // The file came under the sender's name and now has the name the door expects.
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/upld1/DEMOBBS.REP"), packet);
  EXPECT_FALSE(tmp_.Exists("c/BRIVO/upld1/DEMOBBS.QWK"));
}

}  // namespace
}  // namespace brivo::testbbs
