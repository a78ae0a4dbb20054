/*
 * Tests the conversion of 40-byte user records to 134-byte ones at three levels: one record, the
 * bytes of a whole file, and the whole program run on a directory held in memory. The record tests
 * compare with bytes put together by hand; the file and program tests take LiftUserRecord itself
 * as their reference, so they mean little while a record test fails. The program tests fill the
 * directory, run the converter on it directly or through a FaultEnv that makes chosen operations
 * fail, and then compare exit code, screen text, names and file contents.
 */
#include "convert/record_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fault_env.h"
#include "platform/mem_env.h"

namespace brivo {
namespace {

OldUserDoorRecord OldRecord(uint16_t user, std::initializer_list<int> boards, char archiver = 'Z',
                            char protocol = 'Z', uint32_t logon = 0x5A2B6000) {
  OldUserDoorRecord r;
  r.SetUserNumber(user);
  for (int b : boards) r.SetAreaChosen(b, true);
  r.SetArchiverKey(archiver);
  r.SetProtocolKey(protocol);
  r.SetLastLogon(logon);
  return r;
}

// The new record built byte by byte from the conversion table.
std::string ExpectedBytes(const OldUserDoorRecord& old) {
  const std::string& o = old.bytes();
  // Starting from zeros settles whatever the table does not copy: bytes 34-126, which are the
  // boards 256-999, and byte 133.
  std::string n(134, '\0');
  n.replace(0, 2, o.substr(0, 2));
  n.replace(2, 32, o.substr(2, 32));
  n[2] = static_cast<char>(n[2] & ~1);  // bit 0 is not carried over
  // The old board field is 32 bytes, which puts the keys at 2 + 32 = 34; the new one has 125 bytes
  // for 1000 boards, which puts them at 2 + 125 = 127 and the stamp at 129.
  n[127] = o[34];
  n[128] = o[35];
  n.replace(129, 4, o.substr(36, 4));
  return n;
}

TEST(LiftUserRecord, FollowsTheConversionTable) {
  struct Case {
    const char* what;
    OldUserDoorRecord old;
  };
  // The extremes (user 65535, keys 0 and 0xFF, a stamp of all ones) must come through unchanged:
  // converting a record copies its values and does not judge them.
  const Case cases[] = {
      {"boards 3 and 200", OldRecord(17, {3, 200}, 'A', 'Z', 0x5A2B6000)},
      {"board 0 only", OldRecord(1, {0}, 'a', 'x', 0)},
      {"boards 0, 1, 255", OldRecord(65535, {0, 1, 255}, '\0', '\xff', 0xFFFFFFFF)},
      {"nothing chosen", OldRecord(300, {}, ' ', ' ', 0x12345678)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LiftUserRecord(c.old).bytes(), ExpectedBytes(c.old)) << c.what;
  }
  UserDoorRecord r = LiftUserRecord(OldRecord(17, {0, 3, 200}));
  for (int b = 0; b <= 999; ++b) {
    EXPECT_EQ(r.IsAreaChosen(b), b == 3 || b == 200) << b;
  }
}

TEST(LiftUserRecord, BitsOfTheWholeOldSetArrive) {
  OldUserDoorRecord old;
  std::string all(32, '\xff');
  std::string raw = old.bytes();
  // All 256 bits are put into the raw bytes at once, so bit 0 is sure to be set in the input and
  // its absence afterwards is the converter's doing.
  raw.replace(2, 32, all);
  OldUserDoorRecord full = OldUserDoorRecord::Decode(raw).value();
  UserDoorRecord r = LiftUserRecord(full);
  for (int b = 0; b <= 999; ++b) ASSERT_EQ(r.IsAreaChosen(b), b >= 1 && b <= 255) << b;
  EXPECT_EQ(r.Reserved(), 0);
}

// The converter on the data directory of an installation held in memory.
class ConverterRun : public ::testing::Test {
 protected:
  static constexpr std::string_view kDir = "C:\\TAG\\DATA\\";
  int Run(Env& env, std::string* screen) {
    std::ostringstream out;
    int code = RunRecordConverter(env, {std::string(kDir)}, out);
    *screen = out.str();
    return code;
  }
  // Record i has user number i + 1 and chooses board i + 1, so records differ and a swap or a loss
  // shows. An old record has boards 0-255 only, which limits n to 255. A second call in one test
  // would append to old_.
  void WriteOld(int n) {
    for (int i = 0; i < n; ++i) old_ += OldRecord(static_cast<uint16_t>(i + 1), {i + 1}).bytes();
    Write("OFLMSG.USR", old_);
  }
  std::string ConvertedOf(const std::string& old) {
    std::string out;
    // Whole records only: 87 bytes give those at 0 and 40, and the last 7 are passed over.
    for (size_t i = 0; i + 40 <= old.size(); i += 40)
      out += LiftUserRecord(OldUserDoorRecord::Decode(old.substr(i, 40)).value()).bytes();
    return out;
  }
  // A file of the data directory, in the spelling given.
  void Write(std::string_view name, std::string_view bytes) {
    // A failed ASSERT here leaves only this helper; the test itself goes on with its next line.
    ASSERT_TRUE(env_.WriteFile(std::string(kDir) + std::string(name), bytes).ok());
  }
  std::string Read(std::string_view name) {
    Result<std::string> bytes = env_.ReadFile(std::string(kDir) + std::string(name));
    // A failed read comes back as its status in angle brackets, so the comparison in the test
    // fails and prints the reason.
    return bytes.ok() ? *bytes : "<" + bytes.status().ToString() + ">";
  }
  // The names in the data directory as stored, sorted.
  std::vector<std::string> List() {
    Result<std::vector<std::string>> names =
        env_.FindNames(std::string(kDir) + "*.*", dos_attr::kAnyFile);
    if (!names.ok()) return {};
    // Capitals sort before small letters, and the stored spelling is kept: OFLMSG.USR in the list
    // is the file as a test wrote it, oflmsg.usr one that the converter renamed.
    std::sort(names->begin(), names->end());
    return *names;
  }
  void Clear() {
    for (const std::string& f : List()) ASSERT_TRUE(env_.Delete(std::string(kDir) + f).ok());
  }
  // GoogleTest builds a new fixture for each test, so both members start empty there; the loops
  // over cases inside one test need Clear between rounds.
  MemEnv env_;
  std::string old_;
};

// The second rename (oflmsg.new to OFLMSG.USR) fails: the screen says where the records are.
// The old file is put back under its name when it can be, so that the door never meets a
// missing OFLMSG.USR; when the way back fails too, the sysop is told what to rename.
TEST_F(ConverterRun, SecondRenameFailingSaysWhereTheRecordsAre) {
  WriteOld(3);
  struct Case {
    const char* what;
    bool way_back_fails;
    const char* screen_end;
    std::vector<std::string> files;
    const char* old_records_in;
  } cases[] = {
      {"the way back works", false,
       "      OFLMSG.USR is unchanged and still holds the old records;\n"
       "      oflmsg.new holds the 3 records converted.\n",
       {"oflmsg.new", "oflmsg.usr"}, "oflmsg.usr"},
      {"the way back fails too", true,
       "      oflmsg.old holds the old records and oflmsg.new the 3 records converted;\n"
       "      rename oflmsg.new to OFLMSG.USR by hand.\n",
       {"oflmsg.new", "oflmsg.old"}, "oflmsg.old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Write("OFLMSG.USR", old_);
    // A new wrapper for each case starts the count of renames afresh. The checks below read
    // through env_, past the faults.
    FaultEnv faults(env_);
    // The renames come in this order: OFLMSG.USR to oflmsg.old, oflmsg.new to oflmsg.usr, and then
    // the way back. Failing from the second on breaks the last two; failing the second alone lets
    // the way back work.
    if (c.way_back_fails) {
      faults.FailFrom(FaultOp::kRename, 2, dos_error::kAccessDenied);
    } else {
      faults.FailNth(FaultOp::kRename, 2, dos_error::kAccessDenied);
    }
    std::string screen;
    EXPECT_EQ(Run(faults, &screen), dos_error::kAccessDenied);
    EXPECT_EQ(screen, std::string("      ****  ERROR ****\n"
                                  "      Cannot rename oflmsg.new to oflmsg.usr: DOS error 5 "
                                  "(File access denied)\n") +
                          c.screen_end);
    EXPECT_EQ(List(), c.files);
    EXPECT_EQ(Read(c.old_records_in), old_);
    EXPECT_EQ(Read("oflmsg.new"), ConvertedOf(old_));
  }
}

TEST_F(ConverterRun, DiskFullLeavesTheOldFileInPlace) {
  WriteOld(10);
  FaultEnv faults(env_);
  // Room for 546 of the 1340 bytes: four records and 10 bytes of the fifth, so writing stops
  // inside a record.
  faults.SetDiskSpace(134 * 4 + 10);
  std::string screen;
  EXPECT_EQ(Run(faults, &screen), dos_error::kDiskWrite);
  EXPECT_NE(screen.find("      Stopped by run-time error 101"), std::string::npos) << screen;
  EXPECT_NE(screen.find("(Disk write error)\n      OFLMSG.USR is unchanged.\n"), std::string::npos)
      << screen;
  EXPECT_EQ(Read("OFLMSG.USR"), old_);
  EXPECT_FALSE(env_.FileExists(std::string(kDir) + "oflmsg.old"));
}

TEST_F(ConverterRun, PartialLastRecordIsReportedAndLeftOut) {
  WriteOld(2);
  Write("OFLMSG.USR", old_ + std::string(7, 'x'));
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), 0);
  EXPECT_EQ(screen,
            "      The last 7 bytes of OFLMSG.USR are not a whole record; they were left out.\n");
  EXPECT_EQ(Read("oflmsg.usr"), ConvertedOf(old_));
  // The old file keeps its tail, so the 7 bytes left out of the conversion can still be found
  // there.
  EXPECT_EQ(Read("oflmsg.old"), old_ + std::string(7, 'x'));
}


TEST(LiftUserFile, EqualsTheRecordByRecordConversion) {
  std::string old;
  for (int i = 0; i < 300; ++i) {
    // The factor 217 spreads the user numbers over the 16-bit range without wrapping: the last is
    // 299 * 217 = 64883.
    old += OldRecord(static_cast<uint16_t>(i * 217), {i % 256, (i * 7) % 256, 255}, 'A' + i % 26,
                     'a' + i % 26, 0x5A2B6000u + static_cast<uint32_t>(i))
               .bytes();
  }
  std::string expected;
  for (size_t at = 0; at < old.size(); at += 40)
    expected += LiftUserRecord(*OldUserDoorRecord::Decode(old.substr(at, 40))).bytes();
  EXPECT_EQ(LiftUserFile(old), expected);
  EXPECT_EQ(LiftUserFile(old + "tail"), expected) << "a partial record is left out";
  EXPECT_EQ(LiftUserFile(""), "");
}

// Which layout a file holds, from its size and its records, the ambiguous sizes included
// (2680 bytes is 20 current records or 67 old ones).
TEST(HoldsCurrentRecords, DecidesFromSizeAndContent) {
  auto current = [](int n, uint32_t logon, uint8_t reserved = 0) {
    std::string out;
    for (int i = 0; i < n; ++i) {
      UserDoorRecord r = UserDoorRecord::ForNewUser(static_cast<uint16_t>(i + 1));
      r.SetAreaChosen(1 + i % 999, true);
      r.SetArchiverKey('Z');
      r.SetProtocolKey('X');
      r.SetLastLogon(logon);
      r.SetReserved(reserved);
      out += r.bytes();
    }
    return out;
  };
  auto old = [](int n, uint32_t logon) {
    std::string out;
    for (int i = 0; i < n; ++i)
      out += OldRecord(static_cast<uint16_t>(i + 1), {1 + i % 255}, 'Z', 'X', logon).bytes();
    return out;
  };
  const uint32_t stamp = 0x5A2B6000;  // 1 Jan 2025, 12:00
  // Size alone settles 40 and 400 bytes, which 134 does not divide. For 134 and 402 bytes the
  // content must agree as well, and for 2680 and 5360 both readings are weighed; false stands for
  // the older layout, also for an empty file.
  struct Case {
    const char* what;
    std::string bytes;
    bool current;
  } cases[] = {
      {"empty", "", false},
      {"one old record", old(1, stamp), false},
      {"ten old records", old(10, stamp), false},
      {"one current record", current(1, stamp), true},
      {"three current records", current(3, stamp), true},
      {"134 bytes whose byte 133 is not 0", current(1, stamp, 7), false},
      {"three current-sized records with bad keys", std::string(3 * 134, 'x'), false},
      {"2680 bytes: 20 current records", current(20, stamp), true},
      {"2680 bytes: 67 old records", old(67, stamp), false},
      {"5360 bytes: 40 current records", current(40, stamp), true},
      {"5360 bytes: 134 old records", old(134, stamp), false},
      // Never logged on, but the keys land in the old layout's stamps, which no date fits.
      {"2680 bytes: 20 current records, never logged on", current(20, 0), true},
      {"2680 bytes of zeros", std::string(2680, '\0'), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HoldsCurrentRecords(c.bytes), c.current) << c.what;
  }
}

TEST_F(ConverterRun, CurrentRecordsAreRefusedAndLeftAsTheyAre) {
  std::string current;
  for (int i = 0; i < 20; ++i) {  // 2680 bytes: a size that 40 divides too
    UserDoorRecord r = UserDoorRecord::ForNewUser(static_cast<uint16_t>(100 + i));
    r.SetAreaChosen(300 + i, true);
    r.SetArchiverKey('Z');
    r.SetLastLogon(0x5A2B6000);
    current += r.bytes();
  }
  Write("OFLMSG.USR", current);
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), dos_error::kBadFormat);
  EXPECT_EQ(screen,
            "      ****  ERROR ****\n"
            "      OFLMSG.USR already holds 20 records of the current 134-byte layout: there is "
            "nothing to convert.\n"
            "      OFLMSG.USR is unchanged.\n");
  EXPECT_EQ(Read("OFLMSG.USR"), current);
  EXPECT_EQ(List(), std::vector<std::string>{"OFLMSG.USR"});
}

