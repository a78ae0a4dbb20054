// The writers of an installation (testbbs/installation.h) to disk, one per file group, so
// that a test can rewrite, say, MBOARDS.DAT after changing a board.
#pragma once

#include "platform/env.h"
#include "platform/status.h"
#include "testbbs/installation.h"

namespace brivo::testbbs {

// The writers. Every file goes through the records of shared/ and door/storage/: the
// shared bases through the base writer, the message areas (new, and read by nobody while
// they are built) as message files written in place under their numbers. Each returns the
// first failure; WriteInstallation checks CheckInstallationFits before it writes anything.
Status WriteInstallation(Env& env, const Installation& inst);
Status WriteStatusFiles(Env& env, const Installation& inst);  // STATUS.DAT of every node
Status WriteUserFiles(Env& env, const Installation& inst);    // USER.LST, names.lst
// MBOARDS.DAT, dated inst.boards_stamp (before every last log-on of inst.door_users; set
// it later to make the boards "changed" for returning callers).
Status WriteBoardsFile(Env& env, const Installation& inst);
Status WriteMessageAreas(Env& env, const Installation& inst);       // messages and last-read files
Status WriteDoorUserFile(Env& env, const Installation& inst);       // OFLMSG.USR
Status WriteDoorConfiguration(Env& env, const Installation& inst);  // BRIVO.CTL, brivo.mnu
// Help screens, doit.sh, BRIVOHOL.DAT, brivofil.lst and its files.
Status WriteSysopFiles(Env& env, const Installation& inst);
Status WriteDropFiles(Env& env, const Installation& inst);

}  // namespace brivo::testbbs
