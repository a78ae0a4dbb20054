// The frame of a command-line program's main(): its words, the help text, the run and the
// flush of what it printed.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brivo {

// What every such program's help ends with: the drive setting of the platform and the help
// option itself.
inline constexpr std::string_view kProgramHelpEnd =
    "\n"
    "  BRIVO_DRIVE_X  host directory of DOS drive X:\n"
    "  -h, --help     this text\n";

// The words after the program's name. When one of them asks for help (IsHelpOption), writes
// `help` and kProgramHelpEnd to `out` and answers 0 without running; else answers what
// `run` gives for the words, `out` flushed.
int ProgramMain(int argc, const char* const* argv, std::string_view help, std::ostream& out,
                const std::function<int(const std::vector<std::string>&)>& run);

}  // namespace brivo
