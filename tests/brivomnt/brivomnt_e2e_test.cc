// brivomnt as a process: its screen lines, exit code and every file it writes, byte for byte.
//
// The installation is the builder's demo (two nodes, drive C: mapped, the door's directory
// C:\BRIVO as the program's current directory), written without messages; a test changes
// its boards and MBOARDS.DAT's date and rewrites MBOARDS.DAT through the builder. Expected
// list bytes are built here by hand from the record layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "platform/env.h"
#include "shared/control_record.h"
#include "shared/tag_records.h"
#include "shared/text.h"
#include "tests/support/demo_program.h"
#include "tests/support/e2e.h"
#include "tests/support/kill_sweep.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

const std::string kBanner = "                       BRIVO Area maintenance\n\n";
const std::string kUsage =
    "STATUS file not found\n"
    "Usage :\n"
    "        BRIVOMNT <TAG startup directory>\n";

struct Board {
  std::string name;  // as stored in MBOARDS.DAT, control characters included
  uint8_t read_level = 10;
  char flag = '@';
};

DateTime Day(int day, int hour = 9, int minute = 30) { return DateTime{2026, 12, day, hour, minute, 0}; }
uint32_t Stamp(const DateTime& t) { return PackDosDateTime(t); }

std::string WithoutControlChars(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 32) out += c;
  }
  return out;
}

// A list entry as the door reads it: name (control characters removed), level, flag.
std::string EntryBytes(std::string_view name, uint8_t level, char flag) {
  const std::string shown = WithoutControlChars(name);
  std::string e(68, '\0');
  e[0] = static_cast<char>(shown.size());
  e.replace(1, shown.size(), shown);
  e[66] = static_cast<char>(level);
  e[67] = flag;
  return e;
}

std::string ListBytes(const std::vector<Board>& boards) {
  std::string out;
  for (const Board& b : boards) out += EntryBytes(b.name, b.read_level, b.flag);
  return out;
}

std::string ProcessingLines(std::initializer_list<std::string_view> names) {
  std::string out;
  for (std::string_view n : names) out += "Processing --> " + std::string(n) + "\n";
  return out;
}

std::string DeltaBytes(std::initializer_list<int16_t> entries_from_1) {
  std::string d(1998, '\0');
  size_t off = 0;
  for (int16_t v : entries_from_1) {
    d[off] = static_cast<char>(v & 0xFF);
    d[off + 1] = static_cast<char>((v >> 8) & 0xFF);
    off += 2;
  }
  return d;
}

std::string Le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

class Brivomnt : public e2e::DemoProgramTest {
 protected:
  Brivomnt() : DemoProgramTest("brivomnt") {}

  void SetUp() override {
    DemoProgramTest::SetUp();
    if (HasFatalFailure()) return;
    door_ = Rel(inst_.DoorDir());
    ctl_ = Door("BRIVO.CTL");
    ASSERT_EQ(ctl_.size(), ControlRecord::kSize);
    door_files_ = dir_.List(door_);
  }

  // New boards (the other fields those of the demo's first board) and a new date.
  void SetBoards(const std::vector<Board>& boards, const DateTime& stamp) {
    const testbbs::BoardSpec model = inst_.boards.front();
    inst_.boards.clear();
    for (const Board& b : boards) {
      testbbs::BoardSpec s = model;
      s.number = static_cast<int>(inst_.boards.size()) + 1;
      s.name = b.name;
      s.read_level = b.read_level;
      s.access_flag = b.flag;
      inst_.boards.push_back(s);
    }
    inst_.boards_stamp = stamp;
    ASSERT_TRUE(testbbs::WriteBoardsFile(env_, inst_).ok());
  }

  using DemoProgramTest::Run;
  e2e::RunResult Run() { return Run({inst_.TagDir(1)}); }

  std::string Door(std::string_view name) const { return dir_.ReadFile(door_ + "/" + std::string(name)); }
  // The door's directory as the builder left it, plus `more`, sorted.
  std::vector<std::string> DoorFilesWith(std::vector<std::string> more) const {
    std::vector<std::string> all = door_files_;
    all.insert(all.end(), more.begin(), more.end());
    std::sort(all.begin(), all.end());
    return all;
  }
  // BRIVO.CTL as it was, with node n's stamp put in.
  std::string CtlWithStamp(int node, uint32_t stamp) const {
    std::string c = ctl_;
    c.replace(378 + 4 * (node - 1), 4, Le32(stamp));
    return c;
  }
  void WriteStatus(const std::string& tag_dir_dos, bool multi_node, uint8_t node) {
    StatusRecord st;
    st.SetMainDataDir(inst_.DataDir() + "\\");
    st.SetSecondDataDir(inst_.DataDir() + "\\");
    st.SetMultiNodeFlag(multi_node ? 1 : 0);
    st.SetStatusNode(node);
    dir_.WriteFile(Rel(tag_dir_dos + "\\STATUS.DAT"), st.bytes());
  }

