// Mail holding end to end on the demo installation: the nightly holding run (brivo -M) as
// cron starts it, and the caller's mail-holding menu over a pseudo-terminal with real
// ZMODEM (sz in the door, rz on the caller's side), and the sysop's menu in tmux.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"
#include "tools/bbs_builder.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using e2e::PtySession;
using e2e::RunResult;
using e2e::TmuxSession;

std::string FakeTimeLibrary() {
  for (const char* p :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
    if (fs::exists(p)) return p;
  return "libfaketime.so.1";
}

// The files of a directory (names and contents); empty when it does not exist.
std::map<std::string, std::string> FilesIn(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The demo installation with small messages. The callers of the holding tests:
//   Anna (record 2, user 2): returning caller with flag H, boards 1 3 4 5 7 (7 is the
//     password board "Private club");
//   John (record 3): user number 12, so that the two numbers differ; boards 3 and 8 (both
//     *.MSG areas), last log-on before MBOARDS.DAT changed;
//   Peter (record 1, the sysop): only board 4, all of which he has read;
//   Ellen (record 5): flag H but no OFLMSG.USR record.
class BrivoHolding : public ::testing::Test {
 protected:
  void SetUp() override {
    testbbs::BuildOptions o;
    o.messages_per_board = 4;
    o.long_message_size = 0;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), o);
    inst_.users[2].user_number = 12;
    testbbs::DoorUserSpec john;
    john.user_number = 12;
    john.boards = {3, 8};
    john.last_logon = inst_.boards_stamp;
    john.last_logon.year -= 1;
    inst_.door_users.push_back(john);
    testbbs::DoorUserSpec peter;
    peter.user_number = 1;
    peter.boards = {4};
    peter.last_logon = inst_.boards_stamp;
    peter.last_logon.year += 1;
    inst_.door_users.push_back(peter);
    inst_.holding_register = {2, 5, 1, 3};
  }
  void Write() {
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
  }

  std::vector<std::string> DoorEnv(const std::string& faketime) const {
    return {inst_.DriveSetting(),
            "BRIVO_CONSOLE",
            "BRIVO_COM1",
            "BRIVO_COM2",
            "LD_PRELOAD=" + FakeTimeLibrary(),
            "FAKETIME=" + faketime,
            "FAKETIME_DONT_RESET=1",
            "NO_FAKE_STAT=1",
            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  }

  // brivo -DC:\TAG\ -M as cron runs it: its own session with no terminal, standard input
  // from /dev/null, on the given day.
  RunResult HoldingRun(const std::string& day = "2027-03-07 03:00:00") {
    e2e::RunOptions o;
    o.cwd = door_;
    o.env = DoorEnv("@" + day);
    o.args = {"sh", "-c", "exec \"$0\" '-DC:\\TAG\\' -M </dev/null", e2e::ProgramPath("brivo")};
    return e2e::RunProgram("/usr/bin/setsid", o);
  }

  std::string Held() const { return door_ + "/packet"; }
  std::string Log() const { return ReadHostFile(door_ + "/brivo.log"); }
  std::string Register() const {
    std::string p = door_ + "/BRIVOHOL.DAT";
    return fs::exists(p) ? ReadHostFile(p) : "<none>";
  }
  // John's pointers: the lastread files of his two *.MSG areas.
  std::string JohnsPointers() const {
    return ReadHostFile(inst_.HostPath("C:\\TAG\\MSGS\\LINUX\\lastread")) + "|" +
           ReadHostFile(inst_.HostPath("C:\\TAG\\MSGS\\MEMBERS\\lastread"));
  }
  // The names in a zip archive.
  std::vector<std::string> ArchiveNames(const std::string& archive) {
    e2e::RunOptions o;
    o.args = {"-Z1", archive};
    RunResult r = e2e::RunProgram("unzip", o);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> names;
    size_t pos = 0;
    while (pos < r.out.size()) {
      size_t end = r.out.find('\n', pos);
      if (end == std::string::npos) end = r.out.size();
      if (end > pos) names.push_back(r.out.substr(pos, end - pos));
      pos = end + 1;
    }
    return names;
  }

  TempDir dir_;
  testbbs::Installation inst_;
  std::string door_;
};

TEST_F(BrivoHolding, NightlyRunKeepsAPacketForEveryListedUserWithNewMail) {
  Write();
  const std::string before = JohnsPointers();
  RunResult r = HoldingRun();
  // Nobody watches a holding run: not a byte on standard output or standard error.
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  std::map<std::string, std::string> held = FilesIn(Held());
  std::vector<std::string> names;
  for (const auto& [name, bytes] : held) names.push_back(name);
  // Anna (user 2) and John under his user number 12; Peter had no new mail, Ellen has no
  // record of the door.
  EXPECT_EQ(names, (std::vector<std::string>{"00020307.qwk", "00120307.qwk"}));
  for (const auto& [name, bytes] : held) EXPECT_EQ(bytes.substr(0, 2), "PK") << name;

  // Anna's packet passes the password board over (conference 7: no index file), and
  // holds the others that had new mail.
  std::vector<std::string> anna = ArchiveNames(Held() + "/00020307.qwk");
  auto has = [&](const std::string& n) { return std::find(anna.begin(), anna.end(), n) != anna.end(); };
  EXPECT_TRUE(has("MESSAGES.DAT") && has("CONTROL.DAT")) << ::testing::PrintToString(anna);
  EXPECT_TRUE(has("003.NDX")) << ::testing::PrintToString(anna);
  EXPECT_FALSE(has("007.NDX")) << ::testing::PrintToString(anna);

  std::string log = Log();
  EXPECT_NE(log.find("[ User ANNA DE VRIES Processed at 03:00:"), std::string::npos) << log;
  EXPECT_NE(log.find(" on  3/ 7/2027"), std::string::npos) << log;
  EXPECT_NE(log.find("[ User PETER JANSEN Processed at "), std::string::npos) << log;
  EXPECT_EQ(log.find("ELLEN GRAY"), std::string::npos) << log;
  // John's boards changed since his last call: the line comes before his entry.
  size_t changed = log.find("The Messages Board has changed since User last call\r\n");
  size_t john = log.find("[ User JOHN O'BRIEN Processed at ");
  ASSERT_NE(changed, std::string::npos) << log;
  ASSERT_NE(john, std::string::npos) << log;
  EXPECT_LT(changed, john);
  EXPECT_LT(log.find("[ User PETER JANSEN Processed at "), changed) << "one line for John only";
  EXPECT_EQ(log.find("The Messages Board has changed", changed + 1), std::string::npos) << log;

  // His pointers moved with the stored packet; the work directory is gone.
  EXPECT_NE(JohnsPointers(), before);
  EXPECT_FALSE(fs::exists(door_ + "/work1")) << ::testing::PrintToString(FilesIn(door_ + "/work1")) << log;
  EXPECT_FALSE(fs::exists(door_ + "/upld1"));
  // Every packet was built in the work directory, none in the door's own.
  for (const auto& [name, bytes] : FilesIn(door_)) {
    EXPECT_EQ(name.find(".NDX"), std::string::npos) << name;
    EXPECT_NE(name, "MESSAGES.DAT");
    EXPECT_NE(name, "DEMOBBS.qwk");
  }
  // The register is read, never changed.
  EXPECT_EQ(Register(), "2\r\n5\r\n1\r\n3\r\n");
}

TEST_F(BrivoHolding, SecondRunOnTheSameDayTakesTheNextExtension) {
  inst_.holding_register = {3};
  Write();
  const std::string pointers = JohnsPointers();
  ASSERT_EQ(HoldingRun().exit_code, 0);
  std::string first = ReadHostFile(Held() + "/00120307.qwk");
  ASSERT_FALSE(first.empty());
  // The same messages are new again (his pointers as they were), later the same day.
  WriteHostFile(inst_.HostPath("C:\\TAG\\MSGS\\LINUX\\lastread"), pointers.substr(0, pointers.find('|')));
  WriteHostFile(inst_.HostPath("C:\\TAG\\MSGS\\MEMBERS\\lastread"), pointers.substr(pointers.find('|') + 1));
  ASSERT_EQ(HoldingRun("2027-03-07 23:30:00").exit_code, 0);
  std::map<std::string, std::string> held = FilesIn(Held());
  ASSERT_EQ(held.size(), 2u);
  EXPECT_EQ(held["00120307.qwk"], first);
  EXPECT_EQ(held.count("00120307.QW1"), 1u);
  EXPECT_EQ(ArchiveNames(Held() + "/00120307.QW1"), ArchiveNames(Held() + "/00120307.qwk"));
}

TEST_F(BrivoHolding, PointersStayWhenThePacketCannotBeKept) {
  inst_.holding_register = {3};
  Write();
  // "packet" is a file here: no held packet can be stored.
  WriteHostFile(door_ + "/packet", "not a directory");
  const std::string pointers = JohnsPointers();
  RunResult r = HoldingRun();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_EQ(JohnsPointers(), pointers) << "the same messages must be offered again";
  EXPECT_NE(Log().find("[ User JOHN O'BRIEN Processed at "), std::string::npos);
  EXPECT_FALSE(fs::exists(door_ + "/work1"));
}

TEST_F(BrivoHolding, WithoutARegisterNothingIsBuilt) {
  Write();
  fs::remove(door_ + "/BRIVOHOL.DAT");
  RunResult r = HoldingRun();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  EXPECT_FALSE(fs::exists(door_ + "/work1"));
  EXPECT_FALSE(fs::exists(Held()));
  EXPECT_EQ(Log().find("Processed"), std::string::npos);
}

TEST_F(BrivoHolding, AFailingRunSaysSoOnStandardError) {
  Write();
  // USER.LST gone: a run-time error, reported where cron mails it.
  fs::remove(inst_.HostPath("C:\\TAG\\DATA\\USER.LST"));
  RunResult r = HoldingRun();
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;
  EXPECT_TRUE(fs::exists(door_ + "/BRIVOERR.LOG"));
}

}  // namespace
}  // namespace brivo
