// usrlift: converts OFLMSG.USR from the older 40-byte records (boards 0-255) to the current
// 134-byte records, keeping the old file as oflmsg.old.
//
// The sysop runs it once by hand with the directory that holds OFLMSG.USR:
//   1. the records are read from oflmsg.usr as 40-byte records, whatever the file holds,
//      and written in the same order to a new oflmsg.new (an empty file gives an empty one);
//   2. oflmsg.usr is renamed to oflmsg.old, then oflmsg.new to oflmsg.usr.
// A rename that fails stops the program with a report that names the DOS error and says
// which file now holds the old and which the converted records.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/env.h"
#include "shared/user_door_record.h"

namespace brivo {

// The current record for an old one: the user number, board bits 1-255 (bit 0 and boards
// 256-999 clear), the archiver and protocol keys, the last log-on stamp and byte 133 = 0.
UserDoorRecord LiftUserRecord(const OldUserDoorRecord& old);

// The whole program. `args` are the command-line arguments after the program's name; the
// console lines go to `out`. Returns the exit code: 0, or the DOS / run-time error number
// when the program stopped on an error.
int RunRecordConverter(Env& env, const std::vector<std::string>& args, std::ostream& out);

}  // namespace brivo
