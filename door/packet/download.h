// The download of a built packet and the sysop's local copy (entry points in packet.h): the
// texts the caller and the sysop see.
#pragma once

#include <string_view>

namespace brivo {

// The sysop at the local console is asked this instead of being sent the packet.
inline constexpr std::string_view kSavePacketQuestion = "Save QWK packet [Y/N] : ";
inline constexpr std::string_view kPrepareDownload = "Prepare to download the packet";
inline constexpr std::string_view kStartTransfer =
    "Press <G> to start transfer ANY other key to abort";
inline constexpr std::string_view kStartingDownload = "Starting download";
// The protocol whose transfer starts at once, without the G prompt.
inline constexpr char kAutoStartProtocol = 'A';

}  // namespace brivo
