// The door's local screen on a real terminal (a pseudo-terminal standing in for the sysop's).
#include "door/session/console_screen.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "door/session/fake_line.h"
#include "door/session/terminal.h"

namespace brivo {
namespace {

class ConsoleScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    auto s = OpenConsoleScreen(ptsname(master_), "screen");
    ASSERT_TRUE(s.ok()) << s.status().ToString();
    screen_ = std::move(s).value();
  }
  void TearDown() override {
    screen_.reset();
    if (master_ >= 0) close(master_);
  }
  std::string Drain() {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) break;
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
    }
    return out;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }

  int master_ = -1;
  std::unique_ptr<ConsoleScreen> screen_;
};

TEST_F(ConsoleScreenTest, LocalKeysAndWhatTheSysopSees) {
  ManualClock clock(DateTime{2024, 5, 1, 12, 0, 0, 0, 0});
  SerialPort port(Env::Default(), *screen_, [&](int) { return MakeLine("none"); });
  Terminal term(clock, port, *screen_);
  screen_->SetWindow(1, 1, 80, 23);
  term.SendText("Brivo 1.5b");
  Drain();
  Type("\033OPq");  // F1 (dropped), then q
  EXPECT_EQ(term.GetKey(), 'q');
  EXPECT_NE(Drain().find("Brivo 1.5b"), std::string::npos) << "drawn before the wait";
  Type("\033[4~\r");  // End (dropped), Enter
  EXPECT_EQ(term.GetKey(), '\r');
  EXPECT_GE(screen_->key_fd(), 0);
}

}  // namespace
}  // namespace brivo
