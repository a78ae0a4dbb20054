// brivomnt as a process: its screen lines, exit code and every file it writes, byte for byte.
//
// The installation: drive C: mapped to <scratch>/c, STATUS.DAT in C:\TAG, MBOARDS.DAT in
// C:\TAG\DATA (the main data directory) or C:\TAG\MULTI (the second one), and the door's
// directory <scratch>/door as the program's current directory with BRIVO.CTL in it.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "platform/env.h"
#include "shared/control_record.h"
#include "shared/tag_records.h"
#include "tests/support/e2e.h"

namespace brivo {
namespace {

const std::string kBanner = "                       BRIVO Area maintenance\n\n";

struct Board {
  std::string name;  // as stored in MBOARDS.DAT, control characters included
  uint8_t read_level = 10;
  char flag = '@';
};

uint32_t Stamp(int day, int hour, int minute) {
  return PackDosDateTime(DateTime{2026, 12, day, hour, minute, 0});
}

// A list entry as the door reads it, built by hand from the record layout.
std::string EntryBytes(std::string_view shown_name, uint8_t level, char flag) {
  std::string e(68, '\0');
  e[0] = static_cast<char>(shown_name.size());
  e.replace(1, shown_name.size(), shown_name);
  e[66] = static_cast<char>(level);
  e[67] = flag;
  return e;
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

class Brivomnt : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = e2e::ProgramPath("brivomnt");
    ASSERT_FALSE(program_.empty()) << "brivomnt is not built";
    dir_.WriteFile("door/.keep", "");
    WriteStatus(/*multi_node=*/false, 1);
    // A BRIVO.CTL written by another tool: every byte set, and bytes past the record.
    ctl_.resize(ControlRecord::kSize + 66);
    for (size_t i = 0; i < ctl_.size(); ++i) ctl_[i] = static_cast<char>(i * 7 + 3);
    // The four stamps from 1990, each its own.
    for (int n = 0; n < 4; ++n) {
      ctl_.replace(378 + 4 * n, 4, Le32(PackDosDateTime(DateTime{1990, 1, 1 + n, 12, 0, 0})));
    }
    dir_.WriteFile("door/BRIVO.CTL", ctl_);
  }

  void WriteStatus(bool multi_node, uint8_t node) {
    StatusRecord st;
    st.SetMainDataDir("C:\\TAG\\DATA\\");
    st.SetSecondDataDir("C:\\TAG\\MULTI\\");
    st.SetMultiNodeFlag(multi_node ? 1 : 0);
    st.SetStatusNode(node);
    dir_.WriteFile("c/TAG/STATUS.DAT", st.bytes());
  }

  // Writes MBOARDS.DAT (in the main data directory unless told otherwise) with a stamp.
  void WriteBoards(const std::vector<Board>& boards, uint32_t stamp, std::string_view where = "DATA") {
    std::string bytes;
    for (const Board& b : boards) {
      BoardRecord r;
      r.SetBoardName(b.name);
      r.SetReadLevel(b.read_level);
      r.SetAccessFlag(b.flag);
      r.SetBoardKind(kBoardLocal);
      r.SetStorageType(kStorageMsgDirectory);
      r.SetBoardPath("C:\\TAG\\MSGS\\" + std::to_string(bytes.size() / BoardRecord::kSize) + "\\");
      bytes += r.bytes();
    }
    const std::string rel = "c/TAG/" + std::string(where) + "/MBOARDS.DAT";
    dir_.WriteFile(rel, bytes);
    ASSERT_TRUE(Env::Default().SetFileTime(dir_.Path(rel), stamp).ok());
  }

  e2e::RunResult Run(std::vector<std::string> args = {"C:\\TAG"}) {
    e2e::RunOptions o;
    o.args = std::move(args);
    o.cwd = dir_.Path("door");
    o.env = {"BRIVO_DRIVE_C=" + dir_.Path("c")};
    return e2e::RunProgram(program_, o);
  }

  std::string Door(std::string_view name) const { return dir_.ReadFile("door/" + std::string(name)); }
  // BRIVO.CTL as it was, with node n's stamp put in.
  std::string CtlWithStamp(int node, uint32_t stamp) const {
    std::string c = ctl_;
    c.replace(378 + 4 * (node - 1), 4, Le32(stamp));
    return c;
  }

