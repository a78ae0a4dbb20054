/*
 * Turns argv into words, answers a help request before anything runs, and otherwise returns the
 * run's own code after flushing.
 */
#include "shared/program_frame.h"

#include "shared/text.h"

namespace brivo {

int ProgramMain(int argc, const char* const* argv, std::string_view help, std::ostream& out,
                const std::function<int(const std::vector<std::string>&)>& run) {
  // With argc 0 there is no name to skip, and the range stays empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (const std::string& a : args) {
    if (IsHelpOption(a)) {
      out << help << kProgramHelpEnd;
      out.flush();
      return 0;
    }
  }
  const int code = run(args);
  out.flush();
  return code;
}

}  // namespace brivo
