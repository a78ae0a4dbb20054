// Every program answers -h and --help with its usage and options and touches no file; brivoset
// says that it needs a terminal when it has none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;

// Every file under root with its contents and time of last change.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string key = e.path().string();
    // A directory counts by its presence alone, without its time. A file that appears or vanishes
    // inside it still shows, because the file has a key of its own.
    if (!e.is_regular_file()) {
      files[key] = "<dir>";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream bytes;
    // For an empty file this inserts nothing and sets failbit on the stream; str() still returns
    // the empty text, so the entry is just "@" and the time.
    bytes << in.rdbuf();
    // The time is part of the value so that a file rewritten with the same bytes also counts as
    // touched.
    files[key] = bytes.str() + "@" +
                 std::to_string(fs::last_write_time(e.path()).time_since_epoch().count());
  }
  return files;
}

// Gives each test a demo installation of its own, built by the real mkbbs, and a way to run any
// program inside it. The programs therefore meet real files that they could damage, which is what
// the snapshots look for.
class Programs : public ::testing::Test {
 protected:
  void SetUp() override {
    e2e::RunOptions o;
    o.args = {"--quiet", dir_.Path("bbs")};
    // A fatal failure in SetUp makes gtest skip the test body, so no program is run in a directory
    // that was never built.
    ASSERT_EQ(e2e::RunProgram(e2e::ProgramPath("mkbbs"), o).exit_code, 0);
  }
  // The program in the installation's door directory, drive C: mapped, as the sysop runs it.
  e2e::RunResult Run(const std::string& program, std::vector<std::string> args) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir_.Path("bbs/c/BRIVO");
    // An entry without "=" takes that variable out of the child's environment, so a console or
    // line set up by the person running the tests has no effect. The ASAN_OPTIONS entry matters in
    // sanitizer builds: a leak report would change the exit code and write to standard error, and
    // both are compared exactly.
    o.env = {"BRIVO_DRIVE_C=" + dir_.Path("bbs/c"), "BRIVO_CONSOLE", "BRIVO_COM1",
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    return e2e::RunProgram(e2e::ProgramPath(program), o);
  }
  TempDir dir_;
};

TEST_F(Programs, HelpShowsUsageAndOptionsAndTouchesNoFile) {
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> mentions;  // options and settings the text must name
  };
  // Some cases put the help option after or before a normal argument. Help must win there, and the
  // last mkbbs case must not create its directory.
  const std::vector<Case> cases = {
      {"brivo",
       {"--help"},
       {"-D<path>", "-L<n>", "-M", "-R<speed>", "BRIVO_COM<n>", "telnet", "BRIVO_CHARSET",
        "BRIVO_MAX_REP_SIZE", "BRIVO_MAX_UNPACKED", "BRIVO_STALL_TIMEOUT", "BRIVO_RUN_GRACE"}},
      {"brivo", {"-DC:\\TAG", "--help"}, {"-B", "-T", "-W", "BRIVO_QWKE"}},
      {"brivoset", {"--help"}, {"BRIVO.CTL", "brivo.mnu"}},
      {"brivomnt", {"--help"}, {"TAG start-up directory"}},
      {"brivomnt", {"C:\\TAG", "--help"}, {"area change lists"}},
      {"usrlift", {"--help"}, {"OFLMSG.USR", "134-byte"}},
      {"usrlift", {"C:\\TAG\\DATA", "--help"}, {"oflmsg.old"}},
      {"mkbbs", {"--help"}, {"--boards N", "--nodes N", "--quiet"}},
      {"mkbbs", {"-h"}, {"--seed N", "-h, --help"}},
      {"mkbbs", {"-h", dir_.Path("new")}, {"DIR"}},
  };
  // Covers the whole scratch directory and not just the installation, so that the directory "new"
  // would be noticed too. It is compared once, after both loops.
  const auto before = Snapshot(dir_.path());
  for (const Case& c : cases) {
    e2e::RunResult r = Run(c.program, c.args);
    std::string what = c.program + " " + ::testing::PrintToString(c.args);
    EXPECT_EQ(r.exit_code, 0) << what << r.err;
    // rfind with position 0 can match only at the very start, so this checks that the output
    // begins with the usage line.
    EXPECT_EQ(r.out.rfind("usage: " + c.program, 0), 0u) << what << r.out;
    EXPECT_NE(r.out.find("--help"), std::string::npos) << what << r.out;
    for (const std::string& m : c.mentions)
      EXPECT_NE(r.out.find(m), std::string::npos) << what << ": " << m;
    EXPECT_EQ(r.err, "") << what;
  }
  // -h is the same request, wherever it stands (brivo does not start a session).
  for (const Case& c : std::vector<Case>{{"brivo", {"-h"}, {}},
                                         {"brivo", {"-DC:\\TAG", "-L1", "-h"}, {}},
                                         {"brivoset", {"-h"}, {}},
                                         {"brivomnt", {"-h"}, {}},
                                         {"brivomnt", {"C:\\TAG", "-h"}, {}},
                                         {"usrlift", {"-h"}, {}},
                                         {"usrlift", {"C:\\TAG\\DATA", "-h"}, {}}}) {
    std::string what = c.program + " " + ::testing::PrintToString(c.args);
    e2e::RunResult h = Run(c.program, c.args);
    // The long form is run without the case's other arguments, so the comparison below also shows
    // that those do not change the help text.
    e2e::RunResult help = Run(c.program, {"--help"});
    EXPECT_EQ(h.exit_code, 0) << what << h.err;
    EXPECT_EQ(h.out, help.out) << what;
    EXPECT_NE(h.out.find("-h, --help"), std::string::npos) << what << h.out;
    EXPECT_EQ(h.err, "") << what;
  }
  // Comparing inside EXPECT_TRUE keeps a failure short; EXPECT_EQ would print both maps with the
  // contents of the files.
  EXPECT_TRUE(Snapshot(dir_.path()) == before) << "a file was written, changed or removed";
}

TEST_F(Programs, BrivosetWithoutATerminalSaysSoAndStops) {
  const auto before = Snapshot(dir_.path());
  // RunProgram connects all three standard streams to pipes, so the program finds no terminal.
  e2e::RunResult r = Run("brivoset", {});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "") << "no screen drawn into a pipe";
  EXPECT_NE(r.err.find("brivoset: standard input and output must be a terminal"), std::string::npos)
      << r.err;
  EXPECT_TRUE(Snapshot(dir_.path()) == before);
}

}  // namespace
}  // namespace brivo
