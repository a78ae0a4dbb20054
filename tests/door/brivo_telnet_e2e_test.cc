// The door and its line over a TCP connection on the loopback interface, as a telnet front
// end hands it over: the door (or the line probe, which hands the line to a transfer program
// the way the door's runner does) has the connection as its standard input and output, with
// BRIVO_COM1=telnet; the test is the caller's telnet client, and runs the caller's own lrzsz
// through it: for the door's own D and U commands, and for the probe's transfers of a file
// full of 0xFF, CR NUL and CR LF bytes, compared byte for byte. Debian's telnet client in a
// tmux pane is the caller of one test, on a real UTF-8 terminal.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "platform/host_process.h"
#include "shared/user_door_record.h"
#include "tests/door/installation.h"
#include "tests/support/e2e.h"
#include "tools/bbs_builder.h"

namespace brivo {
namespace {

using namespace std::chrono_literals;
using door_test::Installation;

constexpr unsigned char IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr unsigned char kBinary = 0, kEcho = 1, kSga = 3, kTermType = 24, kWindowSize = 31;

std::string Cmd(unsigned char c, unsigned char o) {
  return {char(IAC), char(c), char(o)};
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Every descriptor here is a socket; a peer that is gone is an error, not a SIGPIPE.
bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A connected pair of TCP sockets on 127.0.0.1: the door's end and the caller's.
struct LoopbackPair {
  int door = -1;
  int caller = -1;
  std::string error;
  LoopbackPair() {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      error = std::strerror(errno);
    } else {
      caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        error = std::strerror(errno);
      door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (door < 0) error = std::strerror(errno);
    }
    if (listener >= 0) close(listener);
  }
  ~LoopbackPair() {
    if (door >= 0) close(door);
    if (caller >= 0) close(caller);
  }
};

// The caller's end: a telnet client that agrees to what the door offers (binary both ways,
// suppress go-ahead, the door's echo), offers its terminal type and window size, and keeps
// every command it receives. With telnet off it passes bytes unchanged (a raw connection).
class Caller {
 public:
  Caller(int fd, bool telnet) : fd_(fd), telnet_(telnet) {}

  void Open() {
    if (telnet_) WriteAll(fd_, Cmd(WILL, kTermType) + Cmd(WILL, kWindowSize));
  }
  // Sends data, 0xFF doubled.
  bool Write(std::string_view data) {
    std::string out;
    for (char c : data) {
      out.push_back(c);
      if (telnet_ && static_cast<unsigned char>(c) == IAC) out.push_back(c);
    }
    return WriteAll(fd_, out);
  }
  bool WriteRaw(std::string_view bytes) { return WriteAll(fd_, bytes); }

  // Decodes what arrived: data goes to *data and to the transcript; commands are kept and
  // the door's offers answered once.
  void Feed(std::string_view in, std::string* data) {
    for (char ch : in) {
      unsigned char b = static_cast<unsigned char>(ch);
      if (!telnet_) {
        data->push_back(ch);
        continue;
      }
      switch (state_) {
        case 0:
          if (b == IAC)
            state_ = 1;
          else
            data->push_back(ch);
          break;
        case 1:
          if (b == IAC) {
            data->push_back(ch);
            state_ = 0;
          } else if (b >= WILL) {
            command_ = b;
            state_ = 2;
          } else {
            state_ = b == SB ? 3 : 0;
            commands_ += std::string{char(IAC), ch};
          }
          break;
        case 2: {
          commands_ += Cmd(command_, b);
          std::string key = Cmd(command_, b);
          if (!answered_.contains(key)) {
            answered_.insert(key);
            if (command_ == WILL) WriteAll(fd_, Cmd(DO, b));
            if (command_ == DO) WriteAll(fd_, Cmd(WILL, b));
          }
          state_ = 0;
          break;
        }
        case 3:
          if (b == IAC) state_ = 4;
          break;
        case 4:
          state_ = b == SE ? 0 : 3;
          break;
      }
    }
    transcript_.append(*data);
  }

  // Reads until `text` is in the data that came since the last mark, or the time is up.
  bool ReadUntil(std::string_view text, std::chrono::milliseconds timeout = 20s) {
    int64_t end = NowMs() + timeout.count();
    for (;;) {
      if (transcript_.find(text, mark_) != std::string::npos) {
        mark_ = transcript_.find(text, mark_) + text.size();
        return true;
      }
      int64_t left = end - NowMs();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
      char buf[4096];
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n <= 0) return transcript_.find(text, mark_) != std::string::npos;
      std::string data;
      Feed(std::string_view(buf, static_cast<size_t>(n)), &data);
    }
  }