  Env& env_ = Env::Default();
  std::string door_;
  std::string ctl_;
  std::vector<std::string> door_files_;
};

const std::vector<std::string> kListsOfNode1 = {"brivoare.de1", "brivoare.ne1", "brivoare.ol1"};

TEST_F(Brivomnt, FirstRunOnTheDemoWritesEqualListsZeroDeltaAndTheStamp) {
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  std::string lines, list;
  for (const testbbs::BoardSpec& b : inst_.boards) {
    lines += "Processing --> " + WithoutControlChars(b.name) + "\n";
    list += EntryBytes(b.name, b.read_level, b.access_flag);
  }
  // The demo's board 5 carries binary colour codes: code and control-C both go.
  EXPECT_NE(lines.find("Processing --> C and C++ programming\n"), std::string::npos);
  EXPECT_EQ(r.out, kBanner + lines);
  EXPECT_EQ(list.size(), 68u * inst_.boards.size());
  EXPECT_EQ(Door("brivoare.ne1"), list);
  EXPECT_EQ(Door("brivoare.ol1"), list);
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({}));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(inst_.boards_stamp)));
  EXPECT_EQ(dir_.List(door_), DoorFilesWith(kListsOfNode1));
}

TEST_F(Brivomnt, SecondRunWithoutChangeHasNothingToDo) {
  ASSERT_EQ(Run().exit_code, 0);
  std::vector<std::string> before;
  for (const std::string& n : dir_.List(door_)) before.push_back(Door(n));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Nothing to do\n");
  std::vector<std::string> after;
  for (const std::string& n : dir_.List(door_)) after.push_back(Door(n));
  EXPECT_EQ(after, before);
}

TEST_F(Brivomnt, OlderBoardFileThanTheStampHasNothingToDo) {
  SetBoards({{"General"}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  SetBoards({{"Other"}}, Day(19));  // restored from a backup, say
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + "Nothing to do\n");
  EXPECT_EQ(Door("brivoare.ne1"), ListBytes({{"General"}}));
}

TEST_F(Brivomnt, RemovedBoardGivesMinusOneAndTheNextMovesUp) {
  SetBoards({{"A", 10, '@'}, {"B", 20, 'B'}, {"C", 30, '@'}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  SetBoards({{"A", 10, '@'}, {"C", 30, '@'}}, Day(21, 8, 0));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"A", "C"}));
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({-1, 1}));
  EXPECT_EQ(Door("brivoare.ol1"), ListBytes({{"A", 10, '@'}, {"B", 20, 'B'}, {"C", 30, '@'}}));
  EXPECT_EQ(Door("brivoare.ne1"), ListBytes({{"A", 10, '@'}, {"C", 30, '@'}}));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(Day(21, 8, 0))));
}

TEST_F(Brivomnt, TwoBoardsOfOneNameBothMapToTheFirst) {
  SetBoards({{"A"}, {"Mail"}, {"B"}, {"Mail"}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  SetBoards({{"New"}, {"B"}, {"Mail"}, {"A"}, {"Mail"}}, Day(21));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"A", "Mail", "B", "Mail"}));
  // Entry 1 (Mail) -> 2, entry 2 (B) -> 1, entry 3 (the second Mail) -> 2 as well.
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({2, 1, 2}));
}

TEST_F(Brivomnt, ColourCodesAreRemovedButTheirDigitsStay) {
  SetBoards({{"Intro"}, {"\x03" "5Sysop\x03" "1 corner", 50, 'S'}, {"\x03" "2News"}}, Day(20));
  e2e::RunResult first = Run();
  EXPECT_EQ(first.out, kBanner + ProcessingLines({"Intro", "5Sysop1 corner", "2News"}));
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("Intro", 10, '@') + EntryBytes("5Sysop1 corner", 50, 'S') +
                                      EntryBytes("2News", 10, '@'));
  // Same colours for the Sysop board, a new colour for News: that is another name.
  SetBoards({{"\x03" "5Sysop\x03" "1 corner", 50, 'S'}, {"Intro"}, {"\x03" "3News"}}, Day(21));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"Intro", "5Sysop1 corner"}));
  // 5Sysop1 corner moved to entry 0, which reads as "same place"; 2News is gone.
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({0, -1}));
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("5Sysop1 corner", 50, 'S') + EntryBytes("Intro", 10, '@') +
                                      EntryBytes("3News", 10, '@'));
}

