#include "maint/area_maintenance.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "shared/control_record.h"
#include "shared/record_file.h"

namespace brivo {
namespace {

BoardRecord Board(std::string_view name, uint8_t read_level = 10, char flag = '@') {
  BoardRecord b;
  b.SetBoardName(name);
  b.SetReadLevel(read_level);
  b.SetAccessFlag(flag);
  return b;
}

std::vector<AreaListEntry> ListOf(std::initializer_list<std::string_view> names) {
  std::vector<BoardRecord> boards;
  for (std::string_view n : names) boards.push_back(Board(n));
  return AreaListFromBoards(boards);
}

std::vector<BoardRecord> BoardsOf(std::initializer_list<std::string_view> names) {
  std::vector<BoardRecord> boards;
  for (std::string_view n : names) boards.push_back(Board(n));
  return boards;
}

TEST(AreaListUpdate, RemovedBoardIsGoneAndTheNextMovesUp) {
  AreaListUpdate u = ComputeAreaListUpdate(ListOf({"A", "B", "C"}), BoardsOf({"A", "C"}));
  EXPECT_EQ(u.processed, (std::vector<std::string>{"A", "C"}));
  EXPECT_EQ(u.delta.Entry(1), -1);
  EXPECT_EQ(u.delta.Entry(2), 1);
  for (int k = 3; k <= 999; ++k) ASSERT_EQ(u.delta.Entry(k), 0) << k;
  ASSERT_EQ(u.current.size(), 2u);
  EXPECT_EQ(u.current[1].BoardName(), "C");
}

TEST(AreaListUpdate, DeltaCases) {
  struct Case {
    const char* what;
    std::vector<std::string> before, after;
    std::vector<int16_t> delta;  // entries 1.. of the delta list
    std::vector<std::string> processed;
  };
  const std::vector<Case> cases = {
      {"unchanged", {"A", "B"}, {"A", "B"}, {0}, {"A", "B"}},
      {"added at the end", {"A", "B"}, {"A", "B", "N"}, {0}, {"A", "B"}},
      {"inserted before", {"A", "B", "C"}, {"N", "A", "B", "C"}, {2, 3}, {"A", "B", "C"}},
      {"moved to entry 0 reads as same place", {"A", "B"}, {"B", "A"}, {0}, {"A", "B"}},
      {"two boards of one name go to the first", {"A", "X", "B", "X"}, {"X", "B", "X"}, {0, 1, 0},
       {"X", "B", "X"}},
      {"two boards of one name, first not at 0", {"A", "X", "X"}, {"Q", "X", "X"}, {0, 1},
       {"X", "X"}},
      {"names compare exactly", {"A", "b"}, {"A", "B"}, {-1}, {"A"}},
      {"all gone", {"A", "B", "C"}, {}, {-1, -1}, {}},
  };
  for (const Case& c : cases) {
    std::vector<BoardRecord> after;
    for (const std::string& n : c.after) after.push_back(Board(n));
    std::vector<BoardRecord> before_boards;
    for (const std::string& n : c.before) before_boards.push_back(Board(n));
    AreaListUpdate u = ComputeAreaListUpdate(AreaListFromBoards(before_boards), after);
    EXPECT_EQ(u.processed, c.processed) << c.what;
    for (size_t k = 0; k < c.delta.size(); ++k) {
      EXPECT_EQ(u.delta.Entry(static_cast<int>(k + 1)), c.delta[k]) << c.what << " entry " << k + 1;
    }
    for (size_t k = c.delta.size() + 1; k <= 999; ++k) {
      ASSERT_EQ(u.delta.Entry(static_cast<int>(k)), 0) << c.what << " entry " << k;
    }
  }
}

TEST(AreaListUpdate, ControlCharactersAreRemovedOnBothSides) {
  // "\x03" "5" selects yellow: the code byte goes, the digit stays part of the name.
  std::vector<BoardRecord> before = {Board("Intro"), Board("\x03" "5Sysop \x03" "2News")};
  std::vector<BoardRecord> after = {Board("\x03" "5Sysop \x03" "2News"), Board("Intro"),
                                    Board("5Sysop 2News\x01")};
  AreaListUpdate u = ComputeAreaListUpdate(AreaListFromBoards(before), after);
  EXPECT_EQ(AreaListFromBoards(before)[1].BoardName(), "5Sysop 2News");
  EXPECT_EQ(u.processed, (std::vector<std::string>{"Intro", "5Sysop 2News"}));
  EXPECT_EQ(u.delta.Entry(1), 0);  // found at entry 0, which reads as "same place"
  EXPECT_EQ(u.current[2].BoardName(), "5Sysop 2News");
}

TEST(AreaListUpdate, CurrentListCarriesLevelAndFlag) {
  AreaListUpdate u = ComputeAreaListUpdate({}, {Board("Secret", 200, 'S')});
  ASSERT_EQ(u.current.size(), 1u);
  std::string expected(68, '\0');
  expected[0] = 6;
  expected.replace(1, 6, "Secret");
  expected[66] = static_cast<char>(200);
  expected[67] = 'S';
  EXPECT_EQ(u.current[0].bytes(), expected);
}

TEST(BoardStampSlot, NodesOneToFourOnly) {
  EXPECT_EQ(BoardStampSlot("1"), 1);
  EXPECT_EQ(BoardStampSlot("4"), 4);
  for (const char* node : {"0", "5", "7", "12", "40", "", "x"}) {
    EXPECT_FALSE(BoardStampSlot(node).has_value()) << node;
  }
}

TEST(BoardsChangedSince, SignedComparison) {
  struct Case {
    uint32_t file, remembered;
    bool changed;
  };
  const Case cases[] = {
      {0x5A2B6000, 0, true},
      {0x5A2B6000, 0x5A2B6000, false},
      {0x5A2B5FFF, 0x5A2B6000, false},  // older than remembered: nothing to do
      {0x5A2B6000, 0x80000000, true},   // a negative stamp is older than any positive one
      {0x80000001, 0x7FFFFFFF, false},  // a date with the top bit set counts as negative
      {0x80000002, 0x80000001, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BoardsChangedSince(c.file, c.remembered), c.changed) << std::hex << c.file << " " << c.remembered;
  }
}

// A small installation in memory: STATUS.DAT in tag/, MBOARDS.DAT in data/,
// the door's directory door/ (given as a prefix, as the program's current directory).
class MaintenanceRun : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_.WriteFile("door/.keep", "");
    StatusRecord st;
    st.SetMainDataDir(tmp_.Path("data/"));
    tmp_.WriteFile("tag/STATUS.DAT", st.bytes());
    tmp_.WriteFile("door/BRIVO.CTL", ControlRecord::NewFile().bytes());
    WriteBoards({"A", "B", "C"}, 0x5A2B6000);
  }
  void WriteBoards(std::initializer_list<std::string_view> names, uint32_t stamp) {
    std::string bytes;
    for (const BoardRecord& b : BoardsOf(names)) bytes += b.bytes();
    tmp_.WriteFile("data/MBOARDS.DAT", bytes);
    ASSERT_TRUE(env_.SetFileTime(tmp_.Path("data/MBOARDS.DAT"), stamp).ok());
  }
  // The door's directory as before a first run: a new BRIVO.CTL and nothing else.
  void ClearDoorDir() {
    for (const std::string& f : tmp_.List("door")) {
      ASSERT_TRUE(env_.Delete(tmp_.Path("door/" + f)).ok());
    }
    tmp_.WriteFile("door/BRIVO.CTL", ControlRecord::NewFile().bytes());
  }
  int Run(Env& env, std::string* screen) {
    std::ostringstream out;
    MaintenanceOptions opt;
    opt.door_dir = tmp_.Path("door/");
    int code = RunAreaMaintenance(env, {tmp_.Path("tag")}, out, opt);
    *screen = out.str();
    return code;
  }
  MemEnv env_;
  MemDir tmp_{env_};
};

