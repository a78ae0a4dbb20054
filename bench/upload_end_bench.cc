// The end of a reply upload as the caller lives it: how long after his sz has finished the
// door talks to him again ("Extracting files", its first line after the transfer) and is
// back at its main menu ("Your choice ---> ", after the unpacking and tossing, whose fixed
// pauses of 1 s after a successful transfer and 2 s after unpacking are part of it), on
// each kind of line:
//  - pty: a pseudo-terminal as the door's line (BRIVO_COM2=stdio), lrzsz's sz on its master;
//  - socket: a TCP connection as standard input and output (BRIVO_COM2=stdio), sz on the
//    caller's end;
//  - telnet: the same connection speaking telnet (BRIVO_COM2=telnet), sz through the
//    caller's telnet client;
//  - ztelnet: Debian's zssh telnet client (a caller's ZMODEM-capable client) in a tmux pane,
//    its own sz started from its file transfer prompt; skipped when zssh is not installed
//    (scripts/deps bench installs it). Its times come from polling the screen and the
//    process table every few milliseconds.
//
// Usage: upload_end_bench [runs per line, default 5] [pty|socket|telnet|ztelnet]. Builds the demo installation in a
// scratch directory and runs <build>/bin/brivo on node 2 for John O'Brien.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fault_env.h"
#include "platform/host_process.h"
#include "tests/support/e2e.h"
#include "tests/support/telnet_caller.h"
#include "testbbs/bbs_builder.h"

namespace {

using namespace std::chrono_literals;
using brivo::e2e::Caller;
using brivo::e2e::NowMs;

constexpr const char* kPrompt = "Your choice ---> ";
constexpr const char* kPromptOnScreen = "Your choice --->";  // a screen line ends at its last mark
constexpr const char* kGetReady = "Get ready to upload the file DEMOBBS.REP";
constexpr const char* kExtracting = "Extracting files";

// One upload's times from the end of the caller's sz, in milliseconds (-1: never came).
struct Sample {
  int64_t first_line = -1;
  int64_t menu = -1;
};

std::string Padded(std::string v, size_t n) {
  v.resize(n, ' ');
  return v;
}

// A reply packet of one reply of John's to conference 3, numbered so that no run's reply
// is a duplicate of another's: DEMOBBS.REP in dir.
bool MakeReplyPacket(const std::string& dir, int number) {
  std::string text = "Upload number " + std::to_string(number) + " of the benchmark.";
  text.resize(128, ' ');
  std::string header = " " + Padded("3", 7) + Padded("12-25-26", 8) + Padded("18:04", 5) +
                       Padded("ALL", 25) + Padded("JOHN O'BRIEN", 25) +
                       Padded("Bench " + std::to_string(number), 25) + std::string(12, ' ') +
                       Padded("0", 8) + Padded("2", 6) + "\xE1" + std::string("\x03\x00   ", 5);
  {
    std::ofstream out(dir + "/DEMOBBS.MSG", std::ios::binary | std::ios::trunc);
    out << Padded("DEMOBBS", 128) << header << text;
  }
  ::unlink((dir + "/DEMOBBS.REP").c_str());
  brivo::e2e::RunOptions zip;
  zip.args = {"-q", "-j", dir + "/DEMOBBS.REP", dir + "/DEMOBBS.MSG"};
  return brivo::e2e::RunProgram("zip", zip).exit_code == 0;
}

struct Setup {
  brivo::e2e::ScratchDir dir;
  brivo::testbbs::Installation inst;
  std::string brivo;
  std::string door_dir;
  std::string caller_dir;

