/*
 * Checks the menu record against hand-built 556-byte images, so that a shifted offset shows up as
 * differing bytes instead of cancelling out between a setter and its getter. The tests fill a
 * record through its setters or decode a raw image, then compare bytes, counts and lookups.
 * Packing is tried both on a record with gaps and on one without.
 */
#include "shared/menu_record.h"

#include <gtest/gtest.h>

#include "shared/test_util.h"

namespace brivo {
namespace {

using testing::DiffOffsets;
using testing::Poke;
using testing::PokeStr;

TEST(MenuRecordTest, NewFileGoldenBytes) {
  std::string want(556, '\0');
  Poke(want, 0, {'0', '0', '0', '0'});
  MenuRecord r = MenuRecord::NewFile();
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);
  EXPECT_EQ(r.CountEntries(), 0);
}

TEST(MenuRecordTest, EntriesAreStoredColumnByColumn) {
  std::string want(556, '\0');
  Poke(want, 0, {'Z', 'A', '0', '0'});
  PokeStr(want, 4, "\x03\x05Zip archives");
  // With slots of 36 and 51 bytes, entry 2 lands at 4 + 36 = 40, 148 + 51 = 199 and 352 + 51 =
  // 403.
  PokeStr(want, 40, "Arj archives");
  PokeStr(want, 148, "zip -j -q @1 @2");
  PokeStr(want, 199, "arj a -e @1 @2");
  PokeStr(want, 352, "unzip -o -qq @1");
  PokeStr(want, 403, "arj e -y @1");

  MenuRecord r = MenuRecord::NewFile();
  r.SetEntry(1, {'Z', "\x03\x05Zip archives", "zip -j -q @1 @2", "unzip -o -qq @1"});
  r.SetEntry(2, {'A', "Arj archives", "arj a -e @1 @2", "arj e -y @1"});
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);

  Result<MenuRecord> d = MenuRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->Entry(2), (MenuEntry{'A', "Arj archives", "arj a -e @1 @2", "arj e -y @1"}));
  EXPECT_EQ(d->Description(1), "\x03\x05Zip archives");
  // Entry 4's fields sit at the last offsets of each column.
  EXPECT_EQ(MenuRecord::FieldOf(4, MenuRecord::Text::kDescription)->offset, 112u);
  // Three slots of 51 bytes come before entry 4: 148 + 153 = 301, and 352 + 153 = 505 below.
  EXPECT_EQ(MenuRecord::FieldOf(4, MenuRecord::Text::kOutCommand)->offset, 301u);
  EXPECT_EQ(MenuRecord::FieldOf(4, MenuRecord::Text::kInCommand)->offset, 505u);
  EXPECT_FALSE(MenuRecord::FieldOf(5, MenuRecord::Text::kInCommand).has_value());
  EXPECT_FALSE(MenuRecord::FieldOf(0, MenuRecord::Text::kInCommand).has_value());
}

TEST(MenuRecordTest, CountingAndChoosingKeys) {
  struct Case {
    const char* keys;
    char choice;
    int count;
    std::optional<int> found;
  } cases[] = {
      {"0000", 'A', 0, std::nullopt},  // empty menu: nothing can be chosen
      {"A000", 'A', 1, 1},
      {"0A00", 'A', 1, std::nullopt},  // only entry 1 (empty) is listed
      {"ZAZ0", 'Z', 3, 1},             // the lower number wins
      {"ZAX0", 'X', 3, 3},
      {"ZAXY", 'Y', 4, 4},
      {"ZAXY", 'y', 4, 4},             // keys compare without regard to case
      {"zaxy", 'X', 4, 3},
      {"Z\x01" "00", '\x01', 2, 2},     // a control key is still found by its byte
  };
  for (const Case& c : cases) {
    MenuRecord r = MenuRecord::NewFile();
    // Keys alone are enough here, since counting and lookup do not look at the strings.
    for (int i = 1; i <= 4; ++i) r.SetKey(i, c.keys[i - 1]);
    EXPECT_EQ(r.CountEntries(), c.count) << c.keys;
    EXPECT_EQ(r.FindKey(c.choice), c.found) << c.keys << " " << c.choice;
  }
}

TEST(MenuRecordTest, PackMovesEntriesWithAllTheirBytes) {
  std::string b(556, '\0');
  Poke(b, 0, {'0', 'A', '0', 'B'});
  PokeStr(b, 4, "stale");           // entry 1 is empty but holds old text
  PokeStr(b, 40, "Arj");            // entry 2
  // The length byte at 40 and three letters end at 43, so these bytes lie beyond the string; a
  // move by one slot of 36 takes them to 8.
  Poke(b, 44, {0, 'q', 'q'});       // bytes after its text: carried along
  PokeStr(b, 148 + 51, "arj a @1 @2");
  PokeStr(b, 352 + 51, "arj e @1");
  PokeStr(b, 112, "Zip");           // entry 4
  PokeStr(b, 148 + 153, "zip @1 @2");
  PokeStr(b, 352 + 153, "unzip @1");
  Result<MenuRecord> r = MenuRecord::Decode(b);
  ASSERT_TRUE(r.ok());
  r->Pack();

  std::string want(556, '\0');
  Poke(want, 0, {'A', 'B', '0', '0'});
  PokeStr(want, 4, "Arj");
  // The stale text reached offset 9, so these bytes also show that the whole slot was replaced.
  Poke(want, 8, {0, 'q', 'q'});
  PokeStr(want, 148, "arj a @1 @2");
  PokeStr(want, 352, "arj e @1");
  // Entry 4 moves into slot 2, where its zeros must cover the q bytes that entry 2 had at 45 and
  // 46.
  PokeStr(want, 40, "Zip");
  PokeStr(want, 199, "zip @1 @2");
  PokeStr(want, 403, "unzip @1");
  EXPECT_EQ(r->bytes(), want) << DiffOffsets(r->bytes(), want);
  EXPECT_EQ(r->CountEntries(), 2);
}

TEST(MenuRecordTest, PackLeavesAPackedRecordAlone) {
  MenuRecord r = MenuRecord::NewFile();
  r.SetEntry(1, {'Z', "Zip", "zip", "unzip"});
  std::string b = r.bytes();
  // SetEntry would zero this byte, so its survival shows that Pack does not rewrite an entry
  // already in place.
  b[30] = 'x';  // a byte after entry 1's description text
  Result<MenuRecord> d = MenuRecord::Decode(b);
  ASSERT_TRUE(d.ok());
  d->Pack();
  EXPECT_EQ(d->bytes().substr(0, 40), b.substr(0, 40));
}

TEST(MenuRecordTest, SetClipsCommandsToFiftyCharacters) {
  MenuRecord r = MenuRecord::NewFile();
  // Unclipped, the text would run from 149 to 208, into the command slot of entry 2 at 199.
  r.Set(1, MenuRecord::Text::kOutCommand, std::string(60, 'c'));
  EXPECT_EQ(r.OutCommand(1), std::string(50, 'c'));
  EXPECT_EQ(r.Key(2), '0');  // neighbours untouched
  EXPECT_EQ(r.Description(2), "");
}

}  // namespace
}  // namespace brivo
