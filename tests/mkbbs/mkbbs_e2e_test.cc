// The mkbbs program: a fresh directory becomes a complete installation whose files pass
// the consistency checks; wrong use is refused without touching anything.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"
#include "testbbs/verify.h"

namespace brivo {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Runs the built program to its end and returns its exit code and both output streams. The tests
// below pass whole argument lists through here, so the option parsing of the real program is
// covered too.
e2e::RunResult Mkbbs(std::vector<std::string> args) {
  e2e::RunOptions o;
  o.args = std::move(args);
  return e2e::RunProgram(e2e::ProgramPath("mkbbs"), o);
}

TEST(Mkbbs, WritesADemoInstallationAndSaysHowToStartTheDoor) {
  e2e::ScratchDir tmp;
  const std::string dir = tmp.Path("demo");
  e2e::RunResult r = Mkbbs({dir});
  // Fatal on purpose: everything after this reads the tree that the run should have written.
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("BRIVO_DRIVE_C=" + dir + "/c\n"));
  // The single quotes are part of the expected text. Without them a shell would drop the backslash
  // and the door would get -DC:TAG instead of -DC:\TAG.
  EXPECT_THAT(r.out, HasSubstr("cd '" + dir + "/c/BRIVO' && BRIVO_DRIVE_C='" + dir +
                               "/c' brivo -L1 '-DC:\\TAG'"));
  EXPECT_THAT(r.out, HasSubstr("brivo '-DC:\\TAG\\NODE2'"));
  EXPECT_THAT(r.out, HasSubstr("1  PETER JANSEN, security 255"));

  // The same model the program used, to check the files against.
  testbbs::Installation inst = testbbs::MakeDemoInstallation(dir, testbbs::BuildOptions{});
  EXPECT_THAT(testbbs::VerifyInstallation(Env::Default(), inst), IsEmpty());
  for (const char* f : {"c/TAG/STATUS.DAT", "c/TAG/Dorinfo1.def", "c/TAG/NODE2/STATUS.DAT",
                        "c/TAG/NODE2/Dorinfo2.def", "c/TAG/DATA/USER.LST", "c/TAG/DATA/names.lst",
                        "c/TAG/DATA/mboards.DAT", "c/TAG/HUDSON/MSGHDR.BBS", "c/BRIVO/BRIVO.CTL",
                        "c/BRIVO/brivo.mnu", "c/BRIVO/BRIVOHLP.lst", "c/BRIVO/BRIVOSCN.lst",
                        "c/BRIVO/brivohld.lst", "c/BRIVO/doit.sh"}) {
    EXPECT_TRUE(tmp.Exists(std::string("demo/") + f)) << f;
  }
  size_t messages = 0;
  for (const testbbs::BoardSpec& b : inst.boards) {
    if (b.storage == 1) {
      for (const std::string& name :
           tmp.List("demo/c/TAG/MSGS/" + b.path.substr(12, b.path.size() - 13))) {
        // The length test comes first because size() - 4 is unsigned and would wrap on a shorter
        // name, making substr throw.
        if (name.size() > 4 && name.substr(name.size() - 4) == ".MSG") ++messages;
      }
    }
  }
  // Comes to 78 files. A change to the demo's hand-written mail or to its default scale has to be
  // followed here.
  EXPECT_EQ(messages, 12u * 6 + 5 + 2 - 1);  // generated, hand-written mail, one deleted

  // A second run would renumber messages on top of the old ones: refused.
  const std::string before = tmp.ReadFile("demo/c/TAG/DATA/mboards.DAT");
  r = Mkbbs({dir});
  // A target that is already in use gives 1, while a wrong command line gives 2 in the tests
  // below.
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_THAT(r.err, HasSubstr("is not empty"));
  EXPECT_EQ(tmp.ReadFile("demo/c/TAG/DATA/mboards.DAT"), before);
}