  // Runs a transfer program of the caller's (rz or sz) on this connection until it ends,
  // moving bytes both ways; its exit code, or -1 when it did not end within 60 seconds.
  int RunTransfer(const std::vector<std::string>& argv, const std::string& cwd) {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    SpawnOptions o;
    o.argv = argv;
    o.cwd = cwd;
    o.stdin_fd = o.stdout_fd = sv[1];
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    o.stderr_fd = devnull;
    Result<int> pid = SpawnChild(o);
    close(sv[1]);
    close(devnull);
    if (!pid.ok()) {
      close(sv[0]);
      return -1;
    }
    fcntl(sv[0], F_SETFL, O_NONBLOCK);
    std::string to_child;
    int status = -1;
    int64_t end = NowMs() + 60000;
    bool exited = false;
    while (NowMs() < end) {
      pollfd p[2] = {{fd_, POLLIN, 0},
                     {sv[0], static_cast<short>(POLLIN | (to_child.empty() ? 0 : POLLOUT)), 0}};
      poll(p, 2, 100);
      char buf[8192];
      if (p[0].revents & POLLIN) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) Feed(std::string_view(buf, static_cast<size_t>(n)), &to_child);
      }
      if (!to_child.empty()) {
        ssize_t n = send(sv[0], to_child.data(), to_child.size(), MSG_NOSIGNAL);
        if (n > 0)
          to_child.erase(0, static_cast<size_t>(n));
        else if (n < 0 && errno != EAGAIN)
          to_child.clear();
      }
      if (p[1].revents & POLLIN) {
        ssize_t n = read(sv[0], buf, sizeof buf);
        if (n > 0) Write(std::string_view(buf, static_cast<size_t>(n)));
      }
      if (exited) break;
      int st = 0;
      if (waitpid(*pid, &st, WNOHANG) == *pid) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        exited = true;  // one more turn sends what it wrote last
      }
    }
    if (!exited) {
      kill(*pid, SIGKILL);
      waitpid(*pid, nullptr, 0);
    }
    close(sv[0]);
    return status;
  }

  const std::string& commands() const { return commands_; }
  const std::string& transcript() const { return transcript_; }
  size_t mark() const { return mark_; }

 private:
  int fd_;
  bool telnet_;
  int state_ = 0;
  unsigned char command_ = 0;
  std::string commands_;
  std::set<std::string> answered_;
  std::string transcript_;
  size_t mark_ = 0;
};

