// A message file of a directory area (FidoNet stored-message layout, FTS-0001): the file
// "<number>.MSG" holds a 190-byte header followed by the text.
//
// Header, all numbers 16-bit little-endian words; character fields are fixed arrays
// padded with NUL bytes (a value that fills its field has no NUL). A field's text ends at
// its first NUL: some tossers leave other bytes after it, which are no part of the value
// (and are written back unchanged with the rest of the header).
//      0  36  FromName    sender
//     36  36  ToName      addressee
//     72  72  Subject     subject; a subject beginning with byte 1 marks a control message
//    144  20  DateTime    "DD Mon YY  HH:MM:SS" and a NUL
//    164   2  TimesRead
//    166   2  DestNode
//    168   2  OrigNode
//    170   2  Cost
//    172   2  OrigNet
//    174   2  DestNet
//    176   2  DestZone
//    178   2  OrigZone
//    180   2  DestPoint
//    182   2  OrigPoint
//    184   2  ReplyTo     number of the message this one answers
//    186   2  Attribute   0x0001 private, 0x0100 local
//    188   2  NextReply   number of the first answer
//
// Text: every byte from offset 190 to the end of the file. CR (13) ends a line, a line
// beginning with byte 1 (SOH) is a control line, a NUL ends the text.
//
// Last-read file: "lastread" in the area's directory, one Word per user at index
// UserNumber - 1, the highest message number the user has been sent (0 = none).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/dos_time.h"
#include "platform/status.h"
#include "door/storage/storage_common.h"
#include "shared/codec.h"

namespace brivo::storage {

inline constexpr std::string_view kDirectoryLastReadFile = "lastread";
inline constexpr size_t kDirectoryLastReadRecordSize = 2;

namespace fts_attr {
inline constexpr uint16_t kPrivate = 0x0001;
inline constexpr uint16_t kLocal = 0x0100;
}  // namespace fts_attr

class MsgHeader : public FixedRecord<MsgHeader, 190> {
 public:
  // Takes the first kSize bytes of `bytes` into this record, reusing its storage; false
  // (the record unchanged) when there are fewer.
  bool Assign(std::string_view bytes) { return AssignRecordBytes(raw_, kSize, bytes); }
  struct Layout {
    static constexpr BytesField kFromName{0, 36};
    static constexpr BytesField kToName{36, 36};
    static constexpr BytesField kSubject{72, 72};
    static constexpr BytesField kDateTime{144, 20};
    static constexpr size_t kTimesRead = 164;
    static constexpr size_t kDestNode = 166;
    static constexpr size_t kOrigNode = 168;
    static constexpr size_t kCost = 170;
    static constexpr size_t kOrigNet = 172;
    static constexpr size_t kDestNet = 174;
    static constexpr size_t kDestZone = 176;
    static constexpr size_t kOrigZone = 178;
    static constexpr size_t kDestPoint = 180;
    static constexpr size_t kOrigPoint = 182;
    static constexpr size_t kReplyTo = 184;
    static constexpr size_t kAttribute = 186;
    static constexpr size_t kNextReply = 188;
  };
  static_assert(Layout::kFromName.end() == Layout::kToName.offset);
  static_assert(Layout::kToName.end() == Layout::kSubject.offset);
  static_assert(Layout::kSubject.end() == Layout::kDateTime.offset);
  static_assert(Layout::kDateTime.end() == Layout::kTimesRead);
  static_assert(Layout::kNextReply + 2 == kSize);

  MsgHeader() = default;

  // The character fields as stored (all their bytes, NUL padding included).
  std::string_view FromNameField() const { return GetField(raw_, Layout::kFromName); }
  std::string_view ToNameField() const { return GetField(raw_, Layout::kToName); }
  std::string_view SubjectField() const { return GetField(raw_, Layout::kSubject); }
  std::string_view DateTimeField() const { return GetField(raw_, Layout::kDateTime); }
  // The text of a character field: its bytes up to the first NUL (all of them when the
  // field has none). The views last as long as the header and its bytes.
  std::string_view FromNameText() const { return UpToNul(FromNameField()); }
  std::string_view ToNameText() const { return UpToNul(ToNameField()); }
  std::string_view SubjectText() const { return UpToNul(SubjectField()); }
  std::string_view DateTimeText() const { return UpToNul(DateTimeField()); }
  // The same as strings.
  std::string FromName() const { return std::string(FromNameText()); }
  std::string ToName() const { return std::string(ToNameText()); }
  std::string Subject() const { return std::string(SubjectText()); }
  std::string DateTime() const { return std::string(DateTimeText()); }
  // Store the value (clipped to the field) and NUL bytes to the end of the field.
  void SetFromName(std::string_view s) { PutChars(Layout::kFromName, s); }
  void SetToName(std::string_view s) { PutChars(Layout::kToName, s); }
  void SetSubject(std::string_view s) { PutChars(Layout::kSubject, s); }
  void SetDateTime(std::string_view s) { PutChars(Layout::kDateTime, s); }

