// Helpers of the storage tests: empty bases and a full consistency check of a base.
#pragma once

#include <string>

#include "platform/fault_env.h"

namespace brivo::storage {

// MSGINFO.BBS all zero and the other base files empty, in tmp/rel.
void MakeEmptyBase(const TempDir& tmp, const std::string& rel);

// Checks everything the parallel files promise each other: equal whole record counts,
// matching numbers, boards and addressees at every position, distinct rising numbers,
// MSGINFO.BBS counts equal to MSGIDX.BBS, every header's text inside MSGTXT.BBS without
// overlapping another's, and ECHOMAIL.BBS holding m - 1 once for every message m.
// Returns "" when the base is consistent, else what is wrong.
std::string CheckBaseConsistent(const std::string& host_dir);

}  // namespace brivo::storage
