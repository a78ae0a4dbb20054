#include "shared/area_lists.h"

#include <gtest/gtest.h>

#include "shared/tag_records.h"
#include "shared/test_util.h"

namespace brivo {
namespace {

using testing::DiffOffsets;
using testing::Poke;
using testing::PokeStr;

AreaListEntry Entry(std::string name, uint8_t level = 1, char flag = '@') {
  AreaListEntry e;
  e.SetBoardName(name);
  e.SetReadLevel(level);
  e.SetAccessFlag(flag);
  return e;
}

TEST(AreaListTest, EntryFromBoardGoldenBytes) {
  BoardRecord board;
  board.SetBoardName("\x03\x05Main\x03\x02 board");
  board.SetReadLevel(25);
  board.SetAccessFlag('C');
  std::string want(68, '\0');
  PokeStr(want, 0, "Main board");
  Poke(want, 66, {25, 'C'});
  AreaListEntry e = AreaListEntry::FromBoard(board);
  EXPECT_EQ(e.bytes(), want) << DiffOffsets(e.bytes(), want);
  Result<AreaListEntry> d = AreaListEntry::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->BoardName(), "Main board");
  EXPECT_EQ(d->ReadLevel(), 25);
  EXPECT_EQ(d->AccessFlag(), 'C');
  // At most 64 characters; the 66th byte stays unused.
  AreaListEntry longest = Entry(std::string(70, 'x'));
  EXPECT_EQ(longest.BoardName(), std::string(64, 'x'));
  EXPECT_EQ(longest.bytes()[65], '\0');
}

TEST(AreaListTest, DeltaOfARemovedBoard) {
  AreaDelta d = AreaDelta::Compute({"A", "B", "C", "D"}, {"A", "C", "D", "E"});
  std::string want(1998, '\0');
  Poke(want, 0, {0xFF, 0xFF, 0x01, 0x00, 0x02, 0x00});  // B gone, C at 1, D at 2
  EXPECT_EQ(d.bytes(), want) << DiffOffsets(d.bytes(), want);
  EXPECT_EQ(d.Entry(1), -1);
  EXPECT_EQ(d.Entry(2), 1);
  EXPECT_EQ(d.Entry(3), 2);
  EXPECT_EQ(d.Entry(0), 0);
  EXPECT_EQ(d.Entry(1000), 0);

  std::vector<AreaListEntry> prev = {Entry("A"), Entry("B"), Entry("C"), Entry("D")};
  std::string flags(4, '\0');
  OldAreaMapping m = MapOldAreaInLists(prev, d, 2, 10, flags);
  EXPECT_EQ(m.kind, OldAreaMapping::kGone);
  m = MapOldAreaInLists(prev, d, 3, 10, flags);
  EXPECT_EQ(m.kind, OldAreaMapping::kBoard);
  EXPECT_EQ(m.board, 2);
  m = MapOldAreaInLists(prev, d, 1, 10, flags);
  EXPECT_EQ(m.kind, OldAreaMapping::kBoard);
  EXPECT_EQ(m.board, 1);
  EXPECT_EQ(MapOldAreaInLists(prev, d, 5, 10, flags).kind, OldAreaMapping::kNone);
  EXPECT_EQ(MapOldAreaInLists(prev, d, 0, 10, flags).kind, OldAreaMapping::kNone);
  EXPECT_EQ(MapOldAreaInLists(prev, d, -3, 10, flags).kind, OldAreaMapping::kNone);
}

TEST(AreaListTest, DeltaMatchingRules) {
  // Duplicate names: the first in the current list wins; a move to entry 0 reads as 0.
  AreaDelta d = AreaDelta::Compute({"A", "B", "C", "X"}, {"B", "X", "C", "X"});
  EXPECT_EQ(d.Entry(1), 0);  // B moved to entry 0
  EXPECT_EQ(d.Entry(2), 0);  // C stayed
  EXPECT_EQ(d.Entry(3), 1);  // X: first one at entry 1
  // Names compare exactly.
  EXPECT_EQ(AreaDelta::Compute({"A", "b"}, {"A", "B"}).Entry(1), -1);
  // A first run: all zeros.
  EXPECT_EQ(AreaDelta().bytes(), std::string(1998, '\0'));
}

TEST(AreaListTest, DeltaCoversPreviousEntriesUpTo999) {
  // A previous list of 1000 boards: entries 1 to 999 all have a delta entry; entry 999 is
  // the last Integer of the record (offset 1996).
  std::vector<std::string> previous;
  for (int k = 0; k < 1000; ++k) previous.push_back("Board " + std::to_string(k));
  std::vector<std::string> gone(previous.begin(), previous.end() - 1);
  AreaDelta d = AreaDelta::Compute(previous, gone);
  std::string want(1998, '\0');
  Poke(want, 1996, {0xFF, 0xFF});
  EXPECT_EQ(d.bytes(), want) << DiffOffsets(d.bytes(), want);

  std::vector<std::string> moved = {previous[999]};  // the last board moved to entry 5
  moved.insert(moved.begin(), previous.begin(), previous.begin() + 5);
  EXPECT_EQ(AreaDelta::Compute(previous, moved).Entry(999), 5);
  // More previous entries than the record holds are left out.
  previous.push_back("Board 1000");
  EXPECT_EQ(AreaDelta::Compute(previous, gone).Entry(999), -1);
}

TEST(AreaListTest, OldAreasCountOnlyUsableEntries) {
  std::string flags(4, '\0');
  flags[0] = 0x04;  // "B"
  std::vector<AreaListEntry> prev = {Entry("A"), Entry("B", 1, 'X'), Entry("C", 1, 'B'),
                                     Entry("D", 99)};
  AreaDelta first_run;
  EXPECT_EQ(MapOldAreaInLists(prev, first_run, 1, 50, flags).board, 1);
  OldAreaMapping m = MapOldAreaInLists(prev, first_run, 2, 50, flags);  // B is closed: C
  EXPECT_EQ(m.kind, OldAreaMapping::kBoard);
  EXPECT_EQ(m.board, 3);
  EXPECT_EQ(MapOldAreaInLists(prev, first_run, 3, 50, flags).kind,
            OldAreaMapping::kNone);  // D too high
  EXPECT_EQ(MapOldAreaInLists(prev, first_run, 3, 99, flags).board, 4);
  std::vector<AreaListEntry> two = {Entry("A"), Entry("B", 1, 'X')};
  EXPECT_EQ(MapOldAreaInLists(two, first_run, 2, 255, std::string(4, '\0')).kind,
            OldAreaMapping::kNone);
}

TEST(AreaListTest, OldAreasAreNumberedLikeTheDoorsAreas) {
  // The door numbers only the boards it lists: accessible and of read level above 0. Old
  // area numbers count the same boards, so that after a first run (all zeros) old area n
  // is the board that had area number n.
  std::vector<AreaListEntry> prev = {Entry("Open", 0), Entry("Main", 10), Entry("Hidden", 0, 'X'),
                                     Entry("Chat", 5)};
  std::string flags(4, '\0');
  AreaDelta first_run;
  struct Case {
    int n;
    OldAreaMapping::Kind kind;
    int board;
  } cases[] = {{1, OldAreaMapping::kBoard, 2},
               {2, OldAreaMapping::kBoard, 4},
               {3, OldAreaMapping::kNone, 0}};
  for (const Case& c : cases) {
    OldAreaMapping m = MapOldAreaInLists(prev, first_run, c.n, 50, flags);
    EXPECT_EQ(m.kind, c.kind) << c.n;
    EXPECT_EQ(m.board, c.board) << c.n;
  }
}

TEST(AreaListTest, FileNamesCarryTheNode) {
  EXPECT_EQ(CurrentAreaListName("1"), "brivoare.ne1");
  EXPECT_EQ(PreviousAreaListName("2"), "brivoare.ol2");
  EXPECT_EQ(AreaDeltaName("2"), "brivoare.de2");
}

}  // namespace
}  // namespace brivo
