// An append stopped after each of its writes in turn - cleanly, or with the interrupted
// write torn half-way - followed by normal appends, always leaves a consistent base.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "door/storage/message_base.h"
#include "door/storage/msg_file.h"
#include "door/storage/storage_test_util.h"
#include "platform/fault_env.h"

namespace brivo::storage {
namespace {

const std::vector<std::string_view> kBaseFiles = {kMsgInfoFile, kMsgIdxFile, kMsgToIdxFile,
                                                   kMsgHdrFile, kMsgTxtFile, kEchoMailFile};

class FaultTest : public EmptyBaseTest {
 protected:
  void SetUp() override {
    EmptyBaseTest::SetUp();
    // Three messages that every case must keep.
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(AppendOne(env_, "Old " + std::to_string(i), 300).ok());
    for (std::string_view f : kBaseFiles) pristine_[f] = BaseFile(f);
  }

  void Restore() {
    for (auto& [f, bytes] : pristine_) tmp_.WriteFile("base/" + std::string(f), bytes);
  }

  Result<uint16_t> AppendOne(Env& env, const std::string& subject, size_t text_length) {
    BaseMessage m;
    m.to = "All";
    m.from = "Tester";
    m.subject = subject;
    m.date = "12-22-26";
    m.time = "12:00";
    m.board_kind = 2;
    return AppendText(env, m, std::string(text_length, 't'), 7);
  }

  // The subjects of the base's messages, in record order.
  std::vector<std::string> Subjects() {
    std::vector<std::string> out;
    Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return out;
    uint32_t n = *(*r)->IndexCount();
    for (uint32_t p = 0; p < n; ++p) out.push_back((*r)->ReadHeader(p)->Subject());
    return out;
  }

