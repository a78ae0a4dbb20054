#include "door/storage/msg_directory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "door/storage/msg_file.h"
#include "door/storage/toss_log.h"
#include "platform/ascii.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "shared/test_util.h"

namespace brivo::storage {
namespace {

using brivo::testing::PokeStr;

class MsgDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // This file and the one below make sure that both directories exist; the append does not
    // create them.
    tmp_.WriteFile("area/lastread", "");
    tmp_.WriteFile("user/.keep", "");
    area_ = tmp_.Path("area");
    options_.sync = false;
    // With no waiting time, a lock held elsewhere fails at once instead of slowing the test down.
    options_.lock_timeout = std::chrono::milliseconds(0);
    // Captures each line in log_, so a test can check both that a failure was reported and that a
    // success stayed silent.
    options_.log = [this](std::string_view line) { log_.emplace_back(line); };
  }

  DirectoryTarget Target(uint8_t kind, std::string tag = "TAG") {
    DirectoryTarget t;
    t.board_dir = area_;
    t.board_kind = kind;
    t.echo_tag = std::move(tag);
    t.user_dir = tmp_.Path("user");
    return t;
  }

  // A staged reply as the tosser writes it.
  std::string Stage(std::string_view subject, std::string_view text = "Text\r") {
    MsgHeader h;
    h.SetFromName("Joe Caller");
    h.SetToName("All");
    h.SetSubject(subject);
    h.SetDateTime("05 Jan 93  14:22:00");
    h.SetTimesRead(1);
    h.SetAttribute(fts_attr::kLocal);
    std::string bytes = EncodeMessageFile(h, text);
    tmp_.WriteFile("TMP1.msg", bytes);
    return bytes;
  }

  Result<DirectoryAppendResult> Append(uint8_t kind = 1, std::string tag = "TAG") {
    return AppendDirectoryMessage(env_, tmp_.Path("TMP1.msg"), Target(kind, std::move(tag)),
                                  options_);
  }

  // The message files of the area, in either spelling.
  std::vector<std::string> MsgFiles() {
    std::vector<std::string> out;
    for (const std::string& n : tmp_.List("area")) {
      if (n.size() > 4 && UpperAscii(n.substr(n.size() - 4)) == ".MSG") out.push_back(n);
    }
    return out;
  }

  // A fresh scratch folder beside tmp_.
  MemDir Scratch() { return MemDir(env_, "C:\\S" + std::to_string(++scratches_)); }

  MemEnv env_;
  MemDir tmp_{env_};
  int scratches_ = 0;
  std::string area_;
  StorageOptions options_;
  std::vector<std::string> log_;
};

TEST_F(MsgDirectoryTest, NextNumberFollowsTheHighestFile) {
  struct Case {
    std::vector<std::string> files;
    int32_t next;
  } cases[] = {
      {{}, 2},
      {{"1.MSG"}, 2},
      {{"2.MSG", "3.MSG", "README.MSG"}, 4},
      {{"7.MSG", "12.msg"}, 13},
      {{"0012.MSG", "5.MSG"}, 13},
      {{"-4.MSG", "abc.msg"}, 2},
  };
  for (const Case& c : cases) {
    MemDir t = Scratch();
    t.WriteFile("d/lastread", "");
    for (const std::string& f : c.files) t.WriteFile("d/" + f, "x");
    Result<int32_t> n = NextMessageNumber(env_, t.Path("d"));
    ASSERT_TRUE(n.ok()) << n.status().ToString();
    EXPECT_EQ(*n, c.next) << ::testing::PrintToString(c.files);
  }
  EXPECT_EQ(NextMessageNumber(env_, tmp_.Path("missing")).status().code(),
            dos_error::kPathNotFound);
}

