/*
 * Checks Line from both sides: the test plays the caller on the far end of a socket pair or
 * pseudo-terminal, while the Line that MakeLine builds from a name works on the near end. Bytes
 * written to the far end must come out of Receive, and bytes given to Send must reach the far end
 * once Flush, Wait or HandOver pushes them out. A lost caller shows in Carrier. A hang-up signal
 * shows in a process-wide flag, which the fixtures clear in SetUp so that one test cannot end the
 * next one's line.
 */
#include "platform/line/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <chrono>

#include "platform/env.h"
#include "platform/test_pty.h"

namespace brivo {
namespace {

// Bytes readable on fd right now (no waiting).
std::string ReadNow(int fd) {
  std::string out;
  char buf[256];
  // The zero timeout makes poll report only what is already there, so a test can also prove that
  // nothing has arrived. The loop goes past one buffer and ends at an empty queue, end of file or
  // a read error.
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

std::string ReadAll(Line& line) {
  std::string s;
  // Receive gives a byte as a number from 0 up and a negative number when none is left. c must
  // stay an int: 0xE1 in a signed char would be negative and end the loop early.
  for (int c; (c = line.Receive()) >= 0;) s.push_back(static_cast<char>(c));
  return s;
}

class SocketLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHangupSignal();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv_), 0);
    line_ = MakeLine("fd:" + std::to_string(sv_[0]));
  }
  void TearDown() override {
    // The line goes while its descriptor is still open. The number named by "fd:N" stays the
    // test's to close.
    line_.reset();
    close(sv_[0]);
    if (sv_[1] >= 0) close(sv_[1]);
  }
  int sv_[2] = {-1, -1};
  std::unique_ptr<Line> line_;
};

TEST_F(SocketLineTest, SendsQueuedEightBitBytesUnchangedOnFlush) {
  ASSERT_TRUE(line_->Open());
  const std::string pc_text("\xB3\xC4\x1b[1;37m\r\n\x00\xFF", 12);
  // Sending byte by byte shows that the queue gathers many Sends into one output.
  for (char c : pc_text) line_->Send(std::string_view(&c, 1));
  EXPECT_EQ(ReadNow(sv_[1]), "") << "one byte at a time must not reach the line unflushed";
  line_->Flush();
  EXPECT_EQ(ReadNow(sv_[1]), pc_text);
  EXPECT_TRUE(line_->Carrier());
}

TEST_F(SocketLineTest, ReceivesWhatArrivesAndWaitWakesForIt) {
  ASSERT_TRUE(line_->Open());
  EXPECT_FALSE(line_->DataWaiting());
  EXPECT_EQ(line_->Receive(), -1);
  // With nothing sent yet, a wait of 0 ms must end as a timeout; the same call after the write
  // below reports the line instead.
  EXPECT_TRUE(line_->Wait(-1, 0).timeout());
  ASSERT_EQ(write(sv_[1], "a\r\xE1", 3), 3);
  LineReady r = line_->Wait(-1, 5000);
  EXPECT_TRUE(r.line);
  EXPECT_EQ(ReadAll(*line_), "a\r\xE1");
}

TEST_F(SocketLineTest, WaitFlushesFirst) {
  ASSERT_TRUE(line_->Open());
  line_->Send("menu");
  // Even a wait of 0 ms pushes the queue out, so a prompt is on the caller's screen before the
  // door waits for his answer.
  line_->Wait(-1, 0);
  EXPECT_EQ(ReadNow(sv_[1]), "menu");
}

TEST_F(SocketLineTest, PeerClosingIsCarrierLoss) {
  ASSERT_TRUE(line_->Open());
  close(sv_[1]);
  // Keeps TearDown from closing the number a second time.
  sv_[1] = -1;
  LineReady r = line_->Wait(-1, 5000);
  // The end of the stream wakes the wait as input would; only DataWaiting and Carrier then tell a
  // hang-up from a typed key.
  EXPECT_TRUE(r.line);
  EXPECT_FALSE(line_->DataWaiting());
  EXPECT_FALSE(line_->Carrier());
  // Sending to a gone caller neither raises SIGPIPE nor brings the carrier back.
  line_->Send(std::string(10000, 'x'));
  line_->Flush();
  EXPECT_FALSE(line_->Carrier());
}

TEST_F(SocketLineTest, BrokenPipeOnWriteIsCarrierLoss) {
  ASSERT_TRUE(line_->Open());
  // Only the caller's reading half is shut, so the line meets no end of input and can learn of the
  // loss only from its failed write.
  shutdown(sv_[1], SHUT_RD);
  line_->Send("hello");
  line_->Flush();
  EXPECT_FALSE(line_->Carrier());
}

// A line that a failed write lost (the door's answers to a caller who hung up) wakes a
// wait at once instead of sleeping out its timeout.
TEST_F(SocketLineTest, WaitOnALineLostByAWriteReturnsAtOnce) {
  ASSERT_TRUE(line_->Open());
  shutdown(sv_[1], SHUT_RD);
  // Not flushed here: the write that fails is the one Wait makes before it sleeps.
  line_->Send("answers");
  auto start = std::chrono::steady_clock::now();
  LineReady r = line_->Wait(-1, 60000);
  // The bound is far below the 60 s timeout, so a wait that slept it out would fail here, while a
  // slow machine still passes.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  EXPECT_TRUE(r.line);
  EXPECT_FALSE(line_->Carrier());
}

