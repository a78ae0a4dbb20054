// packet_bench: the cost of building a caller's packet from many new messages, beside the
// floor of what the build must do at the least: read its input and write the packet.
//
//   packet_bench [WORK_DIR]
//
// Builds, in WORK_DIR (default: a fresh directory under the temporary directory, removed
// afterwards), four shared bases of 25,000 messages on 20 boards each (100,000 messages;
// one base holds at most 32,767 numbers and 65,536 text records), one directory area of
// 10,000 *.MSG files and one of 1,000. Each packet is then built by the door's own scan and
// build (as the holding run does: no prompt) in a fresh process, which reports its peak
// memory; the archiver is left out of that time (doit.sh does nothing) and zip is timed
// apart on the files the build left. The floor is a fresh process of this same program
// (so that both pay the same start and exit) doing what any build must: it reads every
// byte of the files the build needs once (the board file; of a base its index, headers,
// texts and pointers; of a directory area its message files and lastread file), with
// open/read/close into one 64 KiB buffer, and writes as many bytes as the packet's files
// hold in 64 KiB writes. The work directory is emptied before each build, outside its
// process, as the floor's file is removed outside the floor's. For the shared bases a second
// floor keeps each file whole in memory as it reads it, as a build must whose boards lie
// interleaved in the files and go to the packet one board after the other. The build and the
// floor run in alternated pairs, one right after the other; the figures are medians with
// the lowest and highest, and the ratio is the median of the pairs' ratios. The load
// average is printed before and after, since the figures mean little on a busy machine.
// cat and zip are the best of three after a warm-up. Builds from a quarter of the bases
// and from the small area show whether memory grows with the number of messages.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/large_buffer.h"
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
  // The archiver step leaves an empty archive (the build checks that one was made): zip
  // is timed on its own.
  f = std::fopen((work + "/doit.sh").c_str(), "wb");
  std::fputs(": > \"$2\"\nexit 0\n", f);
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
  s.node.WorkDir = "WORK1\\";
  s.caller.UserNumber = 1;
  s.node.HoldRunMode = true;
  s.config.control.SetPacketName("BENCH");
  s.commands.PackCommand = "zip";
  s.user.SetUserName("BENCH CALLER");
  s.user.SetSecondName("Bench Caller");
  s.user.SetUserNumber(1);
  s.user.SetUserSecurity(50);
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
  unsigned long long packet_bytes = 0;
  for (const auto& e : fs::directory_iterator(work + "/WORK1"))
    if (e.is_regular_file()) packet_bytes += e.file_size();
  std::printf("%f %f %ld %llu %llu\n", d.count(), term.StopwatchElapsed(), ru.ru_maxrss,
              static_cast<unsigned long long>(fs::file_size(work + "/WORK1/MESSAGES.DAT")),
              packet_bytes);
  return 0;
}

// In the child: the floor. Reads every file named in `list` (one a line) once into one
// 64 KiB buffer, then writes `bytes` bytes to `out` in 64 KiB writes. With `held`, each file
// is read in 64 KiB reads into memory that keeps it whole (the largest file's size, huge
// pages offered, as the build's reader of a shared base has): what any build must pay whose
// boards lie interleaved in the files and go to the packet one after the other.
int FloorOnce(const char* list, const char* out, const char* bytes_text, bool held) {
  static char buffer[1 << 16];
  FILE* names = std::fopen(list, "r");
  if (names == nullptr) Die(std::string("open ") + list);
  std::vector<std::string> files;
  char line[4096];
  size_t largest = 0;
  while (std::fgets(line, sizeof line, names) != nullptr) {
    line[std::strcspn(line, "\n")] = '\0';
    files.emplace_back(line);
    if (held) largest = std::max<size_t>(largest, fs::file_size(line));
  }
  std::fclose(names);
  LargeBuffer memory(largest);
  for (const std::string& name : files) {
    int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die("open " + name);
    size_t at = 0;
    for (;;) {
      char* into = held ? memory.data() + at : buffer;
      const size_t room = held ? std::min(sizeof buffer, memory.size() - at) : sizeof buffer;
      const ssize_t got = read(fd, into, room);
      if (got <= 0) break;
      if (held) at += static_cast<size_t>(got);
    }
    close(fd);
  }
  const unsigned long long bytes = std::strtoull(bytes_text, nullptr, 10);
  std::memset(buffer, ' ', sizeof buffer);
  int fd = open(out, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) Die(std::string("create ") + out);
  for (unsigned long long done = 0; done < bytes;) {
    const size_t n = static_cast<size_t>(std::min<unsigned long long>(sizeof buffer, bytes - done));
    if (write(fd, buffer, n) != static_cast<ssize_t>(n)) Die(std::string("write ") + out);
    done += n;
  }
  close(fd);
  return 0;
}

