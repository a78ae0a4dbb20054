/*
 * Drives ProgramMain through a table of argument vectors and checks whether the callback ran,
 * which words it received, what was printed and which code came back.
 */
#include "shared/program_frame.h"

#include <sstream>

#include <gtest/gtest.h>

namespace brivo {
namespace {

TEST(ProgramMain, HelpAnywhereAnswersInsteadOfTheRun) {
  struct Case {
    std::vector<const char*> argv;
    bool runs;
  };
  const Case cases[] = {
      {{"prog", "C:\\TAG"}, true},
      {{"prog"}, true},
      {{}, true},  // no name at all
      {{"prog", "--help"}, false},
      {{"prog", "C:\\TAG", "-h"}, false},
      {{"prog", "-help"}, true},  // neither -h nor --help: a word for the run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.size() > 1 ? c.argv[1] : "-");
    std::ostringstream out;
    std::vector<std::string> seen;
    bool ran = false;
    const int code = ProgramMain(static_cast<int>(c.argv.size()), c.argv.data(), "usage: prog\n",
                                 out, [&](const std::vector<std::string>& args) {
                                   ran = true;
                                   seen = args;
                                   out << "ran";
                                   // Differs from the 0 that help answers, so the code shows which
                                   // path was taken.
                                   return 3;
                                 });
    EXPECT_EQ(ran, c.runs);
    EXPECT_EQ(code, c.runs ? 3 : 0);
    EXPECT_EQ(out.str(), c.runs ? "ran" : "usage: prog\n" + std::string(kProgramHelpEnd));
    if (c.runs) {
      // An empty argv has no program name, and begin() + 1 would lie past its end.
      const size_t skip = c.argv.empty() ? 0 : 1;
      EXPECT_EQ(seen, std::vector<std::string>(c.argv.begin() + skip, c.argv.end()));
    }
  }
}

}  // namespace
}  // namespace brivo