// The new file takes the spelling of the folder's highest-numbered message file; a folder
// without one gets lower case. The single append and the bulk writer agree.
TEST_F(MsgDirectoryTest, AppendMovesTheStagedFileUnchangedSpeltAsTheFolder) {
  struct Case {
    std::vector<std::string> existing;
    std::string expected;
  } cases[] = {
      {{}, "2.msg"},
      {{"README.MSG"}, "2.msg"},  // no numbered file
      {{"2.MSG", "3.MSG", "README.MSG"}, "4.MSG"},
      {{"2.msg", "3.msg"}, "4.msg"},
      {{"7.MSG", "12.MSG"}, "13.MSG"},
      {{"7.msg", "12.MSG"}, "13.MSG"},  // mixed: the highest decides
      {{"7.MSG", "8.MSG", "12.msg"}, "13.msg"},
      {{"12.MSG", "12.msg"}, "13.msg"},  // a tie goes to lower case
      {{"5.Msg"}, "6.msg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.existing));
    for (const std::string& f : tmp_.List("area")) {
      if (f != "lastread") {
        ASSERT_TRUE(env_.Delete(tmp_.Path("area/" + f)).ok());
      }
    }
    for (const std::string& f : c.existing) tmp_.WriteFile("area/" + f, "old");
    const std::string staged = Stage("Hello");
    ASSERT_TRUE(env_.SetFileTime(tmp_.Path("TMP1.msg"), PackDosDateTime(DateTime{1993, 1, 5, 14, 22, 0})).ok());
    const uint32_t stamp = *env_.GetFileTime(tmp_.Path("TMP1.msg"));
    Result<DirectoryAppendResult> r = Append();
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->number, MessageNumberFromName(c.expected));
    ASSERT_TRUE(tmp_.Exists("area/" + c.expected));  // the exact spelling on the disk
    EXPECT_EQ(tmp_.ReadFile("area/" + c.expected), staged);
    EXPECT_EQ(*env_.GetFileTime(tmp_.Path("area/" + c.expected)), stamp);
    EXPECT_FALSE(tmp_.Exists("TMP1.msg"));
    for (const std::string& f : c.existing) EXPECT_EQ(tmp_.ReadFile("area/" + f), "old");
    EXPECT_EQ(MsgFiles().size(), c.existing.size() + 1);
    // No temporary file is left behind.
    for (const std::string& n : tmp_.List("area")) EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;

    // The bulk writer in a folder holding the same files.
    MemDir bulk = Scratch();
    for (const std::string& f : c.existing) bulk.WriteFile("d/" + f, "old");
    bulk.WriteFile("d/lastread", "");
    Result<std::unique_ptr<DirectoryWriter>> w = DirectoryWriter::Open(env_, bulk.Path("d"), options_);
    ASSERT_TRUE(w.ok()) << w.status().ToString();
    ASSERT_TRUE((*w)->AddFile(staged).ok());
    ASSERT_TRUE((*w)->Close().ok());
    EXPECT_EQ(bulk.ReadFile("d/" + c.expected), staged);
  }
  EXPECT_TRUE(log_.empty());
}

// Notes the syncs of the files it creates and its renames, in order.
class SyncRecordingEnv : public FaultEnv {
 public:
  using FaultEnv::FaultEnv;
  Result<std::unique_ptr<File>> CreateNew(std::string_view name) override {
    Result<std::unique_ptr<File>> f = FaultEnv::CreateNew(name);
    BRIVO_RETURN_IF_ERROR(f);
    return std::unique_ptr<File>(new Recording(std::move(*f), &events));
  }
  Status Rename(std::string_view from, std::string_view to) override {
    events.push_back("rename " + std::string(from));
    return FaultEnv::Rename(from, to);
  }
  Status SyncDirectory(std::string_view name) override {
    events.push_back("sync folder " + std::string(name));
    return FaultEnv::SyncDirectory(name);
  }
  std::vector<std::string> events;

 private:
  class Recording : public File {
   public:
    Recording(std::unique_ptr<File> f, std::vector<std::string>* events)
        : f_(std::move(f)), events_(events) {}
    Status Read(size_t n, std::string* out) override { return f_->Read(n, out); }
    Status Write(std::string_view data) override { return f_->Write(data); }
    Status Seek(uint64_t pos) override { return f_->Seek(pos); }
    uint64_t Tell() const override { return f_->Tell(); }
    Result<uint64_t> Size() override { return f_->Size(); }
    Status Truncate(uint64_t size) override { return f_->Truncate(size); }
    Status Sync() override {
      // Notes the path, which lets the test see that the sync was made on the temporary file and
      // not on another one.
      events_->push_back("sync " + f_->host_path());
      return f_->Sync();
    }
    Result<uint32_t> GetTime() override { return f_->GetTime(); }
    Status SetTime(uint32_t packed) override { return f_->SetTime(packed); }
    Status Lock(std::chrono::milliseconds timeout) override { return f_->Lock(timeout); }
    Status Unlock() override { return f_->Unlock(); }
    Status Close() override { return f_->Close(); }
    bool read_only() const override { return f_->read_only(); }
    const std::string& host_path() const override { return f_->host_path(); }

   private:
    std::unique_ptr<File> f_;
    std::vector<std::string>* events_;
  };
};

