/*
 * Checks both door record layouts against byte strings written out by hand, in both directions:
 * setters must produce those bytes, and Decode must give the same values back. The free bit-set
 * functions are also tried on plain strings at and beyond the ends of the set.
 */
#include "shared/user_door_record.h"

#include <gtest/gtest.h>

#include "shared/test_util.h"

namespace brivo {
namespace {

using testing::DiffOffsets;
using testing::Poke;

TEST(UserDoorRecordTest, GoldenBytes) {
  std::string want(134, '\0');
  Poke(want, 0, {0x39, 0x30});            // user 12345
  Poke(want, 2, {0x02});                  // board 1: bit 1 of set byte 0
  Poke(want, 3, {0x01});                  // board 8: bit 0 of set byte 1
  // 999 / 8 is 124 and 999 % 8 is 7; the set starts at record byte 2, so the byte is 2 + 124 =
  // 126.
  Poke(want, 126, {0x80});                // board 999: bit 7 of set byte 124
  Poke(want, 127, {'Z', 'X'});            // archiver, protocol
  // The date word 0x5A67 holds year 45 after 1980, month 3, day 7; the time word 0x6C21 holds 13,
  // 33 and 1, seconds being counted in twos.
  Poke(want, 129, {0x21, 0x6C, 0x67, 0x5A});  // 2025-03-07 13:33:02

  UserDoorRecord r = UserDoorRecord::ForNewUser(12345);
  r.SetAreaChosen(1, true);
  r.SetAreaChosen(8, true);
  // The set starts empty, so one toggle is enough to choose the board.
  r.ToggleArea(999);
  r.SetArchiverKey('Z');
  r.SetProtocolKey('X');
  r.SetLastLogon(0x5A676C21);
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);

  Result<UserDoorRecord> d = UserDoorRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->UserNumber(), 12345);
  EXPECT_TRUE(d->IsAreaChosen(1));
  EXPECT_TRUE(d->IsAreaChosen(8));
  EXPECT_TRUE(d->IsAreaChosen(999));
  EXPECT_FALSE(d->IsAreaChosen(2));
  // Board 998 shares byte 124 with board 999, so this catches a wrong bit order within the byte.
  EXPECT_FALSE(d->IsAreaChosen(998));
  EXPECT_EQ(d->ArchiverKey(), 'Z');
  EXPECT_EQ(d->ProtocolKey(), 'X');
  EXPECT_EQ(d->LastLogon(), 0x5A676C21u);
  EXPECT_EQ(d->Reserved(), 0);
}

TEST(UserDoorRecordTest, BitSetRules) {
  std::string bits(125, '\0');
  ToggleArea(bits, 999);
  EXPECT_EQ(static_cast<uint8_t>(bits[124]), 0x80);
  EXPECT_TRUE(IsAreaChosen(bits, 999));
  ToggleArea(bits, 999);
  EXPECT_EQ(bits, std::string(125, '\0'));
  // Outside the set: false, and toggling changes nothing.
  for (int b : {-1, 1000, 5000}) {
    ToggleArea(bits, b);
    EXPECT_FALSE(IsAreaChosen(bits, b));
  }
  EXPECT_EQ(bits, std::string(125, '\0'));
  // The older 32-byte set holds boards 0-255.
  std::string old(32, '\0');
  ToggleArea(old, 255);
  EXPECT_EQ(static_cast<uint8_t>(old[31]), 0x80);
  // 256 / 8 is 32, the first byte past the 32-byte set.
  EXPECT_FALSE(IsAreaChosen(old, 256));
}

TEST(UserDoorRecordTest, OldRecordGoldenBytes) {
  std::string want(40, '\0');
  Poke(want, 0, {0x07, 0x00});
  Poke(want, 2 + 31, {0x80});  // board 255
  Poke(want, 2 + 1, {0x04});   // board 10
  Poke(want, 34, {'A', 'Z'});
  Poke(want, 36, {0x01, 0x02, 0x03, 0x04});
  Result<OldUserDoorRecord> d = OldUserDoorRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->UserNumber(), 7);
  EXPECT_TRUE(d->IsAreaChosen(255));
  EXPECT_TRUE(d->IsAreaChosen(10));
  EXPECT_EQ(d->ArchiverKey(), 'A');
  EXPECT_EQ(d->ProtocolKey(), 'Z');
  EXPECT_EQ(d->LastLogon(), 0x04030201u);

  OldUserDoorRecord r;
  r.SetUserNumber(7);
  r.SetAreaChosen(255, true);
  r.SetAreaChosen(10, true);
  r.SetArchiverKey('A');
  r.SetProtocolKey('Z');
  r.SetLastLogon(0x04030201u);
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);
}

TEST(UserDoorRecordTest, PartialRecordIsAReadError) {
  // One record is 134 bytes in the current layout and 40 in the older one, so 120 and 39 both fall
  // short.
  EXPECT_EQ(UserDoorRecord::Decode(std::string(120, '\0')).status().code(),
            dos_error::kReadPastEof);
  EXPECT_EQ(OldUserDoorRecord::Decode(std::string(39, '\0')).status().code(),
            dos_error::kReadPastEof);
}

}  // namespace
}  // namespace brivo