  uint16_t TimesRead() const { return GetU16(raw_, Layout::kTimesRead); }
  void SetTimesRead(uint16_t v) { PutU16(raw_, Layout::kTimesRead, v); }
  uint16_t DestNode() const { return GetU16(raw_, Layout::kDestNode); }
  void SetDestNode(uint16_t v) { PutU16(raw_, Layout::kDestNode, v); }
  uint16_t OrigNode() const { return GetU16(raw_, Layout::kOrigNode); }
  void SetOrigNode(uint16_t v) { PutU16(raw_, Layout::kOrigNode, v); }
  uint16_t Cost() const { return GetU16(raw_, Layout::kCost); }
  void SetCost(uint16_t v) { PutU16(raw_, Layout::kCost, v); }
  uint16_t OrigNet() const { return GetU16(raw_, Layout::kOrigNet); }
  void SetOrigNet(uint16_t v) { PutU16(raw_, Layout::kOrigNet, v); }
  uint16_t DestNet() const { return GetU16(raw_, Layout::kDestNet); }
  void SetDestNet(uint16_t v) { PutU16(raw_, Layout::kDestNet, v); }
  uint16_t DestZone() const { return GetU16(raw_, Layout::kDestZone); }
  void SetDestZone(uint16_t v) { PutU16(raw_, Layout::kDestZone, v); }
  uint16_t OrigZone() const { return GetU16(raw_, Layout::kOrigZone); }
  void SetOrigZone(uint16_t v) { PutU16(raw_, Layout::kOrigZone, v); }
  uint16_t DestPoint() const { return GetU16(raw_, Layout::kDestPoint); }
  void SetDestPoint(uint16_t v) { PutU16(raw_, Layout::kDestPoint, v); }
  uint16_t OrigPoint() const { return GetU16(raw_, Layout::kOrigPoint); }
  void SetOrigPoint(uint16_t v) { PutU16(raw_, Layout::kOrigPoint, v); }
  uint16_t ReplyTo() const { return GetU16(raw_, Layout::kReplyTo); }
  void SetReplyTo(uint16_t v) { PutU16(raw_, Layout::kReplyTo, v); }
  uint16_t Attribute() const { return GetU16(raw_, Layout::kAttribute); }
  void SetAttribute(uint16_t v) { PutU16(raw_, Layout::kAttribute, v); }
  uint16_t NextReply() const { return GetU16(raw_, Layout::kNextReply); }
  void SetNextReply(uint16_t v) { PutU16(raw_, Layout::kNextReply, v); }

 private:
  static std::string_view UpToNul(std::string_view field) {
    return field.substr(0, field.find('\0'));
  }
  void PutChars(BytesField f, std::string_view s);
};

// The English month abbreviation ("Jan" .. "Dec") of month 1-12; "???" otherwise.
std::string_view MonthAbbreviation(int month);
// "DD Mon YY  HH:MM:SS" (19 characters) for the DateTime field.
std::string FormatMsgDateTime(const DateTime& t);

// The message number a directory entry's name gives: the name part before the first dot,
// blanks removed, as a decimal number; 0 when it is not a number or does not fit in 32 bits.
int32_t MessageNumberFromName(std::string_view file_name);
// How the message files of a folder are spelt: "<number>.MSG" or "<number>.msg". Readers
// find either (names are matched ignoring case); a new file takes its folder's spelling.
enum class MessageNameCase { kUpper, kLower };
// "<number>.MSG", or "<number>.msg" for kLower.
std::string MessageFileName(int32_t number, MessageNameCase spelling = MessageNameCase::kUpper);
// The spelling of a message file's name: kUpper when its extension is "MSG" exactly, kLower
// for any other.
MessageNameCase MessageNameCaseOf(std::string_view file_name);

// A whole message file: header and text.
std::string EncodeMessageFile(const MsgHeader& header, std::string_view text);

}  // namespace brivo::storage
