// Mail holding end to end on the demo installation: the nightly holding run (brivo -M) as
// cron starts it, and the caller's mail-holding menu over a pseudo-terminal with real
// ZMODEM (sz in the door, rz on the caller's side), and the sysop's menu in tmux.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "door/storage/msg_directory.h"
#include "shared/control_record.h"
#include "tests/support/e2e.h"
#include "tests/support/kill_sweep.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using e2e::PtySession;
using e2e::RunResult;
using e2e::TmuxSession;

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

using e2e::ReadHostFile;
using e2e::WriteHostFile;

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
    inst_.holding_register = {2, 5, 1, 99, 3, 0};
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
            "LD_PRELOAD=" + e2e::FakeTimeLibrary(),
            "FAKETIME=" + faketime,
            "FAKETIME_DONT_RESET=1",
            "NO_FAKE_STAT=1",
            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  }

  // brivo -DC:\TAG\ -M as cron runs it: its own session with no terminal, standard input
  // from /dev/null, on the given day; the door under `door_wrapper` when given (its words
  // before the door's path).
  RunResult HoldingRun(const std::string& day = "2027-03-07 03:00:00",
                       const std::vector<std::string>& door_wrapper = {}) {
    return CronRun(door_, DoorEnv("@" + day), {}, door_wrapper);
  }
  // The same in `cwd` with `env`, started through `wrapper` (a program and its arguments
  // that run the rest of the command line).
  RunResult CronRun(const std::string& cwd, std::vector<std::string> env,
                    std::vector<std::string> wrapper = {},
                    const std::vector<std::string>& door_wrapper = {}) {
    e2e::RunOptions o;
    o.cwd = cwd;
    o.env = std::move(env);
    std::vector<std::string> cron = {"/usr/bin/setsid", "sh", "-c",
                                     "exec \"$@\" '-DC:\\TAG\\' -M </dev/null", "sh"};
    cron.insert(cron.end(), door_wrapper.begin(), door_wrapper.end());
    cron.push_back(e2e::ProgramPath("brivo"));
    wrapper.insert(wrapper.end(), cron.begin(), cron.end());
    o.args.assign(wrapper.begin() + 1, wrapper.end());
    return e2e::RunProgram(wrapper.front(), o);
  }

  std::string Held() const { return door_ + "/packet"; }
  std::string Log() const { return ReadHostFile(door_ + "/brivo.log"); }
  std::string Register() const {
    std::string p = door_ + "/BRIVOHOL.DAT";
    return fs::exists(p) ? ReadHostFile(p) : "<none>";
  }
  // John's pointers (user 12) in the lastread files of his two *.MSG areas.
  std::string JohnsPointers() const {
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    std::string out;
    for (const char* area : {"C:\\TAG\\MSGS\\LINUX\\", "C:\\TAG\\MSGS\\MEMBERS\\"}) {
      Result<uint16_t> p = storage::ReadDirectoryLastRead(env, area, 12);
      out += (p.ok() ? std::to_string(*p) : p.status().ToString()) + " ";
    }
    return out;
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
  // Half a copy that a run killed last night left behind (in slot 1, which this run takes).
  WriteHostFile(Held() + "/00020306.N01", "PK half");
  const std::string before = JohnsPointers();
  const std::string door_users = ReadHostFile(inst_.HostPath("C:\\TAG\\DATA\\oflmsg.usr"));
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
  // The run's own work folder is gone; only its lock file stays, and only one was made.
  std::vector<std::string> holding_files;
  for (const auto& e : fs::directory_iterator(door_))
    if (e.path().filename().string().rfind("WORKH", 0) == 0)
      holding_files.push_back(e.path().filename().string());
  EXPECT_EQ(holding_files, std::vector<std::string>{"WORKH1.LCK"});
  // Every packet was built in the work directory, none in the door's own.
  for (const auto& [name, bytes] : FilesIn(door_)) {
    EXPECT_EQ(name.find(".NDX"), std::string::npos) << name;
    EXPECT_NE(name, "MESSAGES.DAT");
    EXPECT_NE(name, "DEMOBBS.qwk");
  }
  // A line naming no USER.LST record is passed over with a log line, and the run goes on.
  EXPECT_NE(log.find("Mail holding: no user record 99 in USER.LST\r\n"), std::string::npos) << log;
  EXPECT_LT(log.find("no user record 99"), john);
  EXPECT_GT(log.find("Mail holding: no user record 0 in USER.LST"), john);
  // The register is read, never changed, and so are the door's user records (the new
  // last log-on stays in memory).
  EXPECT_EQ(Register(), "2\r\n5\r\n1\r\n99\r\n3\r\n0\r\n");
  EXPECT_EQ(ReadHostFile(inst_.HostPath("C:\\TAG\\DATA\\oflmsg.usr")), door_users);
}

