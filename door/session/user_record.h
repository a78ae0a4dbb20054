// The caller's OFLMSG.USR record (in UserDir), open for the whole session.
//
// Several nodes share the file. Every write (a new caller's record at the end, a record
// written back) holds the advisory lock on the whole file, and a new record's number is
// taken under that lock, so that two new callers on two nodes never get the same slot. A
// missing file is created only when no other node created it meanwhile (an existing one is
// never emptied).
#pragma once

#include <chrono>
#include <cstdint>

#include "door/session/session_context.h"

namespace brivo {

inline constexpr int kExitBadUserFile = 40;
// How long a write waits for another node's write to the file.
inline constexpr std::chrono::milliseconds kUserFileLockWait{10000};
// UserNumber is a 16-bit field: a file of more records than there are user numbers is no
// OFLMSG.USR, and the door does not read it.
inline constexpr uint64_t kMaxUserRecords = 65536;

// Opens UserDir + "oflmsg.usr" (created empty when missing) and reads records from the
// start until one holds the caller's UserNumber: then the record is loaded, Selected marks
// its boards and the answer is true. The position is just after it (or at the end, false). A file
// that ends in a partial record, reached without finding the caller, is the wrong format:
// the message goes to the local screen and the session ends with code 40. So does a file
// of more than kMaxUserRecords records, and a missing file beside an oflmsg.old or
// oflmsg.new (a conversion by usrlift that did not finish: starting an empty file would
// make every caller new).
bool OpenUserRecord(Session& s);
// Writes the record in memory over the record just before the current position, with
// UserNumber put into it first.
void SaveUserRecord(Session& s);
// A new caller: at the end, a record of UserNumber and every other field cleared.
void AppendUserRecord(Session& s);

}  // namespace brivo