// With syncing on, the message's bytes are on the disk before its name appears, so that
// after a power loss the number names the whole message or nothing.
TEST_F(MsgDirectoryTest, MessageReachesTheDiskBeforeItIsNamed) {
  Stage("Hello");
  options_.sync = true;
  SyncRecordingEnv env(env_);
  ASSERT_TRUE(AppendDirectoryMessage(env, tmp_.Path("TMP1.msg"), Target(1), options_).ok());
  ASSERT_EQ(env.events.size(), 2u);
  EXPECT_EQ(env.events[0].rfind("sync ", 0), 0u) << env.events[0];
  EXPECT_NE(env.events[0].find(".TMP"), std::string::npos) << env.events[0];
  EXPECT_EQ(env.events[1].rfind("rename ", 0), 0u) << env.events[1];
  EXPECT_EQ(MsgFiles(), (std::vector<std::string>{"2.msg"}));
}

// An upload's replies held in memory: each is written once, under its temporary name,
// synced and renamed; the folders are synced once each at the end of the run. The first
// append of a run into a folder removes what a killed writer left there (one found later
// waits for the next run). A reply that cannot be stored is written to kept_dir, within the
// limits.
TEST_F(MsgDirectoryTest, AnUploadInMemoryWritesEachMessageOnceAndSyncsEachFolderOnce) {
  options_.sync = true;
  FolderNumbering numbering;
  options_.numbering = &numbering;
  options_.kept_dir = tmp_.Path("door");
  tmp_.WriteFile("door/.keep", "");
  tmp_.WriteFile("other/lastread", "");
  tmp_.WriteFile("area/BRV00042.TMP", "half");
  SyncRecordingEnv env(env_);
  DirectoryTarget other = Target(1);
  other.board_dir = tmp_.Path("other");
  std::vector<std::string> bytes;
  for (int i = 0; i < 5; ++i) {
    bytes.push_back(Stage("Reply " + std::to_string(i)));
    Result<DirectoryAppendResult> r =
        StoreDirectoryMessage(env, bytes.back(), i < 3 ? Target(1) : other, options_);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    EXPECT_EQ(r->number, i < 3 ? 2 + i : i - 1);
    if (i == 0) tmp_.WriteFile("area/BRV00043.TMP", "half");
  }
  ASSERT_EQ(env.events.size(), 10u);
  for (size_t i = 0; i < env.events.size(); i += 2) {
    EXPECT_EQ(env.events[i].rfind("sync ", 0), 0u) << env.events[i];
    EXPECT_NE(env.events[i].find(".TMP"), std::string::npos) << env.events[i];
    EXPECT_EQ(env.events[i + 1].rfind("rename ", 0), 0u) << env.events[i + 1];
  }
  ASSERT_TRUE(SyncStoredFolders(env, numbering).ok());
  std::vector<std::string> folders(env.events.begin() + 10, env.events.end());
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"sync folder " + area_,
                                               "sync folder " + other.board_dir}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(tmp_.ReadFile("area/" + std::to_string(2 + i) + ".msg"), bytes[i]);
  }
  EXPECT_EQ(tmp_.ReadFile("other/3.msg"), bytes[4]);
  EXPECT_FALSE(tmp_.Exists("area/BRV00042.TMP"));
  EXPECT_TRUE(tmp_.Exists("area/BRV00043.TMP"));
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("BRV00042.TMP"), std::string::npos) << log_[0];

  // The next run removes the one left meanwhile.
  FolderNumbering next_run;
  options_.numbering = &next_run;
  ASSERT_TRUE(StoreDirectoryMessage(env_, Stage("Next"), Target(1), options_).ok());
  EXPECT_FALSE(tmp_.Exists("area/BRV00043.TMP"));

  // A folder that is gone: the reply is kept in kept_dir, then the limit holds.
  options_.kept_replies = 1;
  DirectoryTarget gone = Target(1);
  gone.board_dir = tmp_.Path("gone");
  const std::string lost = Stage("Lost");
  Result<DirectoryAppendResult> r = StoreDirectoryMessage(env_, lost, gone, options_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tmp_.ReadFile("door/KEPT0001.MSG"), lost);
  EXPECT_NE(r.status().context().find("kept as"), std::string::npos) << r.status().ToString();
  r = StoreDirectoryMessage(env_, Stage("Lost too"), gone, options_);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.status().context().find("not kept: 1 kept replies (limit 1)"), std::string::npos)
      << r.status().ToString();
  EXPECT_FALSE(tmp_.Exists("door/KEPT0002.MSG"));
}

