/*
 * Builds the texts that tell an offline reader about the door, the conferences and header fields
 * too long for QWK. The functions return strings and touch no file; ToReaderText calls AreaFlags
 * for each area, while LongFieldLines works on one message's fields.
 */
#include "door/packet/qwke.h"

#include "door/session/session_context.h"
#include "shared/text.h"

namespace brivo {
namespace {

constexpr std::string_view kCrLf = "\r\n";
constexpr char kQwkLineEnd = '\xE3';

}  // namespace

std::string DoorIdText() {
  std::string out;
  for (const std::string& line :
       {std::string("DOOR = Brivo"), "VERSION = " + std::string(kDoorVersion),
        std::string("SYSTEM = TAG"), "CONTROLNAME = " + std::string(kControlName),
        std::string("CONTROLTYPE = ADD"), std::string("CONTROLTYPE = DROP")}) {
    out += line;
    out += kCrLf;
  }
  return out;
}

// A selected, personal-only, read-only netmail area gives "pPR"; an unselected local one that can
// be written to gives just "L".
std::string AreaFlags(const ReaderArea& a) {
  std::string f;
  if (a.selected) f += a.personal_only ? 'p' : 'a';
  if (a.board_kind == 3) {
    f += 'P';
  } else {
    f += a.board_kind == 2 ? 'E' : 'L';
  }
  if (a.read_only) f += 'R';
  return f;
}

std::string ToReaderText(std::string_view alias, const std::vector<ReaderArea>& areas) {
  std::string out;
  if (!alias.empty()) {
    out += "ALIAS ";
    out += alias;
    out += kCrLf;
  }
  for (const ReaderArea& a : areas) {
    out += "AREA " + std::to_string(a.conference) + " " + AreaFlags(a);
    out += kCrLf;
  }
  return out;
}

std::string LongFieldLines(std::string_view to, std::string_view from, std::string_view subject) {
  std::string out;
  auto line = [&out](std::string_view name, std::string_view value) {
    if (value.size() <= kQwkFieldWidth) return;
    out += name;
    // A byte that ends a line in the packet or in the reader would cut the value short.
    for (char c : value) out += c == kQwkLineEnd || c == '\r' || c == '\n' || c == '\0' ? ' ' : c;
    out += kQwkLineEnd;
  };
  line("To: ", to);
  line("From: ", from);
  line("Subject: ", subject);
  // The closing empty line is added only when a field was written: a 26-character subject gives
  // its line and a second 0xE3, a 25-character one nothing.
  if (!out.empty()) out += kQwkLineEnd;
  return out;
}

}  // namespace brivo
