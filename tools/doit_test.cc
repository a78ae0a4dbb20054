// doit.sh as the door's program runner starts it: "sh doit.sh <command words> <files>"
// with host paths in their on-disk spelling, run on Debian's zip, unzip, arj and lrzsz.
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"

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
    o.timeout = std::chrono::seconds(30);
    return e2e::RunProgram("sh", o);
  }

  // The packet's files as the door passes them, sorted by name.
  static std::vector<std::string> WorkFiles() {
    return {"work1/001.NDX", "work1/CONTROL.DAT", "work1/MESSAGES.DAT", "work1/personal.NDX"};
  }
  std::vector<std::string> With(std::vector<std::string> words,
                                const std::vector<std::string>& more) {
    words.insert(words.end(), more.begin(), more.end());
    return words;
  }
  // The folder's entries, sorted.
  std::vector<std::string> Listing(const std::string& rel) { return tmp_.List(rel); }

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

TEST_F(DoitScript, ZipPacksTheFilesAndUnzipUnpacksTheReply) {
  e2e::RunResult r = Doit(With({"zip", "work1/DEMOBBS.qwk"}, WorkFiles()));
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_THAT(Unzipped(tmp_.Path("c/BRIVO/work1/DEMOBBS.qwk")),
              ::testing::ElementsAre("001.NDX", "CONTROL.DAT", "MESSAGES.DAT", "personal.NDX"));
  // Packing again replaces the archive instead of adding to it.
  r = Doit({"ZIP", "work1/DEMOBBS.qwk", "work1/CONTROL.DAT"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_THAT(Unzipped(tmp_.Path("c/BRIVO/work1/DEMOBBS.qwk")),
              ::testing::ElementsAre("CONTROL.DAT"));
  r = Doit(With({"zip", "work1/DEMOBBS.qwk"}, WorkFiles()));
  ASSERT_EQ(r.exit_code, 0);
  tmp_.WriteFile("c/BRIVO/upld1/demobbs.rep", tmp_.ReadFile("c/BRIVO/work1/DEMOBBS.qwk"));
  r = Doit({"unzip", "upld1/demobbs.rep", "upld1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (const char* f : {"MESSAGES.DAT", "CONTROL.DAT", "001.NDX", "personal.NDX"}) {
    EXPECT_EQ(tmp_.ReadFile(std::string("c/BRIVO/upld1/") + f),
              tmp_.ReadFile(std::string("c/BRIVO/work1/") + f))
        << f;
  }
}

TEST_F(DoitScript, ArjPacksAndUnpacks) {
  e2e::RunResult r = Doit(With({"arj", "a", "work1/DEMOBBS.qwk"}, WorkFiles()));
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  tmp_.WriteFile("c/BRIVO/upld1/DEMOBBS.REP", tmp_.ReadFile("c/BRIVO/work1/DEMOBBS.qwk"));
  r = Doit({"ARJ", "E", "upld1/DEMOBBS.REP", "upld1"});
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  for (const char* f : {"MESSAGES.DAT", "CONTROL.DAT", "001.NDX", "personal.NDX"}) {
    EXPECT_EQ(tmp_.ReadFile(std::string("c/BRIVO/upld1/") + f),
              tmp_.ReadFile(std::string("c/BRIVO/work1/") + f))
        << f;
  }
}

TEST_F(DoitScript, NamesAreNeverRunAsShellCodeOrExpanded) {
  const std::string evil = "$(touch PWNED);`touch PWNED2` *x \"q\" 'y'";
  tmp_.WriteFile("c/BRIVO/work1/" + evil, "data");
  e2e::RunResult r = Doit({"zip", "work1/$(touch PWNED3) *.qwk", "work1/" + evil, "work1/*"});
  EXPECT_NE(r.exit_code, 0) << "work1/* is no file: " << r.out;  // every name must be a file
  r = Doit({"zip", "work1/$(touch PWNED3) *.qwk", "work1/" + evil});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(Unzipped(tmp_.Path("c/BRIVO/work1/$(touch PWNED3) *.qwk")),
              ::testing::ElementsAre(evil));
  for (const char* f : {"PWNED", "PWNED2", "PWNED3"}) {
    EXPECT_FALSE(tmp_.Exists(std::string("c/BRIVO/") + f)) << f;
    EXPECT_FALSE(tmp_.Exists(std::string("c/BRIVO/work1/") + f)) << f;
  }
}

TEST_F(DoitScript, UnpackingNeverWritesOutsideTheTargetFolder) {
  // Archives made by zip, then given the names a hostile reply packet would carry (the
  // names are patched in place: the same length, so the archive stays sound).
  tmp_.WriteFile("c/BRIVO/mk/xxABCDEF", "payload");
  e2e::RunOptions o;
  o.cwd = tmp_.Path("c/BRIVO/mk");
  o.args = {"-q", "-X", "../good.zip", "xxABCDEF"};
  ASSERT_EQ(e2e::RunProgram("zip", o).exit_code, 0);
  ASSERT_EQ(symlink("/etc/passwd", tmp_.Path("c/BRIVO/mk/link").c_str()), 0);
  o.args = {"-q", "-X", "-y", "../link.zip", "link"};
  ASSERT_EQ(e2e::RunProgram("zip", o).exit_code, 0);
  const std::string good = tmp_.ReadFile("c/BRIVO/good.zip");
  struct Case {
    std::string name;  // 8 characters in place of xxABCDEF; empty: the symbolic link
  };
  const Case cases[] = {{"../../up"}, {"/tmp/abs"}, {"a/../../"}, {"..\\..\\up"}, {""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = c.name.empty() ? tmp_.ReadFile("c/BRIVO/link.zip") : good;
    for (size_t at = bytes.find("xxABCDEF"); at != std::string::npos;
         at = bytes.find("xxABCDEF", at + 8)) {
      bytes.replace(at, 8, c.name);
    }
    tmp_.WriteFile("c/BRIVO/upld1/DEMOBBS.REP", bytes);
    e2e::RunResult r = Doit({"unzip", "upld1/DEMOBBS.REP", "upld1"});
    EXPECT_NE(r.exit_code, 0);
    EXPECT_THAT(r.err, HasSubstr("refusing"));
    EXPECT_THAT(Listing("c/BRIVO/upld1"), ::testing::ElementsAre(".keep", "DEMOBBS.REP"));
  }
  EXPECT_FALSE(tmp_.Exists("c/up"));
  // The unpatched archive unpacks.
  tmp_.WriteFile("c/BRIVO/upld1/DEMOBBS.REP", good);
  e2e::RunResult r = Doit({"unzip", "upld1/DEMOBBS.REP", "upld1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/upld1/xxABCDEF"), "payload");
}

// BRIVO_MAX_UNPACKED, as the door passes it: a file of that size unpacks whole, a larger one
// is cut within a block of the limit and the run fails, in sh (512-byte blocks) and bash
// (1024-byte blocks) alike.
TEST_F(DoitScript, UnpackingStopsAFileAtTheLimitTheDoorPasses) {
  const uint64_t limit = 10000;
  for (const char* shell : {"sh", "bash"}) {
    for (uint64_t size : {limit, 100 * limit}) {
      SCOPED_TRACE(std::string(shell) + " " + std::to_string(size));
      tmp_.WriteFile("zip/DEMOBBS.MSG", std::string(size, 'R'));
      e2e::RunOptions zip;
      zip.cwd = tmp_.Path("zip");
      zip.args = {"-q", "-j", "DEMOBBS.REP", "DEMOBBS.MSG"};
      std::remove(tmp_.Path("zip/DEMOBBS.REP").c_str());
      ASSERT_EQ(e2e::RunProgram("zip", zip).exit_code, 0);
      tmp_.WriteFile("c/BRIVO/upld1/DEMOBBS.REP", tmp_.ReadFile("zip/DEMOBBS.REP"));
      std::remove(tmp_.Path("c/BRIVO/upld1/DEMOBBS.MSG").c_str());
      e2e::RunOptions o;
      o.args = {"doit.sh", "unzip", "upld1/DEMOBBS.REP", "upld1"};
      o.env = {"BRIVO_MAX_UNPACKED=" + std::to_string(limit)};
      o.cwd = door_;
      e2e::RunResult r = e2e::RunProgram(shell, o);
      const uint64_t got = tmp_.ReadFile("c/BRIVO/upld1/DEMOBBS.MSG").size();
      if (size == limit) {
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(got, limit);
      } else {
        EXPECT_NE(r.exit_code, 0) << r.err;
        EXPECT_GT(got, limit);
        EXPECT_LE(got, limit + (std::string(shell) == "bash" ? 1024 : 512));
      }
    }
  }
}

TEST_F(DoitScript, FailuresAreReportedByExitCode) {
  struct Case {
    std::vector<std::string> words;
    const char* message;
  };
  const Case cases[] = {
      {{"zip", "work1/DEMOBBS.qwk"}, "no files to pack"},
      {{"pkzip", "-a", "work1/DEMOBBS.qwk"}, "unknown command: pkzip"},
      {{"unzip", "upld1/MISSING.REP", "upld1"}, "cannot read"},
      {{"unzip", "upld1/MISSING.REP", "nowhere"}, "one target folder expected"},
      {{"arj"}, "a or e expected"},
      {{"sz", "port", "1"}, "file name expected"},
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
            "mkfifo a b && { sh doit.sh sz port 0 work1/DEMOBBS.QWK >b <a 2>sz.log & "
            "sh doit.sh rz port 0 upld1/DEMOBBS.REP <b >a 2>rz.log; r=$?; wait $! || r=9; "
            "rm -f a b; exit $r; }"};
  o.cwd = door_;
  o.timeout = std::chrono::seconds(60);
  e2e::RunResult r = e2e::RunProgram("sh", o);
  ASSERT_EQ(r.exit_code, 0) << r.err << tmp_.ReadFile("c/BRIVO/sz.log")
                            << tmp_.ReadFile("c/BRIVO/rz.log");
  // The file came under the sender's name and now has the name the door expects.
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/upld1/DEMOBBS.REP"), packet);
  EXPECT_FALSE(tmp_.Exists("c/BRIVO/upld1/DEMOBBS.QWK"));
}

TEST_F(DoitScript, ReceiverEndsWhenTheDoorEndsTheScript) {
  // The door sends SIGTERM to a transfer whose caller hung up; rz, which runs in a child
  // of the script, must not stay behind on the line.
  e2e::RunOptions o;
  o.args = {"-c",
            "mkfifo line && { sh doit.sh rz port 0 upld1/DEMOBBS.REP <line >/dev/null 2>&1 & "
            "p=$!; exec 3>line; sleep 1; c=$(ps -o pid= --ppid $p); kill -TERM $p; wait $p; "
            "echo \"status $?\"; sleep 0.3; "
            "if [ -n \"$c\" ] && kill -0 $c 2>/dev/null; then echo left; else echo gone; fi; }"};
  o.cwd = door_;
  e2e::RunResult r = e2e::RunProgram("sh", o);
  EXPECT_THAT(r.out, HasSubstr("gone")) << r.out << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("status 0"))) << r.out;
}

TEST_F(DoitScript, ReceivedFileIsNamedAlsoWhenTheDoorEndsTheWaitForTheSignOff) {
  // The door ends rz with SIGTERM once the file is in and rz only waits for the sender's
  // closing "OO". A stand-in for rz on PATH receives the reply under the caller's spelling
  // and then waits as lrzsz's rz does.
  tmp_.WriteFile("bin/rz",
                 "#!/bin/sh\nprintf 'the reply' > demobbs.rep\n"
                 "sleep 30 & trap 'kill $!; exit 143' TERM\nwait\n");
  ASSERT_EQ(::chmod(tmp_.Path("bin/rz").c_str(), 0755), 0);
  e2e::RunOptions o;
  o.args = {"-c",
            "PATH=" + tmp_.Path("bin") + ":$PATH; "
            "sh doit.sh rz port 0 upld1/DEMOBBS.REP </dev/null >/dev/null 2>&1 & p=$!; "
            "while [ ! -s upld1/demobbs.rep ]; do sleep 0.05; done; sleep 0.2; "
            "kill -TERM $p; wait $p; echo \"status $?\""};
  o.cwd = door_;
  e2e::RunResult r = e2e::RunProgram("sh", o);
  EXPECT_THAT(r.out, HasSubstr("status ")) << r.err;
  EXPECT_THAT(r.out, ::testing::Not(HasSubstr("status 0"))) << "rz's own status is kept";
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/upld1/DEMOBBS.REP"), "the reply");
  EXPECT_FALSE(tmp_.Exists("c/BRIVO/upld1/demobbs.rep"));
}

}  // namespace
}  // namespace brivo::testbbs
