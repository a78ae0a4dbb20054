// Replies after a board change, on area change lists written by the real brivomnt.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/replies/replies.h"
#include "door/replies/replies_test_util.h"
#include "door/session/exit_report.h"
#include "door/session/serial.h"
#include "door/storage/msg_directory.h"
#include "tests/support/e2e.h"

namespace brivo {
namespace {

using replies_test::DoorFixture;
using replies_test::Reply;
using replies_test::ReplyFile;

struct Board {
  const char* name;
  char flag = '@';
};

class AfterBoardChange : public ::testing::Test, public DoorFixture {
 protected:
  void SetUp() override { ASSERT_FALSE(e2e::ProgramPath("brivomnt").empty()); }

  void SetBoards(const std::vector<Board>& boards, int day) {
    inst.boards.clear();
    for (const Board& b : boards) {
      testbbs::BoardSpec s;
      s.number = static_cast<int>(inst.boards.size()) + 1;
      s.name = b.name;
      s.access_flag = b.flag;
      s.path = std::string("C:\\TAG\\MSGS\\") + b.name + "\\";
      s.generated = 0;
      inst.boards.push_back(s);
    }
    inst.boards_stamp = DateTime{2026, 12, day, 9, 0, 0};
  }
  void RunBrivomnt() {
    e2e::RunOptions o;
    o.args = {inst.TagDir(1)};
    o.cwd = Host(inst.DoorDir());
    o.env = {inst.DriveSetting()};
    e2e::RunResult r = e2e::RunProgram(e2e::ProgramPath("brivomnt"), o);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  // Rewrites MBOARDS.DAT and reloads the caller's board table, as at his next log-on.
  void ChangeBoards(const std::vector<Board>& boards, int day) {
    SetBoards(boards, day);
    Check(testbbs::WriteBoardsFile(Env::Default(), inst));
    Check(testbbs::WriteMessageAreas(Env::Default(), inst));
    (void)s.boards.file.Close();
    s.boards.ClearMarks();
    LoadBoardTable(s.config.BoardsDir, s.user, &s.boards);
  }
  int Messages(const char* board) {
    auto list = storage::ListMessageFiles(env, std::string("C:\\TAG\\MSGS\\") + board + "\\");
    return list.ok() ? static_cast<int>(list->size()) : -1;
  }
  // One upload of replies to the given old area numbers (a minute apart).
  std::string Upload(std::vector<std::string> areas) {
    std::vector<Reply> replies;
    int minute = 10;
    for (auto& a : areas) {
      Reply r;
      r.conference = a;
      r.time = "18:" + std::to_string(minute++);
      replies.push_back(r);
    }
    PutReplyFile(ReplyFile("TESTBBS", replies));
    s.caller.BoardsChanged = true;
    ReadReplyFile(s, counters);
    return TakeSeen();
  }
};

TEST_F(AfterBoardChange, FirstRunMapsEveryAreaToItsPlace) {
  SetBoards({{"A"}, {"B"}, {"C"}, {"D"}}, 1);
  Open();
  RunBrivomnt();
  std::string seen = Upload({"1", "2", "4"});
  EXPECT_EQ(seen.find("*** ERROR"), std::string::npos) << seen;
  EXPECT_EQ(Messages("A"), 1);
  EXPECT_EQ(Messages("B"), 1);
  EXPECT_EQ(Messages("C"), 0);
  EXPECT_EQ(Messages("D"), 1);
}

TEST_F(AfterBoardChange, RemovedBoardIsGoneAndTheOthersFollowTheirNames) {
  SetBoards({{"A"}, {"B"}, {"C"}, {"D"}}, 1);
  Open();
  RunBrivomnt();
  ChangeBoards({{"A"}, {"C"}, {"D"}, {"E"}}, 5);
  RunBrivomnt();
  std::string seen = Upload({"2"});
  EXPECT_NE(seen.find("that Area doesn''t exist anymore"), std::string::npos) << seen;
  seen = Upload({"3", "4", "1", "5"});
  EXPECT_NE(seen.find("Wrong area number in the message"), std::string::npos) << seen;  // 5
  EXPECT_EQ(Messages("A"), 1);
  EXPECT_EQ(Messages("C"), 1);  // old area 3, now board 2
  EXPECT_EQ(Messages("D"), 1);  // old area 4, now board 3
  EXPECT_EQ(Messages("E"), 0);
  EXPECT_NE(Log().find(" - Uploaded a msg. in TAG area 1\r\n"), std::string::npos) << Log();
  EXPECT_NE(Log().find(" - Uploaded a msg. in TAG area 2\r\n"), std::string::npos) << Log();
}

TEST_F(AfterBoardChange, BoardClosedByItsFlagHasNoOldAreaNumber) {
  // The caller has flag B only: in the previous list B ("Z") was never his area 2.
  SetBoards({{"A"}, {"B", 'Z'}, {"C"}}, 1);
  Open();
  RunBrivomnt();
  ChangeBoards({{"A"}, {"C"}}, 5);
  RunBrivomnt();
  std::string seen = Upload({"2"});  // his old area 2 was C
  EXPECT_EQ(seen.find("*** ERROR"), std::string::npos) << seen;
  EXPECT_EQ(Messages("C"), 1);
  seen = Upload({"3"});
  EXPECT_NE(seen.find("Wrong area number in the message"), std::string::npos) << seen;
}

TEST_F(AfterBoardChange, MappedBoardNowClosedToTheCallerIsNoAreaOfHis) {
  SetBoards({{"A"}, {"B"}, {"C"}}, 1);
  Open();
  RunBrivomnt();
  // C gets a flag the caller lacks.
  ChangeBoards({{"A"}, {"B"}, {"C", 'Z'}}, 5);
  RunBrivomnt();
  std::string seen = Upload({"3"});
  EXPECT_NE(seen.find("Wrong area number in the message"), std::string::npos) << seen;
  EXPECT_EQ(Messages("C"), 0);
  EXPECT_EQ(Log().find("Uploaded"), std::string::npos) << Log();
}

// The delta records a move to the first place as 0, like an unchanged place, and the first
// board has no delta entry: the reply still goes to the board of its name.
TEST_F(AfterBoardChange, MovesToAndFromTheFirstPlaceFollowTheName) {
  SetBoards({{"A"}, {"B"}, {"C"}}, 1);
  Open();
  RunBrivomnt();
  ChangeBoards({{"C"}, {"A"}, {"B"}}, 5);
  RunBrivomnt();
  std::string seen = Upload({"3", "1", "2"});
  EXPECT_EQ(seen.find("*** ERROR"), std::string::npos) << seen;
  EXPECT_EQ(Messages("A"), 1);
  EXPECT_EQ(Messages("B"), 1);
  EXPECT_EQ(Messages("C"), 1);
  EXPECT_NE(Log().find(" - Uploaded a msg. in TAG area 0\r\n - Uploaded a msg. in TAG area 1\r\n"
                       " - Uploaded a msg. in TAG area 2\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(AfterBoardChange, MissingPreviousListEndsTheSessionWithCode44) {
  SetBoards({{"A"}}, 1);
  Open();
  PutReplyFile(ReplyFile("TESTBBS", {Reply{}}));
  s.caller.BoardsChanged = true;
  try {
    ReadReplyFile(s, counters);
    FAIL() << "the session went on";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.code(), kExitMajorFileMissing);
  }
  EXPECT_NE(TakeSeen().find(" Maintenance program hasn't been run"), std::string::npos);
  EXPECT_NE(Log().find(" Maintenance program hasn't been run\r\n"), std::string::npos);
  EXPECT_EQ(Messages("A"), 0);
}

}  // namespace
}  // namespace brivo
