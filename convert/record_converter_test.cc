#include "convert/record_converter.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/fault_env.h"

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
  std::string n(134, '\0');
  n.replace(0, 2, o.substr(0, 2));
  n.replace(2, 32, o.substr(2, 32));
  n[2] = static_cast<char>(n[2] & ~1);  // bit 0 is not carried over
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
  raw.replace(2, 32, all);
  OldUserDoorRecord full = OldUserDoorRecord::Decode(raw).value();
  UserDoorRecord r = LiftUserRecord(full);
  for (int b = 0; b <= 999; ++b) ASSERT_EQ(r.IsAreaChosen(b), b >= 1 && b <= 255) << b;
  EXPECT_EQ(r.Reserved(), 0);
}

class ConverterRun : public ::testing::Test {
 protected:
  int Run(Env& env, std::string* screen) {
    std::ostringstream out;
    int code = RunRecordConverter(env, {tmp_.path()}, out);
    *screen = out.str();
    return code;
  }
  void WriteOld(int n) {
    for (int i = 0; i < n; ++i) old_ += OldRecord(static_cast<uint16_t>(i + 1), {i + 1}).bytes();
    tmp_.WriteFile("OFLMSG.USR", old_);
  }
  std::string ConvertedOf(const std::string& old) {
    std::string out;
    for (size_t i = 0; i + 40 <= old.size(); i += 40)
      out += LiftUserRecord(OldUserDoorRecord::Decode(old.substr(i, 40)).value()).bytes();
    return out;
  }
  TempDir tmp_;
  std::string old_;
};

TEST_F(ConverterRun, SecondRenameFailingSaysWhereTheRecordsAre) {
  WriteOld(3);
  FaultEnv faults(Env::Default());
  faults.FailNth(FaultOp::kRename, 2, dos_error::kAccessDenied);
  std::string screen;
  EXPECT_EQ(Run(faults, &screen), dos_error::kAccessDenied);
  EXPECT_EQ(screen,
            "      ****  ERROR ****\n"
            "      Cannot rename oflmsg.new to oflmsg.usr: DOS error 5 (File access denied)\n"
            "      OFLMSG.USR is unchanged and still holds the old records;\n"
            "      oflmsg.new holds the 3 records converted.\n");
  // The old file is back under its name, so the door never meets a missing OFLMSG.USR.
  EXPECT_EQ(tmp_.List(), (std::vector<std::string>{"oflmsg.new", "oflmsg.usr"}));
  EXPECT_EQ(tmp_.ReadFile("oflmsg.usr"), old_);
  EXPECT_EQ(tmp_.ReadFile("oflmsg.new"), ConvertedOf(old_));
}

TEST_F(ConverterRun, SecondRenameAndTheWayBackFailingSayWhereTheRecordsAre) {
  WriteOld(3);
  FaultEnv faults(Env::Default());
  faults.FailFrom(FaultOp::kRename, 2, dos_error::kAccessDenied);
  std::string screen;
  EXPECT_EQ(Run(faults, &screen), dos_error::kAccessDenied);
  EXPECT_EQ(screen,
            "      ****  ERROR ****\n"
            "      Cannot rename oflmsg.new to oflmsg.usr: DOS error 5 (File access denied)\n"
            "      oflmsg.old holds the old records and oflmsg.new the 3 records converted;\n"
            "      rename oflmsg.new to OFLMSG.USR by hand.\n");
  EXPECT_EQ(tmp_.List(), (std::vector<std::string>{"oflmsg.new", "oflmsg.old"}));
  EXPECT_EQ(tmp_.ReadFile("oflmsg.old"), old_);
}

TEST_F(ConverterRun, DiskFullLeavesTheOldFileInPlace) {
  WriteOld(10);
  FaultEnv faults(Env::Default());
  faults.SetDiskSpace(134 * 4 + 10);
  std::string screen;
  EXPECT_EQ(Run(faults, &screen), dos_error::kDiskWrite);
  EXPECT_NE(screen.find("      Stopped by run-time error 101"), std::string::npos) << screen;
  EXPECT_NE(screen.find("(Disk write error)\n      OFLMSG.USR is unchanged.\n"), std::string::npos)
      << screen;
  EXPECT_EQ(tmp_.ReadFile("OFLMSG.USR"), old_);
  EXPECT_FALSE(tmp_.Exists("oflmsg.old"));
}

TEST_F(ConverterRun, PartialLastRecordIsReportedAndLeftOut) {
  WriteOld(2);
  tmp_.WriteFile("OFLMSG.USR", old_ + std::string(7, 'x'));
  std::string screen;
  EXPECT_EQ(Run(Env::Default(), &screen), 0);
  EXPECT_EQ(screen,
            "      The last 7 bytes of OFLMSG.USR are not a whole record; they were left out.\n");
  EXPECT_EQ(tmp_.ReadFile("oflmsg.usr"), ConvertedOf(old_));
  EXPECT_EQ(tmp_.ReadFile("oflmsg.old"), old_ + std::string(7, 'x'));
}

}  // namespace
}  // namespace brivo