TEST_F(SocketLineTest, HandOverGivesTheSocketAndTakesItBack) {
  ASSERT_TRUE(line_->Open());
  line_->Send("before child");
  // For a plain socket the child gets the line's own descriptor. The queue is flushed first, or
  // the child's output would overtake the door's.
  EXPECT_EQ(line_->HandOver(), sv_[0]);
  EXPECT_EQ(ReadNow(sv_[1]), "before child");
  line_->TakeBack();
  EXPECT_TRUE(line_->Carrier());
}

// A transfer's tail after the child ended ("OO" of a ZMODEM sender) is no key; what the
// caller types once the line is quiet is.
TEST_F(SocketLineTest, TakeBackDropsWhatThePartnerSentAfterTheChild) {
  // "OO" is there before TakeBack starts and the two 0x18 bytes come about 100 ms into it, so
  // TakeBack must go on discarding until the line has been quiet for longer than that.
  ASSERT_TRUE(line_->Open());
  ASSERT_GE(line_->HandOver(), 0);
  ASSERT_EQ(write(sv_[1], "OO", 2), 2);
  std::thread late([&] {
    usleep(100 * 1000);  // still within the quiet time
    [[maybe_unused]] ssize_t n = write(sv_[1], "\x18\x18", 2);
  });
  line_->TakeBack();
  // The thread uses sv_ by reference, and joining it also makes sure its bytes were written before
  // the check that none is left.
  late.join();
  EXPECT_EQ(line_->Receive(), -1);
  ASSERT_EQ(write(sv_[1], "k", 1), 1);
  line_->Wait(-1, 2000);
  EXPECT_EQ(ReadAll(*line_), "k");
  EXPECT_TRUE(line_->Carrier());
}

TEST_F(SocketLineTest, AChildProgramTalksOnTheHandedOverLine) {
  ASSERT_TRUE(line_->Open());
  line_->Send("door: ");
  // The caller's text arrives before the hand-over and is not read by the line, so it must still
  // be in the socket for the child's read.
  ASSERT_EQ(write(sv_[1], "ping\n", 5), 5);
  ProcessSpec child;
  child.argv = {"sh", "-c", "read x; printf 'child got %s' \"$x\""};
  child.line_fd = line_->HandOver();
  auto r = Env::Default().Run(child);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->exit_code, 0);
  line_->TakeBack();
  line_->Send(" back");
  line_->Flush();
  // The order proves each step: "door: " flushed by HandOver, the child's own output, then " back"
  // from the line after TakeBack.
  EXPECT_EQ(ReadNow(sv_[1]), "door: child got ping back");
  EXPECT_TRUE(line_->Carrier());
}

TEST(LineTest, BackEndsThatDoNotAnswer) {
  EXPECT_FALSE(MakeLine("none")->Open());
  EXPECT_FALSE(MakeLine("fd:")->Open());
  EXPECT_FALSE(MakeLine("fd:12x")->Open());
  EXPECT_FALSE(MakeLine("fd:987654")->Open());
  EXPECT_FALSE(MakeLine("/nonexistent/ttyS9")->Open());
  // A line whose Open failed can still be used: waits time out, sends vanish and Receive has
  // nothing, so callers need no special case.
  auto none = MakeLine("none");
  none->Open();
  EXPECT_FALSE(none->Carrier());
  EXPECT_TRUE(none->Wait(-1, 0).timeout());
  none->Send("ignored");
  none->Flush();
  EXPECT_EQ(none->Receive(), -1);
}

TEST(LineTest, HangupSignalsEndTheLineAndWakeWaits) {
  for (int sig : {SIGHUP, SIGTERM}) {
    ResetHangupSignal();
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    auto line = MakeLine("fd:" + std::to_string(sv[0]));
    ASSERT_TRUE(line->Open());  // installs the handlers
    EXPECT_TRUE(line->Carrier());
    // raise returns only after the handler has run, so the flag can be checked on the next line.
    // Without the handlers from Open, the signal's default action would end the test program.
    raise(sig);
    EXPECT_TRUE(HangupSignalled());
    EXPECT_FALSE(line->Carrier());
    // The flag stays set until ResetHangupSignal, so this wait and the next both return for the
    // one signal.
    EXPECT_TRUE(line->Wait(-1, 60000).signal);  // returns at once
    EXPECT_TRUE(WaitForInput(-1, 60000).signal);
    line.reset();
    close(sv[0]);
    close(sv[1]);
  }
  // Leaves no raised flag behind for the tests that follow.
  ResetHangupSignal();
}

