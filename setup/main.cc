// SPDX-License-Identifier: GPL-3.0-or-later
// brivoset: the sysop's full-screen editor of BRIVO.CTL and brivo.mnu.
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "platform/console/console.h"
#include "platform/env.h"
#include "platform/status.h"
#include "setup/brivoset.h"
#include "setup/framework.h"
#include "shared/text.h"

namespace {

constexpr char kHelp[] =
    "usage: brivoset\n"
    "The sysop's full-screen editor of the door's BRIVO.CTL and brivo.mnu, in the current\n"
    "directory (the door's directory), on the terminal of its standard input and output.\n"
    "\n"
    "  Setup menu     the main settings, the download limits, the archiver and protocol\n"
    "                 definitions\n"
    "  Alt-X          quit (Exit menu)\n"
    "  BRIVO_DRIVE_X  host directory of DOS drive X: (for paths in the settings)\n"
    "  -h, --help     this text\n";

}  // namespace

// Exits with 0 after a normal run or the help text, 1 when the terminal or console is not usable,
// and otherwise with the caught error's code.
int main(int argc, char** argv) {
  using namespace brivo;
  // Help is looked for before the terminal check, so it still prints when the output is a pipe or
  // a file.
  for (int i = 1; i < argc; ++i) {
    if (IsHelpOption(argv[i])) {
      std::fputs(kHelp, stdout);
      return 0;
    }
  }
  if (!StdinIsTerminal() || !StdoutIsTerminal()) {
    std::fputs("brivoset: standard input and output must be a terminal (it is a full-screen "
               "editor); run it in a terminal window, or with ssh -t\n",
               stderr);
    return 1;
  }
  // Both outlive the block below, so the message can be printed after the console object is gone.
  int code = 0;
  std::string message;
  {
    console::Console::Options options;
    options.mouse = true;
    auto console = console::Console::Open(options);
    if (!console.ok()) {
      std::fprintf(stderr, "brivoset: %s\n", console.status().ToString().c_str());
      return 1;
    }
    setup::ConsoleUi ui(*console.value());
    try {
      setup::RunBrivoset(Env::Default(), ui);
    } catch (const RunError& e) {
      // The run-time error's number becomes the exit status and also picks the DOS text in
      // brackets.
      code = e.code();
      message = std::string(e.what()) + " (" + DosErrorText(e.code()) + ")";
    } catch (const std::exception& e) {
      // Other exceptions bring no DOS code, so they end with 1.
      code = 1;
      message = e.what();
    }
    // Reached after a normal return and after either catch, since neither handler leaves the
    // block.
    console.value()->Close();  // the screen is restored before any message
  }
  if (code != 0) std::fprintf(stderr, "brivoset: %s\n", message.c_str());
  return code;
}
