// The file operations every part of the door uses: copies that are whole or leave no
// target, deletes, clearing a folder, sizes and patterns.
#include "door/session/file_utils.h"

#include <gtest/gtest.h>

#include <string>

#include "door/session/test_fixtures.h"
#include "platform/dos_time.h"
#include "platform/fault_env.h"

namespace brivo {
namespace {

class FileUtilsFiles : public InMemory {};

TEST_F(FileUtilsFiles, CopyFileOntoItselfUnderAnotherSpellingLeavesItAlone) {
  dir_.WriteFile("work1/a", "packet bytes");
  EXPECT_EQ(CopyFile(env_, "WORK1\\A", "work1\\a"), CopyResult::kSameFile);
  EXPECT_EQ(CopyFile(env_, "work1\\a", "work1\\a"), CopyResult::kSameFile);
  EXPECT_EQ(dir_.ReadFile("work1/a"), "packet bytes");
}

TEST_F(FileUtilsFiles, CopyFileResults) {
  dir_.WriteFile("empty", "");
  EXPECT_EQ(CopyFile(env_, "empty", "copy"), CopyResult::kDone);
  EXPECT_EQ(dir_.ReadFile("copy"), "");
  std::string big(25000, 'x');
  big[10239] = 'y';
  dir_.WriteFile("big", big);
  const uint32_t stamp = PackDosDateTime({1996, 5, 17, 10, 30, 0});
  ASSERT_TRUE(env_.SetFileTime("big", stamp).ok());
  EXPECT_EQ(CopyFile(env_, "big", "big2"), CopyResult::kDone);
  EXPECT_EQ(dir_.ReadFile("big2"), big);
  EXPECT_EQ(*env_.GetFileTime("big2"), stamp);
  EXPECT_EQ(CopyFile(env_, "missing", "x"), CopyResult::kNoSource);
  EXPECT_EQ(CopyFile(env_, "big", "nodir\\x"), CopyResult::kNoTarget);
}

// A copy that could not be made whole never reports success, whichever side failed, and
// leaves nothing under the target's name (not even an older file it replaced): whoever
// deletes the source after a copy deletes only what is safe elsewhere.
TEST_F(FileUtilsFiles, CopyFileThatBreaksOffIsNotWholeAndLeavesNoTarget) {
  dir_.WriteFile("big", std::string(25000, 'x'));
  struct Case {
    FaultOp op;
    int nth;
    std::string on;  // the file whose call fails
    CopyResult want;
  } cases[] = {
      {FaultOp::kRead, 2, "big", CopyResult::kShortWrite},
      {FaultOp::kRead, 1, "big", CopyResult::kShortWrite},
      {FaultOp::kWrite, 2, "big2", CopyResult::kShortWrite},
      {FaultOp::kWrite, 1, "big2", CopyResult::kShortWrite},
      // The target took every block but lost them on close (a full disk at write-back,
      // a network file system) or could not take the source's stamp.
      {FaultOp::kClose, 1, "big2", CopyResult::kNotFinished},
      {FaultOp::kSetTime, 1, "big2", CopyResult::kNotFinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    dir_.WriteFile("big2", "an older copy");
    FaultEnv faulty(env_);
    faulty.FailNth(c.op, c.nth, dos_error::kDiskWrite, c.on);
    EXPECT_EQ(CopyFile(faulty, "big", "big2"), c.want);
    EXPECT_FALSE(dir_.Exists("big2"));
    EXPECT_EQ(dir_.ReadFile("big"), std::string(25000, 'x'));
  }
  FaultEnv full(env_);
  full.SetDiskSpace(15000);
  EXPECT_EQ(CopyFile(full, "big", "big3"), CopyResult::kShortWrite);
  EXPECT_FALSE(dir_.Exists("big3"));
  // The source's close failing loses nothing of the target.
  FaultEnv source_close(env_);
  source_close.FailNth(FaultOp::kClose, 1, dos_error::kDiskWrite, "big");
  EXPECT_EQ(CopyFile(source_close, "big", "big4"), CopyResult::kDone);
  EXPECT_EQ(dir_.ReadFile("big4"), std::string(25000, 'x'));
  FaultEnv locked(env_);
  locked.FailNth(FaultOp::kDelete, 1, dos_error::kAccessDenied);
  EXPECT_EQ(DeleteFile(locked, "big"), DeleteResult::kFailed);
  EXPECT_TRUE(dir_.Exists("big"));
}

TEST_F(FileUtilsFiles, DeleteClearAndSizes) {
  EXPECT_EQ(DeleteFile(env_, "missing"), DeleteResult::kNoSuchFile);
  dir_.WriteFile("f", "abc");
  EXPECT_EQ(FileSizeOf(env_, "f"), 3);
  EXPECT_EQ(FileSizeOf(env_, "missing"), -1);
  EXPECT_EQ(DeleteFile(env_, "f"), DeleteResult::kErased);
  EXPECT_FALSE(dir_.Exists("f"));
  dir_.WriteFile("up/1.MSG", "m");
  dir_.WriteFile("up/noext", "n");
  dir_.WriteFile("up/r.rep", "r");
  ClearDirectory(env_, "up\\");
  EXPECT_TRUE(dir_.List("up").empty());
  EXPECT_FALSE(FileExistsMatching(env_, "up\\*.*"));
  dir_.WriteFile("up/p.qwk", "q");
  EXPECT_TRUE(FileExistsMatching(env_, "UP\\*.QWK"));
}

}  // namespace
}  // namespace brivo