// A program with the door's end of the connection as its standard input and output.
class Program {
 public:
  Program(const std::string& path, std::vector<std::string> args, std::string cwd,
          std::vector<std::string> env, int line_fd, const std::string& stderr_path) {
    SpawnOptions o;
    o.argv = {path};
    o.argv.insert(o.argv.end(), args.begin(), args.end());
    o.cwd = std::move(cwd);
    o.env = std::move(env);
    o.stdin_fd = o.stdout_fd = line_fd;
    int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    o.stderr_fd = err;
    Result<int> pid = SpawnChild(o);
    if (err >= 0) close(err);
    if (pid.ok()) pid_ = *pid;
  }
  ~Program() {
    if (pid_ > 0 && code_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  // Its exit code, or -1 when it did not end in time (it is then killed).
  int Wait(std::chrono::milliseconds timeout = 30s) {
    int64_t end = NowMs() + timeout.count();
    while (code_ < 0 && NowMs() < end) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      usleep(20000);
    }
    return code_;
  }

 private:
  int pid_ = -1;
  int code_ = -1;
};

std::vector<std::string> WithLine(std::vector<std::string> env, const std::string& line,
                                  const std::string& charset = {}) {
  std::vector<std::string> out;
  for (auto& e : env)
    if (e != "BRIVO_COM1") out.push_back(e);
  out.push_back("BRIVO_COM1=" + line);
  out.push_back(charset.empty() ? "BRIVO_CHARSET" : "BRIVO_CHARSET=" + charset);
  out.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
  return out;
}

// A known caller (John, user number 12) with boards 1 and 2, the archiver and protocol Z.
void WriteJohnsRecord(TempDir& dir) {
  UserDoorRecord r = UserDoorRecord::ForNewUser(12);
  r.SetAreaChosen(1, true);
  r.SetAreaChosen(2, true);
  r.SetArchiverKey('Z');
  r.SetProtocolKey('Z');
  r.SetLastLogon(0xFFFF0000u);
  dir.WriteFile("c/DATA/oflmsg.usr", r.bytes());
}

// The door on a telnet line, John at its main menu: the fixture of the tests that speak
// telnet to the door itself.
class BrivoTelnetDoor : public ::testing::Test {
 protected:
  BrivoTelnetDoor() : install_(dir_) {}
  void SetUp() override {
    WriteJohnsRecord(dir_);
    ASSERT_EQ(tcp_.error, "");
    door_ = std::make_unique<Program>(e2e::ProgramPath("brivo"), std::vector<std::string>{"-DC:\\TAG"},
                                      install_.DoorDir(), WithLine(install_.Env(), "telnet"),
                                      tcp_.door, dir_.Path("stderr.txt"));
    ASSERT_TRUE(door_->started());
    close(tcp_.door);
    tcp_.door = -1;
    caller_ = std::make_unique<Caller>(tcp_.caller, true);
    caller_->Open();
    ASSERT_TRUE(caller_->ReadUntil("Your choice ---> ")) << caller_->transcript();
  }
  TempDir dir_;
  Installation install_;
  LoopbackPair tcp_;
  std::unique_ptr<Program> door_;
  std::unique_ptr<Caller> caller_;
};

TEST_F(BrivoTelnetDoor, NegotiationIsAnsweredAndNoBellReachesThePrompt) {
  Caller& caller = *caller_;
  Program& door = *door_;
  TempDir& dir = dir_;
  // The door's offers, then its refusal of the terminal type and window size; it did not
  // answer the client's agreement to its own offers.
  const std::string offers =
      Cmd(WILL, kEcho) + Cmd(WILL, kSga) + Cmd(WILL, kBinary) + Cmd(DO, kSga) + Cmd(DO, kBinary);
  EXPECT_EQ(caller.commands(), offers + Cmd(DONT, kTermType) + Cmd(DONT, kWindowSize));
  EXPECT_EQ(caller.transcript().find('\x07'), std::string::npos) << caller.transcript();
  EXPECT_NE(caller.transcript().find("Brivo 1.5b\r\n"), std::string::npos);
  // More negotiation at the prompt, a subnegotiation, a cursor key, then Q with CR NUL.
  caller.WriteRaw(
      Cmd(WONT, kTermType) +
      std::string{char(IAC), char(SB), char(kWindowSize), 0, 80, 0, 25, char(IAC), char(SE)} +
      std::string{char(IAC), char(241)});
  caller.Write("\x1b[A");
  caller.Write(std::string("q\r\0", 3));
  ASSERT_TRUE(caller.ReadUntil("Returning to the BBS\r\n")) << caller.transcript();
  EXPECT_EQ(door.Wait(), 0) << caller.transcript();
  size_t prompt = caller.transcript().find("Your choice ---> ");
  EXPECT_EQ(caller.transcript().find('\x07', prompt), std::string::npos)
      << "a bell after the prompt: " << caller.transcript().substr(prompt);
  EXPECT_EQ(caller.commands(), offers + Cmd(DONT, kTermType) + Cmd(DONT, kWindowSize))
      << "the door answered what needs no answer";
  EXPECT_EQ(dir.ReadFile("stderr.txt"), "");
}

// A caller who floods the door with negotiation and never reads the answers, then hangs up:
// the door's answers fill the connection and a write to it blocks, yet the closed line ends
// the session at once.
TEST_F(BrivoTelnetDoor, CallerWhoFloodsNegotiationWithoutReadingAndHangsUpEndsTheDoorAtOnce) {
  Program& door = *door_;
  LoopbackPair& tcp = tcp_;
  // A small receive buffer, so that the door's answers soon fill the connection.
  int small = 4096;
  setsockopt(tcp.caller, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  // Every DO of an option the door refuses wants a WONT back. Sent for three seconds, or
  // until the connection takes no more.
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += Cmd(DO, kTermType);
  fcntl(tcp.caller, F_SETFL, fcntl(tcp.caller, F_GETFL) | O_NONBLOCK);
  size_t sent = 0;
  int64_t flood_end = NowMs() + 3000;
  while (NowMs() < flood_end) {
    ssize_t n = send(tcp.caller, flood.data(), flood.size(), MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    pollfd p{tcp.caller, POLLOUT, 0};
    poll(&p, 1, 100);
  }
  EXPECT_GT(sent, 1000000u) << "the door took too little of the flood to fill its answers";
  const int64_t closed = NowMs();
  close(tcp.caller);
  tcp.caller = -1;
  int code = door.Wait(60s);
  const int64_t took = NowMs() - closed;
  EXPECT_EQ(code, 42);
  EXPECT_LT(took, 2000) << "the door ended " << took << " ms after the caller hung up";
}

// A TCP listener on 127.0.0.1 for a real telnet client to call.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && listen(fd, 1) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() {
    if (fd >= 0) close(fd);
  }
  // The caller's connection, or -1 when none came within `ms`.
  int Accept(int ms) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0) return -1;
    return accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
  }
};