// A holding run killed (SIGKILL, through strace's fault injection) at each write-type system
// call from the copy of John's packet into packet\ on (the copy under its slot's name, its
// rename, the pointers saved), then run again the same night: nothing is lost (a whole
// held packet holds his messages, his pointers end where an unkilled run leaves them),
// nothing half-made stays (no slot copy, no work folder), and the lastread files keep
// whole words and every other user's pointer.
TEST_F(BrivoHolding, KilledWhileKeepingThePacketTheNextRunFinishesOrDoesItAgain) {
  ASSERT_TRUE(fs::exists(e2e::kStrace)) << "scripts/deps installs strace";
  inst_.holding_register = {3};
  Write();
  const std::string pristine = dir_.Path("pristine");
  constexpr auto kCopy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(dir_.Path("c"), pristine, kCopy);
  auto restore = [&] {
    fs::remove_all(dir_.Path("c"));
    fs::copy(pristine, dir_.Path("c"), kCopy);
  };
  const std::vector<std::string> lastread = {inst_.HostPath("C:\\TAG\\MSGS\\LINUX\\lastread"),
                                             inst_.HostPath("C:\\TAG\\MSGS\\MEMBERS\\lastread")};
  std::vector<std::string> lastread_before;
  for (const std::string& f : lastread) lastread_before.push_back(ReadHostFile(f));

  const std::string trace = dir_.Path("trace.txt");
  ASSERT_EQ(HoldingRun("2027-03-07 03:00:00", e2e::TraceWrapper(trace)).exit_code, 0);
  const std::string pointers = JohnsPointers();
  ASSERT_NE(ReadHostFile(lastread[0]), lastread_before[0]);
  std::vector<e2e::KillPoint> points;
  for (const e2e::KillPoint& k : e2e::KillPoints(trace)) {
    if (!points.empty() || k.line.find("packet/") != std::string::npos) points.push_back(k);
  }
  ASSERT_GE(points.size(), 4u);
  int killed = 0;
  for (const e2e::KillPoint& k : points) {
    SCOPED_TRACE(k.call + " #" + std::to_string(k.n) + ": " + k.line);
    restore();
    RunResult first = HoldingRun("2027-03-07 03:00:00", e2e::KillWrapper(k));
    EXPECT_TRUE(e2e::Killed(first.exit_code) || first.exit_code == 0) << first.err;
    if (e2e::Killed(first.exit_code)) ++killed;
    RunResult next = HoldingRun("2027-03-07 03:10:00");
    EXPECT_EQ(next.exit_code, 0) << next.err;
    EXPECT_EQ(JohnsPointers(), pointers);
    const std::map<std::string, std::string> held = FilesIn(Held());
    int packets = 0;
    for (const auto& [name, bytes] : held) {
      EXPECT_EQ(name.rfind("0012", 0), 0u) << name;
      const std::string ext = name.substr(name.find('.') + 1);
      EXPECT_TRUE(ext == "qwk" || (ext.size() == 3 && ext.rfind("QW", 0) == 0)) << "left: " << name;
      e2e::RunOptions t;
      t.args = {"-tqq", Held() + "/" + name};
      EXPECT_EQ(e2e::RunProgram("unzip", t).exit_code, 0) << name << " is not whole";
      ++packets;
    }
    EXPECT_GE(packets, 1);
    for (size_t i = 0; i < lastread.size(); ++i) {
      const std::string now = ReadHostFile(lastread[i]);
      const std::string& was = lastread_before[i];
      EXPECT_EQ(now.size() % 2, 0u) << lastread[i];
      // Every word but John's (user 12, word 11) as it was.
      for (size_t w = 0; w * 2 + 1 < std::max(now.size(), was.size()); ++w) {
        if (w == 11) continue;
        const std::string a = w * 2 + 2 <= was.size() ? was.substr(w * 2, 2) : std::string(2, '\0');
        const std::string b = w * 2 + 2 <= now.size() ? now.substr(w * 2, 2) : std::string(2, '\0');
        EXPECT_EQ(a, b) << lastread[i] << " word " << w;
      }
    }
    for (const auto& e : fs::directory_iterator(door_)) {
      const std::string n = e.path().filename().string();
      EXPECT_FALSE(e.is_directory() && n.rfind("WORKH", 0) == 0) << n << " left";
    }
  }
  fs::remove_all(pristine);
  EXPECT_TRUE(e2e::EnoughKilled(static_cast<size_t>(killed), points.size()));
  std::string calls;
  for (const e2e::KillPoint& k : points) calls += " " + k.call;
  std::printf("[ sweep    ] holding run: %d of %zu kill points killed it:%s\n", killed,
              points.size(), calls.c_str());
}

