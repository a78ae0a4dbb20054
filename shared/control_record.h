// BRIVO.CTL: the sysop's settings, one 434-byte record (record 0 of a typed file).
//
// Layout (little-endian; String[n] = length byte + n characters):
//
//   off size type                      field            new-file value
//     0   36 String[35]                BbsName          empty
//    36   36 String[35]                WorkDrive        " " (length 1, char 32)
//    72    1 Byte                      SysopSecurity    255
//    73   36 String[35]                Reserved1        empty
//   109   36 String[35]                PacketName       empty
//   145   36 String[35]                FidoAddress      empty
//   181   36 String[35]                Town             empty
//   217   36 String[35]                Phone            empty
//   253   36 String[35]                SysopName        empty
//   289   36 bytes                     Reserved2        zeros
//   325   51 String[50]                DefaultOrigin    empty
//   376    2 Integer                   ReservedWord1    200
//   378   16 LongInt[1..4]             BoardStamps      0,0,0,0 (packed DOS date-time of
//                                                        MBOARDS.DAT per node, 1-4)
//   394    5 bytes                     Reserved3        zeros
//   399    1 Char                      HoldFlag         0 (matches no user flag)
//   400    2 Integer                   ReservedWord2    1000
//   402   16 String[15]                LocalPath        empty
//   418   16 LimitPair[0..3]           Limits           (200,200) (200,400) (200,800)
//                                                        (200,1000); a pair is two Words:
//                                                        PerConference, PerPacket
//
// Bytes after a string's used length have no meaning (zeros in a new file) and are kept.
// Bytes from 434 on, when the file is longer, belong to no program and are kept.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

struct LimitPair {
  uint16_t PerConference = 0;
  uint16_t PerPacket = 0;
  bool operator==(const LimitPair&) const = default;
};

// Rate classes of the Limits table, in file order.
enum class RateClass { k300 = 0, k1200 = 1, k2400 = 2, k9600Plus = 3 };

class ControlRecord : public FixedRecord<ControlRecord, 434> {
 public:

  // The string fields, for editors that walk them generically.
  enum class Text {
    kBbsName,
    kWorkDrive,
    kReserved1,
    kPacketName,
    kFidoAddress,
    kTown,
    kPhone,
    kSysopName,
    kDefaultOrigin,
    kLocalPath,
  };

  // Offsets, written once.
  struct Layout {
    static constexpr PStringField kBbsName{0, 35};
    static constexpr PStringField kWorkDrive{36, 35};
    static constexpr size_t kSysopSecurity = 72;
    static constexpr PStringField kReserved1{73, 35};
    static constexpr PStringField kPacketName{109, 35};
    static constexpr PStringField kFidoAddress{145, 35};
    static constexpr PStringField kTown{181, 35};
    static constexpr PStringField kPhone{217, 35};
    static constexpr PStringField kSysopName{253, 35};
    static constexpr BytesField kReserved2{289, 36};
    static constexpr PStringField kDefaultOrigin{325, 50};
    static constexpr size_t kReservedWord1 = 376;
    static constexpr size_t kBoardStamps = 378;  // 4 LongInts, node 1 first
    static constexpr BytesField kReserved3{394, 5};
    static constexpr size_t kHoldFlag = 399;
    static constexpr size_t kReservedWord2 = 400;
    static constexpr PStringField kLocalPath{402, 15};
    static constexpr size_t kLimits = 418;  // 4 pairs of Words
  };
  static_assert(Layout::kLimits + 4 * 4 == kSize);
  static_assert(Layout::kReservedWord2 + 2 == Layout::kLocalPath.offset);
  static_assert(Layout::kLocalPath.end() == Layout::kLimits);

  // All zeros (a start for builders that set every field themselves).
  ControlRecord() = default;  // all zeros
  // The record the editor writes when it creates a missing file.
  static ControlRecord NewFile();
  // Exactly kSize bytes.

  static PStringField FieldOf(Text t);
  // Characters of a string field (at most its capacity, whatever the length byte says).
  std::string Get(Text t) const { return GetPString(raw_, FieldOf(t)); }
  // Sets a string field, clipped to its capacity; only the field's own bytes change, and
  // none when it already holds that text.
  void Set(Text t, std::string_view s) { PutPString(raw_, FieldOf(t), s); }
  // The field's stored bytes, length byte included.
  std::string_view RawField(Text t) const { return GetField(raw_, FieldOf(t)); }
  static size_t Capacity(Text t) { return FieldOf(t).capacity; }