// Debian's telnet client in a tmux pane calls the door: what the caller sees and types on
// a real UTF-8 terminal.
TEST(BrivoTelnet, RealTelnetClientSeesTheMenuInUtf8AndItsKeysWork) {
  TempDir dir;
  Installation install(dir);
  WriteJohnsRecord(dir);
  Listener listener;
  ASSERT_NE(listener.port, 0);
  e2e::TmuxSession t("telnet", {"-8", "-E", "127.0.0.1", std::to_string(listener.port)});
  ASSERT_TRUE(t.started()) << t.error();
  int line = listener.Accept(20000);
  ASSERT_GE(line, 0) << t.Capture();
  Program door(e2e::ProgramPath("brivo"), {"-DC:\\TAG"}, install.DoorDir(),
               WithLine(install.Env(), "telnet", "utf8"), line, dir.Path("stderr.txt"));
  close(line);
  ASSERT_TRUE(door.started());
  ASSERT_TRUE(t.WaitForText("Your choice --->")) << t.last_screen();
  std::string rule;
  for (int i = 0; i < 39; ++i) rule += "\u2500";
  EXPECT_NE(t.last_screen().find(rule), std::string::npos) << t.last_screen();
  EXPECT_NE(t.last_screen().find("Main Menu"), std::string::npos) << t.last_screen();
  // S, corrected with Backspace (the pane sends DEL), arrow keys, then boards 3 and 5.
  t.SendKeys({"x", "BSpace", "s", "Enter"});
  ASSERT_TRUE(t.WaitForText("Areas available")) << t.last_screen();
  ASSERT_TRUE(t.WaitForText("Select")) << t.last_screen();
  t.SendKeys({"4", "BSpace", "3", "Left", "Up", "Home", "F1", ",", "5"});
  ASSERT_TRUE(t.WaitForText("3,5")) << t.last_screen();
  EXPECT_EQ(t.last_screen().find("[A"), std::string::npos) << t.last_screen();
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitForNoText("3,5")) << t.last_screen();
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitForText("Your choice --->")) << t.last_screen();
  t.SendKeys({"q", "Enter"});
  ASSERT_TRUE(t.WaitForText("Returning to the BBS")) << t.last_screen();
  EXPECT_EQ(door.Wait(), 0) << t.last_screen();
  UserDoorRecord r = *UserDoorRecord::Decode(dir.ReadFile("c/DATA/oflmsg.usr"));
  for (int b = 1; b <= 9; ++b)
    EXPECT_EQ(r.IsAreaChosen(b), b == 1 || b == 2 || b == 3 || b == 5) << "board " << b;
  EXPECT_EQ(dir.ReadFile("stderr.txt"), "");
}

// 70,000 bytes of every value, runs of 0xFF, CR NUL and CR LF among them.
std::string TransferFile() {
  std::string f;
  for (int i = 0; i < 70000; ++i) f.push_back(static_cast<char>((i * 131) % 256));
  f += std::string("\xff\xff\xff\r\0\r\n\x18\x11\x13\xff", 12);
  return f;
}

struct TransferCase {
  const char* line;     // BRIVO_COM1
  const char* charset;  // BRIVO_CHARSET
  bool telnet;          // the caller speaks telnet
};

class BrivoTransfer : public ::testing::TestWithParam<TransferCase> {};

