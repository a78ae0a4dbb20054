// The caller's OFLMSG.USR record (in UserDir), open for the whole session.
#pragma once

#include "door/session/session_context.h"

namespace brivo {

inline constexpr int kExitBadUserFile = 40;

// Opens UserDir + "oflmsg.usr" (created empty when missing) and reads records from the
// start until one holds the caller's UserNumber: then RecordFound, the record is loaded
// and Selected marks its boards. The position is just after it (or at the end). A file
// that ends in a partial record, reached without finding the caller, is the wrong format:
// the message goes to the local screen and the session ends with code 40.
void OpenUserRecord(Session& s);
// Writes the record in memory over the record just before the current position, with
// UserNumber put into it first.
void SaveUserRecord(Session& s);
// A new caller: at the end, a record of UserNumber and every other field cleared.
void AppendUserRecord(Session& s);

}  // namespace brivo
