// The caller's last-read pointers in TAG's files: the "lastread" file of a *.MSG area (one
// Word per user) and LASTREAD.BBS of the shared base (200 Words per user).
#pragma once

#include <string_view>

#include "door/session/session_context.h"
#include "platform/status.h"

namespace brivo {

// When the area's lastread file has fewer Words than UserNumber, zero Words are appended so
// that it ends two records past the caller's (opened for writing, then back to reading).
Status ExtendLastreadFile(Session& s, std::string_view dir);
// The same for LASTREAD.BBS, with records of 200 zero Words.
Status ExtendLastreadBbs(Session& s, std::string_view dir);

}  // namespace brivo
