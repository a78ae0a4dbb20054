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
#include "tests/support/telnet_caller.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

using namespace std::chrono_literals;
using door_test::Installation;

using e2e::Caller;
using e2e::NowMs;
using e2e::WriteAll;
using e2e::LoopbackPair;
using e2e::LineProgram;
using namespace e2e::telnet;

std::string ReadLog(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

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
    door_ = std::make_unique<LineProgram>(e2e::ProgramPath("brivo"), std::vector<std::string>{"-DC:\\TAG"},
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
  std::unique_ptr<LineProgram> door_;
  std::unique_ptr<Caller> caller_;
};

TEST_F(BrivoTelnetDoor, NegotiationIsAnsweredAndNoBellReachesThePrompt) {
  Caller& caller = *caller_;
  LineProgram& door = *door_;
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
  LineProgram& door = *door_;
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
  LineProgram door(e2e::ProgramPath("brivo"), {"-DC:\\TAG"}, install.DoorDir(),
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

// The door hands the line to a transfer program: the caller's rz receives the file that the
// door's sz sends (a download), and the door's rz the file that the caller's sz sends (an
// upload), byte for byte.
TEST_P(BrivoTransfer, ZmodemCarriesTheFileByteForByteBothWays) {
  const TransferCase& c = GetParam();
  struct Direction {
    const char* what;
    const char* from;  // the folder that holds the file: "door" or "caller"
    const char* to;
    const char* name;
    std::vector<std::string> door_program;
    std::vector<std::string> caller_program;
  } directions[] = {
      {"download", "door", "caller", "data.bin", {"sz", "-b", "data.bin"}, {"rz", "-b"}},
      {"upload", "caller", "door", "reply.rep", {"rz", "-b"}, {"sz", "-b", "reply.rep"}},
  };
  for (const Direction& d : directions) {
    SCOPED_TRACE(d.what);
    TempDir dir;
    dir.WriteFile(std::string(d.from) + "/" + d.name, TransferFile());
    dir.WriteFile(std::string(d.to) + "/.keep", "");
    LoopbackPair tcp;
    ASSERT_EQ(tcp.error, "");
    LineProgram probe(e2e::ProgramPath("brivo_line_probe"), d.door_program, dir.Path("door"),
                      WithLine({}, c.line, c.charset), tcp.door, dir.Path("stderr.txt"));
    ASSERT_TRUE(probe.started());
    close(tcp.door);
    tcp.door = -1;
    Caller caller(tcp.caller, c.telnet);
    caller.Open();
    EXPECT_EQ(caller.RunTransfer(d.caller_program, dir.Path("caller")), 0)
        << dir.ReadFile("stderr.txt");
    ASSERT_TRUE(caller.ReadUntil("probe: child ended with 0\r\n")) << caller.transcript();
    caller.Write("k");
    ASSERT_TRUE(caller.ReadUntil("probe: got k\r\n")) << caller.transcript();
    EXPECT_EQ(probe.Wait(), 0);
    const std::string arrived = std::string(d.to) + "/" + d.name;
    ASSERT_TRUE(dir.Exists(arrived));
    EXPECT_TRUE(dir.ReadFile(arrived) == TransferFile()) << "the file arrived changed";
  }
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
  LineProgram door(e2e::ProgramPath("brivo"), {"-DC:\\TAG\\NODE2"}, door_dir, env, tcp.door,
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
