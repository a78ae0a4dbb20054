// The caller's last-read pointers in TAG's files: the "lastread" file of a *.MSG area (one
// Word per user) and LASTREAD.BBS of the shared base (200 Words per user).
#pragma once

#include <cstdint>
#include <string_view>

#include "door/session/session_context.h"
#include "platform/env.h"
#include "platform/status.h"

namespace brivo {

// When the area's lastread file has fewer Words than the caller's user number, zero Words
// are appended so that it ends two records past the caller's.
Status ExtendLastreadFile(Env& env, uint16_t user_number, std::string_view dir);
// The same for LASTREAD.BBS, with records of 200 zero Words.
Status ExtendLastreadBbs(Env& env, uint16_t user_number, std::string_view dir);

}  // namespace brivo