// A file operation that fails on the second run (the boards changed since the first) ends
// it through the error report before the lists move on or the stamp is stored; the next run
// with the fault gone does the whole move and keeps the old order.
TEST_F(MaintenanceRun, FailedOperationEndsThroughTheErrorReportAndTheNextRunMovesOn) {
  struct Case {
    const char* what;
    FaultOp op;
    int code;
    const char* name;  // the part of the file name the fault is for
  } cases[] = {
      {"deleting the previous list", FaultOp::kDelete, dos_error::kAccessDenied, "brivoare.ol1"},
      {"disk full writing the delta", FaultOp::kWrite, dos_error::kDiskWrite, "brivoare.d"},
      {"disk full writing the new current list", FaultOp::kWrite, dos_error::kDiskWrite,
       "brivoare.n"},
      {"opening the current list", FaultOp::kOpen, dos_error::kAccessDenied, "brivoare.ne1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearDoorDir();
    WriteBoards({"A", "B", "C"}, 0x5A2B6000);
    std::string screen;
    ASSERT_EQ(Run(env_, &screen), 0) << screen;
    WriteBoards({"A", "C"}, 0x5A2B7000);
    const std::string old_order = tmp_.ReadFile("door/brivoare.ne1");
    const std::string previous_before = tmp_.ReadFile("door/brivoare.ol1");
    const std::string ctl_before = tmp_.ReadFile("door/BRIVO.CTL");

    FaultEnv faults(env_);
    faults.FailNth(c.op, 1, c.code, c.name);
    ASSERT_EQ(Run(faults, &screen), c.code) << screen;
    EXPECT_NE(screen.find("\nStopped by run-time error " + std::to_string(c.code)),
              std::string::npos)
        << screen;
    // The lists did not move on and the stamp was not stored: the next run tries again.
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ne1"), old_order);
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ol1"), previous_before);
    EXPECT_EQ(tmp_.ReadFile("door/BRIVO.CTL"), ctl_before);
    EXPECT_EQ(ControlRecord::Decode(tmp_.ReadFile("door/BRIVO.CTL"))->BoardStamp(1), 0x5A2B6000u);

    // With the fault gone, the old order A, B, C is still what the previous list keeps.
    ASSERT_EQ(Run(env_, &screen), 0) << screen;
    EXPECT_EQ(screen.find("Nothing to do"), std::string::npos) << screen;
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ol1"), old_order);
    const AreaDelta delta = *AreaDelta::Decode(tmp_.ReadFile("door/brivoare.de1"));
    EXPECT_EQ(delta.Entry(1), -1);
    EXPECT_EQ(delta.Entry(2), 1);
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ne1").size(), 2u * AreaListEntry::kSize);
    EXPECT_FALSE(tmp_.Exists("door/brivoare.nw1"));
    EXPECT_EQ(ControlRecord::Decode(tmp_.ReadFile("door/BRIVO.CTL"))->BoardStamp(1), 0x5A2B7000u);
  }
}

// A run stopped at any moment of moving the lists on (killed, or an operation failing, which
// stops it the same way) is finished by the next run: the lists end as one whole run would
// leave them, and the old board order is never lost to a "first run".
TEST_F(MaintenanceRun, RunStoppedAtAnyMomentOfTheMoveIsFinishedByTheNext) {
  struct Case {
    const char* moment;
    Fault fault;
  } cases[] = {
      {"creating the new current list", {FaultOp::kCreate, 1, false, 5, "brivoare.nw1"}},
      {"creating the new delta", {FaultOp::kCreate, 1, false, 5, "brivoare.dw1"}},
      {"deleting the previous list", {FaultOp::kDelete, 1, false, 5, "brivoare.ol1"}},
      {"current -> previous", {FaultOp::kRename, 1, false, 5, ""}},
      {"new current -> current", {FaultOp::kRename, 2, false, 5, ""}},
      {"storing the stamp", {FaultOp::kWrite, 1, false, 101, "BRIVO.CTL"}},
      {"deleting the delta", {FaultOp::kDelete, 1, false, 5, "brivoare.de1"}},
      {"new delta -> delta", {FaultOp::kRename, 3, false, 5, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.moment);
    ClearDoorDir();
    WriteBoards({"A", "B", "C"}, 0x5A2B6000);
    std::string screen;
    ASSERT_EQ(Run(env_, &screen), 0) << screen;
    const std::string old_order = tmp_.ReadFile("door/brivoare.ne1");
    WriteBoards({"A", "C"}, 0x5A2B7000);

    FaultEnv faults(env_);
    faults.Inject(c.fault);
    ASSERT_NE(Run(faults, &screen), 0) << screen;
    if (tmp_.Exists("door/brivoare.ol1") && tmp_.Exists("door/brivoare.ne1") &&
        !tmp_.Exists("door/brivoare.dw1")) {
      // Whatever the delta on disk is, it maps the lists on disk.
      std::vector<std::string> before, after;
      for (const AreaListEntry& e : *ReadAllRecords<AreaListEntry>(env_, tmp_.Path("door/brivoare.ol1")))
        before.push_back(e.BoardName());
      for (const AreaListEntry& e : *ReadAllRecords<AreaListEntry>(env_, tmp_.Path("door/brivoare.ne1")))
        after.push_back(e.BoardName());
      EXPECT_EQ(tmp_.ReadFile("door/brivoare.de1"), AreaDelta::Compute(before, after).bytes());
    }

    ASSERT_EQ(Run(env_, &screen), 0) << screen;
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ol1"), old_order) << "the old order is kept";
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ne1"), ListOf({"A", "C"})[0].bytes() + ListOf({"A", "C"})[1].bytes());
    const AreaDelta delta = *AreaDelta::Decode(tmp_.ReadFile("door/brivoare.de1"));
    EXPECT_EQ(delta.Entry(1), -1);
    EXPECT_EQ(delta.Entry(2), 1);
    EXPECT_EQ(ControlRecord::Decode(tmp_.ReadFile("door/BRIVO.CTL"))->BoardStamp(1), 0x5A2B7000u);
    EXPECT_EQ(tmp_.List("door"),
              (std::vector<std::string>{"BRIVO.CTL", "brivoare.de1", "brivoare.ne1", "brivoare.ol1"}));
    ASSERT_EQ(Run(env_, &screen), 0) << screen;
    EXPECT_NE(screen.find("Nothing to do"), std::string::npos) << screen;
  }
}

// A first run stopped before its current list is in place is simply a first run again.
TEST_F(MaintenanceRun, FirstRunStoppedBeforeItsCurrentListIsInPlaceHappensAgain) {
  for (FaultOp op : {FaultOp::kCreate, FaultOp::kRename}) {
    ClearDoorDir();
    FaultEnv faults(env_);
    faults.FailNth(op, 1, dos_error::kAccessDenied, op == FaultOp::kCreate ? "brivoare.nw1" : "");
    std::string screen;
    ASSERT_NE(Run(faults, &screen), 0) << screen;
    EXPECT_FALSE(tmp_.Exists("door/brivoare.ne1"));
    ASSERT_EQ(Run(env_, &screen), 0) << screen;
    const std::string list = tmp_.ReadFile("door/brivoare.ne1");
    EXPECT_EQ(list.size(), 3u * AreaListEntry::kSize);
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.ol1"), list);
    EXPECT_EQ(tmp_.ReadFile("door/brivoare.de1"), AreaDelta().bytes());
    EXPECT_EQ(ControlRecord::Decode(tmp_.ReadFile("door/BRIVO.CTL"))->BoardStamp(1), 0x5A2B6000u);
  }
}

TEST_F(MaintenanceRun, HugeBoardFileIsReadOnlyAsFarAsADeltaCanPoint) {
  std::string screen;
  WriteBoards({"A", "Q", "Z"}, 0x5A2B6000);
  ASSERT_EQ(Run(env_, &screen), 0) << screen;
  // "Z" moves to record 65538, whose number an Integer cannot hold (it would read as 2);
  // the records between are empty.
  std::string bytes = Board("A").bytes() + Board("Q").bytes();
  bytes.resize(65538 * BoardRecord::kSize, '\0');
  tmp_.WriteFile("data/MBOARDS.DAT", bytes + Board("Z").bytes());
  ASSERT_TRUE(env_.SetFileTime(tmp_.Path("data/MBOARDS.DAT"), 0x5A2B7000).ok());
  ASSERT_EQ(Run(env_, &screen), 0) << screen;
  const AreaDelta delta = *AreaDelta::Decode(tmp_.ReadFile("door/brivoare.de1"));
  EXPECT_EQ(delta.Entry(1), 0);
  EXPECT_EQ(delta.Entry(2), -1);
  EXPECT_EQ(tmp_.ReadFile("door/brivoare.ne1").size(), kMaxListedBoards * AreaListEntry::kSize);
}

TEST_F(MaintenanceRun, CurrentListOfOddLengthMovesOnWithItsWholeEntries) {
  std::string screen;
  ASSERT_EQ(Run(env_, &screen), 0) << screen;
  const std::string whole = tmp_.ReadFile("door/brivoare.ne1");
  tmp_.WriteFile("door/brivoare.ne1", whole + "xyz");
  WriteBoards({"A", "C"}, 0x5A2B7000);
  ASSERT_EQ(Run(env_, &screen), 0) << screen;
  EXPECT_EQ(tmp_.ReadFile("door/brivoare.ol1"), whole + "xyz");  // moved on as it was
  EXPECT_EQ(tmp_.ReadFile("door/brivoare.ne1").size(), 2u * AreaListEntry::kSize);
  EXPECT_EQ(AreaDelta::Decode(tmp_.ReadFile("door/brivoare.de1"))->Entry(1), -1);
}

TEST_F(MaintenanceRun, ShortStatusFileIsADiskReadErrorNotTheUsage) {
  tmp_.WriteFile("tag/STATUS.DAT", std::string(3000, '\0'));
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), dos_error::kReadPastEof);
  EXPECT_NE(screen.find("Stopped by run-time error 100"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("Usage"), std::string::npos) << screen;
}

TEST_F(MaintenanceRun, ShortControlFileIsADiskReadError) {
  tmp_.WriteFile("door/BRIVO.CTL", std::string(100, '\0'));
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), dos_error::kReadPastEof);
  EXPECT_NE(screen.find("Stopped by run-time error 100"), std::string::npos) << screen;
  EXPECT_FALSE(tmp_.Exists("door/brivoare.ne1"));
}