  bool Build() {
    brivo::testbbs::BuildOptions options;
    options.messages_per_board = 4;
    options.long_message_size = 0;
    inst = brivo::testbbs::MakeDemoInstallation(dir.Path("bbs"), options);
    brivo::testbbs::DoorUserSpec john;
    john.user_number = 3;
    john.boards = {3};
    john.last_logon = inst.boards_stamp;
    john.last_logon.year += 1;
    inst.door_users.push_back(john);
    brivo::FaultEnv env(brivo::Env::Default());
    env.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
    brivo::Status st = brivo::testbbs::WriteInstallation(env, inst);
    if (!st.ok()) {
      std::fprintf(stderr, "installation: %s\n", st.ToString().c_str());
      return false;
    }
    door_dir = inst.HostPath(inst.DoorDir());
    dir.WriteFile("caller/.keep", "");
    caller_dir = dir.Path("caller");
    return true;
  }
  std::vector<std::string> DoorEnv(const std::string& line) const {
    return {inst.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM2=" + line, "BRIVO_CHARSET",
            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  }
};

const std::vector<std::string> kDoorArgs = {"-DC:\\TAG\\NODE2"};

// The door on a pseudo-terminal; sz on its master side.
std::vector<Sample> OverPty(Setup& setup, int runs) {
  brivo::e2e::PtySession::Options o;
  o.env = setup.DoorEnv("stdio");
  o.cwd = setup.door_dir;
  brivo::e2e::PtySession s(setup.brivo, kDoorArgs, o);
  std::vector<Sample> out;
  if (!s.started() || !s.ReadUntil(kPrompt, 60s)) return out;
  for (int i = 0; i < runs; ++i) {
    if (!MakeReplyPacket(setup.caller_dir, 100 + i)) break;
    s.Write("U\r");
    if (!s.ReadUntil(kGetReady)) break;
    int rc = s.RunPeer({"sz", "-b", setup.caller_dir + "/DEMOBBS.REP"}, setup.caller_dir);
    const int64_t ended = NowMs();
    Sample sample;
    if (rc == 0 && s.ReadUntil(kExtracting, 60s)) sample.first_line = NowMs() - ended;
    if (s.ReadUntil(kPrompt, 60s)) sample.menu = NowMs() - ended;
    out.push_back(sample);
    if (sample.menu < 0) break;
  }
  s.Write("Q\r");
  return out;
}

// The door on a TCP connection, the caller's sz through a raw or a telnet client.
std::vector<Sample> OverSocket(Setup& setup, int runs, bool telnet) {
  brivo::e2e::LoopbackPair tcp;
  std::vector<Sample> out;
  if (!tcp.error.empty()) return out;
  brivo::e2e::LineProgram door(setup.brivo, kDoorArgs, setup.door_dir,
                               setup.DoorEnv(telnet ? "telnet" : "stdio"), tcp.door,
                               setup.dir.Path("stderr.txt"));
  if (!door.started()) return out;
  ::close(tcp.door);
  tcp.door = -1;
  Caller caller(tcp.caller, telnet);
  caller.Open();
  if (!caller.ReadUntil(kPrompt, 60s)) return out;
  for (int i = 0; i < runs; ++i) {
    if (!MakeReplyPacket(setup.caller_dir, (telnet ? 300 : 200) + i)) break;
    caller.Write("U\r");
    if (!caller.ReadUntil(kGetReady)) break;
    int64_t ended = -1;
    int rc = caller.RunTransfer({"sz", "-b", "DEMOBBS.REP"}, setup.caller_dir, &ended);
    Sample sample;
    if (rc == 0 && caller.ReadUntil(kExtracting, 60s)) sample.first_line = NowMs() - ended;
    if (caller.ReadUntil(kPrompt, 60s)) sample.menu = NowMs() - ended;
    out.push_back(sample);
    if (sample.menu < 0) break;
  }
  caller.Write("Q\r");
  return out;
}

// True while a process with exactly this command line runs.
bool Running(const std::vector<std::string>& argv) {
  std::string want;
  for (const std::string& a : argv) want += a + '\0';
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (struct dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    // A process may end while it is looked at: plain reads, whose errors are an end.
    const std::string path = std::string("/proc/") + e->d_name + "/cmdline";
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::string cmd;
    char buf[512];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) cmd.append(buf, static_cast<size_t>(n));
    ::close(fd);
    if (cmd == want) {
      found = true;
      break;
    }
  }
  ::closedir(proc);
  return found;
}

bool PollUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  const int64_t end = NowMs() + timeout.count();
  while (NowMs() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(step);
  }
  return done();
}

