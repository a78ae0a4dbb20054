// The records of the shared Hudson message base: one set of MSG*.BBS files in a board's
// directory holding the messages of up to 200 boards together.
//
// All files are typed files of fixed-size records with no file header; numbers are
// little-endian, a string of N is a length byte and N characters. A partial record at the
// end of a file is never read.
//
// MSGINFO.BBS, one record of 406 bytes:
//      0  Word        LowMsg        lowest message number in the base
//      2  Word        HighMsg       highest message number given out
//      4  Word        TotalMsgs     number of messages in the base
//      6  200 x Word  TotalOnBoard  messages on board b at offset 4 + 2b (b = 1..200)
//
// MSGIDX.BBS, one 3-byte record per message, in the order the messages were added:
//      0  Integer     MsgNum        message number; a record counts only when above 0
//      2  Byte        Board         board 1-200
//
// MSGTOIDX.BBS, one 36-byte record per message, parallel to MSGIDX.BBS: the addressee
// as a string of 35.
//
// MSGHDR.BBS, one 187-byte record per message, parallel to MSGIDX.BBS:
//      0  Integer     MsgNum
//      2  Word        PrevReply     the message this one answers
//      4  Word        NextReply     the first answer
//      6  Integer     TimesRead
//      8  Word        StartBlock    first MSGTXT.BBS record of the text
//     10  Integer     NumBlocks     number of MSGTXT.BBS records
//     12  Integer     DestNet
//     14  Integer     DestNode
//     16  Integer     OrigNet
//     18  Integer     OrigNode
//     20  Byte        DestZone
//     21  Byte        OrigZone
//     22  Integer     Cost
//     24  Byte        MsgAttr       0x02 netmail to export, 0x04 netmail, 0x08 private,
//                                   0x20 echomail to export, 0x40 written locally
//     25  Byte        NetAttr
//     26  Byte        Board
//     27  String[5]   PostTime      HH:MM
//     33  String[8]   PostDate      MM-DD-YY
//     42  String[35]  WhoTo
//     78  String[35]  WhoFrom
//    114  String[72]  Subject
//
// MSGTXT.BBS, 256-byte records, each a string of 255: a length byte n and 255 bytes of
// which the first n are text. A message's text is the n-byte parts of its records joined.
//
// LASTREAD.BBS, one 400-byte record per user at index UserNumber - 1: 200 Words, word
// b - 1 holding the highest message of board b the user has been sent.
//
// ECHOMAIL.BBS, a file of Words: for each message added to the base, its number minus one.
//
// Records at the same position of MSGIDX.BBS, MSGTOIDX.BBS and MSGHDR.BBS describe the
// same message. Format limits: MsgNum is an Integer, so a base holds message numbers up to
// 32767; StartBlock is a Word, so MSGTXT.BBS holds at most 65536 records (16 MiB).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "door/storage/storage_common.h"
#include "shared/codec.h"

namespace brivo::storage {

inline constexpr std::string_view kMsgInfoFile = "MSGINFO.BBS";
inline constexpr std::string_view kMsgIdxFile = "MSGIDX.BBS";
inline constexpr std::string_view kMsgToIdxFile = "MSGTOIDX.BBS";
inline constexpr std::string_view kMsgHdrFile = "MSGHDR.BBS";
inline constexpr std::string_view kMsgTxtFile = "MSGTXT.BBS";
inline constexpr std::string_view kLastReadBbsFile = "LASTREAD.BBS";
inline constexpr std::string_view kEchoMailFile = "ECHOMAIL.BBS";

inline constexpr int kMaxBaseBoard = 200;
inline constexpr int kMaxBaseMessageNumber = 32767;  // MsgNum is an Integer
inline constexpr uint32_t kMaxTextRecords = 65536;   // StartBlock is a Word
inline constexpr size_t kMaxBlocksPerMessage = 200;

// MsgAttr bits.
namespace msg_attr {
inline constexpr uint8_t kNetmailToExport = 0x02;
inline constexpr uint8_t kNetmail = 0x04;
inline constexpr uint8_t kPrivate = 0x08;
inline constexpr uint8_t kEchomailToExport = 0x20;
inline constexpr uint8_t kLocal = 0x40;
}  // namespace msg_attr

// True for a board number that exists inside a base (1-200).
constexpr bool IsValidBaseBoard(int board) { return board >= 1 && board <= kMaxBaseBoard; }

class MsgInfoRecord : public FixedRecord<MsgInfoRecord, 406> {
 public:
  struct Layout {
    static constexpr size_t kLowMsg = 0;
    static constexpr size_t kHighMsg = 2;
    static constexpr size_t kTotalMsgs = 4;
    static constexpr size_t kTotalOnBoard = 6;  // board b at kTotalOnBoard + 2 * (b - 1)
  };
  static_assert(Layout::kTotalOnBoard + 2 * kMaxBaseBoard == kSize);