// Under the guide's umask 007 everything the run makes is the group's to write: the
// packet folder, the held packets, the log and the lock file, so that a caller's door on
// another node (another user of the group) can fetch and delete the packets.
TEST_F(BrivoHolding, UnderUmask007WhatTheRunMakesIsGroupWritable) {
  Write();
  RunResult r = CronRun(door_, DoorEnv("@2027-03-07 03:00:00"),
                        {"/bin/sh", "-c", "umask 007; exec \"$@\"", "sh"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::map<std::string, fs::perms> made;
  made["packet"] = fs::status(Held()).permissions();
  for (const auto& e : fs::directory_iterator(Held()))
    made["packet/" + e.path().filename().string()] = e.status().permissions();
  for (const char* f : {"brivo.log", "WORKH1.LCK"})
    made[f] = fs::status(door_ + "/" + f).permissions();
  ASSERT_EQ(made.size(), 5u) << "the packet folder, two packets, the log and the lock";
  const fs::perms file = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                         fs::perms::group_write;
  for (const auto& [name, mode] : made) {
    const fs::perms want = name == "packet" ? fs::perms::owner_all | fs::perms::group_all : file;
    EXPECT_EQ(mode, want) << name << " has mode " << std::oct << static_cast<int>(mode);
  }
}

TEST_F(BrivoHolding, SecondRunOnTheSameDayTakesTheNextExtension) {
  inst_.holding_register = {3};
  Write();
  const std::string linux_before = ReadHostFile(inst_.HostPath("C:\\TAG\\MSGS\\LINUX\\lastread"));
  const std::string members_before = ReadHostFile(inst_.HostPath("C:\\TAG\\MSGS\\MEMBERS\\lastread"));
  ASSERT_EQ(HoldingRun().exit_code, 0);
  std::string first = ReadHostFile(Held() + "/00120307.qwk");
  ASSERT_FALSE(first.empty());
  // The same messages are new again (the lastread files as they were), later the same day.
  WriteHostFile(inst_.HostPath("C:\\TAG\\MSGS\\LINUX\\lastread"), linux_before);
  WriteHostFile(inst_.HostPath("C:\\TAG\\MSGS\\MEMBERS\\lastread"), members_before);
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

TEST_F(BrivoHolding, EveryUserIsPackedWithHisOwnArchiver) {
  // John's archiver key has no entry in brivo.mnu: he gets no packet, rather than one packed
  // with Anna's archiver, and his pointers stay.
  inst_.holding_register = {2, 3};
  for (testbbs::DoorUserSpec& d : inst_.door_users)
    if (d.user_number == 12) d.archiver = 'X';
  Write();
  const std::string pointers = JohnsPointers();
  ASSERT_EQ(HoldingRun().exit_code, 0);
  std::map<std::string, std::string> held = FilesIn(Held());
  EXPECT_EQ(held.size(), 1u);
  EXPECT_EQ(held.count("00020307.qwk"), 1u);
  EXPECT_EQ(JohnsPointers(), pointers);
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

// Holding runs at once never share a work folder: a run that is still going holds its
// folder's lock (here the test holds WORKH1.LCK, as a live run would), so the new run takes
// the next free one; folders of runs that were killed (a lock file nobody holds, or none)
// are removed; nothing of the run is left at its end but the lock files.
TEST_F(BrivoHolding, RunsAtOnceNeverShareAFolderAndAKilledRunsFolderGoes) {
  inst_.holding_register = {2, 3};
  Write();
  WriteHostFile(door_ + "/WORKH1/MESSAGES.DAT", "the live run's packet");
  int live = open((door_ + "/WORKH1.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(live, 0);
  ASSERT_EQ(flock(live, LOCK_EX | LOCK_NB), 0);
  WriteHostFile(door_ + "/WORKH2.LCK", "");
  WriteHostFile(door_ + "/WORKH2/DEMOBBS.qwk", "PK of a killed run");
  WriteHostFile(door_ + "/WORKH2/001.NDX", "index of a killed run");
  WriteHostFile(door_ + "/WORKH4/CONTROL.DAT", "a killed run's, its lock file gone");
  // Partial copies into packet\: the live run's stays, the killed run's goes.
  WriteHostFile(Held() + "/00120306.N01", "PK copy in progress");
  WriteHostFile(Held() + "/00120306.N02", "PK half of a killed run");

  RunResult r = HoldingRun();
  close(live);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::vector<std::string> names;
  for (const auto& [name, bytes] : FilesIn(Held())) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"00020307.qwk", "00120306.N01", "00120307.qwk"}));
  EXPECT_EQ(FilesIn(door_ + "/WORKH1"),
            (std::map<std::string, std::string>{{"MESSAGES.DAT", "the live run's packet"}}));
  EXPECT_FALSE(fs::exists(door_ + "/WORKH2"));
  EXPECT_FALSE(fs::exists(door_ + "/WORKH4"));
  EXPECT_FALSE(fs::exists(door_ + "/work1"));
  const std::string log = Log();
  EXPECT_NE(log.find("Mail holding: removed WORKH2, left by a holding run that was stopped\r\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("Mail holding: removed WORKH4, left by a holding run that was stopped\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("removed WORKH1"), std::string::npos) << log;
}

// A termination signal (the system going down) while the archiver runs ends the run at
// once: the archiver is stopped, the door ends with 42 and says so on standard error, and
// no pointer of the user is saved.
TEST_F(BrivoHolding, TerminationSignalDuringTheArchiverEndsTheRun) {
  Write();
  // An archiver that never ends: the command interpreter of doit.sh notes its pid and waits.
  const std::string slow = door_ + "/slow-interpreter";
  WriteHostFile(slow, "#!/bin/sh\necho $$ > \"" + door_ + "/archiver.pid\"\nexec sleep 120\n");
  ASSERT_EQ(::chmod(slow.c_str(), 0755), 0);
  std::vector<std::string> env = DoorEnv("@2027-03-07 03:00:00");
  env.push_back("COMSPEC=" + slow);
  const std::string pid_file = door_ + "/archiver.pid";
  // The signal is sent once the archiver runs.
  const std::vector<std::string> wrapper = {
      "/bin/sh", "-c",
      "\"$@\" & p=$!; i=0; while [ ! -s '" + pid_file +
          "' ] && [ $i -lt 600 ]; do sleep 0.1; i=$((i+1)); done; kill -TERM $p; wait $p",
      "sh"};
  const auto start = std::chrono::steady_clock::now();
  RunResult r = CronRun(door_, env, wrapper);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exit_code, 42) << r.err;
  EXPECT_LT(took, std::chrono::seconds(60));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  ASSERT_TRUE(fs::exists(pid_file));
  const int archiver = std::stoi(ReadHostFile(pid_file));
  EXPECT_NE(::kill(archiver, 0), 0) << "the archiver still runs";
  EXPECT_FALSE(fs::exists(Held()) && !fs::is_empty(Held()));
}

// With every work folder held by a run still going, a run builds nothing and says so: exit
// 5, one line on standard error, the session log's line, no pointer or packet touched.
TEST_F(BrivoHolding, EveryFolderHeldIsAFailedRun) {
  Write();
  std::vector<int> held;
  for (int slot = 1; slot <= 99; ++slot) {
    int fd = open((door_ + "/WORKH" + std::to_string(slot) + ".LCK").c_str(),
                  O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    held.push_back(fd);
  }
  RunResult r = HoldingRun();
  for (int fd : held) close(fd);
  EXPECT_EQ(r.exit_code, 5) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "brivo: every work folder of the holding runs (WORKH1 to WORKH99) is held by a run "
            "still going: nothing built; let those runs end, or end them, and run it again\n");
  EXPECT_FALSE(fs::exists(Held()) && !fs::is_empty(Held()));
  EXPECT_NE(Log().find("Mail holding: every work folder of the holding runs is in use; nothing "
                       "built\r\n"),
            std::string::npos)
      << Log();
}

// Without CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH (which root has), so that a file the
// door's user may not read fails for root too: the wrapper that runs a command so, none
// when not root, nullopt when root cannot give them up here.
std::optional<std::vector<std::string>> WithoutFileCapabilities(const std::string& unreadable) {
  if (geteuid() != 0) return std::vector<std::string>{};
  const std::vector<std::string> wrapper = {"setpriv",
                                            "--bounding-set=-dac_override,-dac_read_search",
                                            "--inh-caps=-dac_override,-dac_read_search"};
  e2e::RunOptions o;
  o.args = {wrapper.begin() + 1, wrapper.end()};
  o.args.insert(o.args.end(), {"cat", unreadable});
  RunResult probe = e2e::RunProgram(wrapper.front(), o);
  if (probe.exit_code == 0 || probe.err.find("Permission denied") == std::string::npos)
    return std::nullopt;
  return wrapper;
}

// One way the nightly run stops short.
struct StopShort {
  const char* name = "";
  std::function<void(const std::string& door, const testbbs::Installation&)> damage = nullptr;
  int code = 0;
  std::vector<std::string> said = {};  // parts of the one line
  bool run_error = false;              // a block in BRIVOERR.LOG
  bool outside = false;  // started in the installation's root, not the door's directory
  std::vector<std::string> env = {};   // added to the door's environment
  bool unmapped = false;               // BRIVO_DRIVE_C unset
  std::string unreadable = {};         // a file the run's user may not read (DOS name)
};

class BrivoHoldingStops : public BrivoHolding {
 protected:
  // Each case on an installation of its own, as cron runs the door: an exit code that is
  // not 0, nothing on standard output, one line on standard error that names the file or
  // the setting and what to do (cron mails it); a run-time error also leaves its full
  // report in BRIVOERR.LOG.
  void Check(const StopShort& c) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    testbbs::Installation inst = inst_;
    inst.root = dir.path();
    {
      FaultEnv fenv(Env::Default());
      fenv.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
      ASSERT_TRUE(testbbs::WriteInstallation(fenv, inst).ok());
    }
    const std::string door = inst.HostPath(inst.DoorDir());
    if (c.damage) c.damage(door, inst);
    if (HasFatalFailure()) return;
    std::vector<std::string> wrapper;
    if (!c.unreadable.empty()) {
      const std::string host = c.unreadable.find(':') == std::string::npos
                                   ? door + "/" + c.unreadable
                                   : inst.HostPath(c.unreadable);
      ASSERT_EQ(::chmod(host.c_str(), 0), 0) << host;
      std::optional<std::vector<std::string>> w = WithoutFileCapabilities(host);
      if (!w) {
        skipped_ = true;
        return;
      }
      wrapper = *w;
    }
    std::vector<std::string> env = DoorEnv("@2027-03-07 03:00:00");
    std::replace(env.begin(), env.end(), inst_.DriveSetting(),
                 c.unmapped ? inst.DriveVariable() : inst.DriveSetting());
    env.insert(env.end(), c.env.begin(), c.env.end());
    RunResult r = CronRun(c.outside ? dir.path() : door, env, wrapper);
    EXPECT_EQ(r.exit_code, c.code) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line: " << r.err;
    EXPECT_EQ(r.err.rfind("brivo: ", 0), 0u) << r.err;
    for (std::string part : c.said) {
      // "<root>" stands for the installation's root directory on the host.
      for (size_t at; (at = part.find("<root>")) != std::string::npos;) part.replace(at, 6, dir.path());
      EXPECT_NE(r.err.find(part), std::string::npos) << part << "\n" << r.err;
    }
    const std::string report_file = door + "/BRIVOERR.LOG";
    const std::string report = fs::exists(report_file) ? ReadHostFile(report_file) : "";
    if (c.run_error) {
      EXPECT_NE(report.find("\r\nRun-time error occurred\r\nExitcode = " + std::to_string(c.code) +
                            "\r\n" + (c.code < 100 ? "DOS ERROR      :" : "")),
                std::string::npos)
          << report;
      EXPECT_NE(report.find("\r\nAddress of error:\r\n  Segment: "), std::string::npos) << report;
      EXPECT_NE(report.find("\r\n  Offset:  "), std::string::npos) << report;
    } else {
      EXPECT_EQ(report, "");
    }
  }
  bool skipped_ = false;
};

TEST_F(BrivoHoldingStops, EveryStopShortIsOneLineOnStandardErrorAndAnExitCode) {
  const StopShort cases[] = {
      {.name = "no BRIVO.CTL",
       .damage = [](const std::string& door,
                    const testbbs::Installation&) { fs::remove(door + "/BRIVO.CTL"); },
       .code = 2,
       .said = {"brivo: cannot read BRIVO.CTL in <root>/",
                "(File not found): start brivo in the door's directory, or write the file "
                "with brivoset"}},
      {.name = "outside the door's directory",
       .code = 2,
       .said = {"brivo: cannot read BRIVO.CTL in <root> (File not found): start brivo in the "
                "door's directory"},
       .outside = true},
      {.name = "packet name that is no file name",
       .damage =
           [](const std::string& door, const testbbs::Installation&) {
             std::string bytes = ReadHostFile(door + "/BRIVO.CTL");
             Result<ControlRecord> ctl = ControlRecord::Decode(bytes);
             ASSERT_TRUE(ctl.ok());
             ctl->SetPacketName("TWO WORDS");
             WriteHostFile(door + "/BRIVO.CTL", ctl->bytes() + bytes.substr(ControlRecord::kSize));
           },
       .code = 106,
       .said = {"brivo: the packet name in BRIVO.CTL is not a file name",
                "set it with brivoset"}},
      {.name = "limit variable that is no size",
       .code = 106,
       .said = {"brivo: BRIVO_MAX_REPLY=lots is not a size", "leave it unset for the default"},
       .env = {"BRIVO_MAX_REPLY=lots"}},
      {.name = "unmapped drive",
       .code = 3,
       .said = {"brivo: drive C: is not mapped (needed for C:\\TAG\\STATUS.DAT): set "
                "BRIVO_DRIVE_C to the host directory of drive C:"},
       .run_error = true,
       .unmapped = true},
      {.name = "missing user list",
       .damage =
           [](const std::string&, const testbbs::Installation& inst) {
             fs::remove(inst.HostPath("C:\\TAG\\DATA\\USER.LST"));
           },
       .code = 2,
       .said = {"brivo: run-time error 2 (File not found) on C:\\TAG\\DATA\\USER.LST "
                "(<root>/c/TAG/DATA/USER.LST): check that the file is there and readable; the "
                "full report is in BRIVOERR.LOG"},
       .run_error = true},
      {.name = "missing STATUS.DAT",
       .damage =
           [](const std::string&, const testbbs::Installation& inst) {
             fs::remove(inst.HostPath("C:\\TAG\\STATUS.DAT"));
           },
       .code = 2,
       .said = {"brivo: run-time error 2 (File not found) on C:\\TAG\\STATUS.DAT "
                "(<root>/c/TAG/STATUS.DAT)"},
       .run_error = true},
  };
  for (const StopShort& c : cases) Check(c);
}

TEST_F(BrivoHoldingStops, AFileTheRunMayNotReadIsOneLineOnStandardError) {
  const StopShort cases[] = {
      {.name = "unreadable user list",
       .code = 5,
       .said = {"brivo: run-time error 5 (File access denied) on C:\\TAG\\DATA\\USER.LST "
                "(<root>/c/TAG/DATA/USER.LST): check the file's permissions; the full report "
                "is in BRIVOERR.LOG"},
       .run_error = true,
       .unreadable = "C:\\TAG\\DATA\\USER.LST"},
      {.name = "unreadable STATUS.DAT",
       .code = 5,
       .said = {"brivo: run-time error 5 (File access denied) on C:\\TAG\\STATUS.DAT "
                "(<root>/c/TAG/STATUS.DAT)"},
       .run_error = true,
       .unreadable = "C:\\TAG\\STATUS.DAT"},
      {.name = "unreadable BRIVO.CTL",
       .code = 5,
       .said = {"brivo: cannot read BRIVO.CTL in <root>/",
                "(File access denied): let the door's user read it"},
       .unreadable = "BRIVO.CTL"},
  };
  for (const StopShort& c : cases) Check(c);
  if (skipped_)
    GTEST_SKIP() << "running as root, and setpriv cannot drop CAP_DAC_OVERRIDE and "
                    "CAP_DAC_READ_SEARCH here: root reads every file, so none is unreadable";
}

}  // namespace
}  // namespace brivo