// A run killed between its renames leaves oflmsg.old and oflmsg.new and no OFLMSG.USR; the
// next run finishes it, or undoes it when oflmsg.new is not the whole conversion, and never
// writes over a file.
TEST_F(ConverterRun, RunKilledBetweenTheRenamesIsFinishedOrUndoneByTheNext) {
  // Called for old_ alone: Clear removes the file it writes before each case, since the state
  // under test has no OFLMSG.USR.
  WriteOld(5);
  const std::string converted = ConvertedOf(old_);
  struct Case {
    const char* what;
    std::string left_new;
    // Putting the old file back ends with an error code too, as nothing has been converted by
    // then.
    int code;
    std::vector<std::string> files;
    std::string usr;
  } cases[] = {
      {"whole conversion", converted, 0, {"oflmsg.old", "oflmsg.usr"}, converted},
      {"cut conversion", converted.substr(0, 300), dos_error::kAccessDenied,
       {"oflmsg.new", "oflmsg.usr"}, old_},
      {"another file", "something else", dos_error::kAccessDenied, {"oflmsg.new", "oflmsg.usr"}, old_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Clear();
    Write("oflmsg.old", old_);
    Write("oflmsg.new", c.left_new);
    std::string screen;
    EXPECT_EQ(Run(env_, &screen), c.code) << screen;
    EXPECT_EQ(List(), c.files);
    EXPECT_EQ(Read("oflmsg.usr"), c.usr);
    if (c.code == 0) {
      EXPECT_EQ(Read("oflmsg.old"), old_);
      EXPECT_NE(screen.find("Finished a conversion that was stopped"), std::string::npos) << screen;
    } else {
      EXPECT_EQ(Read("oflmsg.new"), c.left_new) << "left as it was";
      EXPECT_NE(screen.find("OFLMSG.USR holds the old records again"), std::string::npos) << screen;
    }
  }
}

// Killed before its renames: OFLMSG.USR is still the old file, and the next run makes
// oflmsg.new again from it. Killed after both: the next run refuses (oflmsg.old is there).
TEST_F(ConverterRun, RunKilledBeforeOrAfterTheRenamesIsSafeToRunAgain) {
  WriteOld(4);
  // 200 of 536 bytes: one whole record and part of the second, as a stopped write would leave
  // them.
  Write("oflmsg.new", ConvertedOf(old_).substr(0, 200));
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), 0) << screen;
  EXPECT_EQ(List(), (std::vector<std::string>{"oflmsg.old", "oflmsg.usr"}));
  EXPECT_EQ(Read("oflmsg.usr"), ConvertedOf(old_));
  EXPECT_EQ(Read("oflmsg.old"), old_);

  // OFLMSG.USR now holds current records as well, which is a reason to refuse too; the report must
  // name oflmsg.old.
  EXPECT_EQ(Run(env_, &screen), dos_error::kAccessDenied);
  EXPECT_NE(screen.find("An oflmsg.old is already there"), std::string::npos) << screen;
  EXPECT_EQ(List(), (std::vector<std::string>{"oflmsg.old", "oflmsg.usr"}));
  EXPECT_EQ(Read("oflmsg.usr"), ConvertedOf(old_));
  EXPECT_EQ(Read("oflmsg.old"), old_);
}

TEST_F(ConverterRun, FileLongerThanThereAreUserNumbersIsRefused) {
  // One record beyond the limit, 2621480 bytes. 134 does not divide that, so the check for current
  // records cannot be what refuses it.
  Write("OFLMSG.USR", std::string(65537 * 40, '\0'));
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), dos_error::kBadFormat);
  EXPECT_NE(screen.find("OFLMSG.USR is longer than 65536 records"), std::string::npos) << screen;
  EXPECT_EQ(List(), std::vector<std::string>{"OFLMSG.USR"});
}

}  // namespace
}  // namespace brivo
