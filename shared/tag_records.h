// TAG's own files that the programs read (and, for USER.LST counters, update).
//
// Only the fields listed below are used; every other byte of a record is carried unchanged
// when the record is written back. Integers little-endian, String[n] = length + n chars.
//
// STATUS.DAT (in TagDir), 6253 bytes, record 0 only:
//    762   52 String[51] SecondDataDir  prefix as stored (ends in "\")
//    814  1+n String     MainDataDir    prefix as stored; read up to 255 characters
//   3628    1 Byte       StatusNode     node number of this node
//   3636    1 Byte       MultiNodeFlag  non-zero: several nodes
//
// MBOARDS.DAT (BoardsDir + "mboards.DAT"), 505 bytes, record k = board k + 1:
//      0   65 String[64] BoardName
//     65    1 Byte       BoardKind      1 local, 2 echomail, 3 netmail
//     66    1 Byte       StorageType    1 *.MSG directory, 2 shared message base
//     67    1 Byte       BaseBoard      board number inside the shared base (1-200)
//     68   65 String[64] BoardPath      prefix as stored
//    133   66 String[65] OriginLine     empty = the configured default origin
//    199    1 Char       AccessFlag     "@" = no flag needed
//    201    1 Byte       ReadLevel
//    202    1 Byte       WriteLevel
//    209   17 String[16] BoardPassword  empty = none; compared upper-cased
//    226    1 Byte       AnonymousMode  2 = anonymous board
//    228    1 Byte       NameMode       0 second name, 2 first name, other = as typed
//    251   33 String[32] EchoTag
//    284    1 Byte       UseOwnAddress  non-zero: the board's own address below
//    285    1 Byte       BoardZone
//    286    2 16-bit     BoardNet
//    288    2 16-bit     BoardNode
//
// USER.LST (UserDir + "USER.LST"), 585 bytes, record r = UserRecordNumber r:
//      0   37 String[36] UserName       first name
//     37  1+n String     SecondName     read at most 40 characters
//    464    2 16-bit     UserNumber     key of OFLMSG.USR; minus 1 = last-read index
//    466    2 16-bit     PrivateCount
//    468    2 16-bit     PublicCount
//    497    1 Byte       UserSecurity
//    509    4 bit set    UserFlags      "@"(64).."_"(95): char c is bit (c-64) mod 8 of
//                                       byte (c-64) div 8
//
// names.lst (UserDir + "names.lst"), 39 bytes, record 0 is not an entry:
//      0   37 String[36] IndexName      upper case
//     37    2 16-bit     IndexRecord    record number in USER.LST
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

inline constexpr std::string_view kStatusFileName = "STATUS.DAT";
inline constexpr std::string_view kBoardsFileName = "mboards.DAT";
inline constexpr std::string_view kUserListFileName = "USER.LST";
inline constexpr std::string_view kNamesListFileName = "names.lst";

class StatusRecord : public FixedRecord<StatusRecord, 6253> {
 public:
  struct Layout {
    static constexpr PStringField kSecondDataDir{762, 51};
    static constexpr PStringField kMainDataDir{814, 255};
    static constexpr size_t kStatusNode = 3628;
    static constexpr size_t kMultiNodeFlag = 3636;
  };
  static_assert(Layout::kSecondDataDir.end() == Layout::kMainDataDir.offset);
  static_assert(Layout::kMainDataDir.end() <= Layout::kStatusNode);
  static_assert(Layout::kMultiNodeFlag < kSize);

  StatusRecord() = default;  // all zeros

  std::string SecondDataDir() const { return GetPString(raw_, Layout::kSecondDataDir); }
  void SetSecondDataDir(std::string_view s) { PutPString(raw_, Layout::kSecondDataDir, s); }
  std::string MainDataDir() const { return GetPString(raw_, Layout::kMainDataDir); }
  void SetMainDataDir(std::string_view s) { PutPString(raw_, Layout::kMainDataDir, s); }
  uint8_t StatusNode() const { return GetU8(raw_, Layout::kStatusNode); }
  void SetStatusNode(uint8_t v) { PutU8(raw_, Layout::kStatusNode, v); }
  uint8_t MultiNodeFlag() const { return GetU8(raw_, Layout::kMultiNodeFlag); }
  void SetMultiNodeFlag(uint8_t v) { PutU8(raw_, Layout::kMultiNodeFlag, v); }

};

inline constexpr uint8_t kBoardLocal = 1;
inline constexpr uint8_t kBoardEchomail = 2;
inline constexpr uint8_t kBoardNetmail = 3;
inline constexpr uint8_t kStorageMsgDirectory = 1;
inline constexpr uint8_t kStorageMessageBase = 2;
inline constexpr char kNoAccessFlag = '@';

