// usrlift as a process: its console lines, exit code and the files it leaves, byte for byte.
//
// The installation is the builder's demo (drive C: mapped, OFLMSG.USR in C:\TAG\DATA),
// whose OFLMSG.USR is replaced by a file of the older layout as a DOS machine left it. The
// old and the new records are built here by hand from their layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/env.h"
#include "tests/support/demo_program.h"
#include "tests/support/e2e.h"
#include "tests/support/kill_sweep.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

const std::string kError = "      ****  ERROR ****\n";

struct OldUser {
  uint16_t number;
  std::vector<int> boards;  // 0-255
  char archiver;
  char protocol;
  uint32_t logon;
};

void PutLe(std::string& b, size_t off, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::string OldBytes(const OldUser& u) {
  std::string b(40, '\0');
  PutLe(b, 0, u.number, 2);
  for (int board : u.boards) b[2 + board / 8] = static_cast<char>(b[2 + board / 8] | (1 << (board % 8)));
  b[34] = u.archiver;
  b[35] = u.protocol;
  PutLe(b, 36, u.logon, 4);
  return b;
}

// The record the converter must write for `u`: board 0 left out, byte 133 zero.
std::string NewBytes(const OldUser& u) {
  std::string b(134, '\0');
  PutLe(b, 0, u.number, 2);
  for (int board : u.boards) {
    if (board != 0) b[2 + board / 8] = static_cast<char>(b[2 + board / 8] | (1 << (board % 8)));
  }
  b[127] = u.archiver;
  b[128] = u.protocol;
  PutLe(b, 129, u.logon, 4);
  return b;
}

std::vector<OldUser> TenUsers() {
  std::vector<OldUser> users;
  for (int i = 0; i < 10; ++i) {
    users.push_back({static_cast<uint16_t>(100 + 37 * i), {1 + i, 17 * i + 8, 255 - i},
                     static_cast<char>('A' + i), static_cast<char>('Z' - i),
                     0x5A2B6000u + static_cast<uint32_t>(i) * 0x10021u});
  }
  return users;
}

class Usrlift : public e2e::DemoProgramTest {
 protected:
  Usrlift() : DemoProgramTest("usrlift") {}

  void SetUp() override {
    DemoProgramTest::SetUp();
    if (HasFatalFailure()) return;
    data_ = Rel(inst_.DataDir());
    // The builder's OFLMSG.USR is of the current layout; the converter's input is not.
    for (const std::string& n : Files()) ASSERT_TRUE(Env::Default().Delete(dir_.Path(data_ + "/" + n)).ok());
  }
  void WriteOld(const std::vector<OldUser>& users) {
    for (const OldUser& u : users) old_ += OldBytes(u);
    dir_.WriteFile(data_ + "/OFLMSG.USR", old_);
  }
  std::string File(std::string_view name) const { return dir_.ReadFile(data_ + "/" + std::string(name)); }
  // The files of the data directory that belong to OFLMSG.USR and its conversion.
  std::vector<std::string> Files() const {
    std::vector<std::string> out;
    for (const std::string& n : dir_.List(data_)) {
      std::string lower = n;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (lower.rfind("oflmsg.", 0) == 0) out.push_back(n);
    }
    return out;
  }
  // Every file of the data directory, bytes included, but those.
  std::vector<std::pair<std::string, std::string>> OtherFiles() const {
    std::vector<std::pair<std::string, std::string>> out;
    const std::vector<std::string> ours = Files();
    for (const std::string& n : dir_.List(data_)) {
      if (std::find(ours.begin(), ours.end(), n) == ours.end()) out.emplace_back(n, File(n));
    }
    return out;
  }

  std::string data_;
  std::string old_;
};

TEST_F(Usrlift, TenOldRecordsBecomeTenNewInTheSameOrder) {
  const std::vector<OldUser> users = TenUsers();
  WriteOld(users);
  const auto others = OtherFiles();
  ASSERT_FALSE(others.empty());
  e2e::RunResult r = Run({"C:\\TAG\\DATA"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  std::string expected;
  for (const OldUser& u : users) expected += NewBytes(u);
  ASSERT_EQ(expected.size(), 1340u);
  EXPECT_EQ(File("oflmsg.usr"), expected);
  EXPECT_EQ(File("oflmsg.old"), old_);
  EXPECT_EQ(Files(), (std::vector<std::string>{"oflmsg.old", "oflmsg.usr"}));
  EXPECT_EQ(OtherFiles(), others);  // USER.LST, MBOARDS.DAT ... untouched
}

TEST_F(Usrlift, BoardsThreeAndTwoHundredStayAndBoardZoneIsDropped) {
  WriteOld({{7, {3, 200}, 'Z', 'X', 0x5A2B6000}, {8, {0}, 'A', 'Z', 0x5A2C0000}, {9, {0, 3}, 'A', 'Z', 1}});
  e2e::RunResult r = Run({dir_.Path(data_) + "/"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  const std::string out = File("oflmsg.usr");
  ASSERT_EQ(out.size(), 3 * 134u);
  // Record 0: bit 3 is bit 3 of byte 0 of the set (record byte 2), bit 200 bit 0 of byte 25.
  std::string bits0(125, '\0');
  bits0[0] = 0x08;
  bits0[25] = 0x01;
  EXPECT_EQ(out.substr(2, 125), bits0);
  EXPECT_EQ(out.substr(134 + 2, 125), std::string(125, '\0'));
  std::string bits2(125, '\0');
  bits2[0] = 0x08;
  EXPECT_EQ(out.substr(268 + 2, 125), bits2);
  EXPECT_EQ(out, NewBytes({7, {3, 200}, 'Z', 'X', 0x5A2B6000}) + NewBytes({8, {}, 'A', 'Z', 0x5A2C0000}) +
                     NewBytes({9, {3}, 'A', 'Z', 1}));
}

TEST_F(Usrlift, EmptyFileGivesAnEmptyFile) {
  WriteOld({});
  e2e::RunResult r = Run({"C:\\TAG\\DATA\\"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(Files(), (std::vector<std::string>{"oflmsg.old", "oflmsg.usr"}));
  EXPECT_EQ(File("oflmsg.usr"), "");
  EXPECT_EQ(File("oflmsg.old"), "");
}

TEST_F(Usrlift, WithoutAnArgumentShowsTheUsage) {
  WriteOld(TenUsers());
  e2e::RunResult r = Run({});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kError + "      usrlift <drive>:\\<TAG>\\<gfiles/multi-user\\>\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"OFLMSG.USR"}));
  EXPECT_EQ(File("OFLMSG.USR"), old_);
}

TEST_F(Usrlift, WithoutTheFileSaysNotFound) {
  for (const std::string& arg : {std::string("C:\\TAG\\DATA"), std::string("C:\\NOWHERE"), std::string("E:\\")}) {
    e2e::RunResult r = Run({arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, kError + "      OFLMSG.USR not found\n") << arg;
  }
  EXPECT_EQ(Files(), std::vector<std::string>{});
}

TEST_F(Usrlift, OldFileLeftFromAnEarlierRunStopsBeforeAnythingIsWritten) {
  const std::vector<OldUser> users = TenUsers();
  WriteOld(users);
  dir_.WriteFile(data_ + "/oflmsg.old", "left from the first run");
  e2e::RunResult r = Run({"C:\\TAG\\DATA"});
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_EQ(r.out, kError +
                       "      An oflmsg.old is already there (from an earlier conversion?):\n"
                       "      move it away and run usrlift again. OFLMSG.USR is unchanged.\n");
  EXPECT_EQ(File("OFLMSG.USR"), old_);
  EXPECT_EQ(File("oflmsg.old"), "left from the first run");
  EXPECT_EQ(Files(), (std::vector<std::string>{"OFLMSG.USR", "oflmsg.old"}));

  // Moving the old one away and running again finishes the job.
  ASSERT_TRUE(Env::Default().Rename(dir_.Path(data_ + "/oflmsg.old"), dir_.Path(data_ + "/oflmsg.1st")).ok());
  e2e::RunResult again = Run({"C:\\TAG\\DATA"});
  EXPECT_EQ(again.exit_code, 0) << again.out;
  std::string expected;
  for (const OldUser& u : users) expected += NewBytes(u);
  EXPECT_EQ(File("oflmsg.usr"), expected);
  EXPECT_EQ(File("oflmsg.old"), old_);
  EXPECT_EQ(Files(), (std::vector<std::string>{"oflmsg.1st", "oflmsg.old", "oflmsg.usr"}));

  // Run once more on the converted file: refused, the current records left as they are.
  ASSERT_TRUE(Env::Default().Delete(dir_.Path(data_ + "/oflmsg.old")).ok());
  e2e::RunResult twice = Run({"C:\\TAG\\DATA"});
  EXPECT_NE(twice.exit_code, 0);
  EXPECT_EQ(twice.out, kError +
                           "      OFLMSG.USR already holds 10 records of the current 134-byte "
                           "layout: there is nothing to convert.\n"
                           "      OFLMSG.USR is unchanged.\n");
  EXPECT_EQ(File("oflmsg.usr"), expected);
  EXPECT_EQ(Files(), (std::vector<std::string>{"oflmsg.1st", "oflmsg.usr"}));
}


// usrlift killed (SIGKILL, through strace's fault injection) at each of its write-type
// system calls in turn, then run again: whatever the kill left, the second run finishes or
// undoes it, and the files end as one whole conversion leaves them: oflmsg.usr of the new
// records, oflmsg.old the old file byte for byte, nothing else. When the kill came after
// the conversion was complete, the second run refuses to convert again (an oflmsg.old is
// there) and changes nothing.
TEST_F(Usrlift, KilledAtAnyWriteTheNextRunFinishesOrUndoes) {
  ASSERT_TRUE(Env::Default().FileExists(e2e::kStrace)) << "scripts/deps installs strace";
  const std::vector<OldUser> users = TenUsers();
  WriteOld(users);
  std::string expected;
  for (const OldUser& u : users) expected += NewBytes(u);
  const std::string trace = dir_.Path("trace.txt");
  auto run_under = [&](std::vector<std::string> wrapper) {
    e2e::RunOptions o;
    o.args.assign(wrapper.begin() + 1, wrapper.end());
    o.args.push_back(program_);
    o.args.push_back("C:\\TAG\\DATA");
    o.cwd = dir_.Path(Rel(inst_.DoorDir()));
    o.env = {inst_.DriveSetting()};
    return e2e::RunProgram(wrapper[0], o);
  };
  auto reset = [&] {
    for (const std::string& n : Files()) ASSERT_TRUE(Env::Default().Delete(dir_.Path(data_ + "/" + n)).ok());
    dir_.WriteFile(data_ + "/OFLMSG.USR", old_);
  };
  ASSERT_EQ(run_under(e2e::TraceWrapper(trace)).exit_code, 0);
  const std::vector<e2e::KillPoint> points = e2e::KillPoints(trace);
  ASSERT_GE(points.size(), 4u);  // at least the new file's creation and write, two renames
  int killed = 0;
  for (const e2e::KillPoint& k : points) {
    SCOPED_TRACE(k.call + " #" + std::to_string(k.n) + ": " + k.line);
    reset();
    e2e::RunResult first = run_under(e2e::KillWrapper(k));
    EXPECT_TRUE(e2e::Killed(first.exit_code) || first.exit_code == 0) << first.out << first.err;
    if (e2e::Killed(first.exit_code)) ++killed;
    const bool done = Files() == std::vector<std::string>{"oflmsg.old", "oflmsg.usr"} &&
                      File("oflmsg.usr") == expected;
    e2e::RunResult next = Run({"C:\\TAG\\DATA"});
    if (done) {
      EXPECT_EQ(next.exit_code, 5) << next.out;
    } else {
      EXPECT_EQ(next.exit_code, 0) << next.out;
    }
    EXPECT_EQ(Files(), (std::vector<std::string>{"oflmsg.old", "oflmsg.usr"}));
    EXPECT_EQ(File("oflmsg.usr"), expected);
    EXPECT_EQ(File("oflmsg.old"), old_);
  }
  EXPECT_TRUE(e2e::EnoughKilled(static_cast<size_t>(killed), points.size()));
  std::printf("[ sweep    ] usrlift: %d of %zu kill points killed it\n", killed, points.size());
}

}  // namespace
}  // namespace brivo
