// The area scan before a download (entry point in packet.h) and what it finds.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "door/session/board_table.h"

namespace brivo {

// What a scan found, per board b = 1..999 (index 0 unused), for the build that follows it:
// the new messages above the caller's pointer, the take-last limit of the -L option (0 =
// none) and, in a *.MSG area, the highest message number above the pointer. `stopped`: a
// lastread file could not be read, and no packet is built.
struct ScanResult {
  std::array<int32_t, BoardTable::kSlots + 1> new_count{};
  std::array<int32_t, BoardTable::kSlots + 1> take_last_limit{};
  std::array<int32_t, BoardTable::kSlots + 1> highest_number{};
  bool stopped = false;
};

// The scan's command line after "Command": cut at every "-" (the text before the first is
// no option), blanks removed from each piece. "Lx/y" takes only the y newest messages of
// area x when 0 < y < its new count; a plain area number passes that area over in this
// build (its new count becomes 0). Unknown areas and other counts are ignored.
void ParseScanOptions(const BoardTable& boards, std::string_view line, ScanResult& scan);

// The heading of the scan listing.
inline constexpr std::string_view kScanHeading =
    "          Area name                   Lastread     # Messages";

}  // namespace brivo
