/*
 * These functions turn a caller's reply into the parts of a stored message: header fields,
 * addresses, body text, control lines and closing block. They share no state, but their order
 * matters. The long-field lines come off the front of the whole text before it is split, and the
 * destination line is cut from the first piece. Both cuts look for 0xE3, so they must run before
 * ConvertReplyText turns it into CR.
 */
#include "door/replies/reply_message.h"

#include <algorithm>
#include <cstdio>

#include "door/qwk/qwk_header.h"
#include "door/session/session_context.h"
#include "shared/text.h"

namespace brivo {
namespace {

constexpr char kLineEnd = '\xE3';

// A decimal part of an address: StrToInt's rules, a value outside 0-65535 gives 0.
uint16_t AddressPart(std::string_view text) {
  int v = StrToInt(text);
  return v < 0 ? 0 : static_cast<uint16_t>(v);
}

}  // namespace

ReplyFields ParseReplyHeader(std::string_view header) {
  ReplyFields f;
  using L = QwkHeaderLayout;
  f.is_private = QwkHeaderField(header, L::kStatus) == "*";
  f.conference = QwkHeaderField(header, L::kNumber);
  f.date = QwkHeaderField(header, L::kDate);
  f.time = QwkHeaderField(header, L::kTime);
  f.to = QwkHeaderField(header, L::kTo);
  f.from = QwkHeaderField(header, L::kFrom);
  f.subject = QwkHeaderField(header, L::kSubject);
  return f;
}

// Reorders month-day-year into day, month name and year: "12-25-26" and "18:04" give "25 Dec 26
// 18:04:00" and a NUL, 20 bytes in all.
std::string ReplyDateTime(std::string_view date, std::string_view time) {
  std::string_view month = date, day, year;
  size_t a = date.find('-');
  if (a != std::string_view::npos) {
    month = date.substr(0, a);
    std::string_view rest = date.substr(a + 1);
    size_t b = rest.find('-');
    // Without a second dash b is npos, so the day takes all that is left and the year stays empty.
    day = rest.substr(0, b);
    if (b != std::string_view::npos) year = rest.substr(b + 1);
  }
  std::string text(day);
  text += ' ';
  text += storage::MonthAbbreviation(StrToInt(month));
  text += ' ';
  text += year;
  text += "  ";
  text += time;
  text += ":00";
  // Cut before the NUL is added, so that an overlong date cannot push the terminator out.
  if (text.size() > 19) text.resize(19);
  text += '\0';
  return text;
}

std::string FormatAddress(const FidoNode& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

std::optional<FidoNode> CutDestinationLine(std::string& first_piece) {
  const size_t p = first_piece.find("To:");
  if (p == std::string::npos) return std::nullopt;
  size_t e = first_piece.find(kLineEnd);
  if (e != std::string::npos && e < p) return std::nullopt;  // not in the first line
  // Text before "To:" stays in the piece: "Hi To: 1:2/3", 0xE3, "x" has p 3 and e 12, so 10 bytes
  // go and "Hi x" is left.
  const size_t len = e == std::string::npos ? first_piece.size() - p : e - p + 1;
  std::string line = first_piece.substr(p, len);
  first_piece.erase(p, len);
  // The line end is no part of any number (without a "/" it would end the net).
  line.erase(std::remove(line.begin(), line.end(), kLineEnd), line.end());

  std::string_view rest = line;
  size_t colon = rest.find(':');
  // Steps over the colon of "To:" itself, so that the next colon found is the one that ends the
  // zone.
  rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
  FidoNode d;
  size_t z = rest.find(':');
  d.zone = static_cast<uint8_t>(AddressPart(rest.substr(0, z)));
  rest = z == std::string_view::npos ? std::string_view() : rest.substr(z + 1);
  size_t n = rest.find('/');
  // Without a "/" the net takes the whole rest and the node becomes 0: "2:280" gives 2:280/0.
  d.net = AddressPart(rest.substr(0, n));
  rest = n == std::string_view::npos ? std::string_view() : rest.substr(n + 1);
  std::string node;
  for (char c : rest) {
    if (c != kLineEnd && c != ' ') node += c;
  }
  d.node = AddressPart(node);
  return d;
}

std::vector<std::string> SplitPieces(std::string_view text) {
  std::vector<std::string> pieces;
  // The last piece may be short: 300 bytes give 128, 128 and 44. An empty text gives no pieces, so
  // check before using the first one.
  for (size_t off = 0; off < text.size(); off += 128) pieces.emplace_back(text.substr(off, 128));
  return pieces;
}

// Joins the pieces before trimming or looking for dashes, so a "---" split over two pieces is
// still found and a blank at a piece boundary survives. NULs are dropped first, which lets the
// trim reach blanks that stood before them.
std::string ConvertReplyText(const std::vector<std::string>& pieces) {
  std::string out;
  for (const std::string& piece : pieces) {
    for (char c : piece) {
      if (c == '\0') continue;
      out += c == kLineEnd ? '\r' : c;
    }
  }
  // The blanks that fill the last block are no part of the text.
  out = TrimTrailingBlanks(out);
  // A line of the caller's that begins with "---" would read as the message's tear line.
  for (size_t i = 0; i + 3 <= out.size(); ++i) {
    const bool line_start = i == 0 || out[i - 1] == '\r' || out[i - 1] == '\n';
    // The replacement has the same length, so the index stays valid. In "-----" the later dashes
    // are not at a line start, which gives "...--".
    if (line_start && out.compare(i, 3, "---") == 0) out.replace(i, 3, "...");
  }
  return out;
}

std::string ControlLines(const FidoNode& origin, uint32_t serial) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", serial);
  std::string out = "\x01MSGID: " + FormatAddress(origin) + " " + hex + "\r";
  out += "\x01PID: Brivo ";
  out += kDoorVersion;
  out += "\r";
  return out;
}

std::string ClosingBlock(uint8_t board_kind, std::string_view origin_text,
                         std::string_view address_text) {
  std::string block = "\r" + std::string(kTearLine) + "\r";
  if (board_kind == 2) {
    const std::string tail = " (" + std::string(address_text) + ")\r";
    const std::string head = " * Origin: ";
    // Room for the origin text with at least one NUL after the block's text.
    const size_t used = block.size() + head.size() + tail.size();
    // The comparison keeps the unsigned subtraction from wrapping. For address 1:2/3 the fixed
    // parts take 24 + 11 + 9 = 44 bytes, leaving 128 - 1 - 44 = 83 for the origin.
    size_t room = used < kClosingBlockSize ? kClosingBlockSize - 1 - used : 0;
    std::string_view origin = origin_text.substr(0, std::min(origin_text.size(), room));
    block += head;
    block += origin;
    block += tail;
    // An address text so long that even an empty origin does not fit is cut as well.
    if (block.size() > kClosingBlockSize - 1) block.resize(kClosingBlockSize - 1);
  }
  block.resize(kClosingBlockSize, '\0');
  return block;
}

std::string OriginText(std::string_view board_origin, std::string_view default_origin) {
  if (!board_origin.empty()) return std::string(board_origin);
  if (!default_origin.empty()) return std::string(default_origin);
  return std::string(kFallbackOrigin);
}

std::string OriginAddressText(const FidoNode& origin, std::string_view configured) {
  // Zone 0 counts as no address, and the configured text is then used as it stands.
  if (origin.zone >= 1) return FormatAddress(origin);
  return std::string(configured);
}

storage::MsgHeader BuildMsgHeader(const StagedHeader& h) {
  storage::MsgHeader m;
  m.SetFromName(h.from);
  m.SetToName(h.to);
  m.SetSubject(h.subject);
  m.SetDateTime(h.date_time);
  m.SetTimesRead(1);
  m.SetOrigZone(h.origin.zone);
  m.SetOrigNet(h.origin.net);
  m.SetOrigNode(h.origin.node);
  // Without a destination the header keeps the destination values it was constructed with.
  if (h.destination) {
    m.SetDestZone(h.destination->zone);
    m.SetDestNet(h.destination->net);
    m.SetDestNode(h.destination->node);
  }
  m.SetAttribute(h.is_private ? storage::fts_attr::kLocal | storage::fts_attr::kPrivate
                              : storage::fts_attr::kLocal);
  return m;
}

LongFields CutLongFieldLines(std::string& text) {
  LongFields out;
  size_t at = 0;
  auto starts_with = [&text](size_t from, std::string_view word) {
    // The offset passed in never exceeds the text's size, so this cannot wrap. The words must be
    // given in lower case, since only the text is folded.
    if (text.size() - from < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
      char c = text[from + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  for (;;) {
    std::optional<std::string>* field = nullptr;
    size_t word = 0;
    if (starts_with(at, "subject:")) {
      field = &out.subject, word = 8;
    } else if (starts_with(at, "to:")) {
      field = &out.to, word = 3;
    } else if (starts_with(at, "from:")) {
      field = &out.from, word = 5;
    }
    // A second line for the same field ends the loop and stays in the text.
    if (!field || field->has_value()) break;
    const size_t end = std::min(text.find('\xE3', at), text.size());
    size_t from = at + word;
    while (from < end && text[from] == ' ') ++from;
    std::string value = TrimTrailingBlanks(std::string_view(text).substr(from, end - from));
    // Breaking before the offset moves leaves the line with the empty value in the text.
    if (value.empty()) break;
    // A "To:" value that starts with a digit is left in place, where CutDestinationLine can read
    // it as an address such as 2:280/100.
    if (field == &out.to && value[0] >= '0' && value[0] <= '9') break;
    *field = std::move(value);
    at = end < text.size() ? end + 1 : end;
  }
  // One empty line after the cut fields goes too: "Subject: Hi", 0xE3, 0xE3, "Text" leaves "Text".
  // If no field was cut, a leading empty line is kept.
  if (at > 0 && at < text.size() && text[at] == '\xE3') ++at;
  text.erase(0, at);
  return out;
}

}  // namespace brivo
