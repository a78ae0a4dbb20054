// replies_bench: tossing one upload of 1,000 replies against a duplicate register that
// already holds 100,000 records.
//
//   replies_bench
//
// Builds a small installation in a fresh temporary directory: one *.MSG area and one board
// of the shared base; BRIVO.DUP with 100,000 records of other replies; a reply file of
// 1,000 replies, half to each board, none a duplicate. Then times the walk of the reply
// file with every check, the register's read and appends, and the stored messages - once
// with every message flushed to the disk before the next step, as the door stores them,
// once without the flushes (the door's own work) - best of three runs each on a fresh
// installation. Prints the times and the register's size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "door/replies/dup_register.h"
#include "door/replies/replies.h"
#include "door/replies/replies_test_util.h"
#include "door/storage/message_base.h"

namespace brivo {
namespace {

using replies_test::DoorFixture;
using replies_test::Reply;
using replies_test::ReplyFile;

constexpr int kRegister = 100000;
constexpr int kReplies = 1000;

int Main() {
  namespace fs = std::filesystem;
  size_t register_size = 0;
  for (bool sync : {true, false}) {
  double best = 1e30;
  for (int run = 0; run < 3; ++run) {
    DoorFixture f;
    f.inst.boards.resize(5);  // local *.MSG area 1 ... shared base boards 4 and 5
    f.Open();
    {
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
    std::vector<Reply> replies;
    for (int i = 0; i < kReplies; ++i) {
      Reply r;
      r.conference = i % 2 ? "1" : "4";
      char date[9], time[6];
      std::snprintf(date, sizeof date, "12-%02d-26", 1 + i / 60 % 28);
      std::snprintf(time, sizeof time, "%02d:%02d", i / 60 % 24, i % 60);
      r.date = date;
      r.time = time;
      r.subject = "Benchmark reply " + std::to_string(i);
      r.text = "A reply of the benchmark with a few lines of text.\nSecond line.\n"
               "--- Reader 1.0\n";
      replies.push_back(r);
    }
    f.PutReplyFile(ReplyFile("TESTBBS", replies));
    auto start = std::chrono::steady_clock::now();
    TossContext ctx(f.counters);
    ctx.sync = sync;
    ReadReplyFile(f.s, ctx);
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
    if (f.counters.PublicPosted != kReplies) {
      std::fprintf(stderr, "only %d replies posted\n", f.counters.PublicPosted);
      return 1;
    }
    register_size = fs::file_size(f.Host(f.inst.DoorDir() + "\\BRIVO.DUP")) / DupRecord::kSize;
  }
  std::printf("tossed %d replies against a register of %d records, %s: %.3f s (best of 3)\n",
              kReplies, kRegister, sync ? "each message flushed to the disk" : "no flushes", best);
  }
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
  return 0;
}

}  // namespace
}  // namespace brivo

int main() { return brivo::Main(); }
