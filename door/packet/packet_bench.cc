// packet_bench: the cost of building a caller's packet from many new messages, beside the
// floor of reading the same files and beside cat.
//
//   packet_bench [WORK_DIR]
//
// Builds, in WORK_DIR (default: a fresh directory under the temporary directory, removed
// afterwards), four shared bases of 25,000 messages on 20 boards each (100,000 messages;
// one base holds at most 32,767 numbers and 65,536 text records), one directory area of
// 10,000 *.MSG files and one of 1,000. Each packet is then built by the door's own scan and build (as the
// holding run does: no prompt) in a fresh process, which reports its peak memory; the
// archiver is left out of that time (doit.sh does nothing) and zip is timed apart on the
// files the build left. The floor is an in-process open/read/close of every file the build
// reads, into one reused buffer; cat reads the same files to /dev/null. Every timing is the
// best of three after a warm-up. Builds from a quarter of the bases and from the small area
// show whether memory grows with the number of messages.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/packet/packet.h"
#include "door/session/local_screen.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "platform/env.h"
#include "shared/tag_records.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
constexpr int kBases = 4;
constexpr int kPerBase = 25000;
constexpr int kBoardsPerBase = 20;
constexpr int kFiles = 10000;

void Die(const std::string& why) {
  std::fprintf(stderr, "packet_bench: %s\n", why.c_str());
  std::exit(1);
}
void Die(const Status& s) { Die(s.ToString()); }

