// Session-wide helpers that every part of the door uses: the node's session log and its
// log-on and log-off lines, held packets waiting, and the node's work directories.
#pragma once

#include <cstdint>
#include <string>

#include "door/session/session_context.h"

namespace brivo {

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