struct Run {
  double process_seconds = 0;  // the whole process, start to exit
  double seconds = 0;          // the scan and the packet files, in the process
  double build_seconds = 0;
  long peak_kb = 0;
  unsigned long long bytes = 0;         // MESSAGES.DAT
  unsigned long long packet_bytes = 0;  // every file of the packet
};

Run BuildInChild(const std::string& self, const std::string& work, const std::string& which) {
  // A session finds its work directory empty (the last one's exit removed it): removing the
  // files of the previous run is no part of this build, as removing the floor's file is
  // none of the floor's.
  fs::remove_all(work + "/WORK1");
  fs::create_directories(work + "/WORK1");
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(("'" + self + "' --build '" + work + "' " + which).c_str(), "r");
  Run r;
  if (!p || std::fscanf(p, "%lf %lf %ld %llu %llu", &r.seconds, &r.build_seconds, &r.peak_kb,
                        &r.bytes, &r.packet_bytes) != 5)
    Die("child");
  if (pclose(p) != 0) Die("child failed");
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  r.process_seconds = d.count();
  return r;
}

// The floor in a fresh process, started as the build is; its seconds, start to exit.
double FloorInChild(const std::string& self, const std::string& list, const std::string& out,
                    unsigned long long bytes, bool held = false) {
  auto start = std::chrono::steady_clock::now();
  FILE* p = popen(("'" + self + "' " + (held ? "--floor-held" : "--floor") + " '" + list + "' '" +
                   out + "' " + std::to_string(bytes))
                      .c_str(),
                  "r");
  if (!p || pclose(p) != 0) Die("floor child");
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  return d.count();
}

std::string LoadAverage() {
  char buf[128] = {};
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return "unknown";
  if (std::fgets(buf, sizeof buf, f) == nullptr) buf[0] = '\0';
  std::fclose(f);
  std::string s(buf);
  // The three averages only.
  size_t cut = 0;
  for (int k = 0; k < 3 && cut != std::string::npos; ++k) cut = s.find(' ', cut + 1);
  return s.substr(0, cut);
}