// The staged header exactly as the tosser lays it out: names NUL-filled to the end of
// their fields, the numbers at their offsets.
TEST(MsgHeaderTest, FieldsAreNulFilledAndAtTheirOffsets) {
  MsgHeader h;
  h.SetFromName("Joe Caller");
  h.SetToName(std::string(25, 'T'));
  h.SetSubject("Re: news");
  h.SetDateTime(FormatMsgDateTime(DateTime{1993, 1, 5, 14, 22, 0}));
  h.SetTimesRead(1);
  h.SetOrigZone(2);
  h.SetOrigNet(280);
  h.SetOrigNode(100);
  h.SetAttribute(fts_attr::kLocal | fts_attr::kPrivate);
  // The expected header is built by hand from a zeroed block of 190 bytes, so bytes that no setter
  // touched must be NUL as well.
  std::string want(190, '\0');
  // The date text has 19 characters and starts at 144, so it ends at 162 and leaves one NUL before
  // the first number at 164.
  std::string from = "Joe Caller", to(25, 'T'), subj = "Re: news", dt = "05 Jan 93  14:22:00";
  std::copy(from.begin(), from.end(), want.begin());
  std::copy(to.begin(), to.end(), want.begin() + 36);
  std::copy(subj.begin(), subj.end(), want.begin() + 72);
  std::copy(dt.begin(), dt.end(), want.begin() + 144);
  brivo::testing::Poke(want, 164, {1, 0});
  brivo::testing::Poke(want, 168, {100, 0});
  // Numbers are stored low byte first: net 280 is 0x0118, so 0x18 comes before 0x01.
  brivo::testing::Poke(want, 172, {0x18, 0x01});
  brivo::testing::Poke(want, 178, {2, 0});
  brivo::testing::Poke(want, 186, {0x01, 0x01});
  EXPECT_EQ(h.bytes(), want) << brivo::testing::DiffOffsets(h.bytes(), want);
  EXPECT_EQ(h.ToName(), to);
  EXPECT_EQ(h.DateTime(), dt);

  // A value that fills the field has no NUL; a longer one is cut.
  h.SetFromName(std::string(40, 'F'));
  EXPECT_EQ(h.FromNameField(), std::string(36, 'F'));
  EXPECT_EQ(h.ToNameField()[0], 'T');  // the next field is untouched
  // Bytes after the header must not disturb decoding, since ReadMessageFile passes header and text
  // in one string.
  Result<MsgHeader> back = MsgHeader::Decode(h.bytes() + "text");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->bytes(), h.bytes());
  // One byte less than the 190 of a header is already too short.
  EXPECT_EQ(MsgHeader::Decode(std::string(189, 'x')).status().code(), dos_error::kReadPastEof);
}

TEST(MsgHeaderTest, DateTimeTextAndNamesOfFiles) {
  // The year is cut to its last two digits, and day, hour, minute and second are padded to two.
  EXPECT_EQ(FormatMsgDateTime(DateTime{2026, 12, 22, 9, 5, 7}), "22 Dec 26  09:05:07");
  EXPECT_EQ(FormatMsgDateTime(DateTime{1993, 3, 5, 14, 7, 0}), "05 Mar 93  14:07:00");
  EXPECT_EQ(MonthAbbreviation(13), "???");
  // Spaces are skipped, so " 1 2.MSG" reads as 12. A number too large for int32_t counts as 0
  // instead of wrapping to some other number, and a name without an extension is still read.
  struct Case {
    std::string_view name;
    int32_t number;
  } cases[] = {{"2.MSG", 2},     {"README.MSG", 0}, {"0012.msg", 12}, {" 1 2.MSG", 12},
               {"-3.MSG", -3},   {"99999999999.MSG", 0}, {".MSG", 0}, {"7", 7}};
  for (const Case& c : cases) EXPECT_EQ(MessageNumberFromName(c.name), c.number) << c.name;
  // New names carry no leading zeros, although names that have them are understood.
  EXPECT_EQ(MessageFileName(13), "13.MSG");
}

// Appends five replies of four kinds. Kinds 1 and 4 are stored like the others but leave no line,
// and the same echo tag posted twice gives two lines.
TEST_F(MsgDirectoryTest, TossLogLinesForEchomailAndNetmailOnly) {
  for (auto [kind, tag] : {std::pair<uint8_t, std::string>{2, "FIDO.ECHO"},
                           {1, "LOCAL"},
                           {3, "NETMAIL"},
                           {2, "FIDO.ECHO"},
                           {4, "ODD.KIND"}}) {
    Stage("x");
    ASSERT_TRUE(Append(kind, tag).ok());
  }
  EXPECT_EQ(tmp_.ReadFile("user/ECHOTOSS.LOG"), "FIDO.ECHO\r\nFIDO.ECHO\r\n");
  EXPECT_EQ(tmp_.ReadFile("user/NETTOSS.LOG"), "NETMAIL\r\n");
  EXPECT_EQ(MsgFiles().size(), 5u);

  // An existing log is appended to, over a DOS end-of-file mark.
  tmp_.WriteFile("user/NETTOSS.LOG", "OLD\r\n\x1a");
  // The mark must be overwritten, not followed: the 6 bytes of the old log become 10, with the new
  // line starting at offset 5 where the mark was.
  ASSERT_TRUE(AppendTossLog(env_, tmp_.Path("user"), 3, "NEW", options_.lock_timeout).ok());
  EXPECT_EQ(tmp_.ReadFile("user/NETTOSS.LOG"), "OLD\r\nNEW\r\n");
}

