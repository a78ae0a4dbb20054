// The QWKE extension and DOOR.ID: what a packet tells an offline reader beyond plain QWK.
//
// DOOR.ID (every packet), CR LF lines in the order readers read them:
//   DOOR = Brivo
//   VERSION = 1.5b
//   SYSTEM = TAG
//   CONTROLNAME = BRIVO           the addressee of a reader's control messages
//   CONTROLTYPE = ADD             subject ADD: the conference is added to the selection
//   CONTROLTYPE = DROP            subject DROP: the conference is dropped
//
// TOREADER.EXT (unless the sysop turned the QWKE extension off), CR LF lines:
//   ALIAS name                    the caller's first name, when TAG gives him one that
//                                 differs from his second name (CONTROL.DAT's name)
//   AREA n flags                  one for every conference of CONTROL.DAT, in its order
// Flags, in this order: "a" selected, or "p" selected in a personal-only area (only the
// mail to the caller comes); "P" private-only (netmail: every reply is private); "E"
// echomail, or "L" a local area; "R" read-only (the caller's level is below the board's
// write level).
//
// Long fields: a sender, addressee or subject longer than the header's 25 characters is
// given whole in a line at the top of the message's text - "To: ", "From: ", "Subject: "
// and the value, each ended by 0xE3, in that order and only for the fields that are longer
// - and then an empty line (one more 0xE3). The header keeps the first 25 characters. A
// line end (0xE3, CR, LF) or NUL inside a value is written as a blank.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brivo {

inline constexpr std::string_view kDoorIdFile = "DOOR.ID";
inline constexpr std::string_view kToReaderFile = "TOREADER.EXT";
// The name control messages are addressed to (a plain QWK reader's ADD and DROP).
inline constexpr std::string_view kControlName = "BRIVO";
// The width of a name or subject in a QWK header.
inline constexpr size_t kQwkFieldWidth = 25;

// The text of DOOR.ID.
std::string DoorIdText();

// One conference as TOREADER.EXT describes it.
struct ReaderArea {
  int conference = 0;
  bool selected = false;
  bool personal_only = false;
  uint8_t board_kind = 1;  // 1 local, 2 echomail, 3 netmail
  bool read_only = false;
};
std::string AreaFlags(const ReaderArea& a);
// The text of TOREADER.EXT; `alias` empty gives no ALIAS line.
std::string ToReaderText(std::string_view alias, const std::vector<ReaderArea>& areas);

// The lines that go at the top of a message's text for its long fields, ready for the
// packet (0xE3 line ends); empty when every field fits the header.
std::string LongFieldLines(std::string_view to, std::string_view from, std::string_view subject);

}  // namespace brivo