namespace brivo {
namespace {

// The main menu's line while held packets wait for the caller.
constexpr std::string_view kPacketsWaiting = "You have some packets ready to be downloaded";

// The mail-holding menu of a caller on the line: Anna, node 1 (port speed 38400 in her drop
// file), with -R300 so that the transfer-time estimate bites at a small size.
class HoldingMenu : public BrivoHolding {
 protected:
  std::unique_ptr<PtySession> Call(std::vector<std::string> args) {
    PtySession::Options o;
    o.cwd = door_;
    o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "BRIVO_COM2"};
    auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"), std::move(args), o);
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }
  // Up to the prompt of the mail-holding menu.
  std::unique_ptr<PtySession> AtHoldingMenu(std::vector<std::string> args = {"-DC:\\TAG", "-R300"}) {
    auto s = Call(std::move(args));
    EXPECT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    s->Write("M\r");
    EXPECT_TRUE(s->ReadUntil("[\x1b[1;31mQ\x1b[1;37m]")) << s->transcript();
    EXPECT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    return s;
  }
  // The menu's answer and the menu drawn again; what was sent meanwhile.
  std::string Answer(PtySession& s, const std::string& keys) {
    s.Write(keys);
    auto r = s.ReadUntil("Your choice ---> ");
    EXPECT_TRUE(r) << s.transcript();
    return r.bytes;
  }
  // Q to the main menu, Q again to leave; the answer is the main menu's part from its
  // title to its prompt (a holding menu drawn again after a transfer may come first).
  std::string LeaveDoor(PtySession& s) {
    s.Write("Q\r");
    EXPECT_TRUE(s.ReadUntil("   Main Menu   ")) << s.transcript();
    auto main_menu = s.ReadUntil("Your choice ---> ");
    EXPECT_TRUE(main_menu) << s.transcript();
    s.Write("Q\r");
    EXPECT_TRUE(s.ReadUntil("Returning to the BBS")) << s.transcript();
    EXPECT_EQ(s.Wait(), 0) << s.transcript();
    return main_menu.bytes;
  }
  // After a transfer: rz may have read the menu the door drew next, so Enter draws it again.
  void AfterPeer(PtySession& s) {
    s.Write("\r");
    EXPECT_TRUE(s.ReadUntil("Your choice ---> ")) << s.transcript();
  }
  std::string Caller() {
    std::string d = dir_.Path("caller");
    fs::create_directories(d);
    return d;
  }
};

// The installation on a FUSE mount (bindfs) of its folder, changed through the backing
// folder behind the door's back, as a node on another host changes a network drive.
class HoldingMenuSharedDrive : public HoldingMenu {
 protected:
  // After Write(): the door sees the drive through the mount from here on.
  void Mount() {
    backing_door_ = door_;
    const std::string backing = inst_.DriveRoot();
    const std::string mounted = mnt_.Path("c");
    fs::create_directories(mounted);
    mount_ = std::make_unique<e2e::BindMount>(backing, mounted);
    if (!mount_->unavailable().empty()) GTEST_SKIP() << mount_->unavailable();
    ASSERT_TRUE(mount_->mounted()) << mount_->error();
    inst_.root = mnt_.path();
    door_ = inst_.HostPath(inst_.DoorDir());
  }
  void TearDown() override { mount_.reset(); }

