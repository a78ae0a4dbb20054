// The door program: start-up, the caller's session with its main menu, and the exit
// procedure. The driver sits above every part of the door (session, packet, replies,
// holding) and joins them: each command of the main menu is one part's entry point, and the
// driver owns the state each part keeps for the length of one call.
#pragma once

#include <string>
#include <vector>

#include "door/packet/packet_state.h"
#include "door/replies/posting_counters.h"
#include "door/session/local_screen.h"
#include "door/session/session_context.h"

namespace brivo {

// The parts' own state for one call.
struct DoorParts {
  PacketState packet;
  PostingCounters counters;
  // Held packets wait for the caller (looked up at log-on, again after the holding menu's
  // D); the main menu says so.
  bool HeldPacketsWaiting = false;
};

// The whole session (after the banner): preparation, log-on, main menu until Q, log-off,
// farewell. Abnormal ends leave by SessionEnd or RunError.
void RunSession(Session& s);
// The main menu loop until Q.
void RunMainLoop(Session& s, DoorParts& parts);

// Program start to the end of the session: the exit code of a normal end (0). Abnormal
// ends leave by SessionEnd or RunError.
int StartDoor(Session& s, const std::vector<std::string>& args);
// The whole program on `screen`: start-up, session, exit procedure. The process's exit code.
// `sysop_line`, when given, receives the one line that says why the door stopped short (a
// file it cannot read, an unmapped drive, a run-time error), or nothing after a normal end.
int RunDoor(const std::vector<std::string>& args, Env& env, LocalScreen& screen,
            std::string* sysop_line = nullptr);
// The same on a session built by the caller (its Env, its terminal on its own port and
// local screen, e.g. a scripted line): what the overload above does after building them.
int RunDoor(Session& session, const std::vector<std::string>& args,
            std::string* sysop_line = nullptr);
// The brivo program: the local screen (the console when one is attached), the line's
// signals, RunDoor; without a local screen, why the door stopped goes to standard error
// in one line. The process's exit code.
int RunDoorProgram(const std::vector<std::string>& args);

}  // namespace brivo