TEST_F(Brivomnt, NodeSevenHasNoSlotAndRebuildsOnEveryRun) {
  testbbs::NodeSpec seven = inst_.nodes.back();
  seven.number = 7;
  seven.tag_dir = inst_.TagDir(7);
  seven.main_data_dir = seven.tag_dir + "\\";
  inst_.nodes.push_back(seven);
  ASSERT_TRUE(testbbs::WriteStatusFiles(env_, inst_).ok());
  SetBoards({{"A"}, {"B"}}, Day(20));
  e2e::RunResult r = Run({inst_.TagDir(7)});
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"A", "B"}));
  EXPECT_EQ(Door("brivoare.ne7"), ListBytes({{"A"}, {"B"}}));
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
  // Nothing changed, yet the lists are rebuilt: the old current list becomes the previous.
  dir_.WriteFile(door_ + "/brivoare.ne7", ListBytes({{"B"}, {"A"}}));
  e2e::RunResult again = Run({inst_.TagDir(7)});
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, kBanner + ProcessingLines({"B", "A"}));
  EXPECT_EQ(Door("brivoare.ol7"), ListBytes({{"B"}, {"A"}}));
  EXPECT_EQ(Door("brivoare.ne7"), ListBytes({{"A"}, {"B"}}));
  EXPECT_EQ(Door("brivoare.de7"), DeltaBytes({0}));  // A moved to entry 0
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
  EXPECT_EQ(dir_.List(door_), DoorFilesWith({"brivoare.de7", "brivoare.ne7", "brivoare.ol7"}));
}

TEST_F(Brivomnt, NodeTwoWritesOnlyItsOwnListsAndSlot) {
  // Node 1's lists, as an earlier run left them.
  SetBoards({{"A"}, {"B"}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string ne1 = Door("brivoare.ne1"), ol1 = Door("brivoare.ol1"), de1 = Door("brivoare.de1");
  // Node 2's STATUS.DAT names its own directory as the main data directory; MBOARDS.DAT is
  // only in the second one.
  SetBoards({{"B"}, {"C"}}, Day(21));
  e2e::RunResult r = Run({inst_.TagDir(2)});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"B", "C"}));
  EXPECT_EQ(Door("brivoare.ne2"), ListBytes({{"B"}, {"C"}}));
  EXPECT_EQ(Door("brivoare.ol2"), ListBytes({{"B"}, {"C"}}));
  EXPECT_EQ(Door("brivoare.de2"), DeltaBytes({}));
  EXPECT_EQ(Door("brivoare.ne1"), ne1);
  EXPECT_EQ(Door("brivoare.ol1"), ol1);
  EXPECT_EQ(Door("brivoare.de1"), de1);
  std::string ctl = CtlWithStamp(1, Stamp(Day(20)));
  ctl.replace(382, 4, Le32(Stamp(Day(21))));
  EXPECT_EQ(Door("BRIVO.CTL"), ctl);
  // Node 1 still sees the change of MBOARDS.DAT as its own work to do.
  EXPECT_EQ(Run().out, kBanner + ProcessingLines({"B"}));
}

TEST_F(Brivomnt, StampIsStoredWithoutTouchingAnyOtherByte) {
  // A BRIVO.CTL written by another tool: every byte set, and bytes past the record.
  std::string ctl(ControlRecord::kSize + 66, '\0');
  for (size_t i = 0; i < ctl.size(); ++i) ctl[i] = static_cast<char>(i * 7 + 3);
  for (int n = 0; n < 4; ++n) ctl.replace(378 + 4 * n, 4, Le32(Stamp(DateTime{1990, 1, 1 + n, 12, 0, 0})));
  dir_.WriteFile(door_ + "/BRIVO.CTL", ctl);
  ctl_ = ctl;
  SetBoards({{"A"}}, Day(20));
  WriteStatus(inst_.TagDir(2), /*multi_node=*/true, 3);
  ASSERT_EQ(Run({inst_.TagDir(2)}).out, kBanner + ProcessingLines({"A"}));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(3, Stamp(Day(20))));
}

TEST_F(Brivomnt, SingleNodeIsNodeOneWhateverTheNodeByte) {
  WriteStatus(inst_.TagDir(1), /*multi_node=*/false, 3);
  SetBoards({{"A"}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_EQ(dir_.List(door_), DoorFilesWith(kListsOfNode1));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(Day(20))));
}