  TempDir mnt_;
  std::string backing_door_;
  std::unique_ptr<e2e::BindMount> mount_;
};

TEST_F(HoldingMenuSharedDrive, PacketsHeldBehindTheDoorsBackAreListedByV) {
  inst_.holding_register = {2};
  Write();
  WriteHostFile(Held() + "/00020301.qwk", "PK first");
  ASSERT_NO_FATAL_FAILURE(Mount());
  if (IsSkipped()) return;
  auto s = AtHoldingMenu();
  auto listed = [&] {
    s->Write("V\r");
    auto list = s->ReadUntil("Press any key");
    EXPECT_TRUE(list) << s->transcript();
    Answer(*s, " ");
    return list.bytes;
  };
  std::string list = listed();
  EXPECT_NE(list.find("00020301.qwk 8\r\n"), std::string::npos) << list;
  // Another node's holding run keeps a second packet for Anna and takes the first away.
  WriteHostFile(backing_door_ + "/packet/00020302.qwk", "PK second one");
  fs::remove(backing_door_ + "/packet/00020301.qwk");
  list = listed();
  EXPECT_NE(list.find("00020302.qwk 13\r\n"), std::string::npos) << list;
  EXPECT_EQ(list.find("00020301"), std::string::npos) << list;
  LeaveDoor(*s);
}

TEST_F(HoldingMenu, ActivateTwiceCancelAndTheFlagLetter) {
  inst_.holding_register = {5};
  Write();
  auto s = AtHoldingMenu();
  EXPECT_EQ(s->transcript().find("Mail holding activated"), std::string::npos);
  EXPECT_NE(Answer(*s, "A\r").find("\x1b[19;2H\x1b[1;32mMail holding activated\r\n"), std::string::npos)
      << s->transcript();
  Answer(*s, "a\r");
  EXPECT_EQ(Register(), "5\r\n2\r\n");
  EXPECT_EQ(Answer(*s, "C\r").find("Mail holding activated"), std::string::npos);
  EXPECT_EQ(Register(), "5\r\n");
  // H: the sysop's help screen of the menu, brivohld.lst.
  s->Write("h\r");
  auto help = s->ReadUntil("Press any key");
  ASSERT_TRUE(help) << s->transcript();
  std::string first_line = ReadHostFile(door_ + "/brivohld.lst");
  first_line = first_line.substr(0, first_line.find("\r\n"));
  EXPECT_NE(help.bytes.find(first_line + "\r\n"), std::string::npos) << help.bytes;
  Answer(*s, " ");
  LeaveDoor(*s);
}

TEST_F(HoldingMenu, CallerWithoutTheFlagLetterCannotActivate) {
  // John (node 2) has flag B only; holding needs H. His boards have not changed since.
  for (testbbs::DoorUserSpec& d : inst_.door_users)
    if (d.user_number == 12) d.last_logon.year += 2;
  Write();
  const std::string before = Register();
  auto s = AtHoldingMenu({"-DC:\\TAG\\NODE2"});
  std::string shown = Answer(*s, "A\r");
  EXPECT_EQ(Register(), before);
  EXPECT_EQ(s->transcript().find("Mail holding activated"), std::string::npos) << shown;
  LeaveDoor(*s);
}

TEST_F(HoldingMenu, ListAndDownloadWithRealZmodem) {
  inst_.holding_register = {2};
  Write();
  ASSERT_EQ(HoldingRun().exit_code, 0);
  const std::string real = ReadHostFile(Held() + "/00020307.qwk");
  ASSERT_EQ(real.substr(0, 2), "PK");
  // A packet far too large for the time left at 300 bits per second, and one of another
  // user that Anna must never see.
  const std::string big = "PK" + std::string(199998, 'x');
  // The door takes the packets in directory order; the big one is given a name the
  // directory lists first, so that its error screen comes before the transfer (rz on the
  // caller's side would swallow whatever the door sends while it still reads).
  std::string big_name;
  for (int day = 1; day <= 28 && big_name.empty(); ++day) {
    std::string name = "000201" + std::string(day < 10 ? "0" : "") + std::to_string(day) + ".qwk";
    WriteHostFile(Held() + "/" + name, big);
    for (const auto& e : fs::directory_iterator(Held())) {
      std::string n = e.path().filename().string();
      if (n == name) big_name = name;
      if (n == name || n == "00020307.qwk") break;
    }
    if (big_name.empty()) fs::remove(Held() + "/" + name);
  }
  ASSERT_FALSE(big_name.empty());
  WriteHostFile(Held() + "/00130307.qwk", "PK of user 13");

  auto s = AtHoldingMenu();
  s->Write("V\r");
  auto list = s->ReadUntil("Press any key");
  ASSERT_TRUE(list) << s->transcript();
  EXPECT_NE(list.bytes.find(" Filename     Length\r\n"), std::string::npos) << list.bytes;
  EXPECT_NE(list.bytes.find("00020307.qwk " + std::to_string(real.size()) + "\r\n"), std::string::npos)
      << list.bytes;
  EXPECT_NE(list.bytes.find(big_name + " 200000\r\n"), std::string::npos) << list.bytes;
  EXPECT_EQ(list.bytes.find("00130307"), std::string::npos) << list.bytes;
  Answer(*s, " ");

  // D: the big one gets the error screen and stays; the other is sent with sz, received
  // with rz on the caller's side, and deleted.
  s->Write("D\r");
  // Up to sz's first header (the receiver starts the talk anyway); the error screen comes
  // before it or after the transfer, as the directory lists the two.
  auto before_transfer = s->ReadUntil("**\x18" "B00");
  ASSERT_TRUE(before_transfer) << s->transcript();
  EXPECT_NE(before_transfer.bytes.find("Not enough time to download this packet"), std::string::npos)
      << before_transfer.bytes;
  std::string caller = Caller();
  EXPECT_EQ(s->RunPeer({"rz", "-b", "-y"}, caller, dir_.Path("rz.err")), 0) << ReadHostFile(dir_.Path("rz.err"));
  AfterPeer(*s);
  EXPECT_EQ(ReadHostFile(caller + "/00020307.qwk"), real);
  std::map<std::string, std::string> held = FilesIn(Held());
  EXPECT_EQ(held.count("00020307.qwk"), 0u) << "a received packet is deleted";
  EXPECT_EQ(held[big_name], big);
  EXPECT_EQ(held["00130307.qwk"], "PK of user 13");
  EXPECT_NE(Log().find(" # Exit DSZ with an exitcode of : 0"), std::string::npos) << Log();
  // The big one still waits, and the main menu says so.
  const std::string main_menu = LeaveDoor(*s);
  EXPECT_NE(main_menu.find(kPacketsWaiting), std::string::npos) << main_menu;
}

// A held packet fetched with D is a packet like any other to the caller's reader: Debian's
// multimail opens it and lists the areas with the counts the run packed.
TEST_F(HoldingMenu, FetchedPacketOpensInMultimail) {
  inst_.holding_register = {2};
  Write();
  ASSERT_EQ(HoldingRun().exit_code, 0);
  auto s = AtHoldingMenu();
  // The main menu told of the packet at log-on, and tells of none once D fetched it.
  EXPECT_NE(s->transcript().find(kPacketsWaiting), std::string::npos) << s->transcript();
  s->Write("D\r");
  ASSERT_TRUE(s->ReadUntil("**\x18" "B00")) << s->transcript();
  std::string caller = Caller();
  ASSERT_EQ(s->RunPeer({"rz", "-b", "-y"}, caller, dir_.Path("rz.err")), 0) << ReadHostFile(dir_.Path("rz.err"));
  AfterPeer(*s);
  const std::string main_menu = LeaveDoor(*s);
  EXPECT_EQ(main_menu.find(kPacketsWaiting), std::string::npos) << main_menu;
  ASSERT_TRUE(fs::exists(caller + "/00020307.qwk"));

  std::string home = dir_.Path("home");
  fs::create_directories(home);
  TmuxSession::Options o;
  o.cwd = caller;
  o.env = {"HOME=" + home};
  TmuxSession mm("mm", {caller + "/00020307.qwk"}, o);
  ASSERT_TRUE(mm.started()) << mm.error();
  // Its first start writes ~/.mmailrc and asks whether to edit it.
  ASSERT_TRUE(mm.WaitForText("Edit .mmailrc now?")) << mm.last_screen();
  // The answer is a line; the Enter after it also opens the packet's first file, HELLO.
  mm.SendKeys({"n", "Enter"});
  ASSERT_TRUE(mm.WaitForText("ANSI View: HELLO")) << mm.last_screen();
  EXPECT_NE(mm.Capture().find("Welcome to the Brivo Demo BBS in Lakeside."), std::string::npos);
  mm.SendKeys({"q"});
  // The other files are offered again; not now.
  ASSERT_TRUE(mm.WaitForText("View bulletins / new files?")) << mm.last_screen();
  mm.SendKeys({"n"});
  ASSERT_TRUE(mm.WaitForNoText("View bulletins / new files?")) << mm.last_screen();
  std::string screen = mm.Capture();
  // TOREADER.EXT makes it a QWKE packet: the reader lists the areas the caller selected.
  EXPECT_NE(screen.find("00020307.qwk | Subscribed Areas"), std::string::npos) << screen;
  EXPECT_NE(screen.find("Name: Brivo Demo BBS"), std::string::npos) << screen;
  // Every area the run packed, with as many messages as the log says.
  std::string log = Log();
  int areas = 0;
  for (size_t at = log.find(" Packed "); at != std::string::npos; at = log.find(" Packed ", at + 1)) {
    size_t end = log.find("\r\n", at);
    std::string line = log.substr(at, end - at);  // " Packed   2 messages in Personal mail"
    int count = std::atoi(line.substr(8, 3).c_str());
    std::string area = line.substr(line.find(" in ") + 4);
    ++areas;
    bool listed = false;
    for (const std::string& row : mm.ScreenLines())
      if (row.find(area.substr(0, 13)) != std::string::npos &&
          row.find(" " + std::to_string(count) + "       " + std::to_string(count)) != std::string::npos)
        listed = true;
    EXPECT_TRUE(listed) << area << " " << count << "\n" << screen;
  }
  EXPECT_GE(areas, 3) << log;
  mm.SendKeys({"C-x"});
}

// The nightly run from node 1's directory while a caller is at node 1's main menu: the run
// keeps out of node 1's folders, so the caller's D still builds his packet and sends it
// (sz in the door, rz on his side), and the run ends with its packets.
TEST_F(HoldingMenu, CallerOnNodeOneDownloadsWhileTheHoldingRunRuns) {
  inst_.holding_register = {3};  // John: Anna's own mail stays new for her D
  Write();
  auto s = Call({"-DC:\\TAG"});
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  ASSERT_TRUE(fs::is_directory(door_ + "/work1"));
  RunResult r = HoldingRun();
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::map<std::string, std::string> held = FilesIn(Held());
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.count("00120307.qwk"), 1u);
  EXPECT_TRUE(fs::is_directory(door_ + "/work1")) << "the caller's work folder stays";