  std::map<std::string_view, std::string> pristine_;
};

// The bytes each write of one append of a 600-byte text puts down, in order.
std::vector<int64_t> WriteSizes() {
  return {3 * 256, 3, 36, 187, 2, 406};  // text, MSGIDX, MSGTOIDX, MSGHDR, ECHOMAIL, MSGINFO
}

TEST_F(FaultTest, AppendWritesInTheSafeOrder) {
  FaultEnv faults(env_);
  ASSERT_TRUE(AppendOne(faults, "Counted", 600).ok());
  EXPECT_EQ(faults.Count(FaultOp::kWrite), static_cast<int>(WriteSizes().size()));
  EXPECT_EQ(CheckBaseConsistent(env_, base_), "");
}

// Stops the append after `stop_after` whole writes; with `torn`, the next write puts down
// only half of its bytes first.
void Arm(FaultEnv& faults, int stop_after, bool torn) {
  if (!torn) {
    faults.FailFrom(FaultOp::kWrite, stop_after + 1, dos_error::kDiskWrite);
    return;
  }
  std::vector<int64_t> sizes = WriteSizes();
  int64_t space = 0;
  for (int i = 0; i < stop_after; ++i) space += sizes[static_cast<size_t>(i)];
  faults.SetDiskSpace(space + sizes[static_cast<size_t>(stop_after)] / 2);
}

TEST_F(FaultTest, StoppedAppendThenNormalAppendLeavesAConsistentBase) {
  const int writes = static_cast<int>(WriteSizes().size());
  for (bool torn : {false, true}) {
    for (int stop = 0; stop < writes; ++stop) {
      SCOPED_TRACE(::testing::Message() << (torn ? "torn" : "clean") << " stop after write " << stop);
      Restore();
      FaultEnv faults(env_);
      Arm(faults, stop, torn);
      EXPECT_FALSE(AppendOne(faults, "Stopped", 600).ok());

      Result<uint16_t> n = AppendOne(env_, "Normal", 100);
      ASSERT_TRUE(n.ok()) << n.status().ToString();
      EXPECT_EQ(CheckBaseConsistent(env_, base_), "");
      std::vector<std::string> subjects = Subjects();
      // The stopped message survives exactly when all its records were down (the stop
      // came after MSGHDR.BBS); it then keeps its number 4.
      std::vector<std::string> want = {"Old 0", "Old 1", "Old 2"};
      if (stop >= 4) want.push_back("Stopped");
      want.push_back("Normal");
      EXPECT_EQ(subjects, want);
      EXPECT_EQ(*n, want.size());
      // The old messages' records are untouched.
      for (std::string_view f : {kMsgIdxFile, kMsgHdrFile, kMsgTxtFile}) {
        EXPECT_EQ(BaseFile(f).substr(0, pristine_[f].size()), pristine_[f]) << f;
      }
    }
  }
}

// Whoever reads the base next (a scan, a holding run) has it repaired first: a stopped
// append leaves no reader, TAG's included, a base whose files disagree. The stopped
// message is kept exactly when all its records were down, as an append would keep it.
TEST_F(FaultTest, StoppedAppendIsRepairedBeforeTheNextReaderReads) {
  const int writes = static_cast<int>(WriteSizes().size());
  for (bool torn : {false, true}) {
    for (int stop = 0; stop < writes; ++stop) {
      SCOPED_TRACE(::testing::Message() << (torn ? "torn" : "clean") << " stop after write " << stop);
      Restore();
      {
        FaultEnv faults(env_);
        Arm(faults, stop, torn);
        EXPECT_FALSE(AppendOne(faults, "Stopped", 600).ok());
      }
      std::vector<std::string> want = {"Old 0", "Old 1", "Old 2"};
      if (stop >= 4) want.push_back("Stopped");
      EXPECT_EQ(Subjects(), want);  // opens a reader
      EXPECT_FALSE(BaseShowsStoppedAppend(env_, base_));
      const std::string idx = BaseFile(kMsgIdxFile);
      EXPECT_EQ(idx.size() / MsgIdxRecord::kSize, want.size());
      EXPECT_EQ(BaseFile(kMsgToIdxFile).size(), want.size() * MsgToIdxRecord::kSize);
      EXPECT_EQ(BaseFile(kMsgHdrFile).size(), want.size() * MsgHdrRecord::kSize);
      EXPECT_EQ(BaseFile(kMsgTxtFile).size() % kTextRecordSize, 0u);
      MsgInfoRecord info = *MsgInfoRecord::Decode(BaseFile(kMsgInfoFile));
      EXPECT_EQ(info.TotalMsgs(), want.size());
      EXPECT_EQ(info.TotalOnBoard(7), want.size());
      EXPECT_EQ(info.HighMsg(), want.size());
      EXPECT_EQ(BaseFile(kEchoMailFile).size(), want.size() * kEchoMailRecordSize);
      for (std::string_view f : {kMsgIdxFile, kMsgHdrFile, kMsgTxtFile}) {
        EXPECT_EQ(BaseFile(f).substr(0, pristine_[f].size()), pristine_[f]) << f;
      }
    }
  }
}

// A base whose files disagree about a counted message is read as it stands: the reader's
// repair refuses it as an append's does, before anything is cut.
TEST_F(FaultTest, ReaderLeavesADamagedBaseAsItIs) {
  std::string hdr = pristine_[kMsgHdrFile];
  hdr.resize(hdr.size() - MsgHdrRecord::kSize);  // message 3's header lost
  tmp_.WriteFile("base/MSGHDR.BBS", hdr);
  EXPECT_TRUE(BaseShowsStoppedAppend(env_, base_));
  EXPECT_EQ(RepairStoppedAppend(env_, base_, options_).code(), dos_error::kBadFormat);
  EXPECT_EQ(Subjects(), (std::vector<std::string>{"Old 0", "Old 1"}));
  for (auto& [f, bytes] : pristine_) {
    EXPECT_EQ(BaseFile(f), f == kMsgHdrFile ? hdr : bytes) << f;
  }
}

// A power loss may keep a stopped append's index records and header while its text never
// reached the disk (the files are flushed one by one). Such a message is not rolled
// forward with its header pointing past the text: it is cut like any torn one.
TEST_F(FaultTest, HeaderWhoseTextIsMissingIsNotKept) {
  for (size_t lost : {size_t{256}, size_t{3 * 256}}) {
    SCOPED_TRACE(::testing::Message() << "lost " << lost << " bytes of text");
    Restore();
    {
      FaultEnv faults(env_);
      faults.FailFrom(FaultOp::kWrite, 5, dos_error::kDiskWrite);  // after MSGHDR.BBS
      EXPECT_FALSE(AppendOne(faults, "Stopped", 600).ok());
    }
    const std::string txt = BaseFile("MSGTXT.BBS");
    tmp_.WriteFile("base/MSGTXT.BBS", txt.substr(0, txt.size() - lost));
    Result<uint16_t> n = AppendOne(env_, "Normal", 100);
    ASSERT_TRUE(n.ok()) << n.status().ToString();
    EXPECT_EQ(*n, 4);
    EXPECT_EQ(CheckBaseConsistent(env_, base_), "");
    EXPECT_EQ(Subjects(), (std::vector<std::string>{"Old 0", "Old 1", "Old 2", "Normal"}));
  }
}

// The repair itself may be stopped too: two stopped appends in a row, then a normal one.
// When the second one could still cut the files and stopped before writing index records of
// its own, the parallel files are aligned already.
TEST_F(FaultTest, StoppedRepairIsRepairedByTheNextAppend) {
  const int writes = static_cast<int>(WriteSizes().size());
  for (int first = 0; first < writes; ++first) {
    for (int second = 0; second < 3; ++second) {
      for (bool truncates_fail : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "first stop " << first << ", second stop " << second
                                          << (truncates_fail ? ", cutting fails" : ""));
        Restore();
        {
          FaultEnv faults(env_);
          Arm(faults, first, /*torn=*/true);
          EXPECT_FALSE(AppendOne(faults, "Stopped", 600).ok());
        }
        {
          FaultEnv faults(env_);
          faults.FailFrom(FaultOp::kWrite, second + 1, dos_error::kDiskWrite);
          if (truncates_fail) faults.FailFrom(FaultOp::kTruncate, 1, dos_error::kDiskWrite);
          (void)AppendOne(faults, "Second", 300);
        }
        if (!truncates_fail && second <= 1) {  // it stopped before its own index records
          const size_t idx = BaseFile("MSGIDX.BBS").size();
          const size_t toidx = BaseFile("MSGTOIDX.BBS").size();
          const size_t hdr = BaseFile("MSGHDR.BBS").size();
          EXPECT_EQ(idx % 3, 0u);
          EXPECT_EQ(toidx % 36, 0u);
          EXPECT_EQ(hdr % 187, 0u);
          EXPECT_EQ(idx / 3, hdr / 187);
          EXPECT_EQ(toidx / 36, hdr / 187);
        }
        Result<uint16_t> n = AppendOne(env_, "Normal", 100);
        ASSERT_TRUE(n.ok()) << n.status().ToString();
        EXPECT_EQ(CheckBaseConsistent(env_, base_), "");
        std::vector<std::string> subjects = Subjects();
        ASSERT_GE(subjects.size(), 4u);
        EXPECT_EQ(subjects.back(), "Normal");
        EXPECT_EQ(std::vector<std::string>(subjects.begin(), subjects.begin() + 3),
                  (std::vector<std::string>{"Old 0", "Old 1", "Old 2"}));
      }
    }
  }
}

}  // namespace
}  // namespace brivo::storage