TEST_F(MsgDirectoryTest, FailedCopyKeepsTheStagedReplyAndReportsIt) {
  FaultEnv faults(env_);
  const std::string staged = Stage("Important");
  // The filter limits the fault to names with "BRV", so only the temporary copy fails and the
  // steps that rescue the reply still work.
  faults.FailFrom(FaultOp::kWrite, 1, dos_error::kDiskWrite, "BRV");  // the copy in the area
  Result<DirectoryAppendResult> r =
      AppendDirectoryMessage(faults, tmp_.Path("TMP1.msg"), Target(2), options_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dos_error::kDiskWrite);
  EXPECT_TRUE(MsgFiles().empty());
  // WriteTempFile must have deleted its partial file, even though the write into it failed.
  for (const std::string& n : tmp_.List("area")) EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;
  EXPECT_FALSE(tmp_.Exists("user/ECHOTOSS.LOG"));  // nothing is reported as posted
  EXPECT_FALSE(tmp_.Exists("TMP1.msg"));  // the next reply would overwrite it there
  EXPECT_EQ(tmp_.ReadFile("KEPT0001.MSG"), staged);
  // One failure gives one log line, and that line must name the place where the reply can be
  // found.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("kept as"), std::string::npos) << log_[0];
  EXPECT_NE(log_[0].find("KEPT0001.MSG"), std::string::npos) << log_[0];

  // A second failure keeps its reply beside the first.
  const std::string second = Stage("Second");
  faults.ClearFaults();
  // The fault is set again for the second reply, whose search finds KEPT0001.MSG in use and goes
  // on to KEPT0002.MSG.
  faults.FailFrom(FaultOp::kWrite, 1, dos_error::kDiskWrite, "BRV");
  r = AppendDirectoryMessage(faults, tmp_.Path("TMP1.msg"), Target(2), options_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(tmp_.ReadFile("KEPT0001.MSG"), staged);
  EXPECT_EQ(tmp_.ReadFile("KEPT0002.MSG"), second);
  EXPECT_TRUE(MsgFiles().empty());
}

// A reply the storage cannot take is kept beside the staging file only within the limits
// of what is kept there already: the count of KEPT*.MSG files and their bytes with this
// reply's. Past a limit nothing is written and the staged file stays where it was.
TEST_F(MsgDirectoryTest, KeptRepliesStayWithinTheirLimits) {
  const std::string staged = Stage("Kept", std::string(100, 't'));
  const uint64_t size = staged.size();
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, size_t>> kept;  // KEPT*.MSG there already, sizes
    uint32_t replies;
    uint64_t bytes;
    std::string result;  // what KeepStagedReply says, the directory's part cut off
  } cases[] = {
      {"none kept yet", {}, 2, size, "kept as KEPT0001.MSG"},
      {"one below the count", {{"KEPT0001.MSG", 1}}, 2, size + 1, "kept as KEPT0002.MSG"},
      {"at the count", {{"KEPT0001.MSG", 1}, {"KEPT0002.MSG", 1}}, 2, 1000,
       "not kept: 2 kept replies (limit 2)"},
      {"a count of 0 keeps none", {}, 0, 1000, "not kept: 0 kept replies (limit 0)"},
      {"every KEPT*.MSG counts", {{"kept0007.msg", 1}, {"KEPTX.MSG", 1}}, 2, 1000,
       "not kept: 2 kept replies (limit 2)"},
      {"at the bytes", {{"KEPT0001.MSG", 10}}, 5, size + 10, "kept as KEPT0002.MSG"},
      {"one byte past", {{"KEPT0001.MSG", 11}}, 5, size + 10,
       "not kept: 11 bytes of kept replies and " + std::to_string(size) + " of this one (limit " +
           std::to_string(size + 10) + ")"},
      {"a reply larger than the limit", {}, 5, size - 1,
       "not kept: 0 bytes of kept replies and " + std::to_string(size) + " of this one (limit " +
           std::to_string(size - 1) + ")"},
      {"the first free name", {{"KEPT0001.MSG", 1}, {"KEPT0003.MSG", 1}}, 5, 1000,
       "kept as KEPT0002.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemDir t = Scratch();
    t.WriteFile("TMP1.msg", staged);
    for (const auto& [name, n] : c.kept) t.WriteFile(name, std::string(n, 'k'));
    const std::vector<std::string> before = t.List("");
    StorageOptions o = options_;
    o.kept_replies = c.replies;
    o.kept_bytes = c.bytes;
    const std::string dir = t.Path("") + "/";
    std::string result = KeepStagedReply(env_, dir + "TMP1.msg", o);
    const size_t at = result.find(dir);
    if (at != std::string::npos) result.erase(at, dir.size());
    EXPECT_EQ(result, c.result);
    if (c.result.rfind("kept as ", 0) == 0) {
      EXPECT_EQ(t.ReadFile(c.result.substr(8)), staged);
      EXPECT_FALSE(t.Exists("TMP1.msg"));
    } else {
      EXPECT_EQ(t.List(""), before);  // nothing written, the staged reply where it was
      EXPECT_EQ(t.ReadFile("TMP1.msg"), staged);
    }
    for (const auto& [name, n] : c.kept) EXPECT_EQ(t.ReadFile(name), std::string(n, 'k'));
  }

  // Through a failed append: the log line says the reply was not kept, and why.
  FaultEnv faults(env_);
  faults.FailFrom(FaultOp::kWrite, 1, dos_error::kDiskWrite, "BRV");
  tmp_.WriteFile("KEPT0001.MSG", "k");
  options_.kept_replies = 1;
  Stage("Lost");
  Result<DirectoryAppendResult> r =
      AppendDirectoryMessage(faults, tmp_.Path("TMP1.msg"), Target(1), options_);
  ASSERT_FALSE(r.ok());
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find("); not kept: 1 kept replies (limit 1)"), std::string::npos) << log_[0];
  EXPECT_NE(r.status().context().find("not kept: 1 kept replies (limit 1)"), std::string::npos);
  EXPECT_FALSE(tmp_.Exists("KEPT0002.MSG"));
  EXPECT_TRUE(MsgFiles().empty());
}