  s->Write("D\r");
  ASSERT_TRUE(s->ReadUntil("?=Help")) << s->transcript();
  s->Write("G\r");
  // Her password board asks; a wrong answer passes it over.
  ASSERT_TRUE(s->ReadUntil("Password :", std::chrono::seconds(60))) << s->transcript();
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Press <G> to start transfer", std::chrono::seconds(60)))
      << s->transcript();
  s->Write("G");
  ASSERT_TRUE(s->ReadUntil("Starting download")) << s->transcript();
  std::string caller = Caller();
  EXPECT_EQ(s->RunPeer({"rz", "-b", "-y"}, caller, dir_.Path("rz.err")), 0)
      << ReadHostFile(dir_.Path("rz.err"));
  AfterPeer(*s);
  std::vector<std::string> names = ArchiveNames(caller + "/DEMOBBS.qwk");
  EXPECT_NE(std::find(names.begin(), names.end(), "MESSAGES.DAT"), names.end())
      << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "003.NDX"), names.end())
      << ::testing::PrintToString(names);
  EXPECT_NE(Log().find(" # Exit DSZ with an exitcode of : 0"), std::string::npos) << Log();
  EXPECT_EQ(Log().find("run-time error"), std::string::npos) << Log();
  s->Write("Q\r");
  EXPECT_TRUE(s->ReadUntil("Returning to the BBS")) << s->transcript();
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  EXPECT_FALSE(fs::exists(door_ + "/BRIVOERR.LOG"));
  EXPECT_FALSE(fs::exists(door_ + "/work1"));
}

