// The door at its main menu, on a pseudo-terminal as the caller's line:
//  - the CPU time it uses while it waits for a key (30 seconds unless told otherwise);
//  - the write calls (and bytes) that carry one main menu to the caller, counted by strace.
//
// Usage: door_idle_bench [seconds]. Builds a demo installation in a scratch directory and
// runs <build>/bin/brivo for node 1 from its drop file.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"

namespace {

using namespace std::chrono_literals;
using brivo::e2e::PtySession;

constexpr const char* kPrompt = "Your choice ---> ";

// CPU time a process has used, in seconds: the scheduler's nanosecond count where the
// kernel keeps one, else user plus system time in clock ticks.
double CpuSeconds(int pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  unsigned long long ns = 0;
  if (sched >> ns && ns > 0) return static_cast<double>(ns) / 1e9;
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Door {
  std::string program;
  std::vector<std::string> args;
  PtySession::Options options;
};

// How the door starts for node 1 of the installation (as RemoteCommand gives it).
Door RemoteDoor(const brivo::testbbs::Installation& inst, const std::string& brivo) {
  Door d;
  d.program = brivo;
  d.args = {"-D" + inst.TagDir(1), "-R9600"};
  d.options.env = {inst.DriveSetting(), "BRIVO_COM1=stdio", "BRIVO_CONSOLE"};
  d.options.cwd = inst.HostPath(inst.DoorDir());
  return d;
}

// Drives the session to its main menu; false when it does not get there.
bool ReachMainMenu(PtySession& s) {
  // A caller who has been here before goes straight to the menu; a new one picks areas,
  // an archiver and a protocol first.
  for (int step = 0; step < 20; ++step) {
    auto r = s.ReadUntil(kPrompt, 15s);
    if (!r) return false;
    if (r.bytes.find("Main Menu") != std::string::npos) return true;
    s.Write("Q\r");  // leave the area selection or a menu with what it has
  }
  return false;
}

int CountWrites(const std::string& log_path, size_t from_line, size_t* bytes,
                std::string* sizes) {
  std::ifstream in(log_path);
  std::string line;
  size_t n = 0;
  int writes = 0;
  *bytes = 0;
  while (std::getline(in, line)) {
    if (n++ < from_line) continue;
    size_t w = line.find("write(1,");
    if (w == std::string::npos) w = line.find("writev(1,");
    if (w == std::string::npos) continue;
    ++writes;
    size_t eq = line.rfind("= ");
    size_t n_bytes = eq == std::string::npos ? 0 : std::strtoul(line.c_str() + eq + 2, nullptr, 10);
    *bytes += n_bytes;
    *sizes += (sizes->empty() ? "" : " + ") + std::to_string(n_bytes);
  }
  return writes;
}

int CountCalls(const std::string& log_path, size_t from_line, const std::string& call) {
  std::ifstream in(log_path);
  std::string line;
  size_t n = 0;
  int calls = 0;
  while (std::getline(in, line)) {
    if (n++ < from_line) continue;
    if (line.find(call) != std::string::npos && line.find("resumed") == std::string::npos) ++calls;
  }
  return calls;
}

size_t LineCount(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  size_t n = 0;
  while (std::getline(in, line)) ++n;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  if (seconds <= 0) seconds = 30;
  std::string brivo = brivo::e2e::ProgramPath("brivo");
  if (brivo.empty()) {
    std::fprintf(stderr, "brivo is not built (BRIVO_BIN_DIR=%s)\n", std::getenv("BRIVO_BIN_DIR"));
    return 1;
  }
  brivo::e2e::ScratchDir dir;
  brivo::testbbs::BuildOptions build;
  build.messages_per_board = 2;
  build.long_message_size = 0;
  auto inst = brivo::testbbs::MakeDemoInstallation(dir.path(), build);
  brivo::FaultEnv env(brivo::Env::Default());
  env.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
  brivo::Status st = brivo::testbbs::WriteInstallation(env, inst);
  if (!st.ok()) {
    std::fprintf(stderr, "installation: %s\n", st.ToString().c_str());
    return 1;
  }
  Door door = RemoteDoor(inst, brivo);

  // 1. CPU while waiting for a key at the main menu.
  {
    PtySession s(door.program, door.args, door.options);
    if (!s.started() || !ReachMainMenu(s)) {
      std::fprintf(stderr, "the door did not reach its main menu:\n%s\n", s.transcript().c_str());
      return 1;
    }
    double before = CpuSeconds(s.pid());
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double used = CpuSeconds(s.pid()) - before;
    std::printf("idle at the main menu: %.3f s CPU in %.1f s (%.3f %%; clock-tick resolution)\n",
                used, wall, 100.0 * used / wall);
    s.Write("Q\r");
    s.Wait(15s);
  }

  // 2. Write calls carrying one main menu: the menu is drawn again after an unknown command.
  {
    std::string log = dir.Path("strace.log");
    std::vector<std::string> args = {"-f", "-qq", "-e", "trace=write,writev,poll,ppoll",
                                     "-o", log, door.program};
    args.insert(args.end(), door.args.begin(), door.args.end());
    PtySession s("strace", args, door.options);
    if (!s.started() || !ReachMainMenu(s)) {
      std::fprintf(stderr, "the door under strace did not reach its main menu:\n%s\n",
                   s.transcript().c_str());
      return 1;
    }
    std::this_thread::sleep_for(200ms);
    size_t mark = LineCount(log);
    s.Write("X\r");  // no such command: the menu is drawn again
    auto r = s.ReadUntil(kPrompt, 15s);
    std::this_thread::sleep_for(200ms);
    size_t bytes = 0;
    std::string sizes;
    int writes = CountWrites(log, mark, &bytes, &sizes);
    std::printf("command X and one main menu: %d write calls, %zu bytes on the line (%s)%s\n",
                writes, bytes, sizes.c_str(), r ? "" : "; prompt not seen");
    std::printf("  (the first write is the echo of the typed X)\n");

    // How often the waiting door wakes up.
    size_t idle_from = LineCount(log);
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    int polls = CountCalls(log, idle_from, "poll(");
    std::printf("waits ended (poll calls returned) while idle for %d s: %d\n", seconds, polls);
    s.Write("Q\r");
    s.Wait(15s);
  }
  return 0;
}
