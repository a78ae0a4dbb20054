// replies_bench: tossing one upload of 1,000 replies against a duplicate register that
// already holds 100,000 records, beside a floor.
//
//   replies_bench [PAIRS] [--half-flushed]
//   replies_bench --one-board N
//
// --half-flushed runs only the flushed row of the replies half to the shared base. The
// second form tosses one upload of N replies into the *.MSG area (flushed, an empty
// register) and prints the time each tenth took, to show that the cost stays linear (run it
// under /usr/bin/time -v for the peak memory).
//
// Builds a small installation in a fresh temporary directory: one *.MSG area and one board
// of the shared base; BRIVO.DUP with 100,000 records of other replies; a reply file of
// 1,000 replies, none a duplicate: half to each board, or all to the *.MSG area. Then
// times the walk of the reply file with every check, the register's read and appends, and
// the stored messages, with every message flushed to the disk as the door stores them. The
// floor is what storing the messages costs at the least: as many new files as the toss
// made in the *.MSG area (the shared base's messages are appended to its files), of a
// stored message's size, each written with one write and one fsync. Toss and floor run in
// alternated pairs (PAIRS, 7 by default), each toss on a fresh installation; the figures
// are medians with the lowest and highest, the ratio the median of the pairs' ratios. The
// same follows without the flushes (the door's own work) against the floor without its
// syncs. Last, the sysop's whole U path (the local copy of a zipped reply packet, unzip,
// the toss, the upload folder emptied; all replies to the *.MSG area, flushed) against the
// same floor. The load average is printed before and after.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <string>

#include "door/replies/dup_register.h"
#include "door/replies/replies.h"
#include "door/replies/replies_test_util.h"
#include "door/replies/reply_file.h"
#include "door/storage/message_base.h"
#include "platform/ascii.h"

namespace brivo {
namespace {

using replies_test::DoorFixture;
using replies_test::Reply;
using replies_test::ReplyFile;

constexpr int kRegister = 100000;
constexpr int kReplies = 1000;

// Median, lowest and highest of a set of figures, as text.
std::string Spread(std::vector<double> v, const char* unit = " s") {
  std::sort(v.begin(), v.end());
  const double median =
      v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3f%s (%.3f-%.3f)", median, unit, v.front(), v.back());
  return buf;
}

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The floor: `count` new files of `size` bytes in `dir`, each with one write and, when
// `sync`, one fsync.
double WriteFiles(const std::string& dir, int count, size_t size, bool sync) {
  const std::string bytes(size, 'x');
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    const std::string name = dir + "/" + std::to_string(i + 1) + ".MSG";
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()) ||
        (sync && ::fsync(fd) != 0)) {
      std::fprintf(stderr, "floor: cannot write %s\n", name.c_str());
      std::exit(1);
    }
    ::close(fd);
  }
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  return d.count();
}

// A stored message of the benchmark: the 190-byte header and its text.
constexpr size_t kStoredSize = 190 + 96;

// The benchmark's installation with its register of kRegister other replies.
void Prepare(DoorFixture& f) {
  f.inst.boards.resize(5);  // local *.MSG area 1 ... shared base boards 4 and 5
  f.Open();
  std::string dup;
  dup.reserve(static_cast<size_t>(kRegister) * DupRecord::kSize);
  for (int i = 0; i < kRegister; ++i) {
    char dt[21];
    std::snprintf(dt, sizeof dt, "%02d Jan %02d  %02d:%02d:00", 1 + i % 28, i / 40320 % 100,
                  i / 60 % 24, i % 60);
    dup += DupRecord(static_cast<int16_t>(1 + i % 9), std::string(dt, 19) + '\0').bytes();
  }
  std::ofstream(f.Host(f.inst.DoorDir() + "\\BRIVO.DUP"), std::ios::binary) << dup;
}

std::vector<Reply> BenchReplies(bool all_to_msg_area, int count = kReplies) {
  std::vector<Reply> replies;
  for (int i = 0; i < count; ++i) {
    Reply r;
    r.conference = i % 2 || all_to_msg_area ? "1" : "4";
    char date[9], time[6];
    std::snprintf(date, sizeof date, "%02d-%02d-26", 1 + i / 40320 % 12, 1 + i / 1440 % 28);
    std::snprintf(time, sizeof time, "%02d:%02d", i / 60 % 24, i % 60);
    r.date = date;
    r.time = time;
    r.subject = "Benchmark reply " + std::to_string(i);
    r.text = "A reply of the benchmark with a few lines of text.\nSecond line.\n"
             "--- Reader 1.0\n";
    replies.push_back(r);
  }
  return replies;
}

int MessageFiles(const std::string& area) {
  namespace fs = std::filesystem;
  int n = 0;
  for (const auto& e : fs::directory_iterator(area))
    n += UpperAscii(e.path().extension().string()) == ".MSG";
  return n;
}

// What one row measures: the toss of the reply file alone, or the whole U path.
enum class Row { kToss, kUploadPath };

