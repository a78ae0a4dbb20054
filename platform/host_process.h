// Starting host programs: the one fork/exec of the system. Env::Run (the door's process
// runner) is built on it, and so are the end-to-end test helpers of tests/support; the
// programs themselves use Env::Run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/status.h"

namespace brivo {

struct SpawnOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::string cwd;                // host directory for the child; empty = ours
  // Descriptors that become the child's 0, 1 and 2; -1 inherits ours.
  int stdin_fd = -1;
  int stdout_fd = -1;
  int stderr_fd = -1;
  // "NAME=value" entries added to (or replacing in) our environment; "NAME" alone removes.
  std::vector<std::string> env;
  // Start a new session with stdin_fd (a terminal) as the controlling terminal.
  bool new_session = false;
  // Start a process group of its own (its id is the child's); with foreground_tty >= 0 (a
  // terminal whose foreground group we are), the group becomes that terminal's foreground
  // group before the program starts. Giving the terminal back is the caller's.
  bool new_process_group = false;
  int foreground_tty = -1;
  // RLIMIT_FSIZE for the child (0: ours), with SIGXFSZ ignored.
  uint64_t file_size_limit = 0;
};

// The host path of a program: argv0 itself when it contains "/", else the first
// executable match on PATH. Empty when there is none.
std::string FindProgramOnPath(const std::string& argv0);

// Starts the child and returns its process id. The child inherits no descriptor beyond
// 0, 1 and 2, and starts with default signal dispositions and an empty signal mask.
// kFileNotFound (2) when the program does not exist, kPathNotFound (3) when cwd does not,
// kAccessDenied (5) when it may not be run, kBadFormat (11) when it is no program.
Result<int> SpawnChild(const SpawnOptions& options);

// Waits for a child started by SpawnChild; its exit status, or 128 + signal number.
Result<int> WaitChild(int pid);

}  // namespace brivo