  std::string BbsName() const { return Get(Text::kBbsName); }
  void SetBbsName(std::string_view s) { Set(Text::kBbsName, s); }
  std::string WorkDrive() const { return Get(Text::kWorkDrive); }
  void SetWorkDrive(std::string_view s) { Set(Text::kWorkDrive, s); }
  // The drive letter the door uses: the byte at offset 37, whatever the length byte says.
  char WorkDriveLetter() const {
    return static_cast<char>(GetU8(raw_, Layout::kWorkDrive.offset + 1));
  }
  uint8_t SysopSecurity() const { return GetU8(raw_, Layout::kSysopSecurity); }
  void SetSysopSecurity(uint8_t v) { PutU8(raw_, Layout::kSysopSecurity, v); }
  std::string PacketName() const { return Get(Text::kPacketName); }
  void SetPacketName(std::string_view s) { Set(Text::kPacketName, s); }
  std::string FidoAddress() const { return Get(Text::kFidoAddress); }
  void SetFidoAddress(std::string_view s) { Set(Text::kFidoAddress, s); }
  std::string Town() const { return Get(Text::kTown); }
  void SetTown(std::string_view s) { Set(Text::kTown, s); }
  std::string Phone() const { return Get(Text::kPhone); }
  void SetPhone(std::string_view s) { Set(Text::kPhone, s); }
  std::string SysopName() const { return Get(Text::kSysopName); }
  void SetSysopName(std::string_view s) { Set(Text::kSysopName, s); }
  std::string DefaultOrigin() const { return Get(Text::kDefaultOrigin); }
  void SetDefaultOrigin(std::string_view s) { Set(Text::kDefaultOrigin, s); }
  std::string LocalPath() const { return Get(Text::kLocalPath); }
  void SetLocalPath(std::string_view s) { Set(Text::kLocalPath, s); }

  int16_t ReservedWord1() const { return GetI16(raw_, Layout::kReservedWord1); }
  void SetReservedWord1(int16_t v) { PutI16(raw_, Layout::kReservedWord1, v); }
  int16_t ReservedWord2() const { return GetI16(raw_, Layout::kReservedWord2); }
  void SetReservedWord2(int16_t v) { PutI16(raw_, Layout::kReservedWord2, v); }

  // Node 1 to 4; nothing for any other node (which has no stamp).
  std::optional<uint32_t> BoardStamp(int node) const;
  // False (and nothing written) for a node outside 1 to 4.
  bool SetBoardStamp(int node, uint32_t packed);

  char HoldFlag() const { return static_cast<char>(GetU8(raw_, Layout::kHoldFlag)); }
  void SetHoldFlag(char c) { PutU8(raw_, Layout::kHoldFlag, static_cast<uint8_t>(c)); }

  // Index 0-3 (RateClass order); an index outside gives {0, 0} / writes nothing.
  LimitPair Limit(int index) const;
  void SetLimit(int index, LimitPair p);
  LimitPair Limit(RateClass c) const { return Limit(static_cast<int>(c)); }
  void SetLimit(RateClass c, LimitPair p) { SetLimit(static_cast<int>(c), p); }

};

// Whether a packet name can name the packet's files: an empty name, or one without
// blanks, control characters or any of "*+,./:;<=>?[\]|. The packet, the reply archive
// and the file in it are named after it, in folders the door empties by DOS patterns: the
// door refuses to start with any other, and brivoset refuses to save it.
bool IsPacketFileName(std::string_view name);
// What the sysop is told of a packet name IsPacketFileName refuses.
inline constexpr std::string_view kPacketNameRule =
    "no blanks, control characters or any of \"*+,./:;<=>?[\\]|";

// The limits for a caller's connect rate: local sessions and maintenance runs (and rate 0)
// get 65535 for both; 300, 1200 and 2400 their own pairs; every other rate the "9600+" pair.
LimitPair ChooseLimits(const ControlRecord& ctl, uint32_t connect_rate, bool local_or_maintenance);

}  // namespace brivo
