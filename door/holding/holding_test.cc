// Mail holding on a scripted line: the register through the menu's commands, the held
// packets of one caller, keeping a new packet and the transfer-time estimate.
#include "door/holding/holding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "door/session/fake_line_session.h"
#include "door/session/file_utils.h"
#include "platform/fault_env.h"
#include "shared/holding.h"

namespace brivo {
namespace {

// The packet a run built, where it builds it: the work folder and BRIVO.CTL's packet name.
constexpr std::string_view kBuiltPacket = "WORK1\\TESTBBS.QWK";

class Holding : public ::testing::Test, protected MemLineSession {
 protected:
  Holding() : MemLineSession(DateTime{1993, 3, 7, 9, 5, 7}) {
    port_.OpenPort(1);
    s_.node.PortNumber = 1;
    s_.config.control = ControlRecord::NewFile();
    s_.config.control.SetHoldFlag('H');
    s_.config.control.SetPacketName("TESTBBS");
    s_.node.WorkDir = "WORK1\\";
  }
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }

  // The caller: USER.LST record 3, user number 12 (the two differ on purpose).
  void Caller(bool holding_flag) {
    s_.caller.UserRecordNumber = 3;
    s_.caller.UserNumber = 12;
    s_.user = UserListRecord();
    s_.user.SetUserNumber(12);
    if (holding_flag) s_.user.SetFlag('H', true);
  }
  std::string Register() { return dir_.Exists("BRIVOHOL.DAT") ? dir_.ReadFile("BRIVOHOL.DAT") : "<none>"; }

  Session& s_ = session_;
};

TEST_F(Holding, MenuActivatesOnceCancelsAndNeedsTheFlagOnlyToActivate) {
  Caller(true);
  dir_.WriteFile("BRIVOHOL.DAT", "7\r\n");
  line_->Type("A\rA\rQ\r");
  EXPECT_FALSE(MailHoldingMenu(s_, false));  // without D, what the main menu showed
  // The register names the USER.LST record, once.
  EXPECT_EQ(Register(), "7\r\n3\r\n");
  std::string out = line_->TakeWritten();
  EXPECT_NE(out.find("Mail holding activated"), std::string::npos);
  EXPECT_NE(out.find("\x1b[13;8H\x1b[1;37m[\x1b[1;31mQ\x1b[1;37m]\x1b[1;31m Quit\r\n"), std::string::npos) << out;

  line_->Type("c\rQ\r");
  EXPECT_TRUE(MailHoldingMenu(s_, true));
  EXPECT_EQ(Register(), "7\r\n");
  EXPECT_FALSE(IsHoldingActive(s_));

  // Without the flag letter nothing changes and nothing says so; a line of his left from
  // before counts for nothing, and he can still cancel it.
  Caller(false);
  line_->TakeWritten();
  dir_.WriteFile("BRIVOHOL.DAT", "7\r\n");
  line_->Type("A\rQ\r");
  EXPECT_FALSE(MailHoldingMenu(s_, false));
  EXPECT_EQ(Register(), "7\r\n");
  dir_.WriteFile("BRIVOHOL.DAT", "3\r\n7\r\n");
  EXPECT_FALSE(IsHoldingActive(s_));
  std::string shown = line_->TakeWritten();
  EXPECT_EQ(shown.find("Mail holding activated"), std::string::npos);
  CancelHolding(s_);
  EXPECT_EQ(Register(), "7\r\n");
}

TEST_F(Holding, HeldPacketsOfTheCallerByUserNumber) {
  dir_.WriteFile("packet/00120307.qwk", "12345");
  dir_.WriteFile("packet/00120308.QW1", "123");
  dir_.WriteFile("packet/00130307.qwk", "x");
  dir_.WriteFile("packet/001203.qwk", "x");
  dir_.WriteFile("packet/12340307.qwk", "x");
  dir_.WriteFile("packet/123450307.qwk", "x");
  std::vector<std::string> names;
  for (const HeldPacket& p : FindHeldPackets(env_, 12)) names.push_back(p.name + " " + std::to_string(p.size));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"00120307.qwk 5", "00120308.QW1 3"}));
  ASSERT_EQ(FindHeldPackets(env_, 1234).size(), 1u);
  EXPECT_EQ(FindHeldPackets(env_, 1234)[0].name, "12340307.qwk");
  EXPECT_TRUE(FindHeldPackets(env_, 99).empty());

  Caller(true);
  line_->Type(" ");
  ListHeldPackets(env_, term_, 12);
  std::string out = line_->TakeWritten();
  EXPECT_NE(out.find("00120307.qwk 5\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("00120308.QW1 3\r\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("00130307"), std::string::npos) << out;
  EXPECT_NE(out.find(" Filename     Length\r\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Press any key"), std::string::npos) << out;
}

TEST_F(Holding, StoredPacketsTakeTheNextFreeName) {
  dir_.WriteFile("WORK1/TESTBBS.qwk", "PK first");
  ASSERT_TRUE(StoreHeldPacket(env_, kBuiltPacket, "00120307", "N01"));
  dir_.WriteFile("WORK1/TESTBBS.qwk", "PK second");
  ASSERT_TRUE(StoreHeldPacket(env_, kBuiltPacket, "00120307", "N01"));
  EXPECT_EQ(dir_.ReadFile("packet/00120307.qwk"), "PK first");
  EXPECT_EQ(dir_.ReadFile("packet/00120307.QW1"), "PK second");
  // No packet was built: nothing is kept, not even a partial copy.
  ASSERT_TRUE(env_.Delete("WORK1\\TESTBBS.qwk").ok());
  EXPECT_FALSE(StoreHeldPacket(env_, kBuiltPacket, "00130307", "N01"));
  EXPECT_FALSE(FileExistsMatching(env_, "packet\\0013*.*"));
  EXPECT_FALSE(FileExistsMatching(env_, "packet\\*.N01"));
}

