// The area scan before a download and the packet build after it (entry points in packet.h).
#pragma once

#include <string_view>

#include "door/packet/packet_state.h"
#include "door/session/session_context.h"

namespace brivo {

// The scan's command line after "Command": cut at every "-" (the text before the first is
// no option), blanks removed from each piece. "Lx/y" takes only the y newest messages of
// area x when 0 < y < its new count; a plain area number passes that area over in this
// build (its new count becomes 0). Unknown areas and other counts are ignored.
void ParseScanOptions(Session& s, PacketState& p, std::string_view line);

// The heading of the scan listing.
inline constexpr std::string_view kScanHeading =
    "          Area name                   Lastread     # Messages";

}  // namespace brivo
