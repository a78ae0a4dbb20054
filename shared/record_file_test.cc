// File access of the shared records, on files in memory; the register's locks between
// writers at once on real files.
#include "shared/record_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "shared/drop_file.h"
#include "shared/holding.h"
#include "shared/test_util.h"
#include "shared/user_door_record.h"

namespace brivo {
namespace {

using testing::Poke;
using testing::PokeStr;

// The fixture of the tests in memory. env_ must stay declared before dir_, because members are
// built in that order and dir_ is built on env_.
class RecordFileTest : public ::testing::Test {
 protected:
  std::string Dos(std::string_view rel) const { return dir_.Path(rel); }
  MemEnv env_;
  MemDir dir_{env_};
};

// Locks between threads are the host's.
class RecordFileOnDisk : public ::testing::Test {
 protected:
  // Turns a name inside the temporary directory into the path that the functions under test are
  // given.
  std::string Dos(std::string_view rel) const { return dir_.Path(rel); }
  Env& env_ = Env::Default();
  TempDir dir_;
};

TEST_F(RecordFileTest, ControlFileLongerThanARecordKeepsItsTail) {
  // One record of 434 bytes and a tail of 66. The loop below gives each tail byte its offset's low
  // byte (434 becomes 178, 499 becomes 243), so a tail that was zeroed, shifted or cut would show
  // in the comparison.
  std::string file = ControlRecord::NewFile().bytes() + std::string(66, '\0');
  for (size_t i = 434; i < 500; ++i) file[i] = static_cast<char>(i);
  dir_.WriteFile("BRIVO.CTL", file);

  Result<ControlRecord> ctl = ReadControlFile(env_, Dos("BRIVO.CTL"));
  ASSERT_TRUE(ctl.ok()) << ctl.status().ToString();
  ctl->SetBbsName("Tail Test");
  ASSERT_TRUE(ctl->SetBoardStamp(2, 0x01020304));
  ASSERT_TRUE(WriteControlFile(env_, *ctl, Dos("BRIVO.CTL")).ok());

  // The expected file is the old one with just the two changed fields poked in, so a stray write
  // anywhere in the 500 bytes fails the test. The stamp lies at offset 382, low byte first:
  // 0x01020304 is stored as 4, 3, 2, 1.
  std::string want = file;
  PokeStr(want, 0, "Tail Test");
  Poke(want, 382, {4, 3, 2, 1});
  std::string got = dir_.ReadFile("BRIVO.CTL");
  ASSERT_EQ(got.size(), 500u);
  EXPECT_EQ(got, want) << testing::DiffOffsets(got, want);
}

TEST_F(RecordFileTest, ControlFileErrors) {
  EXPECT_EQ(ReadControlFile(env_, Dos("BRIVO.CTL")).status().code(), dos_error::kFileNotFound);
  // One byte short of a record: a partial record is an error, not a record filled up with zeros.
  dir_.WriteFile("BRIVO.CTL", std::string(433, '\0'));
  EXPECT_EQ(ReadControlFile(env_, Dos("BRIVO.CTL")).status().code(), dos_error::kReadPastEof);
  // Names are matched without regard to case.
  ASSERT_TRUE(CreateControlFile(env_, Dos("BRIVO.CTL")).ok());
  // The 433 bytes written above are gone: creating truncates an existing file, so exactly one new
  // record is left.
  EXPECT_EQ(dir_.ReadFile("BRIVO.CTL"), ControlRecord::NewFile().bytes());
  Result<ControlRecord> r = ReadControlFile(env_, Dos("brivo.ctl"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->SysopSecurity(), 255);
}

TEST_F(RecordFileTest, MenuFile) {
  ASSERT_TRUE(CreateMenuFile(env_, Dos("brivo.mnu")).ok());
  // A new menu record is 556 bytes: four '0' characters (not zero bytes) at the start and zeros
  // after them. The file holds two of these.
  std::string empty(556, '\0');
  Poke(empty, 0, {'0', '0', '0', '0'});
  EXPECT_EQ(dir_.ReadFile("brivo.mnu"), empty + empty);

  MenuRecord proto = MenuRecord::NewFile();
  proto.SetEntry(1, {'Z', "Zmodem", "sz %1 @1", "rz %1"});
  ASSERT_TRUE(WriteMenuRecord(env_, kProtocolMenuRecord, proto, Dos("brivo.mnu")).ok());
  Result<MenuRecord> r = ReadMenuRecord(env_, kProtocolMenuRecord, Dos("brivo.mnu"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->FindKey('Z'), 1);
  // Writing the protocol record must leave record 0 as it was.
  EXPECT_EQ(dir_.ReadFile("brivo.mnu").substr(0, 556), empty);
  // Records count from 0, so in a file of two records number 2 is the first one past the end.
  EXPECT_EQ(ReadMenuRecord(env_, 2, Dos("brivo.mnu")).status().code(), dos_error::kReadPastEof);
}

TEST_F(RecordFileTest, RecordsAppendedReadAndRewritten) {
  std::string name = Dos("oflmsg.usr");
  // The first append creates the file and the next two extend it, so users 5, 9 and 12 become
  // records 0, 1 and 2.
  for (uint16_t n : {5, 9, 12}) ASSERT_TRUE(AppendRecord(env_, name, UserDoorRecord::ForNewUser(n)).ok());
  Result<UserDoorRecord> second = ReadRecordAt<UserDoorRecord>(env_, name, 1);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->UserNumber(), 9);
  second->SetAreaChosen(999, true);
  ASSERT_TRUE(WriteRecordAt(env_, name, 1, *second).ok());
  Result<std::vector<UserDoorRecord>> all = ReadAllRecords<UserDoorRecord>(env_, name);
  ASSERT_TRUE(all.ok());
  ASSERT_EQ(all->size(), 3u);
  EXPECT_TRUE((*all)[1].IsAreaChosen(999));
  // Record 1 starts at byte 134, the size of one record. Area 999 is 124 * 8 + 7: bit 7 (0x80) of
  // flag byte 124, which lies at byte 126 of the record.
  EXPECT_EQ(static_cast<uint8_t>(dir_.ReadFile("oflmsg.usr")[134 + 126]), 0x80);
  EXPECT_EQ((*all)[2].UserNumber(), 12);
  EXPECT_EQ(ReadRecordAt<UserDoorRecord>(env_, name, 3).status().code(), dos_error::kReadPastEof);
}

TEST_F(RecordFileTest, OlderLayoutLeavesAPartialRecord) {
  // These 120 bytes are fewer than the 134 of one current record, so the file counts as 0 whole
  // records and a read fails instead of returning a half-filled one.
  dir_.WriteFile("oflmsg.usr", std::string(3 * 40, '\0'));
  RecordFile<UserDoorRecord> f(env_);
  ASSERT_TRUE(f.Open(Dos("oflmsg.usr"), OpenMode::kRead).ok());
  EXPECT_EQ(f.SizeInRecords().value(), 0u);
  EXPECT_EQ(f.Read().status().code(), dos_error::kReadPastEof);
  EXPECT_TRUE(f.Close().ok());
}

TEST_F(RecordFileTest, MultiNodeStatusPicksEachFilesDirectory) {
  StatusRecord st;
  // The directories are stored as prefixes to which file names are added directly, hence the "/"
  // at the end. SecondDataDir has room for 51 characters, so the test's path has to stay short.
  st.SetMainDataDir(Dos("main") + "/");
  st.SetSecondDataDir(Dos("second") + "/");
  st.SetStatusNode(2);
  st.SetMultiNodeFlag(1);
  dir_.WriteFile("tag/STATUS.DAT", st.bytes());
  // The main directory gets USER.LST but no MBOARDS.DAT, so with the multi-node flag set the two
  // directories come out different.
  dir_.WriteFile("main/USER.LST", std::string(585, '\0'));
  dir_.WriteFile("second/mboards.dat", std::string(505, '\0'));

  // "tag" is passed without a separator at its end; ReadSystemStatus adds it.
  Result<SystemDirs> d = ReadSystemStatus(env_, Dos("tag"), NodeSource::kAlways);
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  EXPECT_EQ(d->BoardsDir, Dos("second") + "/");
  EXPECT_EQ(d->UserDir, Dos("main") + "/");
  EXPECT_EQ(d->NodeNumber, "2");
  EXPECT_TRUE(d->MultiNode);

  // A missing directory gives "path not found", which callers can tell from a missing file in an
  // existing directory.
  EXPECT_EQ(ReadSystemStatus(env_, Dos("nowhere"), NodeSource::kAlways).status().code(),
            dos_error::kPathNotFound);
}

TEST_F(RecordFileTest, FindUserInNamesList) {
  std::vector<NamesListEntry> entries(4);
  // A decoy: the same name as entry 1 but with another record number, so a search that wrongly
  // began at record 0 would return 99 instead of 5.
  entries[0].SetIndexName("JOHN SMITH");  // record 0 is not an entry
  entries[0].SetIndexRecord(99);
  entries[1].SetIndexName("JOHN SMITH");
  entries[1].SetIndexRecord(5);
  entries[2].SetIndexName("O'BRIEN");
  entries[2].SetIndexRecord(8);
  entries[3].SetIndexName("MARY JONES");
  entries[3].SetIndexRecord(7);
  std::string user_dir = Dos("data") + "/";
  ASSERT_TRUE(env_.MakeDir(Dos("data")).ok());
  ASSERT_TRUE(WriteAllRecords(env_, user_dir + "names.lst", entries).ok());

  // Trailing dots are removed first and trailing blanks after them. In "Mary Jones. " the blank
  // shields the dot, so "MARY JONES." is left and matches no entry. A name that is not found is
  // the value 0, not an error.
  struct Case {
    std::string name;
    uint16_t want;
    std::string normalized;
  } cases[] = {
      {"John Smith", 5, "JOHN SMITH"},   {"john smith.", 5, "JOHN SMITH"},
      {"Mary Jones  ", 7, "MARY JONES"}, {"Mary Jones. ", 0, "MARY JONES."},
      {"o'brien", 8, "O'BRIEN"},         {"Nobody", 0, "NOBODY"},
  };
  for (Case& c : cases) {
    // The search rewrites the name it is given, so each case works on a copy and c.name stays as
    // typed for the messages.
    std::string name = c.name;
    Result<uint16_t> r = FindUserInNamesList(env_, user_dir, &name);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.status().ToString();
    EXPECT_EQ(*r, c.want) << c.name;
    EXPECT_EQ(name, c.normalized);
  }
}

TEST_F(RecordFileTest, NamesListWithoutEntriesIsAReadError) {
  std::string user_dir = dir_.path() + "/";
  std::string name = "John";
  // No entries (empty, record 0 only, record 0 and part of an entry): a read past the end.
  for (size_t size : {0, 39, 39 + 20}) {
    dir_.WriteFile("names.lst", std::string(size, '\0'));
    EXPECT_EQ(FindUserInNamesList(env_, user_dir, &name).status().code(), dos_error::kReadPastEof) << size;
  }
  // A partial entry after entries: the end of the file, not found.
  dir_.WriteFile("names.lst", std::string(2 * 39 + 5, '\0'));
  // The 83 bytes are record 0, one whole entry with an empty name, and 5 bytes over. One entry is
  // enough for an ordinary "not found" (0).
  EXPECT_EQ(FindUserInNamesList(env_, user_dir, &name).value(), 0);
  EXPECT_EQ(FindUserInNamesList(env_, Dos("missing/"), &name).status().code(), dos_error::kPathNotFound);
}

// A long names.lst costs a few large reads, and only as much of it as a 16-bit record
// number can name is searched.
TEST_F(RecordFileTest, NamesListIsReadInBlocksUpToWhatItCanName) {
  const std::string user_dir = dir_.path() + "/";
  // Builds the 39 raw bytes of one entry.
  auto entry = [](const std::string& n, uint16_t rec) {
    NamesListEntry e;
    e.SetIndexName(n);
    e.SetIndexRecord(rec);
    return e.bytes();
  };
  std::string bytes = entry("", 0);
  // User i is put in record i and also points to i, so the result shows directly which entry was
  // matched.
  for (int i = 1; i <= 1000; ++i) bytes += entry("USER " + std::to_string(i), static_cast<uint16_t>(i));
  dir_.WriteFile("names.lst", bytes);
  // No fault is set here: the wrapper only counts the reads that pass through it.
  FaultEnv counting(env_);
  for (int i : {1, 511, 512, 513, 1000}) {
    std::string name = "user " + std::to_string(i);
    EXPECT_EQ(FindUserInNamesList(counting, user_dir, &name).value(), i);
  }
  // The count covers all five searches together, so it allows two reads for each on average.
  // Reading entry by entry would take about a thousand for the last user alone.
  EXPECT_LE(counting.Count(FaultOp::kRead), 5 * 2);

  // 65537 entries: the last one is past what can be searched.
  std::string big = entry("", 0) + std::string(65535 * NamesListEntry::kSize, '\0') +
                    entry("LAST SEARCHED", 9) + entry("PAST THE END", 10);
  // Record 0 and 65535 blank entries come first, so "LAST SEARCHED" is entry 65536, the last one
  // within the limit, and "PAST THE END" is entry 65537.
  dir_.WriteFile("names.lst", big);
  std::string name = "Last searched";
  EXPECT_EQ(FindUserInNamesList(env_, user_dir, &name).value(), 9);
  // One name stands beyond the limit and the other nowhere. The search cannot tell these apart, so
  // both give the error rather than a "not found" that might be untrue.
  for (const char* n : {"Past the end", "Nobody"}) {
    name = n;
    Result<uint16_t> r = FindUserInNamesList(env_, user_dir, &name);
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.status().code(), dos_error::kBadFormat);
    EXPECT_NE(r.status().ToString().find("holds 65537 entries, more than the 65536"), std::string::npos)
        << r.status().ToString();
  }
}

TEST_F(RecordFileTest, ReadDropFile) {
  dir_.WriteFile("Dorinfo2.def",
                 "Brivo Test BBS\r\nSAM\r\nSYSOP\r\nCOM0\r\n19200 BAUD\r\n-1\r\njoHN\r\no'brien\r\n"
                 "Utrecht\r\n1\r\n50\r\n3\r\nextra line\r\n");
  // The last argument picks the file: "2" reads Dorinfo2.def.
  Result<DropFileInfo> d = ReadDropFile(env_, dir_.path(), "2");
  ASSERT_TRUE(d.ok()) << d.status().ToString();
  EXPECT_EQ(d->CallerName, "John O'brien");
  EXPECT_EQ(d->PortNumber, 0);
  EXPECT_EQ(d->PortSpeed, 19200u);
  EXPECT_EQ(d->MinutesLeftAtStart, 3);
  EXPECT_FALSE(ReadDropFile(env_, dir_.path(), "1").ok());
  // LPT1 stands where a COM port is expected, and the file ends after five lines.
  dir_.WriteFile("Dorinfo3.def", "BBS\nA\nB\nLPT1\n2400 BAUD\n");
  EXPECT_FALSE(ReadDropFile(env_, dir_.path(), "3").ok());
}

TEST_F(RecordFileTest, HeldPacketNames) {
  std::string dir = Dos("packet") + "/";
  ASSERT_TRUE(env_.MakeDir(Dos("packet")).ok());
  // The parts are padded with zeros to eight characters: "12" becomes 0012, 3 becomes 03 and 7
  // becomes 07.
  std::string base = HeldPacketBaseName("12", 3, 7);
  Result<std::string> first = NextHeldPacketName(env_, dir, base);
  ASSERT_TRUE(first.ok()) << first.status().ToString();
  EXPECT_EQ(*first, dir + "00120307.qwk");
  dir_.WriteFile("packet/00120307.qwk", "PK");
  // With the .qwk name taken, the last character of the extension becomes a counter: QW1, then
  // QW2.
  Result<std::string> second = NextHeldPacketName(env_, dir, base);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, dir + "00120307.QW1");
  dir_.WriteFile("packet/00120307.QW1", "PK");
  EXPECT_EQ(NextHeldPacketName(env_, dir, base).value(), dir + "00120307.QW2");
}

TEST_F(RecordFileTest, HoldingRegister) {
  std::string reg = Dos("BRIVOHOL.DAT");
  std::string tmp = Dos("BRIVOHOL.TMP");
  // A register that does not exist yet reads as an empty one, not as an error.
  EXPECT_FALSE(RegisterContains(env_, reg, 12).value());
  ASSERT_TRUE(RegisterAdd(env_, reg, 12).ok());
  // Adding a number already present succeeds and writes no second line.
  ASSERT_TRUE(RegisterAdd(env_, reg, 12).ok());
  ASSERT_TRUE(RegisterAdd(env_, reg, 3).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n");
  EXPECT_TRUE(RegisterContains(env_, reg, 3).value());

  // Blanks around a number do not hinder the match. They also show below that removing an absent
  // number leaves the file byte for byte as it was.
  dir_.WriteFile("BRIVOHOL.DAT", " 12 \r\n3\r\n7\r\n");
  EXPECT_TRUE(RegisterContains(env_, reg, 12).value());
  ASSERT_TRUE(RegisterRemove(env_, reg, tmp, 99).ok());  // not there: unchanged
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), " 12 \r\n3\r\n7\r\n");
  ASSERT_TRUE(RegisterRemove(env_, reg, tmp, 12).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "3\r\n7\r\n");
  EXPECT_FALSE(dir_.Exists("BRIVOHOL.TMP"));
  // Removing from a missing register succeeds and must not create the file.
  ASSERT_TRUE(RegisterRemove(env_, Dos("NONE.DAT"), tmp, 3).ok());
  EXPECT_FALSE(dir_.Exists("NONE.DAT"));
}

