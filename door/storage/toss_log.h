// The toss logs: text files "ECHOTOSS.LOG" and "NETTOSS.LOG" in the user directory that
// tell TAG's mail tosser which areas received replies. Each reply stored in an echomail
// board (kind 2) appends one line holding the board's echo tag to ECHOTOSS.LOG, each reply
// in a netmail board (kind 3) one line to NETTOSS.LOG; lines end with CR LF. Local boards
// and every other kind get no line. A board that receives several replies is named once
// per reply.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace brivo::storage {

inline constexpr std::string_view kEchoTossLog = "ECHOTOSS.LOG";
inline constexpr std::string_view kNetTossLog = "NETTOSS.LOG";

// The toss log a reply to a board of this kind is noted in; none for local and unknown
// kinds.
std::optional<std::string_view> TossLogFor(uint8_t board_kind);
// One line of a toss log.
std::string TossLogLine(std::string_view echo_tag);

// Appends the echo tag to the board kind's toss log in user_dir (creating the log when it
// is missing). Nothing for kinds without a log. The append holds the log's lock so that
// lines of several nodes never mix.
Status AppendTossLog(Env& env, std::string_view user_dir, uint8_t board_kind,
                     std::string_view echo_tag, std::chrono::milliseconds lock_timeout);

}  // namespace brivo::storage