// The door hands the line to sz: the caller's rz receives the file byte for byte.
TEST_P(BrivoTransfer, DownloadWithZmodem) {
  const TransferCase& c = GetParam();
  TempDir dir;
  dir.WriteFile("door/data.bin", TransferFile());
  dir.WriteFile("caller/.keep", "");
  LoopbackPair tcp;
  ASSERT_EQ(tcp.error, "");
  Program probe(e2e::ProgramPath("brivo_line_probe"), {"sz", "-b", "data.bin"}, dir.Path("door"),
                WithLine({}, c.line, c.charset), tcp.door, dir.Path("stderr.txt"));
  ASSERT_TRUE(probe.started());
  close(tcp.door);
  tcp.door = -1;
  Caller caller(tcp.caller, c.telnet);
  caller.Open();
  EXPECT_EQ(caller.RunTransfer({"rz", "-b"}, dir.Path("caller")), 0) << dir.ReadFile("stderr.txt");
  ASSERT_TRUE(caller.ReadUntil("probe: child ended with 0\r\n")) << caller.transcript();
  caller.Write("k");
  ASSERT_TRUE(caller.ReadUntil("probe: got k\r\n")) << caller.transcript();
  EXPECT_EQ(probe.Wait(), 0);
  ASSERT_TRUE(dir.Exists("caller/data.bin"));
  EXPECT_TRUE(dir.ReadFile("caller/data.bin") == TransferFile()) << "the file arrived changed";
}

// The door hands the line to rz: the caller's sz uploads the file byte for byte.
TEST_P(BrivoTransfer, UploadWithZmodem) {
  const TransferCase& c = GetParam();
  TempDir dir;
  dir.WriteFile("caller/reply.rep", TransferFile());
  dir.WriteFile("door/.keep", "");
  LoopbackPair tcp;
  ASSERT_EQ(tcp.error, "");
  Program probe(e2e::ProgramPath("brivo_line_probe"), {"rz", "-b"}, dir.Path("door"),
                WithLine({}, c.line, c.charset), tcp.door, dir.Path("stderr.txt"));
  ASSERT_TRUE(probe.started());
  close(tcp.door);
  tcp.door = -1;
  Caller caller(tcp.caller, c.telnet);
  caller.Open();
  EXPECT_EQ(caller.RunTransfer({"sz", "-b", "reply.rep"}, dir.Path("caller")), 0)
      << dir.ReadFile("stderr.txt");
  ASSERT_TRUE(caller.ReadUntil("probe: child ended with 0\r\n")) << caller.transcript();
  caller.Write("k");
  ASSERT_TRUE(caller.ReadUntil("probe: got k\r\n")) << caller.transcript();
  EXPECT_EQ(probe.Wait(), 0);
  ASSERT_TRUE(dir.Exists("door/reply.rep"));
  EXPECT_TRUE(dir.ReadFile("door/reply.rep") == TransferFile()) << "the file arrived changed";
}

// A reply packet's DEMOBBS.MSG: block 0, then one public reply of John's to conference 3.
std::string ReplyMessageFile() {
  auto padded = [](std::string v, size_t n) {
    v.resize(n, ' ');
    return v;
  };
  std::string text = "Sent from a telnet caller.\xE3\xE3\xFF\xFF";  // 0xFF in the text too
  text.resize(128, ' ');
  std::string h = " " + padded("3", 7) + padded("12-25-26", 8) + padded("18:04", 5) +
                  padded("ALL", 25) + padded("JOHN O'BRIEN", 25) + padded("Over telnet", 25) +
                  std::string(12, ' ') + padded("0", 8) + padded("2", 6) + "\xE1" +
                  std::string("\x03\x00   ", 5);
  return padded("DEMOBBS", 128) + h + text;
}