  MsgInfoRecord() = default;

  uint16_t LowMsg() const { return GetU16(raw_, Layout::kLowMsg); }
  void SetLowMsg(uint16_t v) { PutU16(raw_, Layout::kLowMsg, v); }
  uint16_t HighMsg() const { return GetU16(raw_, Layout::kHighMsg); }
  void SetHighMsg(uint16_t v) { PutU16(raw_, Layout::kHighMsg, v); }
  uint16_t TotalMsgs() const { return GetU16(raw_, Layout::kTotalMsgs); }
  void SetTotalMsgs(uint16_t v) { PutU16(raw_, Layout::kTotalMsgs, v); }
  // Board 1-200; 0 for any other number.
  uint16_t TotalOnBoard(int board) const;
  // Board 1-200; other numbers change nothing.
  void SetTotalOnBoard(int board, uint16_t v);

};

class MsgIdxRecord : public FixedRecord<MsgIdxRecord, 3> {
 public:
  // Takes the first kSize bytes of `bytes` into this record, reusing its storage; false
  // (the record unchanged) when there are fewer.
  bool Assign(std::string_view bytes) { return AssignRecordBytes(raw_, kSize, bytes); }
  struct Layout {
    static constexpr size_t kMsgNum = 0;
    static constexpr size_t kBoard = 2;
  };
  static_assert(Layout::kBoard + 1 == kSize);

  MsgIdxRecord() = default;
  MsgIdxRecord(int16_t msg_num, uint8_t board);

  int16_t MsgNum() const { return GetI16(raw_, Layout::kMsgNum); }
  uint8_t Board() const { return GetU8(raw_, Layout::kBoard); }

};

// MSGTOIDX.BBS: the addressee as a string of 35.
class MsgToIdxRecord : public FixedRecord<MsgToIdxRecord, 36> {
 public:
  // Takes the first kSize bytes of `bytes` into this record, reusing its storage; false
  // (the record unchanged) when there are fewer.
  bool Assign(std::string_view bytes) { return AssignRecordBytes(raw_, kSize, bytes); }
  static constexpr PStringField kWhoTo{0, 35};
  static_assert(kWhoTo.end() == kSize);

  MsgToIdxRecord() = default;