class BoardRecord : public FixedRecord<BoardRecord, 505> {
 public:
  struct Layout {
    static constexpr PStringField kBoardName{0, 64};
    static constexpr size_t kBoardKind = 65;
    static constexpr size_t kStorageType = 66;
    static constexpr size_t kBaseBoard = 67;
    static constexpr PStringField kBoardPath{68, 64};
    static constexpr PStringField kOriginLine{133, 65};
    static constexpr size_t kAccessFlag = 199;
    static constexpr size_t kReadLevel = 201;
    static constexpr size_t kWriteLevel = 202;
    static constexpr PStringField kBoardPassword{209, 16};
    static constexpr size_t kAnonymousMode = 226;
    static constexpr size_t kNameMode = 228;
    static constexpr PStringField kEchoTag{251, 32};
    static constexpr size_t kUseOwnAddress = 284;
    static constexpr size_t kBoardZone = 285;
    static constexpr size_t kBoardNet = 286;
    static constexpr size_t kBoardNode = 288;
  };
  static_assert(Layout::kBoardName.end() == Layout::kBoardKind);
  static_assert(Layout::kBoardPath.end() == Layout::kOriginLine.offset);
  static_assert(Layout::kOriginLine.end() == Layout::kAccessFlag);
  static_assert(Layout::kBoardPassword.end() == Layout::kAnonymousMode);
  static_assert(Layout::kEchoTag.end() == Layout::kUseOwnAddress);
  static_assert(Layout::kBoardNode + 2 <= kSize);

  BoardRecord() = default;  // all zeros

  std::string BoardName() const { return GetPString(raw_, Layout::kBoardName); }
  void SetBoardName(std::string_view s) { PutPString(raw_, Layout::kBoardName, s); }
  uint8_t BoardKind() const { return GetU8(raw_, Layout::kBoardKind); }
  void SetBoardKind(uint8_t v) { PutU8(raw_, Layout::kBoardKind, v); }
  uint8_t StorageType() const { return GetU8(raw_, Layout::kStorageType); }
  void SetStorageType(uint8_t v) { PutU8(raw_, Layout::kStorageType, v); }
  uint8_t BaseBoard() const { return GetU8(raw_, Layout::kBaseBoard); }
  void SetBaseBoard(uint8_t v) { PutU8(raw_, Layout::kBaseBoard, v); }
  std::string BoardPath() const { return GetPString(raw_, Layout::kBoardPath); }
  void SetBoardPath(std::string_view s) { PutPString(raw_, Layout::kBoardPath, s); }
  std::string OriginLine() const { return GetPString(raw_, Layout::kOriginLine); }
  void SetOriginLine(std::string_view s) { PutPString(raw_, Layout::kOriginLine, s); }
  char AccessFlag() const { return static_cast<char>(GetU8(raw_, Layout::kAccessFlag)); }
  void SetAccessFlag(char c) { PutU8(raw_, Layout::kAccessFlag, static_cast<uint8_t>(c)); }
  uint8_t ReadLevel() const { return GetU8(raw_, Layout::kReadLevel); }
  void SetReadLevel(uint8_t v) { PutU8(raw_, Layout::kReadLevel, v); }
  uint8_t WriteLevel() const { return GetU8(raw_, Layout::kWriteLevel); }
  void SetWriteLevel(uint8_t v) { PutU8(raw_, Layout::kWriteLevel, v); }
  std::string BoardPassword() const { return GetPString(raw_, Layout::kBoardPassword); }
  void SetBoardPassword(std::string_view s) { PutPString(raw_, Layout::kBoardPassword, s); }
  uint8_t AnonymousMode() const { return GetU8(raw_, Layout::kAnonymousMode); }
  void SetAnonymousMode(uint8_t v) { PutU8(raw_, Layout::kAnonymousMode, v); }
  uint8_t NameMode() const { return GetU8(raw_, Layout::kNameMode); }
  void SetNameMode(uint8_t v) { PutU8(raw_, Layout::kNameMode, v); }
  std::string EchoTag() const { return GetPString(raw_, Layout::kEchoTag); }
  void SetEchoTag(std::string_view s) { PutPString(raw_, Layout::kEchoTag, s); }
  uint8_t UseOwnAddress() const { return GetU8(raw_, Layout::kUseOwnAddress); }
  void SetUseOwnAddress(uint8_t v) { PutU8(raw_, Layout::kUseOwnAddress, v); }
  uint8_t BoardZone() const { return GetU8(raw_, Layout::kBoardZone); }
  void SetBoardZone(uint8_t v) { PutU8(raw_, Layout::kBoardZone, v); }
  uint16_t BoardNet() const { return GetU16(raw_, Layout::kBoardNet); }
  void SetBoardNet(uint16_t v) { PutU16(raw_, Layout::kBoardNet, v); }
  uint16_t BoardNode() const { return GetU16(raw_, Layout::kBoardNode); }
  void SetBoardNode(uint16_t v) { PutU16(raw_, Layout::kBoardNode, v); }

};

