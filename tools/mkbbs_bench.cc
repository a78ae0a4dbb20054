// mkbbs_bench: the installation builder as a program against writing the tree it writes.
//
//   mkbbs_bench [--runs N] [--boards N] [--messages N] [WORK_DIR]
//
// Runs N alternated pairs (7 by default): mkbbs --quiet --boards B --messages M (100 and
// 1,000 by default: 100,000 messages, half in message areas and half in shared bases)
// into a fresh directory, then the floor: a fresh process of this program that makes the
// same directories and writes files of the same names and sizes in 64 KiB writes, reading
// nothing (the tree's layout is taken once, before the pairs, from a first mkbbs run).
// Both are whole processes started the same way, and both trees are removed between the
// runs. Prints the median and the spread (lowest - highest) of each and mkbbs's ratio to
// the floor: the median of the ratios of the pairs; and the load average before and
// after. mkbbs is the one beside this program.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

std::string LoadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// The tree below `root` as lines "D <path>" and "F <size> <path>" (paths relative to the
// root, directories before what they hold).
void WriteManifest(const std::string& root, const std::string& manifest) {
  std::ofstream out(manifest);
  for (auto it = std::filesystem::recursive_directory_iterator(root);
       it != std::filesystem::recursive_directory_iterator(); ++it) {
    const std::string rel = std::filesystem::relative(it->path(), root).string();
    if (it->is_directory()) {
      out << "D " << rel << "\n";
    } else if (it->is_regular_file()) {
      out << "F " << it->file_size() << " " << rel << "\n";
    }
  }
}

// In the child: the floor. Makes `dest` and the manifest's tree in it, each file written in
// 64 KiB writes.
int WriteTree(const std::string& manifest, const std::string& dest) {
  static char buffer[1 << 16];
  std::memset(buffer, 'x', sizeof buffer);
  if (::mkdir(dest.c_str(), 0755) != 0) Die("mkdir " + dest);
  std::ifstream in(manifest);
  std::string kind;
  while (in >> kind) {
    unsigned long long size = 0;
    if (kind == "F") in >> size;
    std::string rel;
    in.get();
    std::getline(in, rel);
    const std::string path = dest + "/" + rel;
    if (kind == "D") {
      if (::mkdir(path.c_str(), 0755) != 0) Die("mkdir " + path);
      continue;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) Die("create " + path);
    for (unsigned long long done = 0; done < size;) {
      const size_t n =
          static_cast<size_t>(std::min<unsigned long long>(sizeof buffer, size - done));
      if (::write(fd, buffer, n) != static_cast<ssize_t>(n)) Die("write " + path);
      done += n;
    }
    ::close(fd);
  }
  return 0;
}

int Main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--write-tree") return WriteTree(argv[2], argv[3]);
  Env& env = Env::Default();
  int runs = 7;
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
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string mkbbs = (std::filesystem::path(self).parent_path() / "mkbbs").string();
  const std::string built = work + "/built", copy = work + "/copy";
  const std::string manifest = work + "/tree.txt";
  const std::vector<std::string> make = {mkbbs,        "--quiet", "--boards", boards,
                                         "--messages", messages,  built};
  std::printf("load average at the start: %s\n", LoadAverage().c_str());
  // The first run, untimed, gives the tree's layout (and warms the machine up).
  std::filesystem::remove_all(built);
  Run(env, make);
  WriteManifest(built, manifest);
  uintmax_t files = 0, bytes = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(built)) {
    if (e.is_regular_file()) {
      ++files;
      bytes += e.file_size();
    }
  }
  std::vector<double> ours, floor, ratios;
  for (int r = 0; r < runs; ++r) {
    std::filesystem::remove_all(built);
    std::filesystem::remove_all(copy);
    const double m = Run(env, make);
    const double c = Run(env, {self, "--write-tree", manifest, copy});
    ours.push_back(m);
    floor.push_back(c);
    ratios.push_back(m / c);
  }
  std::printf("mkbbs --boards %s --messages %s: %ju files, %.1f MB (%d alternated pairs, median "
              "and lowest - highest)\n",
              boards.c_str(), messages.c_str(), files, bytes / 1e6, runs);
  Print("mkbbs", ours);
  Print("floor", floor);
  const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
  std::printf("  mkbbs / writing the tree's bytes: ratio %.2f   (%.2f - %.2f)\n", Median(ratios),
              *lo, *hi);
  std::printf("load average at the end: %s\n", LoadAverage().c_str());
  std::filesystem::remove(manifest);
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