TEST_F(MsgDirectoryTest, NumberTakenMeanwhileIsPassed) {
  // Another program creates 2.MSG between our scan and our rename.
  class RacingEnv : public FaultEnv {
   public:
    RacingEnv(Env& base, MemDir& tmp) : FaultEnv(base), tmp_(tmp) {}
    Status Rename(std::string_view from, std::string_view to) override {
      if (!raced_ && UpperAscii(std::string(to)).find("2.MSG") != std::string::npos) {
        raced_ = true;
        tmp_.WriteFile("area/2.MSG", "theirs");
      }
      return FaultEnv::Rename(from, to);
    }

   private:
    MemDir& tmp_;
    bool raced_ = false;
  } racing(env_, tmp_);
  const std::string staged = Stage("Mine");
  Result<DirectoryAppendResult> r =
      AppendDirectoryMessage(racing, tmp_.Path("TMP1.msg"), Target(1), options_);
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->number, 3);
  EXPECT_EQ(tmp_.ReadFile("area/2.MSG"), "theirs");
  EXPECT_EQ(tmp_.ReadFile("area/3.msg"), staged);  // spelt as the empty folder was found
}

// Counts the directory listings.
class ListingCountingEnv : public FaultEnv {
 public:
  using FaultEnv::FaultEnv;
  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override {
    if (pattern.find("*.msg") != std::string_view::npos) ++listings;
    return FaultEnv::Find(pattern, attr_mask);
  }
  int listings = 0;
};

// The appends of one upload list a folder once; a number another program took meanwhile
// has it listed afresh, and the numbering goes on above everything that listing shows.
TEST_F(MsgDirectoryTest, AnUploadListsAFolderOnceAndPassesWhatOthersWrote) {
  ListingCountingEnv env(env_);
  FolderNumbering numbering;
  options_.numbering = &numbering;
  tmp_.WriteFile("area/5.MSG", "old");
  std::vector<int32_t> numbers;
  auto append = [&] {
    Stage("Reply");
    Result<DirectoryAppendResult> r =
        AppendDirectoryMessage(env, tmp_.Path("TMP1.msg"), Target(1), options_);
    ASSERT_TRUE(r.ok()) << r.status().ToString();
    numbers.push_back(r->number);
  };
  for (int i = 0; i < 20; ++i) append();
  EXPECT_EQ(env.listings, 1);
  EXPECT_EQ(numbers.front(), 6);
  EXPECT_EQ(numbers.back(), 25);
  EXPECT_TRUE(tmp_.Exists("area/25.MSG"));

  // Another node takes 26 and 27, and a tosser writes 40 in lower case.
  for (const char* f : {"area/26.MSG", "area/27.MSG", "area/40.msg"}) tmp_.WriteFile(f, "theirs");
  append();
  EXPECT_EQ(env.listings, 2);
  EXPECT_EQ(numbers.back(), 41);
  EXPECT_EQ(tmp_.ReadFile("area/41.msg"), Stage("Reply"));
  append();
  EXPECT_EQ(env.listings, 2);
  EXPECT_EQ(numbers.back(), 42);
  for (const char* f : {"area/26.MSG", "area/27.MSG", "area/40.msg"}) {
    EXPECT_EQ(tmp_.ReadFile(f), "theirs") << f;
  }
  EXPECT_EQ(MsgFiles().size(), 1u + 22u + 3u);
  // A new upload starts without what the last one knew: it lists again.
  FolderNumbering next_upload;
  options_.numbering = &next_upload;
  append();
  EXPECT_EQ(env.listings, 3);
  EXPECT_EQ(numbers.back(), 43);
}

