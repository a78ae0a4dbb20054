// A reply turned into the stored message the door posts: the header fields read from the
// reply's header block, the FidoNet message-file header, the control lines, the caller's
// text with his tear line made harmless, and the closing block with the door's tear line
// and, for echomail, the origin line. Pure functions of their inputs; the tosser does the
// files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/storage/msg_file.h"

namespace brivo {

// The header fields of a reply (see reply_file.h), as they stand (blank-padded).
struct ReplyFields {
  bool is_private = false;  // status "*"
  std::string conference;   // 7 characters
  std::string date;         // MM-DD-YY
  std::string time;         // HH:MM
  std::string to;
  std::string from;
  std::string subject;
};
// The first 123 bytes of a header block (a shorter text reads as blanks).
ReplyFields ParseReplyHeader(std::string_view header);

// The message's DateTime text: day, month abbreviation, year, two blanks, the time field,
// ":00", and a NUL - "25 Dec 26  18:04:00\0" for the date 12-25-26 and time 18:04. The
// date is split at "-" into month, day and year, each taken as it stands. A month that is
// not 1 to 12 is written "???", so the text keeps its shape and two replies whose dates
// differ only in such months are still told apart by the duplicate register. A text longer
// than the 19 characters of a well-formed one (a damaged date) is cut to 19 before its NUL,
// so that the NUL always fits the 20-byte field.
std::string ReplyDateTime(std::string_view date, std::string_view time);

struct FidoNode {
  uint8_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
};
// zone ":" net "/" node in decimal.
std::string FormatAddress(const FidoNode& a);

// The destination of a private reply whose first text piece (its first 128 bytes) holds a
// "To:" line, as netmail readers write it: "To: 2:280/100" and the 0xE3 line end. The line
// from "To:" up to and including that line end is cut out of `text` and read: the text up
// to its first ":" is skipped, the zone runs to the next ":", the net to the next "/", and
// the node is the rest with every 0xE3 and blank removed (each a decimal number, leading
// blanks allowed, 0 when it is not one). Only a "To:" that stands in the first line of the
// piece counts: one after the first line end is part of the caller's text, which is left
// whole (no destination). A first line that does not end within the piece ends with it.
std::optional<FidoNode> CutDestinationLine(std::string& first_piece);

// The QWKE extension's lines at the top of a reply's text, which give a field whole where
// the header holds only 25 characters: "Subject:", "To:" and "From:" (any case, blanks
// after the colon skipped, the value's trailing blanks removed), each ended by 0xE3 (or
// the end of the text), in any order, each at most once. They are cut out of `text`
// together with the empty line after the last of them. A "To:" line whose value begins
// with a digit is a netmail destination ("To: 2:280/100", CutDestinationLine) and ends
// the lines, as does any other line, an empty value, or a field given twice.
struct LongFields {
  std::optional<std::string> to, from, subject;
};
LongFields CutLongFieldLines(std::string& text);

// The text blocks of a reply as pieces of 128 bytes (the last one shorter when the text is
// not whole blocks).
std::vector<std::string> SplitPieces(std::string_view text);
// The caller's text as stored: the pieces as one text, 0xE3 made CR and NUL bytes
// removed; the blanks at its end (the padding of the last block) go; a line that begins
// with "---" (the caller's own tear line; lines run across pieces) begins with "..."
// instead. Every other byte is kept as it stands.
std::string ConvertReplyText(const std::vector<std::string>& pieces);

// The two control lines: SOH "MSGID: " address " " serial (eight upper-case hexadecimal
// digits) CR, and SOH "PID: Brivo 1.5b" CR.
std::string ControlLines(const FidoNode& origin, uint32_t serial);

inline constexpr std::string_view kTearLine = "--- Brivo/Z.I.R.  1.5b";
inline constexpr std::string_view kFallbackOrigin = "Don't let the wave drown you";
inline constexpr size_t kClosingBlockSize = 128;

// The closing block: CR, the tear line and CR; for echomail (kind 2) also " * Origin: ",
// the origin text, " (", the address text, ")" and CR; padded with NUL bytes to exactly 128
// bytes. The block always keeps at least one closing NUL: an origin text too long for it
// is shortened.
std::string ClosingBlock(uint8_t board_kind, std::string_view origin_text,
                         std::string_view address_text);

// The origin text of a board: its origin line, else the default origin, else the door's.
std::string OriginText(std::string_view board_origin, std::string_view default_origin);
// The address shown in the origin line: the origin address when its zone is 1 or more,
// else the configured address text unchanged.
std::string OriginAddressText(const FidoNode& origin, std::string_view configured);

// What the message file header of a reply holds.
struct StagedHeader {
  std::string from;  // after the name rules, at most 36 bytes stored
  std::string to;
  std::string subject;
  std::string date_time;  // ReplyDateTime
  FidoNode origin;
  std::optional<FidoNode> destination;
  bool is_private = false;
};
storage::MsgHeader BuildMsgHeader(const StagedHeader& h);

}  // namespace brivo
