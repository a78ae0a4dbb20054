// Kill sweeps: a program killed with SIGKILL at each of its write-type system calls in
// turn, through strace's fault injection. An unkilled run under `strace -o FILE` (see
// TraceWrapper) lists the program's own calls, not its children's; each write-type call
// among them is a kill point, the N-th call of its kind since the program started (or on
// its file, see KillPoint::path), which KillWrapper's
// `-e inject=CALL:signal=SIGKILL:when=N` kills. The caller checks what the
// next run makes of what the killed one left.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brivo::e2e {

inline constexpr const char* kStrace = "/usr/bin/strace";

struct KillPoint {
  std::string call;  // write, pwrite64, fdatasync, renameat2, openat, ...
  // For openat and unlink, the name the call was given: the point is then the n-th call of
  // its kind on that name (strace -P), which the program's other opens, whose number may
  // vary from run to run (directory look-ups), do not move.
  std::string path;
  int n = 0;         // the n-th call of its kind (on `path`)
  std::string line;  // as strace showed it in the unkilled run
};

// The system call a line of `strace -o` names ("" for signals and exits).
std::string CallOf(std::string_view line);

// write, pwrite64, fdatasync, fsync, rename*, unlink*, ftruncate, and openat that creates,
// truncates or opens for writing.
bool IsWriteType(std::string_view call, std::string_view line);

// The kill points of a trace: the write-type calls after the first line that contains
// `from` ("" = from the start) up to and including the first write-type call that
// contains `to` ("" = to the end). Calls on /dev/shm (the preloaded clock's) are none.
std::vector<KillPoint> KillPoints(const std::string& trace_file, std::string_view from = "",
                                  std::string_view to = "");

// Command words to put before a program: strace writing its trace to `trace_file`.
std::vector<std::string> TraceWrapper(const std::string& trace_file);
// Command words to put before a program: strace killing it at `k`.
std::vector<std::string> KillWrapper(const KillPoint& k);

// `chosen` evenly spread over `points` (all of them when there are fewer).
std::vector<KillPoint> Spread(const std::vector<KillPoint>& points, size_t chosen);

// Whether a run under KillWrapper was killed: 128 + 9. A run whose N-th call of the kind
// did not come (the number of some calls, openat say, varies a little from run to run)
// ends on its own; the caller checks what it left all the same, and counts the kills
// against EnoughKilled.
inline bool Killed(int exit_code) { return exit_code == 128 + 9; }
// At least nine in ten of the kill points killed the program.
inline bool EnoughKilled(size_t killed, size_t points) { return killed * 10 >= points * 9; }

// True when BRIVO_KILL_SWEEP=all asks for every kill point rather than a sample.
bool WholeSweep();

}  // namespace brivo::e2e
