// The test fixture of the packet part: a session in a temporary door directory holding a
// recording doit.sh, on a scripted line whose hand-over gives the child a real socket.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "door/session/fake_line.h"
#include "door/session/serial.h"
#include "door/session/session_context.h"
#include "door/session/terminal.h"
#include "platform/fault_env.h"

namespace brivo {

// doit.sh as the test's sysop writes it: one line per argument into args.txt, where its
// standard input comes from, a line on standard output, and the exit code that exit.txt
// holds (0 when there is none).
constexpr std::string_view kRecordingBatch =
    "for a in \"$0\" \"$@\"; do printf '%s\\n' \"$a\"; done > args.txt\n"
    "readlink /proc/self/fd/0 > stdin.txt\n"
    "pwd > pwd.txt\n"
    "echo output of $1\n"
    "exit $(cat exit.txt 2>/dev/null || echo 0)\n";

// A scripted line that hands the child one end of a socket pair (the caller holds the
// other) and, when told to, is found dead when the door takes it back.
class SocketLine : public FakeLine {
 public:
  SocketLine(ManualClock& clock, int child_end) : FakeLine(clock), child_end_(child_end) {}
  int HandOver() override {
    FakeLine::HandOver();
    return child_end_;
  }
  void TakeBack() override {
    if (dead_after_child) HangUpAt(0);
    ReadStatus();
  }
  bool dead_after_child = false;

 private:
  int child_end_;
};

class PacketDoor : public ::testing::Test {
 protected:
  PacketDoor()
      : clock_(DateTime{1993, 3, 7, 9, 5, 7}),
        env_(Env::Default()),
        port_(env_, screen_,
              [this](int) {
                EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
                auto l = std::make_unique<SocketLine>(clock_, sv_[0]);
                line_ = l.get();
                return l;
              }),
        term_(clock_, port_, screen_),
        session_(env_, term_) {
    env_.SetClock(&clock_);
  }
  ~PacketDoor() override {
    for (int fd : sv_)
      if (fd >= 0) close(fd);
  }
  void SetUp() override {
    ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok());
    dir_.WriteFile("doit.sh", kRecordingBatch);
    ASSERT_TRUE(session_.log.Create("brivo.log").ok());
    env_.SetEnvVar("COMSPEC", std::nullopt);
  }
  void OpenPort() { port_.OpenPort(1); }

  // What doit.sh was given, "$D" standing for the door's directory.
  std::vector<std::string> Args() const {
    std::vector<std::string> out;
    std::string all = dir_.ReadFile("args.txt");
    size_t i = 0;
    while (i < all.size()) {
      size_t j = all.find('\n', i);
      std::string a = all.substr(i, j - i);
      if (a.compare(0, dir_.path().size(), dir_.path()) == 0)
        a = "$D" + a.substr(dir_.path().size());
      out.push_back(a);
      i = j + 1;
    }
    return out;
  }
  std::string Log() {
    EXPECT_TRUE(session_.log.Flush().ok());
    return dir_.ReadFile("brivo.log");
  }

  TempDir dir_;
  ManualClock clock_;
  FaultEnv env_;
  RecordingScreen screen_;
  SocketLine* line_ = nullptr;
  int sv_[2] = {-1, -1};
  SerialPort port_;
  Terminal term_;
  Session session_;
};

using Words = std::vector<std::string>;

}  // namespace brivo