// zssh's ztelnet in tmux connected to a door on a telnet line; its own sz from its file
// transfer prompt (C-Space). `stray` counts the uploads after which the screen showed a
// ZMODEM header (the door's rz repeating its ZFIN to a sender that had gone).
std::vector<Sample> OverZtelnet(Setup& setup, int runs, int* stray) {
  std::vector<Sample> out;
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 1) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    if (listener >= 0) ::close(listener);
    return out;
  }
  brivo::e2e::TmuxSession::Options to;
  to.cwd = setup.caller_dir;
  brivo::e2e::TmuxSession tmux("ztelnet", {"127.0.0.1", std::to_string(ntohs(a.sin_port))}, to);
  if (!tmux.started()) {
    ::close(listener);
    return out;
  }
  int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ::close(listener);
  if (conn < 0) return out;
  brivo::e2e::LineProgram door(setup.brivo, kDoorArgs, setup.door_dir, setup.DoorEnv("telnet"),
                               conn, setup.dir.Path("stderr.txt"));
  ::close(conn);
  auto failed = [&](const char* what) {
    std::fprintf(stderr, "ztelnet: %s; the screen:\n%s\n", what, tmux.last_screen().c_str());
    return out;
  };
  if (!door.started() || !tmux.WaitForText(kPromptOnScreen, 60s)) return failed("no main menu");
  const std::vector<std::string> sz = {"sz", "-b", setup.caller_dir + "/DEMOBBS.REP"};
  for (int i = 0; i < runs; ++i) {
    if (!MakeReplyPacket(setup.caller_dir, 400 + i)) break;
    tmux.SendText("U");
    tmux.SendKeys({"Enter"});
    if (!tmux.WaitForText(kGetReady)) return failed("no upload prompt");
    tmux.SendKeys({"C-Space"});
    if (!tmux.WaitForText("zssh >", 10s)) return failed("no file transfer prompt");
    tmux.SendText("sz -b " + setup.caller_dir + "/DEMOBBS.REP");
    tmux.SendKeys({"Enter"});
    if (!PollUntil([&] { return Running(sz); }, 10s, 2ms)) return failed("sz did not start");
    if (!PollUntil([&] { return !Running(sz); }, 120s, 2ms)) return failed("sz did not end");
    const int64_t ended = NowMs();
    Sample sample;
    bool zfin_seen = false;
    if (tmux.WaitForText(kExtracting, 60s)) sample.first_line = NowMs() - ended;
    zfin_seen = tmux.last_screen().find("B0800000000") != std::string::npos;
    if (PollUntil(
            [&] {
              std::string screen = tmux.Capture();
              if (screen.find("B0800000000") != std::string::npos) zfin_seen = true;
              return screen.find(kPromptOnScreen) != std::string::npos &&
                     screen.find(kExtracting) == std::string::npos &&
                     screen.find("Processing messages") == std::string::npos;
            },
            60s, 20ms))
      sample.menu = NowMs() - ended;
    if (zfin_seen) *stray += 1;
    out.push_back(sample);
    if (sample.menu < 0) break;
  }
  tmux.SendText("Q");
  tmux.SendKeys({"Enter"});
  return out;
}

std::string Figures(std::vector<int64_t> ms) {
  if (ms.empty()) return "none";
  std::sort(ms.begin(), ms.end());
  const size_t n = ms.size();
  const double median = n % 2 ? static_cast<double>(ms[n / 2])
                              : (static_cast<double>(ms[n / 2 - 1]) + ms[n / 2]) / 2.0;
  char buf[128];
  std::snprintf(buf, sizeof buf, "median %6.0f ms, min %5lld, max %5lld", median,
                static_cast<long long>(ms.front()), static_cast<long long>(ms.back()));
  return buf;
}

void Report(const char* line, const std::vector<Sample>& samples, int runs) {
  std::vector<int64_t> first, menu;
  int missing = 0;
  for (const Sample& s : samples) {
    if (s.first_line >= 0) first.push_back(s.first_line);
    if (s.first_line < 0 || s.menu < 0) ++missing;
    if (s.menu >= 0) menu.push_back(s.menu);
  }
  missing += runs - static_cast<int>(samples.size());
  std::printf("%-8s first line after sz: %s | main menu: %s | %d of %d runs%s\n", line,
              Figures(first).c_str(), Figures(menu).c_str(), runs - missing, runs,
              missing > 0 ? " (the rest failed)" : "");
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  if (runs <= 0) runs = 5;
  Setup setup;
  setup.brivo = brivo::e2e::ProgramPath("brivo");
  if (setup.brivo.empty()) {
    std::fprintf(stderr, "brivo is not built (BRIVO_BIN_DIR=%s)\n", std::getenv("BRIVO_BIN_DIR"));
    return 1;
  }
  if (!setup.Build()) return 1;
  std::printf("Reply upload end: the caller's sz has finished -> the door's next line, and its "
              "main menu (%d runs each)\n",
              runs);
  const std::string only = argc > 2 ? argv[2] : "";
  auto wanted = [&](const char* line) { return only.empty() || only == line; };
  if (wanted("pty")) Report("pty", OverPty(setup, runs), runs);
  if (wanted("socket")) Report("socket", OverSocket(setup, runs, false), runs);
  if (wanted("telnet")) Report("telnet", OverSocket(setup, runs, true), runs);
  if (!wanted("ztelnet")) {
  } else if (brivo::FindProgramOnPath("ztelnet").empty()) {
    std::printf("ztelnet  not installed (scripts/deps bench installs zssh)\n");
  } else {
    int stray = 0;
    Report("ztelnet", OverZtelnet(setup, runs, &stray), runs);
    std::printf("ztelnet  uploads after which the screen showed a stray ZMODEM header: %d\n", stray);
  }
  return 0;
}