TEST_F(MsgDirectoryTest, LockHeldByAnotherNodeIsAClearError) {
  tmp_.WriteFile("area/brivo.lck", "");
  Result<std::unique_ptr<File>> holder = env_.Open(tmp_.Path("area/brivo.lck"), OpenMode::kReadWrite);
  ASSERT_TRUE(holder.ok());
  // The lock is taken through a separate handle, which stands for another node. The append opens
  // the lock file itself and finds it held.
  ASSERT_TRUE((*holder)->Lock(std::chrono::milliseconds(0)).ok());
  const std::string staged = Stage("Waiting");
  Result<DirectoryAppendResult> r = Append();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dos_error::kAccessDenied);
  EXPECT_NE(r.status().context().find("locked by another node"), std::string::npos);
  EXPECT_TRUE(MsgFiles().empty());
  // The temporary copy is written before the lock is tried, yet a lock failure is handled like any
  // other: no message appears and the reply is kept.
  EXPECT_EQ(tmp_.ReadFile("KEPT0001.MSG"), staged);
  // The holder keeps its lock until here, so that all checks above run while the directory is
  // locked.
  ASSERT_TRUE((*holder)->Close().ok());
}

// A writer killed between writing its temporary message and renaming it leaves the file,
// and the whole reply in it, in the folder. Temporary messages live only under the
// folder's lock, so whoever takes the lock next removes them (and logs it); other names
// stay. While another writer holds the lock its temporary file is left alone.
TEST_F(MsgDirectoryTest, TemporaryMessagesOfAStoppedWriterAreRemovedByTheNextHolder) {
  const std::vector<std::string> dead = {"BRV00042.TMP", "brv99999.tmp"};
  const std::vector<std::string> others = {"BRV1234.TMP", "BRV123456.TMP", "BRVABCDE.TMP",
                                           "XBRV0000.TMP", "BRV00001.MSX"};
  for (const std::string& n : dead) tmp_.WriteFile("area/" + n, Stage("Half-way"));
  for (const std::string& n : others) tmp_.WriteFile("area/" + n, "sysop's");
  {
    tmp_.WriteFile("area/brivo.lck", "");
    Result<std::unique_ptr<File>> holder =
        env_.Open(tmp_.Path("area/brivo.lck"), OpenMode::kReadWrite);
    ASSERT_TRUE(holder.ok());
    ASSERT_TRUE((*holder)->Lock(std::chrono::milliseconds(0)).ok());
    Stage("Waiting");
    EXPECT_FALSE(Append().ok());
    for (const std::string& n : dead) EXPECT_TRUE(tmp_.Exists("area/" + n)) << n;
    std::remove(tmp_.Path("KEPT0001.MSG").c_str());
  }
  Stage("Next");
  log_.clear();
  Result<DirectoryAppendResult> r = Append();
  ASSERT_TRUE(r.ok()) << r.status().ToString();
  EXPECT_EQ(r->number, 2);
  for (const std::string& n : dead) EXPECT_FALSE(tmp_.Exists("area/" + n)) << n;
  for (const std::string& n : others) EXPECT_EQ(tmp_.ReadFile("area/" + n), "sysop's") << n;
  EXPECT_EQ(MsgFiles(), std::vector<std::string>{"2.msg"});
  ASSERT_EQ(log_.size(), 2u);
  for (const std::string& line : log_) {
    EXPECT_NE(line.find(" left in " + area_ + " by a stopped append"), std::string::npos) << line;
  }
  // The bulk writer removes them too when it takes the lock.
  tmp_.WriteFile("area/BRV00007.TMP", "half");
  {
    Result<std::unique_ptr<DirectoryWriter>> w = DirectoryWriter::Open(env_, area_, options_);
    ASSERT_TRUE(w.ok());
    EXPECT_FALSE(tmp_.Exists("area/BRV00007.TMP"));
  }
}

