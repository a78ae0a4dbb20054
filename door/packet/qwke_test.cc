// The QWKE extension's texts and DOOR.ID as pure functions (the packet build writes them;
// packet_test.cc checks the files a build leaves).
#include "door/packet/qwke.h"

#include <gtest/gtest.h>

namespace brivo {
namespace {

TEST(LongFieldLines, OnlyTheFieldsLongerThanTheHeaderTheirOrderAndTheEmptyLine) {
  const std::string s25(25, 's'), s26(26, 't'), n35(35, 'n');
  const struct {
    std::string to, from, subject, lines;
  } cases[] = {
      {"All", "Ann", s25, ""},
      {std::string(25, 'a'), std::string(25, 'b'), s25, ""},
      {"All", "Ann", s26, "Subject: " + s26 + "\xE3\xE3"},
      {n35, "Ann", "Hi", "To: " + n35 + "\xE3\xE3"},
      {n35, n35, std::string(72, 'u'),
       "To: " + n35 + "\xE3" "From: " + n35 + "\xE3" "Subject: " + std::string(72, 'u') +
           "\xE3\xE3"},
      // Line ends and NULs inside a value would end its line early.
      {"All", "Ann", std::string("Twenty-six\xE3" "characters\r\n\0long", 28),
       "Subject: Twenty-six characters   long\xE3\xE3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.subject);
    EXPECT_EQ(LongFieldLines(c.to, c.from, c.subject), c.lines);
  }
}

TEST(AreaFlags, EveryKindOfConference) {
  const struct {
    ReaderArea area;
    std::string flags;
  } cases[] = {
      {{1, true, true, 1, false}, "pL"},   // board 1, personal-only
      {{2, true, false, 1, false}, "aL"},
      {{3, true, false, 2, false}, "aE"},
      {{4, true, true, 3, false}, "pP"},   // netmail
      {{5, false, false, 1, false}, "L"},
      {{6, true, false, 1, true}, "aLR"},
      {{7, false, false, 2, true}, "ER"},
  };
  for (const auto& c : cases) EXPECT_EQ(AreaFlags(c.area), c.flags) << c.area.conference;
  EXPECT_EQ(ToReaderText("", {cases[0].area, cases[4].area}), "AREA 1 pL\r\nAREA 5 L\r\n");
  EXPECT_EQ(ToReaderText("JOHN", {}), "ALIAS JOHN\r\n");
}

}  // namespace
}  // namespace brivo
