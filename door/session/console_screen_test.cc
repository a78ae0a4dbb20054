// The door's local screen on a real terminal (a pseudo-terminal standing in for the sysop's).
#include "door/session/console_screen.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "door/session/fake_line.h"
#include "door/session/terminal.h"
#include "platform/test_pty.h"

namespace brivo {
namespace {

// Runs a ConsoleScreen on the slave side of a pseudo-terminal, while the test types and reads at
// the other end.
class ConsoleScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok()) << pty_.error();
    auto s = OpenConsoleScreen(pty_.slave_path(), "screen");
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    screen_ = std::move(s).value();
  }
  // The screen's destructor still draws and closes its terminal, so it goes while pty_ is open.
  void TearDown() override { screen_.reset(); }
  std::string Drain() { return pty_.Drain(100); }
  void Type(const std::string& bytes) { ASSERT_TRUE(pty_.Type(bytes)); }

  TestPty pty_;
  std::unique_ptr<ConsoleScreen> screen_;
};

TEST_F(ConsoleScreenTest, LocalKeysAndWhatTheSysopSees) {
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  SerialPort port(Env::Default(), *screen_, [&](int) { return MakeLine("none"); });
  Terminal term(clock, port, *screen_);
  screen_->SetWindow(1, 1, 80, 23);
  term.SendText("Brivo 1.5b");
  // Throws away the output so far, so text found after GetKey was drawn during that wait.
  Drain();
  Type("\033OPq");  // F1 (dropped), then q
  EXPECT_EQ(term.GetKey(), 'q');
  EXPECT_NE(Drain().find("Brivo 1.5b"), std::string::npos) << "drawn before the wait";
  Type("\033[4~\r");  // End (dropped), Enter
  // Getting Enter here shows that neither the 0 nor the scan code queued for End comes out as a
  // key.
  EXPECT_EQ(term.GetKey(), '\r');
  EXPECT_GE(screen_->key_fd(), 0);
}

}  // namespace
}  // namespace brivo
