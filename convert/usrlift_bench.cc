// usrlift on 10,000 old records against a `cp` of the file it writes, whole processes both,
// in alternated pairs: prints the median and the spread of each side, the median and the
// spread of the pairs' ratios, and the load average before and after.
//
//   usrlift_bench [USRLIFT] [ROUNDS]
//
// USRLIFT defaults to the usrlift beside this program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/fault_env.h"
#include "shared/user_door_record.h"

namespace {

using brivo::Env;
using brivo::ProcessSpec;

// Wall-clock time of a whole child process, its start included. A child that fails ends the
// benchmark with code 1, as its time would mean nothing.
double RunMs(const std::vector<std::string>& argv) {
  ProcessSpec child;
  child.argv = argv;
  child.capture_output = true;
  const auto t0 = std::chrono::steady_clock::now();
  auto r = Env::Default().Run(child);
  const auto t1 = std::chrono::steady_clock::now();
  if (!r.ok() || r->exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s\n", argv[0].c_str(),
                 r.ok() ? r->output.c_str() : r.status().ToString().c_str());
    std::exit(1);
  }
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

struct Figures {
  double median, low, high;
};

// Takes a copy because it sorts. v must not be empty; 21 values give the one at index 10, an even
// count the upper of the two middle ones.
Figures Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

// The 1, 5 and 15 minute averages; the fields stay empty where the file cannot be read.
std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usrlift =
      argc > 1 ? argv[1] : (std::filesystem::path(argv[0]).parent_path() / "usrlift").string();
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 21;
  constexpr int kRecords = 10000;
  brivo::TempDir tmp;
  std::string old;
  for (int i = 0; i < kRecords; ++i) {
    brivo::OldUserDoorRecord r;
    r.SetUserNumber(static_cast<uint16_t>(i + 1));
    // The step runs from 1 to 7: record 0 chooses all 255 boards, record 6 every seventh, 37 in
    // all.
    for (int b = 1; b <= 255; b += 1 + i % 7) r.SetAreaChosen(b, true);  // many bits set
    r.SetArchiverKey('Z');
    r.SetProtocolKey('X');
    r.SetLastLogon(0x5A2B6000u + static_cast<uint32_t>(i % 20));
    old += r.bytes();
  }
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  std::vector<double> lift, copy, ratio;
  for (int k = 0; k < rounds; ++k) {
    // The converter refuses to run beside an oflmsg.old, so what the last round left must go
    // first.
    for (const char* f : {"oflmsg.usr", "oflmsg.old", "oflmsg.new", "copy"})
      std::filesystem::remove(tmp.Path(f));
    tmp.WriteFile("oflmsg.usr", old);
    lift.push_back(RunMs({usrlift, tmp.path()}));
    // By now oflmsg.usr is the converted file, so cp copies the same 1,340,000 bytes that usrlift
    // wrote.
    copy.push_back(RunMs({"cp", tmp.Path("oflmsg.usr"), tmp.Path("copy")}));
    ratio.push_back(lift.back() / copy.back());
  }
  // Looks at the last round's copy, and at its size only.
  if (tmp.ReadFile("copy").size() != static_cast<size_t>(kRecords) * brivo::UserDoorRecord::kSize) {
    std::fprintf(stderr, "usrlift wrote a file of the wrong size\n");
    return 1;
  }
  const Figures a = Of(lift), b = Of(copy);
  std::printf("usrlift on %d records: median %.2f ms (%.2f-%.2f) over %d alternated pairs\n",
              kRecords, a.median, a.low, a.high, rounds);
  std::printf("cp of the file it writes: median %.2f ms (%.2f-%.2f)\n", b.median, b.low, b.high);
  // Each ratio comes from one pair run back to back, so a load that slows both halves largely
  // cancels out.
  const Figures r = Of(ratio);
  std::printf("ratio of the pairs: median %.2f (%.2f-%.2f)\n", r.median, r.low, r.high);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  return 0;
}