// A pseudo-terminal as the caller's line, as a device path.
class PtyLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetHangupSignal();
    ASSERT_TRUE(pty_.ok()) << pty_.error();
    master_ = pty_.master();
    slave_path_ = pty_.slave_path();
    // Keep a slave descriptor of our own to read the modes the line sets.
    observer_ = pty_.OpenSlave();
    ASSERT_GE(observer_, 0);
  }
  void TearDown() override {
    if (observer_ >= 0) close(observer_);
  }
  termios Modes() {
    // Modes belong to the terminal, not to a descriptor, so the observer sees what the line set
    // through its own. The zeroed value is what remains if tcgetattr fails.
    termios t{};
    tcgetattr(observer_, &t);
    return t;
  }
  TestPty pty_;
  int master_ = -1;  // pty_'s, for reading and writing
  int observer_ = -1;
  std::string slave_path_;
};

TEST_F(PtyLineTest, RawModeSpeedAndUnchangedBytes) {
  auto line = MakeLine(slave_path_);
  ASSERT_TRUE(line->Open());
  termios t = Modes();
  EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
  EXPECT_FALSE(t.c_oflag & OPOST);
  EXPECT_FALSE(t.c_iflag & ICRNL);
  line->SetSpeed(2400);
  t = Modes();
  EXPECT_EQ(cfgetospeed(&t), B2400);
  line->SetSpeed(14400);  // not a host speed: left as it was
  t = Modes();
  EXPECT_EQ(cfgetospeed(&t), B2400);

  line->Send("line\n\xB3\x7f");
  line->Flush();
  EXPECT_EQ(ReadNow(master_), "line\n\xB3\x7f");  // no CR added
  // With ISIG on, 0x03 would be taken as an interrupt, and with ICANON on the bytes would be held
  // back for lack of a newline.
  ASSERT_EQ(write(master_, "\r\x03q", 3), 3);
  ASSERT_TRUE(line->Wait(-1, 5000).line);
  EXPECT_EQ(ReadAll(*line), "\r\x03q");  // no CR translation, no interrupt character
  EXPECT_EQ(ReadNow(master_), "") << "no echo";
  EXPECT_TRUE(line->Carrier());

  // Handing over restores the modes found; taking back makes the line raw again.
  EXPECT_GE(line->HandOver(), 0);
  EXPECT_TRUE(Modes().c_lflag & ICANON);
  line->TakeBack();
  EXPECT_FALSE(Modes().c_lflag & ICANON);
  // Close, like HandOver, puts back the modes that Open found.
  line->Close();
  EXPECT_TRUE(Modes().c_lflag & ICANON);
}

TEST_F(PtyLineTest, HangUpIsCarrierLoss) {
  auto line = MakeLine(slave_path_);
  ASSERT_TRUE(line->Open());
  close(observer_);
  observer_ = -1;
  pty_.CloseMaster();
  master_ = -1;
  EXPECT_TRUE(line->Wait(-1, 5000).line);
  line->ReadStatus();
  EXPECT_FALSE(line->DataWaiting());
  EXPECT_FALSE(line->Carrier());
}

TEST_F(PtyLineTest, HangUpWhileSendingIsCarrierLoss) {
  auto line = MakeLine(slave_path_);
  ASSERT_TRUE(line->Open());
  line->Send(std::string(100, 'a'));
  line->Flush();
  EXPECT_TRUE(line->Carrier());
  close(observer_);
  observer_ = -1;
  pty_.CloseMaster();
  master_ = -1;
  // Stops as soon as a Send finds the line lost; if all ten only queue their bytes, the Flush
  // below forces the write that shows it.
  for (int i = 0; i < 10 && line->Carrier(); ++i) line->Send(std::string(1000, 'm'));
  line->Flush();
  EXPECT_FALSE(line->Carrier());
}

// The default back end: the door's own standard input and output, in a child process.
TEST(StdioLineTest, EchoesUntilTheCallerHangsUp) {
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    dup2(sv[1], 0);
    dup2(sv[1], 1);
    // The child must drop its copy of the caller's end, or the socket would stay open after the
    // parent closes it and the hang-up would never be seen.
    close(sv[0]);
    close(sv[1]);
    auto line = MakeLine("");
    // Exit code 1 means the line did not open and 42 that it saw the caller leave. _exit skips the
    // test framework's cleanup, which belongs to the parent.
    if (!line->Open()) _exit(1);
    for (;;) {
      line->Wait(-1, 10000);
      if (!line->Carrier()) _exit(42);
      // Each byte goes back one higher, "HAL" as "IBM", so the answer cannot be mistaken for a
      // terminal echo. The Wait of the next round flushes it.
      for (int c; (c = line->Receive()) >= 0;) line->Send(std::string(1, static_cast<char>(c + 1)));
      if (!line->Carrier()) _exit(42);
    }
  }
  close(sv[1]);
  ASSERT_EQ(write(sv[0], "HAL", 3), 3);
  std::string got;
  // A stream may deliver the three bytes in pieces. If the child dies early, read returns 0 and
  // the assertion ends the loop.
  while (got.size() < 3) {
    char buf[8];
    ssize_t n = read(sv[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, "IBM");
  close(sv[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace brivo