TEST_F(Brivomnt, HostPathAsStartUpDirectory) {
  SetBoards({{"A"}}, Day(20));
  const std::string host = inst_.HostPath(inst_.TagDir(1));
  std::string upper = host;
  upper.replace(upper.size() - 3, 3, "tag");
  for (const std::string& arg : {host, host + "/", upper, inst_.TagDir(1) + "\\"}) {
    for (const std::string& n : kListsOfNode1) (void)env_.Delete(dir_.Path(door_ + "/" + n));
    dir_.WriteFile(door_ + "/BRIVO.CTL", ctl_);
    e2e::RunResult r = Run({arg});
    EXPECT_EQ(r.out, kBanner + ProcessingLines({"A"})) << arg;
  }
}

TEST_F(Brivomnt, MissingStatusFileShowsTheUsage) {
  for (const std::string& arg : {inst_.DriveDir() + "\\NOTAG", std::string("Q:\\TAG"), dir_.Path(door_)}) {
    e2e::RunResult r = Run({arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, kBanner + kUsage) << arg;
    EXPECT_EQ(r.err.rfind("brivomnt: cannot read STATUS.DAT in " + arg + " (", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
  ASSERT_TRUE(env_.Delete(inst_.HostPath(inst_.TagDir(1) + "\\STATUS.DAT")).ok());
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + kUsage);
  // Without an argument the start-up directory is the root.
  if (!env_.FileExists("/STATUS.DAT")) {
    e2e::RunResult root = Run(std::vector<std::string>{});
    EXPECT_EQ(root.exit_code, 0);
    EXPECT_EQ(root.out, kBanner + kUsage);
  }
  EXPECT_EQ(dir_.List(door_), door_files_);
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
}

TEST_F(Brivomnt, MissingControlFileEndsWithoutAWord) {
  ASSERT_TRUE(env_.Delete(dir_.Path(door_ + "/BRIVO.CTL")).ok());
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner);
  // The sysop still learns why, on standard error.
  EXPECT_EQ(r.err, "brivomnt: no BRIVO.CTL in " + dir_.Path(door_) +
                       ": nothing was done; run brivomnt in the door's directory\n");
  std::vector<std::string> expected = door_files_;
  std::erase(expected, "BRIVO.CTL");
  EXPECT_EQ(dir_.List(door_), expected);
}

TEST_F(Brivomnt, MissingPreviousListIsNotDeletedAndTheRunCompletes) {
  SetBoards({{"A"}, {"B"}, {"C"}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string old_list = Door("brivoare.ne1");
  ASSERT_TRUE(env_.Delete(dir_.Path(door_ + "/brivoare.ol1")).ok());
  SetBoards({{"A"}, {"C"}}, Day(21));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"A", "C"}));
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({-1, 1}));
  EXPECT_EQ(Door("brivoare.ol1"), old_list);
  EXPECT_EQ(Door("brivoare.ne1"), ListBytes({{"A"}, {"C"}}));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(Day(21))));
  // And the node is not stuck: the next run finds nothing to do.
  EXPECT_EQ(Run().out, kBanner + "Nothing to do\n");
}

TEST_F(Brivomnt, ListsCopiedFromDosInUpperCaseAreUsedNotDoubled) {
  SetBoards({{"A"}, {"B"}}, Day(20));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string old_list = Door("brivoare.ne1");
  for (const std::string& n : kListsOfNode1) {
    const std::string upper = UpperAscii(n);
    ASSERT_TRUE(env_.Rename(dir_.Path(door_ + "/" + n), dir_.Path(door_ + "/" + upper)).ok());
  }
  dir_.WriteFile(door_ + "/BRIVOARE.OL1", "an older generation");
  SetBoards({{"B"}, {"A"}}, Day(21));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + ProcessingLines({"A", "B"}));
  // One file of each list, whatever its spelling.
  EXPECT_EQ(dir_.List(door_), DoorFilesWith({"BRIVOARE.DE1", "brivoare.ne1", "brivoare.ol1"}));
  EXPECT_EQ(Door("BRIVOARE.DE1"), DeltaBytes({0}));  // B moved to entry 0
  EXPECT_EQ(Door("brivoare.ol1"), old_list);
  EXPECT_EQ(Door("brivoare.ne1"), ListBytes({{"B"}, {"A"}}));
}

TEST_F(Brivomnt, MissingBoardFileEndsThroughTheRunTimeErrorReport) {
  ASSERT_TRUE(env_.Delete(inst_.HostPath(inst_.DataDir() + "\\mboards.DAT")).ok());
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, kBanner + "Stopped by run-time error 2: C:\\TAG\\DATA\\mboards.DAT (File not found)\n");
  EXPECT_EQ(r.err, "brivomnt: stopped by run-time error 2: C:\\TAG\\DATA\\mboards.DAT (File not found)\n");
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
  EXPECT_EQ(dir_.List(door_), door_files_);
}

