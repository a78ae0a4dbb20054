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
// directory, and forgets their names. Nothing happens before the directories are named;
// when another session of the node uses them, only their names are forgotten.
void CleanWorkDirs(Env& env, SessionNode& node);
// Makes the folder `dir` (a work or upload directory, with or without its closing "\")
// unless it is there. When it can be neither found nor made, the reason goes to the
// session log and to the caller's error screen, and the answer is false: the command that
// needs it stops. The door's own directory ("") is always there.
bool MakeWorkFolder(Session& s, std::string_view dir);
// MBOARDS.DAT changed since the caller's last log-on (packed DOS date-times). A record
// without a last log-on (a new caller, or one whose first session never reached its end)
// stands for no earlier session, so no packet of his can predate the boards: never
// changed.
bool BoardsChangedSince(uint32_t boards_file_time, uint32_t last_logon);
// "brivo.log" on node 1, else "brivo" + node + ".log".
std::string SessionLogName(std::string_view node);
// The log-on and log-off lines of the session log.
std::string LogOnLine(std::string_view name, const DateTime& t);
std::string LogOffLine(std::string_view name, const DateTime& t);

}  // namespace brivo
