#include "shared/holding.h"

#include <gtest/gtest.h>

namespace brivo {
namespace {

TEST(HoldingTest, HeldPacketNames) {
  std::string base = HeldPacketBaseName("12", 3, 7);
  EXPECT_EQ(base, "00120307");
  EXPECT_EQ(base + NextHeldPacketExtension(base, {}), "00120307.qwk");
  EXPECT_EQ(NextHeldPacketExtension(base, {"00120307.qwk"}), ".QW1");
  EXPECT_EQ(NextHeldPacketExtension(base, {"00120307.QWK", "00120307.QW1"}), ".QW2");
  EXPECT_EQ(NextHeldPacketExtension(base, {"00120307.qwk", "00120307.QW9", "00120307.QW3"}),
            ".QW10");
  EXPECT_EQ(NextHeldPacketExtension(base, {"00120307.qwk", "00120307.qw12"}), ".QW13");
  // Only the packet of that name counts as taken.
  EXPECT_EQ(NextHeldPacketExtension(base, {"00120307.QW1"}), ".qwk");
  EXPECT_EQ(HeldPacketPattern("packet\\", "12"), "packet\\0012*.qw*");
  // A register line with blanks around its digits names the same packet as the number,
  // so that the menu's pattern finds it.
  EXPECT_EQ(HeldPacketBaseName(" 12 ", 3, 7), "00120307");
}

TEST(HoldingTest, HeldPacketsOfOneUser) {
  struct Case {
    const char* name;
    const char* user;
    bool want;
  } cases[] = {{"00120307.qwk", "12", true},    {"00120307.QW1", "12", true},
               {"00121225.Qw12", "12", true},   {"123450307.qwk", "1234", false},
               {"12340307.qwk", "1234", true},  {"123450307.qwk", "12345", true},
               {"0012xx07.qwk", "12", false},   {"00120307.zip", "12", false},
               {"00130307.qwk", "12", false},   {"0012030.qwk", "12", false}};
  for (const Case& c : cases)
    EXPECT_EQ(IsHeldPacketOf(c.name, c.user), c.want) << c.name << " " << c.user;
}

TEST(HoldingTest, RegisterLineOfARecordNumber) { EXPECT_EQ(RegisterLine(12), "12"); }

}  // namespace
}  // namespace brivo