TEST_F(Holding, TransferTimeEstimate) {
  struct Case {
    uint32_t connect, port;
    std::optional<uint32_t> want;
  } cases[] = {{2400, 19200, 2400}, {0, 19200, 19200}, {5, 38400, 38400}, {0, 0, std::nullopt}, {7, 7, std::nullopt}};
  for (const Case& c : cases) {
    s_.node.ConnectSpeed = c.connect;
    s_.node.PortSpeed = c.port;
    EXPECT_EQ(EstimateSpeed(s_.node), c.want) << c.connect << " " << c.port;
  }
  EXPECT_EQ(TransferMinutes(300000, 2400), 16);
  EXPECT_EQ(TransferMinutes(300000, 8), 5000);
  EXPECT_EQ(TransferMinutes(59, 8), 0);
}

TEST_F(Holding, SysopsLocalCopy) {
  // At the local console (no port), the sysop copies his held packets instead.
  port_.ClosePort(1);
  s_.node.PortNumber = 0;
  s_.caller.SecurityLevel = 255;
  s_.config.control.SetSysopSecurity(255);
  s_.caller.UserNumber = 12;
  s_.config.control.SetLocalPath("OUT");
  dir_.WriteFile("packet/00120307.qwk", "PK one");
  dir_.WriteFile("packet/00120308.qwk", "PK two");
  ASSERT_TRUE(env_.MakeDir("OUT").ok());
  screen_.PressKeys({'n', '\r'});
  EXPECT_TRUE(DownloadHeldPackets(s_));
  EXPECT_TRUE(dir_.Exists("packet/00120307.qwk"));
  EXPECT_FALSE(dir_.Exists("OUT/00120307.qwk"));
  EXPECT_NE(screen_.TakeLog().find("Copy QWK packet [Y/N] : "), std::string::npos);

  // Y, and Enter on the offered path.
  screen_.PressKeys({'Y', '\r', '\r'});
  EXPECT_FALSE(DownloadHeldPackets(s_));
  EXPECT_EQ(dir_.ReadFile("OUT/00120307.qwk"), "PK one");
  EXPECT_EQ(dir_.ReadFile("OUT/00120308.qwk"), "PK two");
  EXPECT_FALSE(FileExistsMatching(env_, "packet\\0012*.*"));
  std::string shown = screen_.TakeLog();
  EXPECT_NE(shown.find("Enter Pathname OUT"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Copying file : 00120307.qwk"), std::string::npos) << shown;
}

// A held packet goes only once its copy is whole: a copy whose target could not be
// written, stamped or closed keeps the packet held (and leaves no part of it in the
// target folder), and the next packet is still tried.
TEST_F(Holding, SysopsLocalCopyThatFailsKeepsThePacket) {
  port_.ClosePort(1);
  s_.node.PortNumber = 0;
  s_.caller.SecurityLevel = 255;
  s_.config.control.SetSysopSecurity(255);
  s_.caller.UserNumber = 12;
  s_.config.control.SetLocalPath("OUT");
  ASSERT_TRUE(env_.MakeDir("OUT").ok());
  const std::string first(25000, '1');  // three blocks of the copy
  for (FaultOp op : {FaultOp::kWrite, FaultOp::kClose, FaultOp::kSetTime}) {
    SCOPED_TRACE(static_cast<int>(op));
    dir_.WriteFile("packet/00120307.qwk", first);
    dir_.WriteFile("packet/00120308.qwk", "PK two");
    env_.ClearFaults();
    env_.FailNth(op, op == FaultOp::kWrite ? 2 : 1, dos_error::kDiskWrite, "OUT/00120307");
    screen_.PressKeys({'Y', '\r', '\r'});
    const bool waiting = DownloadHeldPackets(s_);
    EXPECT_EQ(dir_.ReadFile("packet/00120307.qwk"), first);
    EXPECT_FALSE(dir_.Exists("OUT/00120307.qwk"));
    EXPECT_EQ(dir_.ReadFile("OUT/00120308.qwk"), "PK two");
    EXPECT_FALSE(dir_.Exists("packet/00120308.qwk"));
    EXPECT_TRUE(waiting);
    ASSERT_TRUE(env_.Delete("OUT\\00120308.qwk").ok());
  }
  env_.ClearFaults();
}

// The holding run's packet is kept only when its copy into "packet\" is whole.
TEST_F(Holding, StoredPacketWithAFailedCopyIsNotKept) {
  for (FaultOp op : {FaultOp::kWrite, FaultOp::kClose, FaultOp::kSetTime}) {
    SCOPED_TRACE(static_cast<int>(op));
    dir_.WriteFile("WORK1/TESTBBS.qwk", "PK packet");
    env_.ClearFaults();
    env_.FailNth(op, 1, dos_error::kDiskWrite, ".N01");
    EXPECT_FALSE(StoreHeldPacket(env_, kBuiltPacket, "00120307", "N01"));
    EXPECT_FALSE(FileExistsMatching(env_, "packet\\*.*"));
  }
  env_.ClearFaults();
}

}  // namespace
}  // namespace brivo