  std::string program_;
  e2e::ScratchDir dir_;
  std::string ctl_;
};

TEST_F(Brivomnt, FirstRunWritesEqualListsZeroDeltaAndTheStamp) {
  WriteBoards({{"General", 10, '@'}, {"Sysop only", 255, 'S'}, {"Echo news", 20, '@'}}, Stamp(20, 9, 30));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, kBanner +
                       "Processing --> General\n"
                       "Processing --> Sysop only\n"
                       "Processing --> Echo news\n");
  const std::string list = EntryBytes("General", 10, '@') + EntryBytes("Sysop only", 255, 'S') +
                           EntryBytes("Echo news", 20, '@');
  EXPECT_EQ(Door("brivoare.ne1"), list);
  EXPECT_EQ(Door("brivoare.ol1"), list);
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({}));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(20, 9, 30)));
  EXPECT_EQ(dir_.List("door"),
            (std::vector<std::string>{".keep", "BRIVO.CTL", "brivoare.de1", "brivoare.ne1", "brivoare.ol1"}));
}

TEST_F(Brivomnt, SecondRunWithoutChangeHasNothingToDo) {
  WriteBoards({{"General"}, {"Chat"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  const std::vector<std::string> names = {"BRIVO.CTL", "brivoare.de1", "brivoare.ne1", "brivoare.ol1"};
  std::vector<std::string> before;
  for (const std::string& n : names) before.push_back(Door(n));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner + "Nothing to do\n");
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(Door(names[i]), before[i]) << names[i];
}

TEST_F(Brivomnt, OlderBoardFileThanTheStampHasNothingToDo) {
  WriteBoards({{"General"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  WriteBoards({{"Other"}}, Stamp(19, 9, 30));  // restored from a backup, say
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + "Nothing to do\n");
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("General", 10, '@'));
}

TEST_F(Brivomnt, RemovedBoardGivesMinusOneAndTheNextMovesUp) {
  WriteBoards({{"A", 10, '@'}, {"B", 20, 'B'}, {"C", 30, '@'}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string old_list = Door("brivoare.ne1");
  WriteBoards({{"A", 10, '@'}, {"C", 30, '@'}}, Stamp(21, 8, 0));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Processing --> A\nProcessing --> C\n");
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({-1, 1}));
  EXPECT_EQ(Door("brivoare.ol1"), old_list);
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("A", 10, '@') + EntryBytes("C", 30, '@'));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(21, 8, 0)));
}

TEST_F(Brivomnt, TwoBoardsOfOneNameBothMapToTheFirst) {
  WriteBoards({{"A"}, {"Mail"}, {"B"}, {"Mail"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  WriteBoards({{"New"}, {"B"}, {"Mail"}, {"A"}, {"Mail"}}, Stamp(21, 8, 0));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + "Processing --> A\nProcessing --> Mail\nProcessing --> B\nProcessing --> Mail\n");
  // Entry 1 (Mail) -> 2, entry 2 (B) -> 1, entry 3 (the second Mail) -> 2 as well.
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({2, 1, 2}));
}

TEST_F(Brivomnt, ColourCodesAreRemovedButTheirDigitsStay) {
  WriteBoards({{"Intro"}, {"\x03" "5Sysop\x03" "1 corner", 50, 'S'}, {"\x03" "2News"}}, Stamp(20, 9, 30));
  e2e::RunResult first = Run();
  EXPECT_EQ(first.out, kBanner + "Processing --> Intro\nProcessing --> 5Sysop1 corner\nProcessing --> 2News\n");
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("Intro", 10, '@') + EntryBytes("5Sysop1 corner", 50, 'S') +
                                      EntryBytes("2News", 10, '@'));
  // Same colours for the Sysop board, a new colour for News: that is another name.
  WriteBoards({{"\x03" "5Sysop\x03" "1 corner", 50, 'S'}, {"Intro"}, {"\x03" "3News"}}, Stamp(21, 8, 0));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + "Processing --> Intro\nProcessing --> 5Sysop1 corner\n");
  // 5Sysop1 corner moved to entry 0, which reads as "same place"; 2News is gone.
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({0, -1}));
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("5Sysop1 corner", 50, 'S') + EntryBytes("Intro", 10, '@') +
                                      EntryBytes("3News", 10, '@'));
}

