// The sysop's side of brivo: the local console in a tmux pane, in a local session (the
// door's own terminal) and in a remote session (the terminal named by BRIVO_CONSOLE), on
// the demo installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

using e2e::PtySession;
using e2e::TmuxSession;

class BrivoConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), testbbs::BuildOptions{});
    // Peter (the sysop, record 1) and John (node 2's caller, record 3) have used the door
    // since the boards last changed.
    for (uint16_t record : {1, 3}) {
      testbbs::DoorUserSpec d;
      d.user_number = inst_.users[record - 1].user_number;
      d.boards = {1, 3};
      d.last_logon = inst_.boards_stamp;
      d.last_logon.year += 1;
      inst_.door_users.push_back(d);
    }
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
  }
  std::vector<std::string> Env() const {
    return {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM2"};
  }

  // brivo in a tmux pane that stays open after it ends (a dead pane's screen is not
  // kept), its exit status written to a file.
  std::unique_ptr<TmuxSession> StartInPane(std::vector<std::string> args) {
    TmuxSession::Options o;
    o.cwd = door_;
    o.env = Env();
    std::vector<std::string> sh = {
        "-c", "\"$0\" \"$@\"; echo $? > " + dir_.Path("status.txt") + "; exec sleep 100000",
        e2e::ProgramPath("brivo")};
    for (auto& a : args) sh.push_back(a);
    return std::make_unique<TmuxSession>("/bin/sh", sh, o);
  }
  // The exit status once the door has ended; -1 when it does not end in time.
  int WaitForExit(TmuxSession& t) {
    for (int i = 0; i < 500; ++i) {
      if (dir_.Exists("status.txt")) {
        std::string s = dir_.ReadFile("status.txt");
        if (!s.empty() && s.back() == '\n') return std::atoi(s.c_str());
      }
      t.WaitForText("\x01never", std::chrono::milliseconds(20));
    }
    return -1;
  }

  TempDir dir_;
  testbbs::Installation inst_;
  std::string door_;
};

TEST_F(BrivoConsole, RemoteSessionIsMirroredOnTheConsoleAndHangUpShowsCarrierLost) {
  // The console pane: a terminal that only waits, its device name written down.
  TmuxSession::Options to;
  to.cwd = dir_.path();
  TmuxSession console("/bin/sh", {"-c", "tty > console.tty; exec sleep 100000"}, to);
  ASSERT_TRUE(console.started()) << console.error();
  std::string tty;
  for (int i = 0; i < 200 && tty.empty(); ++i) {
    if (dir_.Exists("console.tty")) tty = dir_.ReadFile("console.tty");
    if (tty.empty()) console.WaitForText("never there", std::chrono::milliseconds(10));
  }
  while (!tty.empty() && tty.back() == '\n') tty.pop_back();
  ASSERT_FALSE(tty.empty());

  PtySession::Options po;
  po.cwd = door_;
  po.env = Env();
  po.env.push_back("BRIVO_CONSOLE=" + tty);
  PtySession caller(e2e::ProgramPath("brivo"), {"-DC:\\TAG\\NODE2"}, po);
  ASSERT_TRUE(caller.started()) << caller.error();
  ASSERT_TRUE(caller.ReadUntil("Your choice ---> ")) << caller.transcript();
  // The sysop sees the same menu and, on row 24, the caller from node 2's drop file.
  ASSERT_TRUE(console.WaitForText("Your choice --->")) << console.last_screen();
  std::vector<std::string> rows = console.ScreenLines();
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[8], std::string(26, ' ') + "[H] Help!!!!") << console.last_screen();
  EXPECT_EQ(rows[23].rfind(
                "JOHN O'BRIEN" + std::string(23, ' ') + "\u2502 Sec.  50\u2502 Tm.  60\u2502", 0),
            0u)
      << console.last_screen();
  EXPECT_NE(rows[23].find("\u2502Mp 0"), std::string::npos) << console.last_screen();
  // Nothing for the console ever reaches the caller's line.
  EXPECT_EQ(caller.transcript().find("Share detected"), std::string::npos);

  caller.HangUp();
  EXPECT_EQ(caller.Wait(), 42);
  EXPECT_TRUE(console.WaitForText("Carrier lost")) << console.last_screen();
  EXPECT_FALSE(dir_.Exists("c/BRIVO/work2"));
  EXPECT_FALSE(dir_.Exists("c/BRIVO/upld2"));
  // Node 2's own log: the log-on line, no log-off line after a hang-up.
  std::string log = dir_.ReadFile("c/BRIVO/brivo2.log");
  EXPECT_NE(log.find("[ User JOHN O'BRIEN Enter at "), std::string::npos) << log;
  EXPECT_EQ(log.find(" Exit at "), std::string::npos) << log;
}

TEST_F(BrivoConsole, MissingControlFileIsShownToTheSysopInALocalSession) {
  std::remove((door_ + "/BRIVO.CTL").c_str());
  auto t = StartInPane({"-L1", "-DC:\\TAG"});
  ASSERT_TRUE(t->started()) << t->error();
  EXPECT_EQ(WaitForExit(*t), 0) << t->Capture();
  // The sysop's terminal keeps the door's last words.
  ASSERT_TRUE(t->WaitForText("Normal termination")) << t->last_screen();
  std::vector<std::string> rows = t->ScreenLines();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[0], "Invalid control file or file not found") << t->last_screen();
  EXPECT_EQ(rows[1], "Normal termination") << t->last_screen();
}

TEST_F(BrivoConsole, LocalSessionOfRecordZeroFindsNoUser) {
  auto t = StartInPane({"-L0", "-DC:\\TAG"});
  ASSERT_TRUE(t->started()) << t->error();
  ASSERT_TRUE(t->WaitForText("*** ERROR  ***")) << t->last_screen();
  std::vector<std::string> rows = t->ScreenLines();
  ASSERT_GE(rows.size(), 12u);
  EXPECT_EQ(rows[11], "    *** ERROR  ***  User name not Found as a TAG user Name")
      << t->last_screen();
  EXPECT_EQ(WaitForExit(*t), 0) << t->Capture();
  EXPECT_TRUE(t->WaitForText("Returning to the BBS")) << t->last_screen();
}

TEST_F(BrivoConsole, SysopQuitsALocalSessionNormally) {
  auto t = StartInPane({"-L1", "-DC:\\TAG"});
  ASSERT_TRUE(t->started()) << t->error();
  ASSERT_TRUE(t->WaitForText("Your choice --->")) << t->last_screen();
  std::vector<std::string> rows = t->ScreenLines();
  ASSERT_GE(rows.size(), 24u);
  EXPECT_EQ(rows[19], " PETER JANSEN");
  t->SendText("Q");
  t->SendKeys({"Enter"});
  EXPECT_EQ(WaitForExit(*t), 0) << t->Capture();
  EXPECT_TRUE(t->WaitForText("Returning to the BBS")) << t->last_screen();
  EXPECT_TRUE(t->WaitForText("Normal termination")) << t->last_screen();
  std::string log = dir_.ReadFile("c/BRIVO/brivo.log");
  EXPECT_NE(log.find("[ User PETER JANSEN Enter at "), std::string::npos) << log;
  EXPECT_NE(log.find("[ User PETER JANSEN Exit at "), std::string::npos) << log;
}

}  // namespace
}  // namespace brivo
