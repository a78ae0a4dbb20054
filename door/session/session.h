// The caller's session: from finding him in TAG's user list to handing him back to the BBS.
#pragma once

#include <cstdint>
#include <string>

#include "door/session/session_context.h"

namespace brivo {

// The whole session (after the banner): preparation, log-on, main menu until Q, log-off,
// farewell. Abnormal ends leave by SessionEnd or RunError.
void RunSession(Session& s);
// The main menu loop until Q.
void RunMainLoop(Session& s);
// Held packets wait for user n: "packet\" + n padded to 4 digits + "*.qwk" exists.
bool CheckHeldPackets(Env& env, uint16_t user_number);
// Empties and removes the node's work directory and (unless a holding run) its upload
// directory. Nothing happens before the directories are named.
void CleanWorkDirs(Session& s);
// "brivo.log" on node 1, else "brivo" + node + ".log".
std::string SessionLogName(std::string_view node);
// The log-on and log-off lines of the session log.
std::string LogOnLine(std::string_view name, const DateTime& t);
std::string LogOffLine(std::string_view name, const DateTime& t);

}  // namespace brivo