TEST_F(MsgDirectoryTest, ReadersGiveNumbersHeadersAndText) {
  Result<std::unique_ptr<DirectoryWriter>> w = DirectoryWriter::Open(env_, area_, options_);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  MsgHeader h;
  h.SetToName("Sysop");
  h.SetSubject("First");
  h.SetReplyTo(7);
  EXPECT_EQ(*(*w)->Add(h, "one\r"), 2);
  h.SetSubject("Second");
  EXPECT_EQ(*(*w)->Add(h, std::string(600, 'z') + std::string("\0", 1)), 3);
  ASSERT_TRUE((*w)->Close().ok());
  tmp_.WriteFile("area/9.MSG", std::string(100, 'x'));  // shorter than a header
  tmp_.WriteFile("area/notes.txt", "not a message");

  Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env_, area_);
  ASSERT_TRUE(entries.ok());
  std::vector<int32_t> numbers;
  for (const DirectoryEntry& e : *entries) numbers.push_back(e.number);
  std::sort(numbers.begin(), numbers.end());
  EXPECT_EQ(numbers, (std::vector<int32_t>{2, 3, 9}));

  Result<DirectoryMessage> m = ReadDirectoryMessage(env_, area_, 2);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->header.Subject(), "First");
  EXPECT_EQ(m->header.ReplyTo(), 7);
  EXPECT_EQ(m->text, "one\r");
  m = ReadDirectoryMessage(env_, area_, 3, 255);
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(m->text, std::string(255, 'z'));
  EXPECT_EQ(ReadDirectoryMessage(env_, area_, 9).status().code(), dos_error::kReadPastEof);
  EXPECT_EQ(ReadDirectoryMessage(env_, area_, 4).status().code(), dos_error::kFileNotFound);

  // Into one message kept from file to file: each read gives that file's header and text
  // only, and a failed read leaves no text.
  DirectoryMessage kept;
  ASSERT_TRUE(ReadMessageFile(env_, area_, "3.MSG", &kept).ok());
  EXPECT_EQ(kept.header.Subject(), "Second");
  EXPECT_EQ(kept.text, std::string(600, 'z') + std::string("\0", 1));
  ASSERT_TRUE(ReadMessageFile(env_, area_, "2.msg", &kept).ok());
  EXPECT_EQ(kept.header.Subject(), "First");
  EXPECT_EQ(kept.text, "one\r");
  ASSERT_TRUE(ReadMessageFile(env_, area_, "3.MSG", &kept, 10).ok());
  EXPECT_EQ(kept.text, std::string(10, 'z'));
  EXPECT_EQ(ReadMessageFile(env_, area_, "9.MSG", &kept).code(), dos_error::kReadPastEof);
  EXPECT_EQ(kept.text, "");

  MemDir empty = Scratch();
  empty.WriteFile("e/x.txt", "");
  entries = ListMessageFiles(env_, empty.Path("e"));
  ASSERT_TRUE(entries.ok());
  EXPECT_TRUE(entries->empty());
}

TEST_F(MsgDirectoryTest, LastReadFileUpkeep) {
  ASSERT_TRUE(env_.Delete(tmp_.Path("area/lastread")).ok());
  EXPECT_EQ(ReadDirectoryLastRead(env_, area_, 1).status().code(), dos_error::kFileNotFound);
  ASSERT_TRUE(CreateDirectoryLastRead(env_, area_).ok());
  EXPECT_EQ(*DirectoryLastReadSize(env_, area_), 0u);
  EXPECT_EQ(ReadDirectoryLastRead(env_, area_, 1).status().code(), dos_error::kReadPastEof);
  tmp_.WriteFile("area/lastread", std::string("\x05\x00\x07", 3));  // a partial word at the end
  ASSERT_TRUE(ExtendDirectoryLastRead(env_, area_, 3).ok());
  EXPECT_EQ(tmp_.ReadFile("area/lastread"), std::string("\x05\x00", 2) + std::string(8, '\0'));
  ASSERT_TRUE(WriteDirectoryLastRead(env_, area_, 3, 0x0102).ok());
  EXPECT_EQ(*ReadDirectoryLastRead(env_, area_, 3), 0x0102);
  EXPECT_EQ(*ReadDirectoryLastRead(env_, area_, 1), 5);
  EXPECT_EQ(tmp_.ReadFile("area/lastread").size(), 10u);
  EXPECT_EQ(WriteDirectoryLastRead(env_, area_, 9, 1).code(), dos_error::kReadPastEof);
  EXPECT_EQ(ReadDirectoryLastRead(env_, area_, 0).status().code(), dos_error::kRangeCheck);
  // A file another node created (and filled) since this one found it missing is kept.
  ASSERT_TRUE(CreateDirectoryLastRead(env_, area_).ok());
  EXPECT_EQ(*ReadDirectoryLastRead(env_, area_, 3), 0x0102);
  EXPECT_EQ(tmp_.ReadFile("area/lastread").size(), 10u);
}

}  // namespace
}  // namespace brivo::storage