// The door's own D and U on the demo installation, node 2, John O'Brien as a returning caller
// with board 3: the packet goes to the caller's rz, the reply packet comes from his sz,
// through the telnet relay, and the reply is posted.
TEST(BrivoTelnet, DoorsOwnDownloadAndUploadWithZmodem) {
  TempDir dir;
  testbbs::BuildOptions options;
  options.messages_per_board = 4;
  options.long_message_size = 0;
  testbbs::Installation inst = testbbs::MakeDemoInstallation(dir.Path("bbs"), options);
  testbbs::DoorUserSpec john;
  john.user_number = 3;
  john.boards = {3};
  john.last_logon = inst.boards_stamp;
  john.last_logon.year += 1;
  inst.door_users.push_back(john);
  {
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst).ok());
  }
  dir.WriteFile("down/.keep", "");
  dir.WriteFile("up/DEMOBBS.MSG", ReplyMessageFile());
  e2e::RunOptions zip;
  zip.args = {"-q", "-j", dir.Path("up/DEMOBBS.REP"), dir.Path("up/DEMOBBS.MSG")};
  ASSERT_EQ(e2e::RunProgram("zip", zip).exit_code, 0);

  LoopbackPair tcp;
  ASSERT_EQ(tcp.error, "");
  std::vector<std::string> env = {
      inst.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1=telnet",
      "BRIVO_COM2=telnet", "BRIVO_CHARSET", "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  const std::string door_dir = inst.HostPath(inst.DoorDir());
  Program door(e2e::ProgramPath("brivo"), {"-DC:\\TAG\\NODE2"}, door_dir, env, tcp.door,
               dir.Path("stderr.txt"));
  ASSERT_TRUE(door.started());
  close(tcp.door);
  tcp.door = -1;
  Caller caller(tcp.caller, true);
  caller.Open();
  ASSERT_TRUE(caller.ReadUntil("Your choice ---> ")) << caller.transcript();

  caller.Write("D\r");
  ASSERT_TRUE(caller.ReadUntil("?=Help")) << caller.transcript();
  caller.Write("G\r");
  ASSERT_TRUE(caller.ReadUntil("Press <G> to start transfer", 60s)) << caller.transcript();
  caller.Write("G");
  ASSERT_TRUE(caller.ReadUntil("Starting download")) << caller.transcript();
  EXPECT_EQ(caller.RunTransfer({"rz", "-b"}, dir.Path("down")), 0) << caller.transcript();
  ASSERT_TRUE(caller.ReadUntil("Your choice ---> ", 30s)) << caller.transcript();
  ASSERT_TRUE(dir.Exists("down/DEMOBBS.qwk")) << caller.transcript();
  e2e::RunOptions test;
  test.args = {"-t", dir.Path("down/DEMOBBS.qwk")};
  e2e::RunResult t = e2e::RunProgram("unzip", test);
  EXPECT_EQ(t.exit_code, 0) << t.out << t.err;  // every member's CRC checks out
  EXPECT_NE(t.out.find("MESSAGES.DAT"), std::string::npos) << t.out;

  caller.Write("U\r");
  ASSERT_TRUE(caller.ReadUntil("Get ready to upload the file DEMOBBS.REP")) << caller.transcript();
  EXPECT_EQ(caller.RunTransfer({"sz", "-b", "DEMOBBS.REP"}, dir.Path("up")), 0)
      << caller.transcript();
  ASSERT_TRUE(caller.ReadUntil("Your choice ---> ", 30s)) << caller.transcript();
  caller.Write("Q\r");
  if (caller.ReadUntil("Save Lastread Pointers [Y/N] :", 5s)) caller.Write("Y\r");
  ASSERT_TRUE(caller.ReadUntil("Returning to the BBS", 30s)) << caller.transcript();
  EXPECT_EQ(door.Wait(), 0) << caller.transcript();
  std::string log = ReadLog(door_dir + "/brivo2.log");
  EXPECT_NE(log.find(" - Uploaded a msg. in TAG area"), std::string::npos) << log;
  // The reply is in board 3's message directory.
  bool posted = false;
  for (const auto& e : std::filesystem::directory_iterator(inst.HostPath("C:\\TAG\\MSGS\\LINUX")))
    if (ReadLog(e.path().string()).find("Sent from a telnet caller.") != std::string::npos)
      posted = true;
  EXPECT_TRUE(posted);
  // The transfer programs' progress goes to the door's standard error; the door itself
  // has no stop to report.
  EXPECT_EQ(dir.ReadFile("stderr.txt").find("brivo:"), std::string::npos)
      << dir.ReadFile("stderr.txt");
}

INSTANTIATE_TEST_SUITE_P(Lines, BrivoTransfer,
                         ::testing::Values(TransferCase{"telnet", "", true},
                                           TransferCase{"telnet", "utf8", true},
                                           TransferCase{"stdio", "utf8", false}),
                         [](const auto& info) {
                           std::string n = std::string(info.param.line) + "_" +
                                           (*info.param.charset ? info.param.charset : "cp437");
                           return n;
                         });

}  // namespace
}  // namespace brivo
