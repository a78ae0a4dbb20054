// The frame of a command-line program's main(): its words, the help text, the run and the
// flush of what it printed.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace brivo {

// The words after the program's name. When one of them asks for help (IsHelpOption), writes
// `help` to `out` and answers 0 without running; else answers what `run` gives for the
// words, `out` flushed.
int ProgramMain(int argc, const char* const* argv, std::string_view help, std::ostream& out,
                const std::function<int(const std::vector<std::string>&)>& run);

}  // namespace brivo
