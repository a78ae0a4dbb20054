// What one caller may make the door spend, each set by the sysop through an environment
// variable beside BRIVO_DRIVE_X and BRIVO_COMn (sizes in bytes, or with a K, M or G
// suffix for KiB, MiB, GiB; times in seconds):
//
//   BRIVO_MAX_REP_SIZE     16M   a received reply packet; the transfer is stopped past it
//   BRIVO_MAX_UNPACKED     64M   what a reply packet may unpack to (each file and in all)
//   BRIVO_MAX_REPLY         1M   one reply's text
//   BRIVO_MAX_KEPT         100   replies kept as KEPTnnnn.MSG for the sysop (count)
//   BRIVO_MAX_KEPT_SIZE    64M   the same, in bytes
//   BRIVO_STALL_TIMEOUT     60   a transfer with no byte moving for this long is stopped
//                                (0: never)
//   BRIVO_RUN_GRACE         60   an external program may run this long past the caller's
//                                time left before it is stopped
//
// Beside them one setting of what the packets hold:
//
//   BRIVO_QWKE              on   "off" leaves the QWKE extension out of the packets: no
//                                TOREADER.EXT and no From:/To:/Subject: lines for long
//                                fields (DOOR.ID stays; readers then configure areas
//                                through control messages)
//
// A value that is not a number (with its suffix) stops the door at start with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace brivo {

struct DoorLimits {
  uint64_t reply_packet_bytes = 16ull << 20;
  uint64_t unpacked_bytes = 64ull << 20;
  uint64_t reply_bytes = 1ull << 20;
  uint32_t kept_replies = 100;
  uint64_t kept_bytes = 64ull << 20;
  std::chrono::seconds stall_timeout{60};
  std::chrono::seconds run_grace{60};
  bool qwke = true;
};

// A size: decimal digits, optionally followed by K, M or G (either case); nullopt for
// anything else, and for a value past 2^63.
std::optional<uint64_t> ParseSizeSetting(std::string_view text);

// The limits from the environment, defaults for the variables not set. On a bad value,
// `error` gets one line naming the variable and what it takes, and the result is nullopt.
std::optional<DoorLimits> ReadDoorLimits(Env& env, std::string* error);

}  // namespace brivo
