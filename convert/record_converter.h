// usrlift: converts OFLMSG.USR from the older 40-byte records (boards 0-255) to the current
// 134-byte records, keeping the old file as oflmsg.old.
//
// The sysop runs it once by hand with the directory that holds OFLMSG.USR:
//   1. the whole of oflmsg.usr is read (in large pieces) as 40-byte records and the
//      converted records are written in the same order to a new oflmsg.new (an empty file
//      gives an empty one);
//   2. oflmsg.usr is renamed to oflmsg.old, then oflmsg.new to oflmsg.usr.
// Before anything is written the program looks at what is there, and refuses (with a clear
// report and a non-zero exit code, every file left as it is):
//   - an oflmsg.old beside oflmsg.usr (an earlier conversion's, or one in progress);
//   - a file that already holds current 134-byte records (HoldsCurrentRecords);
//   - a file longer than 65536 old records (more than there are user numbers).
// A run stopped between the renames (oflmsg.usr gone, oflmsg.old and oflmsg.new there) is
// finished by the next: oflmsg.new becomes oflmsg.usr when it holds exactly the conversion
// of oflmsg.old, otherwise oflmsg.old goes back to oflmsg.usr; nothing is written over. An
// oflmsg.new left by a run stopped before its renames is made again (oflmsg.usr is still
// the file it came from). A rename that fails stops the program with a report that names
// the DOS error and says which file now holds the old and which the converted records.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"
#include "shared/user_door_record.h"

namespace brivo {

// The current record for an old one: the user number, board bits 1-255 (bit 0 and boards
// 256-999 clear), the archiver and protocol keys, the last log-on stamp and byte 133 = 0.
UserDoorRecord LiftUserRecord(const OldUserDoorRecord& old);
// The converted file for the bytes of an old one: LiftUserRecord of every whole record.
std::string LiftUserFile(std::string_view old_bytes);

// Whether the bytes of an OFLMSG.USR hold records of the current layout. A size that only
// 134 divides decides when every record looks like one the door writes (keys 0 or
// printable, a valid log-on stamp or 0, byte 133 zero). When 40 divides it too (a multiple
// of 2680 bytes) and the records also read as old ones, the layout in which more records
// carry a user number and a log-on stamp wins; a tie counts as the older layout.
bool HoldsCurrentRecords(std::string_view bytes);

// The whole program. `args` are the command-line arguments after the program's name; the
// console lines go to `out`. Returns the exit code: 0, or the DOS / run-time error number
// when the program stopped on an error.
int RunRecordConverter(Env& env, const std::vector<std::string>& args, std::ostream& out);

}  // namespace brivo
