#include "tests/support/kill_sweep.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>

namespace brivo::e2e {

std::string CallOf(std::string_view line) {
  const size_t paren = line.find('(');
  if (paren == std::string_view::npos || paren == 0) return "";
  const std::string_view call = line.substr(0, paren);
  if (call.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string_view::npos)
    return "";
  return std::string(call);
}

bool IsWriteType(std::string_view call, std::string_view line) {
  static const std::set<std::string_view> kCalls = {
      "write",  "pwrite64", "writev",   "fdatasync", "fsync",    "rename",
      "renameat", "renameat2", "unlink", "unlinkat",  "ftruncate", "truncate"};
  if (kCalls.count(call)) return true;
  if (call != "openat" && call != "open" && call != "creat") return false;
  for (std::string_view flag : {"O_CREAT", "O_TRUNC", "O_WRONLY", "O_RDWR"}) {
    if (line.find(flag) != std::string_view::npos) return true;
  }
  return call == "creat";
}

namespace {

// The name an openat or unlink was given, as strace shows it ("" for other calls, and
// for a name strace shortened or escaped).
std::string PathOf(const std::string& call, const std::string& line) {
  if (call != "openat" && call != "unlink") return "";
  const size_t open = line.find('"');
  if (open == std::string::npos) return "";
  const size_t close = line.find('"', open + 1);
  if (close == std::string::npos) return "";
  std::string path = line.substr(open + 1, close - open - 1);
  if (path.find('\\') != std::string::npos || line.compare(close + 1, 3, "...") == 0) return "";
  return path;
}

}  // namespace

std::vector<KillPoint> KillPoints(const std::string& trace_file, std::string_view from,
                                  std::string_view to) {
  std::vector<KillPoint> points;
  std::map<std::string, int> seen;  // by call, and by call and name
  std::ifstream in(trace_file);
  bool inside = from.empty();
  for (std::string line; std::getline(in, line);) {
    const std::string call = CallOf(line);
    if (call.empty()) continue;
    const std::string path = PathOf(call, line);
    // The clock library preloaded into the door (libfaketime) makes and removes its shared
    // memory in /dev/shm now and then, as its processes come and go: not the program's
    // writes, and not in every run.
    if (path.rfind("/dev/shm/", 0) == 0) continue;
    const int all = ++seen[call];
    const int on_path = path.empty() ? all : ++seen[call + '\n' + path];
    const int n = path.empty() ? all : on_path;
    if (!inside) {
      inside = line.find(from) != std::string::npos;
      continue;
    }
    if (!IsWriteType(call, line)) continue;
    points.push_back({call, path, n, line});
    if (!to.empty() && line.find(to) != std::string::npos) break;
  }
  return points;
}

std::vector<std::string> TraceWrapper(const std::string& trace_file) {
  return {kStrace, "-qq", "-s", "64", "-o", trace_file};
}

std::vector<std::string> KillWrapper(const KillPoint& k) {
  std::vector<std::string> w = {kStrace, "-qq", "-o", "/dev/null"};
  if (!k.path.empty()) w.insert(w.end(), {"-P", k.path});
  w.insert(w.end(), {"-e", "trace=" + k.call, "-e",
                     "inject=" + k.call + ":signal=SIGKILL:when=" + std::to_string(k.n)});
  return w;
}

std::vector<KillPoint> Spread(const std::vector<KillPoint>& points, size_t chosen) {
  if (points.size() <= chosen) return points;
  std::vector<KillPoint> out;
  for (size_t i = 0; i < chosen; ++i) out.push_back(points[i * points.size() / chosen]);
  return out;
}

bool WholeSweep() {
  const char* v = std::getenv("BRIVO_KILL_SWEEP");
  return v && std::string_view(v) == "all";
}

}  // namespace brivo::e2e
