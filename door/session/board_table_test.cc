// The board table: which of MBOARDS.DAT's boards the caller is offered and their area
// numbers, on the disk (a sparse 2 GB board file among them).
#include "door/session/board_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "door/session/test_fixtures.h"
#include "platform/fault_env.h"

namespace brivo {
namespace {

// On the disk, for the sparse board file of 2 GB.
template <class Files>
class BoardsOn : public FilesFixture<Files> {
 protected:
  void WriteBoards(const std::vector<BoardRecord>& boards) {
    std::string bytes;
    for (const BoardRecord& b : boards) bytes += b.bytes();
    this->dir_.WriteFile("mboards.DAT", bytes);
  }
  static BoardRecord Board(uint8_t level, char flag = '@') {
    BoardRecord b;
    b.SetReadLevel(level);
    b.SetAccessFlag(flag);
    return b;
  }
  UserListRecord Caller(uint8_t security, std::string flags = "") {
    UserListRecord u;
    u.SetUserSecurity(security);
    for (char f : flags) u.SetFlag(f, true);
    return u;
  }
  BoardTable table_{this->env_};
};
using Boards = BoardsOn<FilesInMemory>;
// A sparse file of 2 GiB is the disk's.
using BoardsOnDisk = BoardsOn<FilesOnDisk>;

TEST_F(Boards, ClosedBoardGetsNoAreaNumber) {
  WriteBoards({Board(10), Board(10), Board(90), Board(10), Board(10)});
  LoadBoardTable("", Caller(50), &table_);
  EXPECT_EQ(table_.BoardCount, 5);
  std::vector<int> numbers, boards;
  for (int b = 1; b <= 5; ++b) numbers.push_back(table_.AreaNumberOf[b]);
  for (int n = 1; n <= 5; ++n) boards.push_back(table_.BoardOfArea[n]);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 0, 3, 4}));
  EXPECT_EQ(boards, (std::vector<int>{1, 2, 4, 5, 0}));
  EXPECT_FALSE(table_.Accessible[3]);
  EXPECT_NE(table_.BoardsFileTime, 0u);
}

TEST_F(Boards, AccessFlagAndReadLevelZero) {
  // Board 1 is open to everybody but has read level 0: accessible, never listed or
  // numbered, so that the list's numbers and the area numbers name the same boards.
  WriteBoards({Board(0), Board(10, 'B'), Board(10)});
  LoadBoardTable("", Caller(255), &table_);
  EXPECT_TRUE(table_.Accessible[1]);
  EXPECT_FALSE(table_.Listed(1));
  EXPECT_FALSE(table_.Accessible[2]) << "flag B is needed whatever the level";
  EXPECT_EQ(table_.AreaNumberOf[3], 1);
  EXPECT_EQ(table_.BoardOfArea[1], 3);
  EXPECT_EQ(table_.AreaCount(), 1);

  table_.ClearMarks();
  LoadBoardTable("", Caller(10, "B"), &table_);
  EXPECT_EQ(table_.AreaNumberOf[2], 1);
  EXPECT_EQ(table_.AreaNumberOf[3], 2);
}

TEST_F(Boards, OnlyTheFirst998BoardsAreLoaded) {
  WriteBoards(std::vector<BoardRecord>(1200, Board(1)));
  LoadBoardTable("", Caller(1), &table_);
  EXPECT_EQ(table_.BoardCount, 998);
  EXPECT_EQ(table_.AreaNumberOf[998], 998);
  EXPECT_EQ(table_.BoardOfArea[998], 998);
  EXPECT_EQ(table_.AreaNumberOf[999], 0);
}

// A board file of any size costs one read of its first 999 records (a 2 GB file used to
// take one read per record, 25 s at every log-on).
TEST_F(BoardsOnDisk, HugeBoardFileIsReadInOnePiece) {
  WriteBoards(std::vector<BoardRecord>(1200, Board(1)));
  std::filesystem::resize_file(dir_.Path("mboards.DAT"), uint64_t{2} << 30);  // sparse
  FaultEnv counting(env_);
  BoardTable table(counting);
  LoadBoardTable("", Caller(1), &table);
  EXPECT_EQ(table.BoardCount, 998);
  EXPECT_EQ(table.AreaCount(), 998);
  EXPECT_EQ(table.boards_file_records, (uint64_t{2} << 30) / BoardRecord::kSize);
  EXPECT_LE(counting.Count(FaultOp::kRead), 2);
}

TEST_F(Boards, MissingBoardFileIsARunTimeError) {
  try {
    LoadBoardTable("", Caller(1), &table_);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kFileNotFound);
  }
}

}  // namespace
}  // namespace brivo