// Median, lowest and highest of a set of figures.
struct Spread {
  double median = 0, low = 0, high = 0;
};
Spread SpreadOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Spread s;
  s.low = v.front();
  s.high = v.back();
  s.median = v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  return s;
}
std::string Show(const Spread& s, const char* unit = " s", int places = 3) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f%s (%.*f-%.*f)", places, s.median, unit, places, s.low,
                places, s.high);
  return buf;
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--build") return BuildOnce(argv[2], argv[3]);
  if (argc == 5 && std::string(argv[1]) == "--floor")
    return FloorOnce(argv[2], argv[3], argv[4], false);
  if (argc == 5 && std::string(argv[1]) == "--floor-held")
    return FloorOnce(argv[2], argv[3], argv[4], true);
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

  // What the build reads: the board file, and of each base the index, the headers, the
  // texts and the pointers (the To index only serves personal-only areas, of which these
  // packets have none); of a directory area its message files and its lastread file.
  std::vector<std::string> base_files{work + "/mboards.DAT"}, quarter_files{work + "/mboards.DAT"},
      msg_files{work + "/mboards.DAT", work + "/AREA/" + std::string(storage::kDirectoryLastReadFile)},
      small_files{work + "/mboards.DAT",
                  work + "/SMALL/" + std::string(storage::kDirectoryLastReadFile)};
  for (int b = 0; b < kBases; ++b)
    for (const char* n : {"MSGIDX.BBS", "MSGHDR.BBS", "MSGTXT.BBS", "LASTREAD.BBS"}) {
      std::string f = work + "/BASE" + std::to_string(b) + "/" + n;
      if (!fs::exists(f)) continue;
      base_files.push_back(f);
      if (b == 0) quarter_files.push_back(f);
    }
  // The writer's spelling of the extension, whatever its case.
  auto is_msg = [](const fs::path& p) { return UpperAscii(p.extension().string()) == ".MSG"; };
  for (const auto& e : fs::directory_iterator(work + "/AREA"))
    if (is_msg(e.path())) msg_files.push_back(e.path().string());
  std::sort(msg_files.begin(), msg_files.end());
  for (const auto& e : fs::directory_iterator(work + "/SMALL"))
    if (is_msg(e.path())) small_files.push_back(e.path().string());

  // Alternated pairs: each pair is one build in a fresh process and, right after it, the
  // floor in a fresh process over the same files, so that both see the machine in the same
  // state.
  constexpr int kPairs = 9;
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  auto report = [&](const char* what, const std::string& which, const std::vector<std::string>& files,
                    const std::string& cat, bool held) {
    const std::string list = work + "/floor-files.txt";
    {
      FILE* f = std::fopen(list.c_str(), "w");
      for (const std::string& name : files) std::fprintf(f, "%s\n", name.c_str());
      std::fclose(f);
    }
    const std::string scratch = work + "/floor-packet.dat";
    Run warm = BuildInChild(self, work, which);  // warm-up
    FloorInChild(self, list, scratch, warm.packet_bytes);
    std::vector<double> door, scan, build, floor, ratio, held_floor, held_ratio;
    long peak_kb = 0;
    unsigned long long bytes = 0, packet_bytes = 0;
    for (int i = 0; i < kPairs; ++i) {
      Run r = BuildInChild(self, work, which);
      const double f = FloorInChild(self, list, scratch, r.packet_bytes);
      fs::remove(scratch);
      if (held) {
        const double h = FloorInChild(self, list, scratch, r.packet_bytes, true);
        fs::remove(scratch);
        held_floor.push_back(h);
        held_ratio.push_back(r.process_seconds / h);
      }
      door.push_back(r.process_seconds);
      scan.push_back(r.seconds);
      build.push_back(r.build_seconds);
      floor.push_back(f);
      ratio.push_back(r.process_seconds / f);
      peak_kb = std::max(peak_kb, r.peak_kb);
      bytes = r.bytes;
      packet_bytes = r.packet_bytes;
    }
    const double cat_s = Best([&] { Shell(cat); });
    const double zip_s = Best([&] {
      Shell("cd '" + work + "/WORK1' && rm -f BENCH.qwk && zip -q -j BENCH.qwk $(ls | grep -v BENCH.qwk)");
    });
    std::printf("%s: MESSAGES.DAT %.1f MB, packet files %.1f MB; medians (lowest-highest) of %d "
                "alternated pairs\n",
                what, bytes / 1e6, packet_bytes / 1e6, kPairs);
    std::printf("  door, whole process: %s   in it, scan and packet files: %s, the build alone: %s\n",
                Show(SpreadOf(door)).c_str(), Show(SpreadOf(scan)).c_str(),
                Show(SpreadOf(build), " s", 2).c_str());
    std::printf("  floor, whole process (read the input once, write the packet's bytes): %s   "
                "cat of the input: %.3f s\n",
                Show(SpreadOf(floor)).c_str(), cat_s);
    std::printf("  ratio to the floor: %s\n", Show(SpreadOf(ratio), "", 2).c_str());
    if (held) {
      std::printf("  floor holding each file whole as it reads it (as interleaved boards need): "
                  "%s   ratio to it: %s\n",
                  Show(SpreadOf(held_floor)).c_str(), Show(SpreadOf(held_ratio), "", 2).c_str());
    }
    std::printf("  archiver (zip) apart: %.3f s   door's peak memory: %ld kB\n", zip_s, peak_kb);
    fs::remove(list);
  };
  std::string cat_bases = "cat", cat_quarter = "cat";
  for (const std::string& f : base_files) cat_bases += " '" + f + "'";
  for (const std::string& f : quarter_files) cat_quarter += " '" + f + "'";
  report("shared bases, 100,000 new messages", "hudson", base_files, cat_bases + " > /dev/null",
         true);
  report("shared base, 25,000 new messages", "quarter", quarter_files, cat_quarter + " > /dev/null",
         true);
  report("directory area, 10,000 *.MSG files", "msg", msg_files,
         "cd '" + work + "/AREA' && cat *.[Mm][Ss][Gg] > /dev/null", false);
  report("directory area, 1,000 *.MSG files", "msgsmall", small_files,
         "cd '" + work + "/SMALL' && cat *.[Mm][Ss][Gg] > /dev/null", false);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  if (remove) fs::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace brivo

int main(int argc, char** argv) { return brivo::Main(argc, argv); }