TEST_F(MaintenanceRun, MissingBoardFileIsFileNotFound) {
  StatusRecord st;
  st.SetMainDataDir(tmp_.Path("nodata/"));
  tmp_.WriteFile("tag/STATUS.DAT", st.bytes());
  std::string screen;
  EXPECT_EQ(Run(env_, &screen), dos_error::kPathNotFound) << screen;
  st.SetMainDataDir(tmp_.Path("door/"));
  tmp_.WriteFile("tag/STATUS.DAT", st.bytes());
  EXPECT_EQ(Run(env_, &screen), dos_error::kFileNotFound) << screen;
  EXPECT_FALSE(tmp_.Exists("door/brivoare.ne1"));
}

// The program works through the Env alone, also one whose host paths are no names it takes
// (the DOS world in memory): the lists move on, and the delta list keeps its spelling.
TEST(MaintenanceInMemory, ListsMoveOnAndTheDeltaKeepsItsSpelling) {
  MemEnv env;
  StatusRecord st;
  st.SetMainDataDir("C:\\DATA\\");
  ASSERT_TRUE(env.WriteFile("C:\\TAG\\STATUS.DAT", st.bytes()).ok());
  ASSERT_TRUE(env.WriteFile("C:\\DOOR\\BRIVO.CTL", ControlRecord::NewFile().bytes()).ok());
  auto boards = [&](std::initializer_list<std::string_view> names, uint32_t stamp) {
    std::string bytes;
    for (const BoardRecord& b : BoardsOf(names)) bytes += b.bytes();
    ASSERT_TRUE(env.WriteFile("C:\\DATA\\MBOARDS.DAT", bytes).ok());
    ASSERT_TRUE(env.SetFileTime("C:\\DATA\\MBOARDS.DAT", stamp).ok());
  };
  auto run = [&] {
    std::ostringstream out;
    MaintenanceOptions opt;
    opt.door_dir = "C:\\DOOR\\";
    EXPECT_EQ(RunAreaMaintenance(env, {"C:\\TAG"}, out, opt), 0) << out.str();
  };
  boards({"A", "B", "C"}, 0x5A2B6000);
  run();
  // The delta list as copied from DOS, in upper case.
  ASSERT_TRUE(env.Rename("C:\\DOOR\\brivoare.de1", "C:\\DOOR\\BRIVOARE.DE1").ok());
  boards({"A", "C"}, 0x5A2B7000);
  run();
  Result<std::vector<DirEntry>> files = env.Find("C:\\DOOR\\*.*", dos_attr::kAnyFile);
  ASSERT_TRUE(files.ok());
  std::vector<std::string> names;
  for (const DirEntry& e : *files) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"BRIVO.CTL", "BRIVOARE.DE1", "brivoare.ne1",
                                             "brivoare.ol1"}));
  Result<std::string> delta = env.ReadFile("C:\\DOOR\\BRIVOARE.DE1");
  ASSERT_TRUE(delta.ok());
  EXPECT_EQ(AreaDelta::Decode(*delta)->Entry(1), -1);  // B is gone
  EXPECT_EQ(AreaDelta::Decode(*delta)->Entry(2), 1);   // C moved up
  EXPECT_EQ(*ReadControlFile(env, "C:\\DOOR\\BRIVO.CTL")->BoardStamp(1), 0x5A2B7000u);
}

}  // namespace
}  // namespace brivo