double Best(const std::function<void()>& fn) {
  double best = 1e30;
  fn();
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

std::string Text(int i) {
  std::string t = "\x01MSGID: 2:280/100 " + std::to_string(i) + "\r";
  t += "A message of the benchmark, number " + std::to_string(i) + ".\r\n";
  while (t.size() < 200 + static_cast<size_t>(i % 250)) t += "Some more words of text. ";
  t += "\r--- Brivo\r";
  return t;
}

void Shell(const std::string& script) {
  if (std::system(script.c_str()) != 0) Die("failed: " + script);
}

// The installation: board record 1 is closed (level 0), then the base boards, then the
// directory area.
void Build(const std::string& work) {
  Env& env = Env::Default();
  storage::StorageOptions options;
  options.sync = false;
  std::string boards;
  BoardRecord closed;
  closed.SetBoardName("Closed");
  closed.SetStorageType(1);
  closed.SetBoardPath("CLOSED\\");
  boards += closed.bytes();
  for (int b = 0; b < kBases; ++b) {
    const std::string dir = work + "/BASE" + std::to_string(b);
    fs::create_directories(dir);
    std::fclose(std::fopen((dir + "/LASTREAD.BBS").c_str(), "wb"));
    auto w = storage::BaseWriter::Open(env, dir, options, {.create = true});
    if (!w.ok()) Die(w.status());
    for (int i = 0; i < kPerBase; ++i) {
      storage::BaseMessage m;
      m.to = i % 10 == 0 ? "Bench Caller" : "All";
      m.from = "Writer " + std::to_string(i % 97);
      m.subject = "Subject " + std::to_string(i);
      m.date = "12-22-26";
      m.time = "12:00";
      m.board_kind = 2;
      m.text = Text(i);
      if (auto n = (*w)->Add(1 + i % kBoardsPerBase, m); !n.ok()) Die(n.status());
    }
    if (Status s = (*w)->Close(); !s.ok()) Die(s);
    for (int k = 1; k <= kBoardsPerBase; ++k) {
      BoardRecord r;
      r.SetBoardName("Base " + std::to_string(b) + " board " + std::to_string(k));
      r.SetBoardKind(2);
      r.SetStorageType(2);
      r.SetBaseBoard(static_cast<uint8_t>(k));
      r.SetBoardPath("BASE" + std::to_string(b) + "\\");
      r.SetAccessFlag('@');
      r.SetReadLevel(10);
      boards += r.bytes();
    }
  }
  // The directory areas: AREA with kFiles messages, SMALL with a tenth of them.
  for (auto [name, count] : {std::pair<std::string, int>{"AREA", kFiles}, {"SMALL", kFiles / 10}}) {
    const std::string area = work + "/" + name;
    fs::create_directories(area);
    auto w = storage::DirectoryWriter::Open(env, area, options);
    if (!w.ok()) Die(w.status());
    for (int i = 0; i < count; ++i) {
      storage::MsgHeader h;
      h.SetFromName("Writer " + std::to_string(i % 97));
      h.SetToName("All");
      h.SetSubject("Subject " + std::to_string(i));
      h.SetDateTime("22 Dec 26  12:00:00");
      if (auto n = (*w)->Add(h, Text(i)); !n.ok()) Die(n.status());
    }
    if (Status s = (*w)->Close(); !s.ok()) Die(s);
    BoardRecord r;
    r.SetBoardName(name);
    r.SetStorageType(1);
    r.SetBoardPath(name + "\\");
    r.SetAccessFlag('@');
    r.SetReadLevel(10);
    boards += r.bytes();
  }
  fs::create_directories(work + "/CLOSED");
  FILE* f = std::fopen((work + "/mboards.DAT").c_str(), "wb");
  std::fwrite(boards.data(), 1, boards.size(), f);
  std::fclose(f);
  // The archiver step does nothing here: zip is timed on its own.
  f = std::fopen((work + "/doit.sh").c_str(), "wb");
  std::fputs("exit 0\n", f);
  std::fclose(f);
}

// In the child: scan and build the packet of the chosen boards; prints seconds, peak
// resident kilobytes and the size of MESSAGES.DAT.
int BuildOnce(const std::string& work, const std::string& which) {
  Env& env = Env::Default();
  if (!env.ChangeDir(work).ok()) Die("cd " + work);
  NoLocalScreen screen;
  SerialPort port(env, screen);
  Terminal term(SystemClock(), port, screen);
  Session s(env, term);
  s.ctx.WorkDir = "WORK1\\";
  s.ctx.UserNumber = 1;
  s.ctx.HoldRunMode = true;
  s.ctx.Control.SetPacketName("BENCH");
  s.commands.PackCommand = "zip";
  s.user.SetUserName("BENCH CALLER");
  s.user.SetSecondName("Bench Caller");
  s.user.SetUserNumber(1);
  s.user.SetUserSecurity(50);
  fs::create_directories(work + "/WORK1");
  LoadBoardTable("", s.user, &s.boards);
  for (int b = 2; b <= s.boards.BoardCount; ++b) {
    const int last_base = 1 + kBases * kBoardsPerBase;
    const bool base = b <= last_base;
    bool on = which == "msg"        ? b == last_base + 1
              : which == "msgsmall" ? b == last_base + 2
              : which == "hudson"   ? base
                                    : b <= 1 + kBoardsPerBase;
    s.boards.Selected[static_cast<size_t>(b)] = on;
  }
  PacketState p;
  auto start = std::chrono::steady_clock::now();
  ScanAreas(s, p);
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  if (!p.PacketReady) Die("no packet built");
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // The build's own stopwatch (hundredths) brackets the packet files, before the archiver.
  std::printf("%f %f %ld %llu\n", d.count(), term.StopwatchElapsed(), ru.ru_maxrss,
              static_cast<unsigned long long>(fs::file_size(work + "/WORK1/MESSAGES.DAT")));
  return 0;
}

struct Run {
  double seconds = 1e30;
  double build_seconds = 1e30;
  long peak_kb = 0;
  unsigned long long bytes = 0;
};

Run BuildInChild(const std::string& self, const std::string& work, const std::string& which) {
  Run best;
  for (int i = 0; i < 4; ++i) {  // the first is the warm-up
    FILE* p = popen(("'" + self + "' --build '" + work + "' " + which).c_str(), "r");
    Run r;
    if (!p || std::fscanf(p, "%lf %lf %ld %llu", &r.seconds, &r.build_seconds, &r.peak_kb,
                          &r.bytes) != 4)
      Die("child");
    pclose(p);
    if (i > 0 && r.seconds < best.seconds) best.seconds = r.seconds;
    if (i > 0 && r.build_seconds < best.build_seconds) best.build_seconds = r.build_seconds;
    best.peak_kb = std::max(best.peak_kb, r.peak_kb);
    best.bytes = r.bytes;
  }
  return best;
}

// open/read/close of every file into one reused buffer.
void ReadAll(const std::vector<std::string>& files) {
  static std::vector<char> buffer(1 << 16);
  for (const std::string& f : files) {
    int fd = open(f.c_str(), O_RDONLY);
    if (fd < 0) Die("open " + f);
    while (read(fd, buffer.data(), buffer.size()) > 0) {
    }
    close(fd);
  }
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--build") return BuildOnce(argv[2], argv[3]);
  std::string work = argc > 1 ? argv[1] : std::string();
  const bool remove = work.empty();
  if (work.empty()) {
    work = (fs::temp_directory_path() /
            ("packet-bench-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
               .string();
  }
  fs::create_directories(work);
  work = fs::canonical(work).string();
  const std::string self = fs::canonical("/proc/self/exe").string();
  auto t0 = std::chrono::steady_clock::now();
  Build(work);
  std::chrono::duration<double> built = std::chrono::steady_clock::now() - t0;
  std::printf("installation: %d base messages, %d *.MSG files, built in %.1f s\n",
              kBases * kPerBase, kFiles, built.count());

  std::vector<std::string> base_files, quarter_files, msg_files, small_files;
  for (int b = 0; b < kBases; ++b)
    for (const char* n : {"MSGIDX.BBS", "MSGTOIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "LASTREAD.BBS"}) {
      std::string f = work + "/BASE" + std::to_string(b) + "/" + n;
      if (!fs::exists(f)) continue;
      base_files.push_back(f);
      if (b == 0) quarter_files.push_back(f);
    }
  for (const auto& e : fs::directory_iterator(work + "/AREA"))
    if (e.path().extension() == ".MSG") msg_files.push_back(e.path().string());
  std::sort(msg_files.begin(), msg_files.end());
  for (const auto& e : fs::directory_iterator(work + "/SMALL"))
    if (e.path().extension() == ".MSG") small_files.push_back(e.path().string());

  auto report = [&](const char* what, const std::string& which, const std::vector<std::string>& files,
                    const std::string& cat) {
    Run door = BuildInChild(self, work, which);
    const double floor = Best([&] { ReadAll(files); });
    const double cat_s = Best([&] { Shell(cat); });
    const double zip_s = Best([&] {
      Shell("cd '" + work + "/WORK1' && rm -f BENCH.qwk && zip -q -j BENCH.qwk $(ls | grep -v BENCH.qwk)");
    });
    std::printf("%s: MESSAGES.DAT %.1f MB\n", what, door.bytes / 1e6);
    std::printf("  scan and packet files: %.3f s (the build alone %.2f s)   floor: %.3f s   "
                "cat: %.3f s   ratio to floor %.2f (build alone %.2f)\n",
                door.seconds, door.build_seconds, floor, cat_s, door.seconds / floor,
                door.build_seconds / floor);
    std::printf("  archiver (zip) apart: %.3f s   door's peak memory: %ld kB\n", zip_s,
                door.peak_kb);
  };
  std::string cat_bases = "cat", cat_quarter = "cat";
  for (const std::string& f : base_files) cat_bases += " '" + f + "'";
  for (const std::string& f : quarter_files) cat_quarter += " '" + f + "'";
  report("shared bases, 100,000 new messages", "hudson", base_files, cat_bases + " > /dev/null");
  report("shared base, 25,000 new messages", "quarter", quarter_files, cat_quarter + " > /dev/null");
  report("directory area, 10,000 *.MSG files", "msg", msg_files,
         "cd '" + work + "/AREA' && cat *.MSG > /dev/null");
  report("directory area, 1,000 *.MSG files", "msgsmall", small_files,
         "cd '" + work + "/SMALL' && cat *.MSG > /dev/null");
  if (remove) fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace brivo

int main(int argc, char** argv) { return brivo::Main(argc, argv); }
