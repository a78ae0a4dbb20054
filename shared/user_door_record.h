// OFLMSG.USR: what the door remembers of each caller; typed file in UserDir, no order.
//
// Current layout, 134 bytes:
//   off size type                 field
//     0    2 16-bit               UserNumber    key (USER.LST offset 464)
//     2  125 bit set              AreaBits      board b (1-999): bit b mod 8 of byte b div 8;
//                                               bit 0 of byte 0 unused. Board 999 is bit 7
//                                               of byte 124 (record byte 126).
//   127    1 char                 ArchiverKey   key of an archiver entry of brivo.mnu
//   128    1 char                 ProtocolKey   key of a protocol entry
//   129    4 packed DOS date-time LastLogon     time low 16 bits, date high 16 bits
//   133    1 byte                 Reserved      written as 0
//
// Older layout, 40 bytes (read only by the converter):
//     0    2 16-bit               UserNumber
//     2   32 bit set              AreaBits      boards 0-255, same bit order
//    34    1 char                 ArchiverKey
//    35    1 char                 ProtocolKey
//    36    4 packed DOS date-time LastLogon
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

inline constexpr std::string_view kUserDoorFileName = "oflmsg.usr";
inline constexpr int kMaxBoards = 999;

// Bit b of a bit set laid out as above (bit b mod 8 of byte b div 8). A bit outside the
// set (b negative or past its bytes) reads false and cannot be toggled.
bool IsAreaChosen(std::string_view bits, int b);
void ToggleArea(std::string& bits, int b);
void SetAreaChosen(std::string& bits, int b, bool chosen);

// The fields both layouts have, at the offsets of layout L.
template <typename Derived, size_t N, typename L>
class UserDoorFields : public FixedRecord<Derived, N> {
 public:
  using Layout = L;

  uint16_t UserNumber() const { return GetU16(raw_, L::kUserNumber); }
  void SetUserNumber(uint16_t v) { PutU16(raw_, L::kUserNumber, v); }
  std::string_view AreaBits() const { return GetField(raw_, L::kAreaBits); }
  bool IsAreaChosen(int b) const { return brivo::IsAreaChosen(AreaBits(), b); }
  void ToggleArea(int b) { WithBits([b](std::string& bits) { brivo::ToggleArea(bits, b); }); }
  void SetAreaChosen(int b, bool chosen) {
    WithBits([b, chosen](std::string& bits) { brivo::SetAreaChosen(bits, b, chosen); });
  }
  char ArchiverKey() const { return static_cast<char>(GetU8(raw_, L::kArchiverKey)); }
  void SetArchiverKey(char c) { PutU8(raw_, L::kArchiverKey, static_cast<uint8_t>(c)); }
  char ProtocolKey() const { return static_cast<char>(GetU8(raw_, L::kProtocolKey)); }
  void SetProtocolKey(char c) { PutU8(raw_, L::kProtocolKey, static_cast<uint8_t>(c)); }
  uint32_t LastLogon() const { return GetU32(raw_, L::kLastLogon); }
  void SetLastLogon(uint32_t packed) { PutU32(raw_, L::kLastLogon, packed); }

 protected:
  using FixedRecord<Derived, N>::raw_;

 private:
  // Applies `op` to the record's bit-set field in place.
  template <typename Op>
  void WithBits(Op op) {
    std::string bits(AreaBits());
    op(bits);
    PutField(raw_, L::kAreaBits, bits);
  }
};

struct UserDoorLayout {
  static constexpr size_t kUserNumber = 0;
  static constexpr BytesField kAreaBits{2, 125};
  static constexpr size_t kArchiverKey = 127;
  static constexpr size_t kProtocolKey = 128;
  static constexpr size_t kLastLogon = 129;
  static constexpr size_t kReserved = 133;
};

struct OldUserDoorLayout {
  static constexpr size_t kUserNumber = 0;
  static constexpr BytesField kAreaBits{2, 32};
  static constexpr size_t kArchiverKey = 34;
  static constexpr size_t kProtocolKey = 35;
  static constexpr size_t kLastLogon = 36;
};

class UserDoorRecord : public UserDoorFields<UserDoorRecord, 134, UserDoorLayout> {
 public:
  static_assert(Layout::kAreaBits.end() == Layout::kArchiverKey);
  static_assert(Layout::kReserved + 1 == kSize);
  static_assert(kMaxBoards / 8 < Layout::kAreaBits.size);

  UserDoorRecord() = default;  // all zeros
  // A new caller's record: the user number and every other field cleared.
  static UserDoorRecord ForNewUser(uint16_t user_number);

  uint8_t Reserved() const { return GetU8(raw_, Layout::kReserved); }
  void SetReserved(uint8_t v) { PutU8(raw_, Layout::kReserved, v); }
};

class OldUserDoorRecord : public UserDoorFields<OldUserDoorRecord, 40, OldUserDoorLayout> {
 public:
  static_assert(Layout::kAreaBits.end() == Layout::kArchiverKey);
  static_assert(Layout::kLastLogon + 4 == kSize);

  OldUserDoorRecord() = default;  // all zeros
};

}  // namespace brivo
