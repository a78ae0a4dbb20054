// Helpers of the storage tests: empty bases, a fixture that appends to one, and a full
// consistency check of a base.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "door/storage/message_base.h"
#include "platform/fault_env.h"

namespace brivo::storage {

// MSGINFO.BBS all zero and the other base files empty, in tmp/rel.
void MakeEmptyBase(const TempDir& tmp, const std::string& rel);

// Checks everything the parallel files promise each other: equal whole record counts,
// matching numbers, boards and addressees at every position, distinct rising numbers,
// MSGINFO.BBS counts equal to MSGIDX.BBS, every header's text inside MSGTXT.BBS without
// overlapping another's, and ECHOMAIL.BBS holding m - 1 once for every message m.
// Returns "" when the base is consistent, else what is wrong.
std::string CheckBaseConsistent(const std::string& host_dir);

// An empty base in tmp_/base (host path base_), with options that neither sync nor wait
// for the lock.
class EmptyBaseTest : public ::testing::Test {
 protected:
  void SetUp() override;

  // Stages `text` as the reply file TMP1.msg (after a header of 'h' bytes) and appends it
  // to `board` of the base through `env` with the given header values.
  Result<uint16_t> AppendText(Env& env, const BaseMessage& m, std::string_view text, int board);
  // The bytes of one base file.
  std::string BaseFile(std::string_view name) const;

  TempDir tmp_;
  Env& env_ = Env::Default();
  std::string base_;
  StorageOptions options_;
};

}  // namespace brivo::storage