TEST_F(Brivomnt, NodeSevenHasNoSlotAndRebuildsOnEveryRun) {
  WriteStatus(/*multi_node=*/true, 7);
  WriteBoards({{"A"}, {"B"}}, Stamp(20, 9, 30));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.out, kBanner + "Processing --> A\nProcessing --> B\n");
  const std::string list = EntryBytes("A", 10, '@') + EntryBytes("B", 10, '@');
  EXPECT_EQ(Door("brivoare.ne7"), list);
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
  // Nothing changed, yet the lists are rebuilt: the old current list becomes the previous.
  e2e::RunResult again = Run();
  EXPECT_EQ(again.exit_code, 0);
  EXPECT_EQ(again.out, kBanner + "Processing --> A\nProcessing --> B\n");
  EXPECT_EQ(Door("brivoare.ol7"), list);
  EXPECT_EQ(Door("brivoare.ne7"), list);
  EXPECT_EQ(Door("brivoare.de7"), DeltaBytes({}));
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
  EXPECT_FALSE(dir_.Exists("door/brivoare.ne1"));
}

TEST_F(Brivomnt, NodeTwoWritesOnlyItsOwnListsAndSlot) {
  // Node 1's lists, as an earlier run left them.
  WriteBoards({{"A"}, {"B"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string ne1 = Door("brivoare.ne1"), ol1 = Door("brivoare.ol1"), de1 = Door("brivoare.de1");
  // Node 2 of a multi-node set-up whose MBOARDS.DAT is only in the second data directory.
  WriteStatus(/*multi_node=*/true, 2);
  dir_.WriteFile("c/TAG/DATA/MBOARDS.DAT.moved", dir_.ReadFile("c/TAG/DATA/MBOARDS.DAT"));
  ASSERT_TRUE(Env::Default().Delete(dir_.Path("c/TAG/DATA/MBOARDS.DAT")).ok());
  WriteBoards({{"B"}, {"C"}}, Stamp(21, 8, 0), "MULTI");
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Processing --> B\nProcessing --> C\n");
  EXPECT_EQ(Door("brivoare.ne2"), EntryBytes("B", 10, '@') + EntryBytes("C", 10, '@'));
  EXPECT_EQ(Door("brivoare.ol2"), Door("brivoare.ne2"));
  EXPECT_EQ(Door("brivoare.de2"), DeltaBytes({}));
  EXPECT_EQ(Door("brivoare.ne1"), ne1);
  EXPECT_EQ(Door("brivoare.ol1"), ol1);
  EXPECT_EQ(Door("brivoare.de1"), de1);
  std::string ctl = CtlWithStamp(1, Stamp(20, 9, 30));
  ctl.replace(382, 4, Le32(Stamp(21, 8, 0)));
  EXPECT_EQ(Door("BRIVO.CTL"), ctl);
}

TEST_F(Brivomnt, SingleNodeIsNodeOneWhateverTheNodeByte) {
  WriteStatus(/*multi_node=*/false, 3);
  WriteBoards({{"A"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  EXPECT_TRUE(dir_.Exists("door/brivoare.ne1"));
  EXPECT_FALSE(dir_.Exists("door/brivoare.ne3"));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(20, 9, 30)));
}

TEST_F(Brivomnt, HostPathAsStartUpDirectory) {
  WriteBoards({{"A"}}, Stamp(20, 9, 30));
  for (const std::string& arg : {dir_.Path("c/TAG"), dir_.Path("c/TAG") + "/", dir_.Path("c/tag")}) {
    ASSERT_TRUE(Env::Default().Delete(dir_.Path("door/brivoare.ne1")).ok() || !dir_.Exists("door/brivoare.ne1"));
    dir_.WriteFile("door/BRIVO.CTL", ctl_);
    e2e::RunResult r = Run({arg});
    EXPECT_EQ(r.out, kBanner + "Processing --> A\n") << arg;
  }
}

TEST_F(Brivomnt, MissingStatusFileShowsTheUsage) {
  const std::string usage =
      "STATUS file not found\n"
      "Usage :\n"
      "        BRIVOMNT <TAG startup directory>\n";
  for (const std::string& arg : {std::string("C:\\NOTAG"), std::string("D:\\TAG"), dir_.Path("door")}) {
    e2e::RunResult r = Run({arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.out, kBanner + usage) << arg;
  }
  // Without an argument the start-up directory is the root.
  if (!Env::Default().FileExists("/STATUS.DAT")) {
    e2e::RunResult r = Run({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, kBanner + usage);
  }
  EXPECT_EQ(dir_.List("door"), (std::vector<std::string>{".keep", "BRIVO.CTL"}));
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
}

TEST_F(Brivomnt, MissingControlFileEndsWithoutAWord) {
  ASSERT_TRUE(Env::Default().Delete(dir_.Path("door/BRIVO.CTL")).ok());
  WriteBoards({{"A"}}, Stamp(20, 9, 30));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kBanner);
  EXPECT_EQ(dir_.List("door"), (std::vector<std::string>{".keep"}));
}

TEST_F(Brivomnt, MissingPreviousListIsNotDeletedAndTheRunCompletes) {
  WriteBoards({{"A"}, {"B"}, {"C"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string old_list = Door("brivoare.ne1");
  ASSERT_TRUE(Env::Default().Delete(dir_.Path("door/brivoare.ol1")).ok());
  WriteBoards({{"A"}, {"C"}}, Stamp(21, 8, 0));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Processing --> A\nProcessing --> C\n");
  EXPECT_EQ(Door("brivoare.de1"), DeltaBytes({-1, 1}));
  EXPECT_EQ(Door("brivoare.ol1"), old_list);
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("A", 10, '@') + EntryBytes("C", 10, '@'));
  EXPECT_EQ(Door("BRIVO.CTL"), CtlWithStamp(1, Stamp(21, 8, 0)));
  // And the node is not stuck: the next run finds nothing to do.
  EXPECT_EQ(Run().out, kBanner + "Nothing to do\n");
}

TEST_F(Brivomnt, ListsCopiedFromDosInUpperCaseAreUsedNotDoubled) {
  WriteBoards({{"A"}, {"B"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().exit_code, 0);
  const std::string old_list = Door("brivoare.ne1");
  for (const char* ext : {"ne1", "ol1", "de1"}) {
    const std::string lower = std::string("door/brivoare.") + ext;
    std::string upper = lower;
    for (size_t i = 5; i < upper.size(); ++i) upper[i] = static_cast<char>(std::toupper(upper[i]));
    ASSERT_TRUE(Env::Default().Rename(dir_.Path(lower), dir_.Path(upper)).ok());
  }
  dir_.WriteFile("door/BRIVOARE.OL1", "an older generation");
  WriteBoards({{"B"}, {"A"}}, Stamp(21, 8, 0));
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out, kBanner + "Processing --> A\nProcessing --> B\n");
  // One file of each list, whatever its spelling.
  EXPECT_EQ(dir_.List("door"),
            (std::vector<std::string>{".keep", "BRIVO.CTL", "BRIVOARE.DE1", "brivoare.ne1", "brivoare.ol1"}));
  EXPECT_EQ(Door("BRIVOARE.DE1"), DeltaBytes({0}));  // B moved to entry 0
  EXPECT_EQ(Door("brivoare.ol1"), old_list);
  EXPECT_EQ(Door("brivoare.ne1"), EntryBytes("B", 10, '@') + EntryBytes("A", 10, '@'));
}

TEST_F(Brivomnt, MissingBoardFileEndsThroughTheRunTimeErrorReport) {
  dir_.WriteFile("c/TAG/DATA/.keep", "");
  e2e::RunResult r = Run();
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, kBanner + "Stopped by run-time error 2: C:\\TAG\\DATA\\mboards.DAT (File not found)\n");
  EXPECT_EQ(Door("BRIVO.CTL"), ctl_);
  EXPECT_EQ(dir_.List("door"), (std::vector<std::string>{".keep", "BRIVO.CTL"}));
}

TEST_F(Brivomnt, ClearsTheScreenOnlyOnATerminal) {
  WriteBoards({{"A"}}, Stamp(20, 9, 30));
  ASSERT_EQ(Run().out, kBanner + "Processing --> A\n");  // a pipe: no clear
  e2e::PtySession::Options o;
  o.cwd = dir_.Path("door");
  o.env = {"BRIVO_DRIVE_C=" + dir_.Path("c")};
  e2e::PtySession pty(program_, {"C:\\TAG"}, o);
  ASSERT_TRUE(pty.started()) << pty.error();
  EXPECT_EQ(pty.Wait(), 0);
  EXPECT_EQ(pty.transcript(), "\x1b[2J\x1b[H" + kBanner + "Nothing to do\n");
}

}  // namespace
}  // namespace brivo