// The sysop at the local console copies his held packets instead.
TEST_F(HoldingMenu, SysopCopiesLocallyOrAnswersNo) {
  Write();
  WriteHostFile(Held() + "/00010307.qwk", "PK sysop's packet");
  WriteHostFile(Held() + "/00020307.qwk", "PK Anna's packet");
  const std::string download = inst_.HostPath("C:\\DOWNLOAD");
  TmuxSession::Options o;
  o.cwd = door_;
  o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1"};
  TmuxSession t(e2e::ProgramPath("brivo"), {"-L1", "-DC:\\TAG"}, o);
  ASSERT_TRUE(t.started()) << t.error();
  ASSERT_TRUE(t.WaitForText("Your choice --->")) << t.last_screen();
  t.SendKeys({"M", "Enter"});
  ASSERT_TRUE(t.WaitForText("Mail holding")) << t.last_screen();
  t.SendKeys({"D", "Enter"});
  ASSERT_TRUE(t.WaitForText("Copy QWK packet [Y/N] :")) << t.last_screen();
  t.SendKeys({"n", "Enter"});
  ASSERT_TRUE(t.WaitForText("View list of packets")) << t.last_screen();
  EXPECT_TRUE(FilesIn(download).empty());
  EXPECT_EQ(FilesIn(Held()).size(), 2u);

  t.SendKeys({"D", "Enter"});
  ASSERT_TRUE(t.WaitForText("Copy QWK packet [Y/N] :")) << t.last_screen();
  t.SendKeys({"Y", "Enter"});
  ASSERT_TRUE(t.WaitForText("Enter Pathname C:\\DOWNLOAD\\")) << t.last_screen();
  t.SendKeys({"Enter"});
  ASSERT_TRUE(t.WaitForText("View list of packets")) << t.last_screen();
  std::map<std::string, std::string> copied = FilesIn(download);
  EXPECT_EQ(copied, (std::map<std::string, std::string>{{"00010307.qwk", "PK sysop's packet"}}));
  std::map<std::string, std::string> held = FilesIn(Held());
  EXPECT_EQ(held, (std::map<std::string, std::string>{{"00020307.qwk", "PK Anna's packet"}}));
  t.SendKeys({"Q", "Enter"});
  ASSERT_TRUE(t.WaitForText("Main Menu")) << t.last_screen();
  t.SendKeys({"Q", "Enter"});
  EXPECT_EQ(t.Wait(), 0);
}

}  // namespace
}  // namespace brivo