TEST(Mkbbs, ScalingOptionsAndQuietOutput) {
  e2e::ScratchDir tmp;
  const std::string dir = tmp.Path("big");
  e2e::RunResult r = Mkbbs({"--boards", "14", "--messages", "3", "--size", "400", "--nodes", "3",
                            "--seed", "7", "--drive", "d", "--quiet", dir});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // The whole output is compared, so --quiet must leave this one line. The drive was given as a
  // small d: the variable has it in capitals, the host directory keeps it small.
  EXPECT_EQ(r.out, "BRIVO_DRIVE_D=" + dir + "/d\n");
  // One record of 505 bytes for each board and nothing else: 14 * 505 = 7070.
  EXPECT_EQ(tmp.ReadFile("big/d/TAG/DATA/mboards.DAT").size(), 14u * 505);
  EXPECT_TRUE(tmp.Exists("big/d/TAG/NODE3/STATUS.DAT"));
  EXPECT_TRUE(tmp.Exists("big/d/TAG/NODE3/Dorinfo3.def"));
  // These values must repeat the command line above, seed included. The model is built a second
  // time from them, and any difference would make the checks compare the files with another
  // installation.
  testbbs::BuildOptions o;
  o.boards = 14;
  o.messages_per_board = 3;
  o.message_size = 400;
  o.nodes = 3;
  o.seed = 7;
  o.drive = 'd';
  testbbs::Installation inst = testbbs::MakeDemoInstallation(dir, o);
  EXPECT_THAT(testbbs::VerifyInstallation(Env::Default(), inst), IsEmpty());
  // Skips the 190-byte header of the message file. What remains must be the text and one closing
  // NUL. The first message of board 13 is stored as 2.MSG.
  EXPECT_EQ(tmp.ReadFile("big/d/TAG/MSGS/AREA13/2.MSG").substr(190),
            testbbs::MessagesOf(inst, *inst.FindBoard(13))[0].text + std::string(1, '\0'));
}

TEST(Mkbbs, WrongUseIsRefused) {
  e2e::ScratchDir tmp;
  // Besides bad values, unknown options and a missing or second directory, the list has
  // directories whose last part starts with a dash. The full path starts with a slash there, so it
  // does not look like an option, and it is refused with or without a trailing slash.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--boards", "0", tmp.Path("x")},
      {"--boards", "ten", tmp.Path("x")},
      {"--drive", "1", tmp.Path("x")},
      {"--colour", "red", tmp.Path("x")},
      {tmp.Path("x"), tmp.Path("y")},
      {"--seed"},
      {"-x", tmp.Path("x")},
      {"-q"},
      {tmp.Path("-x")},
      {"--quiet", tmp.Path("-x") + "/"},
  };
  for (const auto& args : cases) {
    e2e::RunResult r = Mkbbs(args);
    EXPECT_EQ(r.exit_code, 2) << ::testing::PrintToString(args);
    EXPECT_THAT(r.err, HasSubstr("usage: mkbbs"));
  }
  EXPECT_FALSE(tmp.Exists("x"));
  EXPECT_FALSE(tmp.Exists("y"));
  EXPECT_FALSE(tmp.Exists("-x"));
}

// Options whose messages cannot fit a shared base are refused at once, not after the
// base has filled up and left a half-built tree.
TEST(Mkbbs, OptionsThatCannotBeStoredAreRefusedBeforeAnythingIsWritten) {
  e2e::ScratchDir tmp;
  // 25000 is itself below 65536, so the limit is on the room the messages take and not on their
  // number.
  e2e::RunResult r = Mkbbs({"--boards", "7", "--messages", "25000", tmp.Path("full")});
  EXPECT_EQ(r.exit_code, 2) << r.err;
  EXPECT_THAT(r.err, HasSubstr("mkbbs: board 4 cannot be stored: its 25000 messages take "));
  EXPECT_THAT(r.err, HasSubstr("a shared message base holds at most 65536"));
  EXPECT_FALSE(tmp.Exists("full"));
}

}  // namespace
}  // namespace brivo
