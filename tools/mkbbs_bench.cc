// mkbbs_bench: the installation builder as a program against copying the tree it writes.
//
//   mkbbs_bench [--runs N] [--boards N] [--messages N] [WORK_DIR]
//
// Runs N times (5 by default), in turn: mkbbs --quiet --boards B --messages M (100 and
// 1,000 by default: 100,000 messages, half in message areas and half in shared bases)
// into a fresh directory, then cp -r of that tree to a second one; both are whole
// processes started the same way, and both trees are removed between the runs. Prints
// the median and the spread (lowest - highest) of each and mkbbs's ratio to the copy: the
// median of the ratios of the paired runs. mkbbs is the one beside this program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/env.h"

namespace brivo {
namespace {

void Die(const std::string& what) {
  std::fprintf(stderr, "mkbbs_bench: %s\n", what.c_str());
  std::exit(1);
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Seconds the program took, from start to exit.
double Run(Env& env, const std::vector<std::string>& argv) {
  ProcessSpec child;
  child.argv = argv;
  child.capture_output = true;
  auto start = std::chrono::steady_clock::now();
  Result<ProcessResult> r = env.Run(child);
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  if (!r.ok()) Die(r.status().ToString());
  if (r->exit_code != 0) Die(argv[0] + " failed: " + r->output);
  return d.count();
}

void Print(const char* name, const std::vector<double>& t) {
  const auto [lo, hi] = std::minmax_element(t.begin(), t.end());
  std::printf("  %-10s %8.0f ms   (%.0f - %.0f)\n", name, Median(t) * 1e3, *lo * 1e3, *hi * 1e3);
}

int Main(int argc, char** argv) {
  Env& env = Env::Default();
  int runs = 5;
  std::string boards = "100", messages = "1000", work;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--boards" && i + 1 < argc) {
      boards = argv[++i];
    } else if (a == "--messages" && i + 1 < argc) {
      messages = argv[++i];
    } else {
      work = a;
    }
  }
  const bool remove = work.empty();
  if (work.empty()) {
    work = (std::filesystem::temp_directory_path() /
            ("mkbbs-bench-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
               .string();
  }
  std::filesystem::create_directories(work);
  const std::string mkbbs =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "mkbbs").string();
  const std::string built = work + "/built", copy = work + "/copy";
  std::vector<double> ours, cp, ratios;
  uintmax_t files = 0;
  for (int r = 0; r < runs; ++r) {
    std::filesystem::remove_all(built);
    std::filesystem::remove_all(copy);
    const double m = Run(env, {mkbbs, "--quiet", "--boards", boards, "--messages", messages, built});
    const double c = Run(env, {"cp", "-r", built, copy});
    ours.push_back(m);
    cp.push_back(c);
    ratios.push_back(m / c);
  }
  for (const auto& e : std::filesystem::recursive_directory_iterator(built)) {
    if (e.is_regular_file()) ++files;
  }
  std::printf("mkbbs --boards %s --messages %s: %ju files (%d runs, median and lowest - highest)\n",
              boards.c_str(), messages.c_str(), files, runs);
  Print("mkbbs", ours);
  Print("cp -r", cp);
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  mkbbs / cp -r: ratio %.2f   (%.2f - %.2f)\n", Median(ratios), *lo, *hi);
  if (remove) {
    std::filesystem::remove_all(work);
  } else {
    std::filesystem::remove_all(built);
    std::filesystem::remove_all(copy);
  }
  return 0;
}

}  // namespace
}  // namespace brivo

int main(int argc, char** argv) { return brivo::Main(argc, argv); }