  std::string WhoTo() const { return GetPString(raw_, kWhoTo); }
  std::string_view WhoToText() const { return PStringView(raw_, kWhoTo); }
  // Stores the name with its length and NUL bytes after it to the end of the field.
  void SetWhoTo(std::string_view s) { PutPStringZeroed(raw_, kWhoTo, s); }

};

class MsgHdrRecord : public FixedRecord<MsgHdrRecord, 187> {
 public:
  // Takes the first kSize bytes of `bytes` into this record, reusing its storage; false
  // (the record unchanged) when there are fewer.
  bool Assign(std::string_view bytes) { return AssignRecordBytes(raw_, kSize, bytes); }
  struct Layout {
    static constexpr size_t kMsgNum = 0;
    static constexpr size_t kPrevReply = 2;
    static constexpr size_t kNextReply = 4;
    static constexpr size_t kTimesRead = 6;
    static constexpr size_t kStartBlock = 8;
    static constexpr size_t kNumBlocks = 10;
    static constexpr size_t kDestNet = 12;
    static constexpr size_t kDestNode = 14;
    static constexpr size_t kOrigNet = 16;
    static constexpr size_t kOrigNode = 18;
    static constexpr size_t kDestZone = 20;
    static constexpr size_t kOrigZone = 21;
    static constexpr size_t kCost = 22;
    static constexpr size_t kMsgAttr = 24;
    static constexpr size_t kNetAttr = 25;
    static constexpr size_t kBoard = 26;
    static constexpr PStringField kPostTime{27, 5};
    static constexpr PStringField kPostDate{33, 8};
    static constexpr PStringField kWhoTo{42, 35};
    static constexpr PStringField kWhoFrom{78, 35};
    static constexpr PStringField kSubject{114, 72};
  };
  static_assert(Layout::kBoard + 1 == Layout::kPostTime.offset);
  static_assert(Layout::kPostTime.end() == Layout::kPostDate.offset);
  static_assert(Layout::kPostDate.end() == Layout::kWhoTo.offset);
  static_assert(Layout::kWhoTo.end() == Layout::kWhoFrom.offset);
  static_assert(Layout::kWhoFrom.end() == Layout::kSubject.offset);
  static_assert(Layout::kSubject.end() == kSize);

  MsgHdrRecord() = default;

