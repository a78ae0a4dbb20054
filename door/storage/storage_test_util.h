// Helpers of the storage tests: empty bases, a fixture that appends to one, and a full
// consistency check of a base.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "door/storage/hudson.h"
#include "door/storage/message_base.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace brivo::storage {

// MSGINFO.BBS all zero and the other base files empty, in dir/rel (a TempDir or a MemDir).
template <class Dir>
void MakeEmptyBase(const Dir& dir, const std::string& rel) {
  dir.WriteFile(rel + "/MSGINFO.BBS", std::string(MsgInfoRecord::kSize, '\0'));
  for (std::string_view f : {kMsgIdxFile, kMsgToIdxFile, kMsgHdrFile, kMsgTxtFile}) {
    dir.WriteFile(rel + "/" + std::string(f), "");
  }
}

// Checks everything the parallel files promise each other: equal whole record counts,
// matching numbers, boards and addressees at every position, distinct rising numbers,
// MSGINFO.BBS counts equal to MSGIDX.BBS, every header's text inside MSGTXT.BBS without
// overlapping another's, and ECHOMAIL.BBS holding m - 1 once for every message m.
// Returns "" when the base (the folder `dir` of `env`) is consistent, else what is wrong.
std::string CheckBaseConsistent(Env& env, const std::string& dir);

// An empty base in tmp_/base (its name base_), in memory, with options that neither sync
// nor wait for the lock.
class EmptyBaseTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Stages `text` as the reply file TMP1.msg (after a header of 'h' bytes) and appends it
  // to `board` of the base through `env` with the given header values.
  Result<uint16_t> AppendText(Env& env, const BaseMessage& m, std::string_view text, int board);
  // The bytes of one base file.
  std::string BaseFile(std::string_view name) const;

  MemEnv env_;
  MemDir tmp_{env_};
  std::string base_;
  StorageOptions options_;
};

}  // namespace brivo::storage