TEST_F(RecordFileTest, AddingToARegisterWithoutAFinalLineEnd) {
  // A register edited by hand may lack the line end of its last line; the new line must
  // not run on into it (12 and 3 are not 123).
  std::string reg = Dos("BRIVOHOL.DAT");
  dir_.WriteFile("BRIVOHOL.DAT", "12");
  ASSERT_TRUE(RegisterAdd(env_, reg, 3).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n");
  EXPECT_TRUE(RegisterContains(env_, reg, 12).value());
  EXPECT_FALSE(RegisterContains(env_, reg, 123).value());
  dir_.WriteFile("BRIVOHOL.DAT", "12\n");  // a line end of its own kind is kept
  ASSERT_TRUE(RegisterAdd(env_, reg, 3).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\n3\r\n");
  dir_.WriteFile("BRIVOHOL.DAT", "");
  // An empty file has no unfinished line, so no line end is put before the first number.
  ASSERT_TRUE(RegisterAdd(env_, reg, 3).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "3\r\n");
}

TEST_F(RecordFileTest, RegisterWritesKeepWhatReadersSee) {
  // A Ctrl-Z before the end hides every line after it from every reader: an add must land
  // where the next read finds it, and a removal must neither keep nor bring back the
  // hidden lines.
  std::string reg = Dos("BRIVOHOL.DAT");
  std::string tmp = Dos("BRIVOHOL.TMP");
  // The literal is split because a hex escape takes every hex digit that follows: "\x1a7" would be
  // one escape, not Ctrl-Z and a 7.
  dir_.WriteFile("BRIVOHOL.DAT", "12\r\n\x1a" "7\r\n");
  EXPECT_FALSE(RegisterContains(env_, reg, 7).value());
  // The new line replaces everything from the Ctrl-Z on. Put at the physical end, it would be
  // hidden as the 7 is.
  ASSERT_TRUE(RegisterAdd(env_, reg, 3).ok());
  EXPECT_TRUE(RegisterContains(env_, reg, 3).value());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n");
  EXPECT_EQ(ReadRegister(env_, reg).value(), (std::vector<int32_t>{12, 3}));

  dir_.WriteFile("BRIVOHOL.DAT", "12\r\n3\r\n\x1a" "7\r\n");
  ASSERT_TRUE(RegisterRemove(env_, reg, tmp, 12).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "3\r\n");
  // A Ctrl-Z as the very last byte hides nothing.
  dir_.WriteFile("BRIVOHOL.DAT", "12\r\n\x1a");
  ASSERT_TRUE(RegisterAdd(env_, reg, 3).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n");
}

TEST_F(RecordFileOnDisk, ConcurrentRegisterChangesLoseNoLine) {
  // Eight nodes add their callers while one more adds and removes its own again and again:
  // every rewrite goes through the lock, so no add is lost to another node's copy.
  std::string reg = Dos("BRIVOHOL.DAT");
  std::string tmp = Dos("BRIVOHOL.TMP");
  // This line is there before the threads start and no thread touches it, so it must survive every
  // rewrite.
  ASSERT_TRUE(RegisterAdd(env_, reg, 1000).ok());
  std::vector<std::thread> nodes;
  std::atomic<int> failures{0};
  for (int n = 0; n < 8; ++n) {
    // n is captured by value because the loop changes it while the threads run. The numbers (1 to
    // 10, 101 to 110, up to 701 to 710) never overlap and never reach 999 or 1000.
    nodes.emplace_back([&, n] {
      for (int i = 0; i < 10; ++i)
        if (!RegisterAdd(env_, reg, n * 100 + i + 1).ok()) ++failures;
    });
  }
  // Each round ends with the removal, so 999 must be absent at the end.
  nodes.emplace_back([&] {
    for (int i = 0; i < 40; ++i) {
      if (!RegisterAdd(env_, reg, 999).ok()) ++failures;
      if (!RegisterRemove(env_, reg, tmp, 999).ok()) ++failures;
    }
  });
  for (std::thread& t : nodes) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::vector<int32_t> got = ReadRegister(env_, reg).value();
  // The order of the lines depends on how the threads were scheduled, so only the sorted contents
  // can be compared.
  std::sort(got.begin(), got.end());
  std::vector<int32_t> want;
  for (int n = 0; n < 8; ++n)
    for (int i = 0; i < 10; ++i) want.push_back(n * 100 + i + 1);
  want.push_back(1000);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
}

TEST_F(RecordFileTest, RewriteStoppedBeforeTheRenameIsFinished) {
  // A node killed after deleting the register and before renaming its copy leaves only
  // BRIVOHOL.TMP, whole: the next reader or writer makes it the register.
  std::string reg = Dos("BRIVOHOL.DAT");
  dir_.WriteFile("BRIVOHOL.TMP", "12\r\n3\r\n");
  // A mere read finishes the rename. It is not told the copy's name, so the copy has to be named
  // as the register code expects.
  EXPECT_TRUE(RegisterContains(env_, reg, 3).value());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n");
  EXPECT_FALSE(dir_.Exists("BRIVOHOL.TMP"));
  // A copy left beside the register was cut short before the delete: it is written over.
  dir_.WriteFile("BRIVOHOL.TMP", "99\r\n");
  // The 99 of the leftover copy must not turn up: while the register exists, it is the one that
  // counts.
  ASSERT_TRUE(RegisterAdd(env_, reg, 7).ok());
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n7\r\n");
  EXPECT_FALSE(dir_.Exists("BRIVOHOL.TMP"));
}

TEST_F(RecordFileTest, FailedCopyLeavesTheRegisterAlone) {
  dir_.WriteFile("BRIVOHOL.DAT", "12\r\n3\r\n");
  FaultEnv faulty(env_);
  // Every write to the copy fails from the first one on; other files are not affected.
  faulty.FailFrom(FaultOp::kWrite, 1, dos_error::kDiskWrite, "BRIVOHOL.TMP");
  Status s = RegisterRemove(faulty, Dos("BRIVOHOL.DAT"), Dos("BRIVOHOL.TMP"), 12);
  EXPECT_EQ(s.code(), dos_error::kDiskWrite);
  // The register may be deleted only after its copy is completely written, so this failure costs
  // no line.
  EXPECT_EQ(dir_.ReadFile("BRIVOHOL.DAT"), "12\r\n3\r\n");
}

TEST_F(RecordFileTest, TextLines) {
  ASSERT_TRUE(WriteTextLines(env_, Dos("a.txt"), {"one", "", "three"}).ok());
  EXPECT_EQ(dir_.ReadFile("a.txt"), "one\r\n\r\nthree\r\n");
  Result<std::vector<std::string>> lines = ReadTextLines(env_, Dos("a.txt"));
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (std::vector<std::string>{"one", "", "three"}));
  EXPECT_EQ(ReadTextLines(env_, Dos("a.txt"), 2).value(), (std::vector<std::string>{"one", ""}));
  // A limit of 0 means no lines, not "no limit"; the default SIZE_MAX serves for that.
  EXPECT_TRUE(ReadTextLines(env_, Dos("a.txt"), 0).value().empty());
  EXPECT_EQ(ReadTextLines(env_, Dos("none.txt")).status().code(), dos_error::kFileNotFound);
}

}  // namespace
}  // namespace brivo