  int16_t MsgNum() const { return GetI16(raw_, Layout::kMsgNum); }
  void SetMsgNum(int16_t v) { PutI16(raw_, Layout::kMsgNum, v); }
  uint16_t PrevReply() const { return GetU16(raw_, Layout::kPrevReply); }
  void SetPrevReply(uint16_t v) { PutU16(raw_, Layout::kPrevReply, v); }
  uint16_t NextReply() const { return GetU16(raw_, Layout::kNextReply); }
  void SetNextReply(uint16_t v) { PutU16(raw_, Layout::kNextReply, v); }
  int16_t TimesRead() const { return GetI16(raw_, Layout::kTimesRead); }
  void SetTimesRead(int16_t v) { PutI16(raw_, Layout::kTimesRead, v); }
  uint16_t StartBlock() const { return GetU16(raw_, Layout::kStartBlock); }
  void SetStartBlock(uint16_t v) { PutU16(raw_, Layout::kStartBlock, v); }
  int16_t NumBlocks() const { return GetI16(raw_, Layout::kNumBlocks); }
  void SetNumBlocks(int16_t v) { PutI16(raw_, Layout::kNumBlocks, v); }
  int16_t DestNet() const { return GetI16(raw_, Layout::kDestNet); }
  void SetDestNet(int16_t v) { PutI16(raw_, Layout::kDestNet, v); }
  int16_t DestNode() const { return GetI16(raw_, Layout::kDestNode); }
  void SetDestNode(int16_t v) { PutI16(raw_, Layout::kDestNode, v); }
  int16_t OrigNet() const { return GetI16(raw_, Layout::kOrigNet); }
  void SetOrigNet(int16_t v) { PutI16(raw_, Layout::kOrigNet, v); }
  int16_t OrigNode() const { return GetI16(raw_, Layout::kOrigNode); }
  void SetOrigNode(int16_t v) { PutI16(raw_, Layout::kOrigNode, v); }
  uint8_t DestZone() const { return GetU8(raw_, Layout::kDestZone); }
  void SetDestZone(uint8_t v) { PutU8(raw_, Layout::kDestZone, v); }
  uint8_t OrigZone() const { return GetU8(raw_, Layout::kOrigZone); }
  void SetOrigZone(uint8_t v) { PutU8(raw_, Layout::kOrigZone, v); }
  int16_t Cost() const { return GetI16(raw_, Layout::kCost); }
  void SetCost(int16_t v) { PutI16(raw_, Layout::kCost, v); }
  uint8_t MsgAttr() const { return GetU8(raw_, Layout::kMsgAttr); }
  void SetMsgAttr(uint8_t v) { PutU8(raw_, Layout::kMsgAttr, v); }
  uint8_t NetAttr() const { return GetU8(raw_, Layout::kNetAttr); }
  void SetNetAttr(uint8_t v) { PutU8(raw_, Layout::kNetAttr, v); }
  uint8_t Board() const { return GetU8(raw_, Layout::kBoard); }
  void SetBoard(uint8_t v) { PutU8(raw_, Layout::kBoard, v); }
  // The string setters store the value's own length and NUL bytes to the end of the field.
  std::string PostTime() const { return GetPString(raw_, Layout::kPostTime); }
  void SetPostTime(std::string_view s) { PutPStringZeroed(raw_, Layout::kPostTime, s); }
  std::string PostDate() const { return GetPString(raw_, Layout::kPostDate); }
  void SetPostDate(std::string_view s) { PutPStringZeroed(raw_, Layout::kPostDate, s); }
  std::string WhoTo() const { return GetPString(raw_, Layout::kWhoTo); }
  void SetWhoTo(std::string_view s) { PutPStringZeroed(raw_, Layout::kWhoTo, s); }
  std::string WhoFrom() const { return GetPString(raw_, Layout::kWhoFrom); }
  void SetWhoFrom(std::string_view s) { PutPStringZeroed(raw_, Layout::kWhoFrom, s); }
  std::string Subject() const { return GetPString(raw_, Layout::kSubject); }
  void SetSubject(std::string_view s) { PutPStringZeroed(raw_, Layout::kSubject, s); }
  // The same fields as views into the record, valid while it is not changed.
  std::string_view PostTimeText() const { return PStringView(raw_, Layout::kPostTime); }
  std::string_view PostDateText() const { return PStringView(raw_, Layout::kPostDate); }
  std::string_view WhoToText() const { return PStringView(raw_, Layout::kWhoTo); }
  std::string_view WhoFromText() const { return PStringView(raw_, Layout::kWhoFrom); }
  std::string_view SubjectText() const { return PStringView(raw_, Layout::kSubject); }

};

// MSGTXT.BBS records.
inline constexpr size_t kTextRecordSize = 256;
inline constexpr size_t kTextRecordCapacity = 255;

// The text as MSGTXT.BBS records, the way the door stores a staged text: consecutive
// 255-byte parts, each in one record (length byte, the part, NUL fill); the last record
// holds fewer than 255 bytes, so a text whose length is a multiple of 255 ends with a
// record of length 0. At most max_records records; text beyond them is dropped.
std::string EncodeTextRecords(std::string_view text, size_t max_records = kMaxBlocksPerMessage);
// Number of records EncodeTextRecords makes for a text of `length` bytes.
size_t TextRecordCount(size_t length, size_t max_records = kMaxBlocksPerMessage);
// The text part of one 256-byte record: min(length byte, 255) bytes.
inline std::string_view TextRecordPart(std::string_view record) {
  if (record.empty()) return {};
  size_t n = static_cast<uint8_t>(record[0]);  // at most 255
  if (n > record.size() - 1) n = record.size() - 1;
  return std::string_view(record.data() + 1, n);
}

// LASTREAD.BBS record of one user.
class LastReadBbsRecord : public FixedRecord<LastReadBbsRecord, 400> {
 public:
  static_assert(kSize == 2 * kMaxBaseBoard);

  LastReadBbsRecord() = default;

  // Board 1-200; 0 for any other number.
  uint16_t Pointer(int board) const;
  // Board 1-200; other numbers change nothing.
  void SetPointer(int board, uint16_t v);
  // Byte offset of board b's word inside the record.
  static constexpr size_t PointerOffset(int board) { return 2 * static_cast<size_t>(board - 1); }

};

// ECHOMAIL.BBS: the Word m - 1 for message m.
inline constexpr size_t kEchoMailRecordSize = 2;
std::string EncodeEchoMailWord(uint16_t message_number);
// The message a word names (its first kEchoMailRecordSize bytes): the Word + 1, 1-65536.
// REQUIRES: word.size() >= kEchoMailRecordSize.
int EchoMailMessageNumber(std::string_view word);

}  // namespace brivo::storage
