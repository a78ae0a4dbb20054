// The session-wide helpers: the share modes of TAG's files, the session log's lines and
// name, held packets waiting, and the node's work folders.
#include "door/session/session.h"

#include <gtest/gtest.h>

#include <string>

#include "door/session/test_fixtures.h"
#include "platform/fault_env.h"

namespace brivo {
namespace {

TEST(SessionText, ShareModes) {
  SessionConfig c;
  c.ShareLoaded = true;
  SetShareReadMode(c);
  EXPECT_EQ(c.file_mode, 0x40);
  EXPECT_EQ(SharedOpenMode(c), OpenMode::kRead);
  SetShareWriteMode(c);
  EXPECT_EQ(c.file_mode, 0x42);
  EXPECT_EQ(SharedOpenMode(c), OpenMode::kReadWrite);
  ResetFileMode(c);
  EXPECT_EQ(c.file_mode, 2);
  c.ShareLoaded = false;
  SetShareReadMode(c);
  EXPECT_EQ(c.file_mode, 2);
}

// Two is a minimum width for the date parts: month 3 becomes a blank and 3, while 1993 keeps its
// four digits. The log-off line carries no date.
TEST(SessionText, LogLinesAndNames) {
  DateTime t{1993, 3, 7, 9, 5, 7};
  EXPECT_EQ(LogOnLine("JOHN SMITH", t), "[ User JOHN SMITH Enter at 09:05:07 on  3/ 7/1993");
  EXPECT_EQ(LogOffLine("JOHN SMITH", t), "[ User JOHN SMITH Exit at 09:05:07");
  EXPECT_EQ(SessionLogName("1"), "brivo.log");
  EXPECT_EQ(SessionLogName("12"), "brivo12.log");
}

// The node's folders and held packets, on the disk.
class SessionFiles : public InMemory {};

TEST_F(SessionFiles, HeldPacketsAreFoundByUserNumber) {
  EXPECT_FALSE(CheckHeldPackets(env_, 12));
  dir_.WriteFile("packet/00120307.qwk", "x");
  EXPECT_TRUE(CheckHeldPackets(env_, 12));
  EXPECT_FALSE(CheckHeldPackets(env_, 13));
  // User 12345's packet also starts with "1234": it is not user 1234's.
  dir_.WriteFile("packet/123450307.qwk", "x");
  EXPECT_FALSE(CheckHeldPackets(env_, 1234));
  EXPECT_TRUE(CheckHeldPackets(env_, 12345));
}

// What the clean-up removes: both folders of a session; only the work folder of a holding
// run (its own); nothing of a node another session uses. The names go in every case.
TEST_F(SessionFiles, CleanWorkDirsRemovesWhatTheSessionOwns) {
  struct Case {
    const char* what;
    bool hold_run;
    bool in_use_elsewhere;
    bool work_removed;
    bool upload_removed;
  } cases[] = {
      {"a session", false, false, true, true},
      {"a holding run", true, false, true, false},
      {"a session of a node in use", false, true, false, false},
      {"a holding run beside a caller of its node", true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("work1/MESSAGES.DAT", "m");
    dir_.WriteFile("upld1/1.MSG", "r");
    SessionNode node;
    node.HoldRunMode = c.hold_run;
    node.WorkDir = "WORK1\\";
    node.UploadDir = "UPLD1\\";
    node.in_use_elsewhere = c.in_use_elsewhere;
    CleanWorkDirs(env_, node);
    EXPECT_EQ(!dir_.Exists("work1"), c.work_removed);
    EXPECT_EQ(!dir_.Exists("upld1"), c.upload_removed);
    EXPECT_EQ(node.WorkDir, "");
    EXPECT_EQ(node.UploadDir, "");
  }
}

TEST_F(SessionFiles, WorkDirectoryThatCannotBeRemovedIsARunTimeError) {
  dir_.WriteFile("work1/MESSAGES.DAT", "m");
  dir_.WriteFile("work1/sub/file", "x");  // a directory the clean-up does not empty
  dir_.WriteFile("upld1/1.MSG", "r");
  SessionNode node;
  node.WorkDir = "WORK1\\";
  node.UploadDir = "UPLD1\\";
  try {
    CleanWorkDirs(env_, node);
    FAIL() << "removed";
  } catch (const RunError& e) {
    EXPECT_NE(e.code(), 0);
  }
  EXPECT_FALSE(dir_.Exists("work1/MESSAGES.DAT"));
}

}  // namespace
}  // namespace brivo