class UserListRecord : public FixedRecord<UserListRecord, 585> {
 public:
  static constexpr size_t kSecondNameMax = 40;
  struct Layout {
    static constexpr PStringField kUserName{0, 36};
    static constexpr PStringField kSecondName{37, 40};
    static constexpr size_t kUserNumber = 464;
    static constexpr size_t kPrivateCount = 466;
    static constexpr size_t kPublicCount = 468;
    static constexpr size_t kUserSecurity = 497;
    static constexpr BytesField kUserFlags{509, 4};
  };
  static_assert(Layout::kUserName.end() == Layout::kSecondName.offset);
  static_assert(Layout::kSecondName.end() <= Layout::kUserNumber);
  static_assert(Layout::kUserFlags.end() <= kSize);

  UserListRecord() = default;  // all zeros

  std::string UserName() const { return GetPString(raw_, Layout::kUserName); }
  void SetUserName(std::string_view s) { PutPString(raw_, Layout::kUserName, s); }
  std::string SecondName() const { return GetPString(raw_, Layout::kSecondName); }
  void SetSecondName(std::string_view s) { PutPString(raw_, Layout::kSecondName, s); }
  uint16_t UserNumber() const { return GetU16(raw_, Layout::kUserNumber); }
  void SetUserNumber(uint16_t v) { PutU16(raw_, Layout::kUserNumber, v); }
  uint16_t PrivateCount() const { return GetU16(raw_, Layout::kPrivateCount); }
  void SetPrivateCount(uint16_t v) { PutU16(raw_, Layout::kPrivateCount, v); }
  uint16_t PublicCount() const { return GetU16(raw_, Layout::kPublicCount); }
  void SetPublicCount(uint16_t v) { PutU16(raw_, Layout::kPublicCount, v); }
  uint8_t UserSecurity() const { return GetU8(raw_, Layout::kUserSecurity); }
  void SetUserSecurity(uint8_t v) { PutU8(raw_, Layout::kUserSecurity, v); }
  // The 4 flag bytes as stored.
  std::string_view UserFlags() const { return GetField(raw_, Layout::kUserFlags); }
  bool HasFlag(char c) const;
  // Letters outside "@".."_" are ignored.
  void SetFlag(char c, bool on);

};

class NamesListEntry : public FixedRecord<NamesListEntry, 39> {
 public:
  struct Layout {
    static constexpr PStringField kIndexName{0, 36};
    static constexpr size_t kIndexRecord = 37;
  };
  static_assert(Layout::kIndexName.end() == Layout::kIndexRecord);
  static_assert(Layout::kIndexRecord + 2 == kSize);

  NamesListEntry() = default;  // all zeros

  std::string IndexName() const { return GetPString(raw_, Layout::kIndexName); }
  void SetIndexName(std::string_view s) { PutPString(raw_, Layout::kIndexName, s); }
  uint16_t IndexRecord() const { return GetU16(raw_, Layout::kIndexRecord); }
  void SetIndexRecord(uint16_t v) { PutU16(raw_, Layout::kIndexRecord, v); }

};

// True when the 4-byte flag set holds character c ("@" to "_"); false for any other c.
bool HasUserFlag(std::string_view flags, char c);

// The access rule: read level at most the caller's security level, and the access flag "@"
// or among the caller's flags. Unsigned 8-bit comparisons.
bool MayRead(uint8_t read_level, char access_flag, uint8_t security, std::string_view flags);
bool MayReadBoard(const BoardRecord& board, const UserListRecord& user);
bool MayPostBoard(const BoardRecord& board, const UserListRecord& user);

// The name as names.lst holds it: a-z upper-cased, trailing "." and then trailing blanks
// removed.
std::string NormalizeIndexName(std::string_view name);

// Directories and node of a TAG installation, from STATUS.DAT.
struct SystemDirs {
  std::string UserDir;    // prefix, as stored
  std::string BoardsDir;  // prefix, as stored
  std::string NodeNumber; // decimal text, no leading zeros
  bool MultiNode = false;
};

// Whose node number wins: the door always takes StatusNode; the maintenance utility only
// when the multi-node flag is set, "1" otherwise.
enum class NodeSource { kAlways, kMultiNodeOnly };

// The directory rules. Single node: both directories are the main data directory.
// Multi-node: BoardsDir is the main data directory when it holds MBOARDS.DAT, else the
// second one; UserDir likewise with USER.LST. `exists` is asked about DOS names.
SystemDirs ResolveSystemDirs(const StatusRecord& status, NodeSource node_source,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace brivo
