// FidoNet mail as a tosser exchanges and stores it, for the end-to-end tests with a real
// tosser: type 2+ packets (.PKT) written and read, and stored messages (*.MSG files) read,
// all by the published layouts (FTS-0001, FSC-0048), independently of the door's codecs.
//
// Packet (.PKT), little-endian words:
//
//   offset  size  field
//        0    58  packet header
//                   0 OrigNode, 2 DestNode, 4 Year, 6 Month (0-11), 8 Day, 10 Hour,
//                  12 Minute, 14 Second, 16 Baud, 18 PacketType (2), 20 OrigNet,
//                  22 DestNet, 24 ProductCode low byte, 25 Revision major,
//                  26 Password (8 bytes, NUL-padded), 34 QOrigZone, 36 QDestZone,
//                  38 AuxNet, 40 CapabilityWord copy (byte-swapped), 42 ProductCode
//                  high byte, 43 Revision minor, 44 CapabilityWord (1: type 2+),
//                  46 OrigZone, 48 DestZone, 50 OrigPoint, 52 DestPoint, 54 ProductData (4)
//       58     -  packed messages, each:
//                   0 type (2), 2 OrigNode, 4 DestNode, 6 OrigNet, 8 DestNet,
//                  10 Attribute, 12 Cost, then four NUL-terminated strings: DateTime
//                  (at most 19 characters), To (35), From (35), Subject (71), then the
//                  text, ended by a NUL
//        -     2  a zero word ends the packet
//
// Stored message (*.MSG): a 190-byte header (0 From 36, 36 To 36, 72 Subject 72,
// 144 DateTime 20, 164 TimesRead, 166 DestNode, 168 OrigNode, 170 Cost, 172 OrigNet,
// 174 DestNet, 176 DestZone, 178 OrigZone, 180 DestPoint, 182 OrigPoint, 184 ReplyTo,
// 186 Attribute, 188 NextReply), then the text up to a NUL. A text field ends at its
// first NUL; what follows it inside the field is no part of the text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivo::e2e {

struct FtnAddress {
  uint16_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
  uint16_t point = 0;
  friend bool operator==(const FtnAddress&, const FtnAddress&) = default;
};

struct PackedMessage {
  uint16_t orig_node = 0;
  uint16_t dest_node = 0;
  uint16_t orig_net = 0;
  uint16_t dest_net = 0;
  uint16_t attribute = 0;
  uint16_t cost = 0;
  std::string date_time;  // "DD Mon YY  HH:MM:SS"
  std::string to;
  std::string from;
  std::string subject;
  std::string text;  // CR line ends, "AREA:" line and kludges included; no closing NUL
};

struct FtnPacket {
  FtnAddress orig;
  FtnAddress dest;
  uint16_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;  // month 0-11
  std::string password;                                                    // at most 8
  std::vector<PackedMessage> messages;
};

// The packet's bytes. Strings longer than their fields are the caller's mistake and are
// written as given (a reader would refuse them).
std::string WriteFtnPacket(const FtnPacket& packet);

// Reads a whole packet; false with the reason in `error` for a packet that is not type 2,
// is cut short, or has a header string longer than its field.
bool ReadFtnPacket(std::string_view bytes, FtnPacket* packet, std::string* error);

struct StoredMessage {
  std::string from, to, subject, date_time;  // each up to its first NUL
  uint16_t times_read = 0;
  uint16_t orig_node = 0, orig_net = 0, dest_node = 0, dest_net = 0;
  uint16_t reply_to = 0;
  uint16_t attribute = 0;
  std::string text;  // from offset 190 up to the first NUL (or the end of the file)
};

// Attribute bits of FTS-0001 that the tests look at.
constexpr uint16_t kAttrPrivate = 0x0001;
constexpr uint16_t kAttrSent = 0x0008;
constexpr uint16_t kAttrLocal = 0x0100;

// False (with the reason) for a file shorter than its header.
bool ReadStoredMessage(std::string_view bytes, StoredMessage* message, std::string* error);

}  // namespace brivo::e2e