TEST_F(Brivomnt, ClearsTheScreenOnlyOnATerminal) {
  SetBoards({{"A"}}, Day(20));
  ASSERT_EQ(Run().out, kBanner + ProcessingLines({"A"}));  // a pipe: no clear
  e2e::PtySession::Options o;
  o.cwd = dir_.Path(door_);
  o.env = {inst_.DriveSetting()};
  e2e::PtySession pty(program_, {inst_.TagDir(1)}, o);
  ASSERT_TRUE(pty.started()) << pty.error();
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.transcript(), "\x1b[2J\x1b[H" + kBanner + "Nothing to do\n");
}


// brivomnt killed (SIGKILL, through strace's fault injection) at each of its write-type
// system calls in turn, on its first run for the node and on a run after a board change,
// then run again: the door's directory then holds exactly what one unkilled run leaves
// (the lists, the delta and BRIVO.CTL byte for byte, no brivoare.nw1 or brivoare.dw1).
TEST_F(Brivomnt, KilledAtAnyWriteTheNextRunFinishesTheLists) {
  ASSERT_TRUE(Env::Default().FileExists(e2e::kStrace)) << "scripts/deps installs strace";
  auto run_under = [&](std::vector<std::string> wrapper) {
    e2e::RunOptions o;
    o.args.assign(wrapper.begin() + 1, wrapper.end());
    o.args.push_back(program_);
    o.args.push_back(inst_.TagDir(1));
    o.cwd = dir_.Path(door_);
    o.env = {inst_.DriveSetting()};
    return e2e::RunProgram(wrapper[0], o);
  };
  // BRIVO.CTL and the node's lists (brivoare.*), the files brivomnt writes.
  using Files = std::vector<std::pair<std::string, std::string>>;
  auto files = [&] {
    Files out;
    for (const std::string& n : dir_.List(door_)) {
      if (n == "BRIVO.CTL" || n.rfind("brivoare.", 0) == 0) out.emplace_back(n, Door(n));
    }
    return out;
  };
  auto names = [](const Files& f) {
    std::string out;
    for (const auto& [n, bytes] : f) out += n + " (" + std::to_string(bytes.size()) + " bytes) ";
    return out;
  };
  auto put = [&](const Files& f) {
    for (const auto& [n, bytes] : files()) ASSERT_TRUE(env_.Delete(dir_.Path(door_ + "/" + n)).ok());
    for (const auto& [n, bytes] : f) dir_.WriteFile(door_ + "/" + n, bytes);
  };
  const std::string trace = dir_.Path("trace.txt");
  SetBoards({{"A", 10, '@'}, {"B", 20, 'B'}, {"C", 30, '@'}}, Day(20));
  int killed = 0;
  size_t points_in_all = 0;
  for (int phase = 0; phase < 2; ++phase) {
    SCOPED_TRACE(phase == 0 ? "first run" : "run after a board change");
    if (phase == 1) {
      ASSERT_EQ(Run().exit_code, 0);
      SetBoards({{"A", 10, '@'}, {"C", 30, '@'}}, Day(21, 8, 0));
    }
    const Files before = files();
    ASSERT_EQ(run_under(e2e::TraceWrapper(trace)).exit_code, 0);
    const Files after = files();
    const std::vector<e2e::KillPoint> points = e2e::KillPoints(trace);
    ASSERT_GE(points.size(), phase == 0 ? 4u : 6u);
    points_in_all += points.size();
    for (const e2e::KillPoint& k : points) {
      SCOPED_TRACE(k.call + " #" + std::to_string(k.n) + ": " + k.line);
      put(before);
      e2e::RunResult first = run_under(e2e::KillWrapper(k));
      EXPECT_TRUE(e2e::Killed(first.exit_code) || first.exit_code == 0) << first.out << first.err;
      if (e2e::Killed(first.exit_code)) ++killed;
      e2e::RunResult next = Run();
      EXPECT_EQ(next.exit_code, 0) << next.out << next.err;
      const Files now = files();
      EXPECT_TRUE(now == after) << names(now) << "instead of " << names(after) << "\n" << next.out;
    }
    put(after);
  }
  EXPECT_TRUE(e2e::EnoughKilled(static_cast<size_t>(killed), points_in_all));
  std::printf("[ sweep    ] brivomnt: %d of %zu kill points killed it\n", killed, points_in_all);
}

}  // namespace
}  // namespace brivo
