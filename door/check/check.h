// brivo --check: what a session needs of the installation, checked from the door's
// directory with the node's environment, one line per check with its fix when it fails.
// It opens files for reading only and creates nothing, so that it may run beside callers.
#pragma once

#include <string>
#include <vector>

#include "platform/env.h"

namespace brivo {

// The door's own options as --check takes them: every -D<path> names one node's TAG
// start-up directory (one -D per node to check), -W says the node runs with the work
// drive; the other options are ignored.
struct CheckOptions {
  std::vector<std::string> tag_dirs;
  bool use_work_drive = false;
};
CheckOptions ParseCheckOptions(const std::vector<std::string>& args);

struct CheckLine {
  bool ok = true;
  std::string text;  // what was checked; when it failed, what is wrong and the fix
};

// Every check, in the order printed. Env is the POSIX one (owners, modes and access are
// the host's).
std::vector<CheckLine> CheckInstallation(Env& env, const CheckOptions& options);

// "ok    " or "FAIL  " and the line's text.
std::string FormatCheckLine(const CheckLine& line);

// The check as the brivo program runs it: the lines on standard output, then a summary
// line; the exit code is 0 when every check passed, 1 otherwise.
int RunCheckProgram(const std::vector<std::string>& args);

}  // namespace brivo
