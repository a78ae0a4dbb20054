// The door's start-up: where the local screen goes, BRIVO.CTL, the options, STATUS.DAT and the
// drop file.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/session/local_screen.h"
#include "door/session/session_context.h"
#include "platform/env.h"

namespace brivo {

// Where the sysop's screen is, decided before anything is read: a local session (-L) and
// a holding run (-M) use the door's own terminal; a remote session the terminal named by
// BRIVO_CONSOLE, or none.
struct ConsoleChoice {
  bool attached = false;
  std::string tty_path;  // empty with attached: the door's own terminal
};
ConsoleChoice ChooseConsole(const std::vector<std::string>& args, Env& env);
// Whether the options ask for a holding run (-M, either case).
bool HoldingRunAsked(const std::vector<std::string>& args);

// Applies the command-line options from left to right (-D reads STATUS.DAT at once).
void ParseCommandLine(Session& s, const std::vector<std::string>& args);
// BRIVO.CTL, the options, the drop file and the download limits; false when BRIVO.CTL, its
// packet name, a BRIVO_* limit or the drop file cannot be used, with Session::stop_reason
// and stop_code set (a short BRIVO.CTL is a run-time error).
bool ReadConfiguration(Session& s, const std::vector<std::string>& args);
}  // namespace brivo
