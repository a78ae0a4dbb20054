/*
 * Addresses bit b of a byte string as bit b % 8 of byte b / 8; setting a bit is a read, then a
 * toggle only if the value differs.
 */
#include "shared/user_door_record.h"

namespace brivo {

namespace {
bool InSet(std::string_view bits, int b) {
  // The sign needs its own test: -1 / 8 is 0, which would pass the size test.
  return b >= 0 && static_cast<size_t>(b / 8) < bits.size();
}
}  // namespace

bool IsAreaChosen(std::string_view bits, int b) {
  if (!InSet(bits, b)) return false;
  return (static_cast<uint8_t>(bits[static_cast<size_t>(b / 8)]) >> (b % 8)) & 1;
}

void ToggleArea(std::string& bits, int b) {
  if (!InSet(bits, b)) return;
  bits[static_cast<size_t>(b / 8)] =
      static_cast<char>(bits[static_cast<size_t>(b / 8)] ^ (1 << (b % 8)));
}

void SetAreaChosen(std::string& bits, int b, bool chosen) {
  if (IsAreaChosen(bits, b) != chosen) ToggleArea(bits, b);
}

UserDoorRecord UserDoorRecord::ForNewUser(uint16_t user_number) {
  UserDoorRecord r;
  r.SetUserNumber(user_number);
  return r;
}

}  // namespace brivo