int RunRow(int pairs, Row row, bool all_to_msg_area, bool sync, size_t* register_size) {
  namespace fs = std::filesystem;
  std::vector<double> toss, floor, ratio;
  int files_made = 0;
  for (int run = 0; run < pairs; ++run) {
    DoorFixture f;
    Prepare(f);
    const std::string reply_file = ReplyFile("TESTBBS", BenchReplies(all_to_msg_area));
    if (row == Row::kUploadPath) {
      // The sysop's packet, zipped in his download folder.
      const std::string work = f.dir.Path("zipwork");
      fs::create_directories(work);
      fs::create_directories(f.Host("C:\\DOWNLOAD"));
      std::ofstream(work + "/TESTBBS.MSG", std::ios::binary) << reply_file;
      const std::string zip = "zip -q -j " + f.Host("C:\\DOWNLOAD") + "/TESTBBS.REP " + work +
                              "/TESTBBS.MSG";
      if (std::system(zip.c_str()) != 0) {
        std::fprintf(stderr, "cannot run zip\n");
        return 1;
      }
      f.s.config.control.SetLocalPath("C:\\DOWNLOAD\\");
      f.s.commands.UnpackCommand = "unzip";
      f.s.caller.SecurityLevel = f.s.config.control.SysopSecurity();
      f.s.node.PortNumber = 0;
      f.line->Type("y\r\r");
    } else {
      f.PutReplyFile(reply_file);
    }
    // The *.MSG files of the area, before and after: the floor writes as many as the toss
    // made.
    const std::string area = f.Host(f.inst.boards[0].path);
    const int files_before = MessageFiles(area);
    auto start = std::chrono::steady_clock::now();
    if (row == Row::kUploadPath) {
      UploadReplies(f.s, f.counters);
    } else {
      TossContext ctx(f.counters);
      ctx.sync = sync;
      ReadReplyFile(f.s, ctx);
    }
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    if (f.counters.PublicPosted != kReplies) {
      std::fprintf(stderr, "only %d replies posted\n%s\n", f.counters.PublicPosted,
                   f.Log().c_str());
      return 1;
    }
    *register_size =
        fs::file_size(f.Host(f.inst.DoorDir() + "\\BRIVO.DUP")) / DupRecord::kSize;
    const std::string floor_dir = f.dir.Path("floor");
    fs::create_directories(floor_dir);
    files_made = MessageFiles(area) - files_before;
    const double fl = WriteFiles(floor_dir, files_made, kStoredSize, sync);
    toss.push_back(d.count());
    floor.push_back(fl);
    ratio.push_back(d.count() / fl);
  }
  if (row == Row::kUploadPath) {
    std::printf("the sysop's U path (local copy, unzip, toss, folder emptied), %d replies to "
                "the *.MSG area, flushed; %d alternated pairs\n",
                kReplies, pairs);
  } else {
    std::printf("tossed %d replies (%s) against a register of %d records, %s; medians "
                "(lowest-highest) of %d alternated pairs\n",
                kReplies, all_to_msg_area ? "all to the *.MSG area" : "half to the shared base",
                kRegister, sync ? "flushed" : "no flushes", pairs);
  }
  std::printf("  %s: %s   floor (%d files written%s): %s   ratio: %s\n",
              row == Row::kUploadPath ? "U path" : "toss", Spread(toss).c_str(), files_made,
              sync ? " with one fsync each" : ", no syncs", Spread(floor).c_str(),
              Spread(ratio, "").c_str());
  std::fflush(stdout);
  return 0;
}

// N replies into one *.MSG board, walked and tossed as ReadReplyFile does: the time of each
// tenth.
int OneBoard(int n) {
  DoorFixture f;
  f.inst.boards.resize(1);
  f.Open();
  const std::string bytes = ReplyFile("TESTBBS", BenchReplies(true, n));
  std::vector<double> tenths;
  TossContext ctx(f.counters);
  const int tenth = std::max(1, n / 10);
  int done = 0;
  auto start = std::chrono::steady_clock::now();
  auto mark = start;
  WalkReplyBytes(bytes, "TESTBBS", [&](std::string_view header, std::string_view text) {
    TossReply(f.s, ctx, header, text);
    if (++done % tenth == 0) {
      auto now = std::chrono::steady_clock::now();
      tenths.push_back(std::chrono::duration<double>(now - mark).count());
      mark = now;
    }
    return true;
  });
  Check(FinishUpload(f.s.env, ctx));
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  std::printf("%d replies into one *.MSG board, flushed: %.3f s in all; each tenth:",
              f.counters.PublicPosted, d.count());
  for (double t : tenths) std::printf(" %.3f", t);
  std::printf("\n");
  return f.counters.PublicPosted == n ? 0 : 1;
}

int Main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--one-board") return OneBoard(std::atoi(argv[2]));
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  size_t register_size = 0;
  if (argc == 3 && std::string(argv[2]) == "--half-flushed") {
    // The one row alone (for counting its system calls).
    return RunRow(pairs, Row::kToss, false, true, &register_size);
  }
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  for (bool all_to_msg_area : {false, true}) {
    for (bool sync : {true, false}) {
      if (RunRow(pairs, Row::kToss, all_to_msg_area, sync, &register_size) != 0) return 1;
    }
  }
  if (RunRow(pairs, Row::kUploadPath, true, true, &register_size) != 0) return 1;
  std::printf("register afterwards: %zu records\n", register_size);

  // The register alone: read once, then 1,000 checks with their appends.
  {
    DoorFixture f;
    f.Open();
    const std::string name = f.Host(f.inst.DoorDir() + "\\BRIVO.DUP");
    std::string dup;
    for (int i = 0; i < kRegister; ++i)
      dup += DupRecord(static_cast<int16_t>(i % 999), "r" + std::to_string(i) + '\0').bytes();
    std::ofstream(name, std::ios::binary) << dup;
    auto start = std::chrono::steady_clock::now();
    auto reg = Check(DupRegister::Open(Env::Default(), name, std::chrono::milliseconds(1000)));
    int fresh = 0;
    for (int i = 0; i < kReplies; ++i)
      fresh += !Check(reg->CheckAndAdd({1, "new" + std::to_string(i) + '\0', 0}));
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    std::printf("the register alone (read %d records, %d checks and appends): %.3f s\n",
                kRegister, fresh, d.count());
  }
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  return 0;
}

}  // namespace
}  // namespace brivo

int main(int argc, char** argv) { return brivo::Main(argc, argv); }
