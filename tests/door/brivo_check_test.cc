// The installation check on installations written into a scratch folder: the cases the
// end-to-end test leaves out (many failing boards, a message base short of a file, the
// work drive, a second -D of the same data).
#include "door/check/check.h"

#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/fault_env.h"
#include "shared/record_file.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

// Each test calls Write() before Check(), because the check runs on the files and the current
// directory that Write() leaves in env_. gtest builds a new fixture for each test, so changes to
// the installation do not carry over.
class CheckTest : public ::testing::Test {
 protected:
  // The mask belongs to the whole process, so the destructor puts the old one back. old_mask_ is
  // declared first, which puts 007 in force before dir_ is constructed.
  CheckTest() : old_mask_(::umask(007)), env_(Env::Default()) {}
  ~CheckTest() override { ::umask(old_mask_); }

  void Write(int boards = 10) {
    testbbs::BuildOptions o;
    o.messages_per_board = 0;
    o.long_message_size = 0;
    o.boards = boards;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), o);
    // The drive setting has to come first: the door's directory is a DOS path, and env_ needs the
    // mapping to find its host folder.
    env_.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env_, inst_).ok());
    ASSERT_TRUE(env_.ChangeDir(inst_.DoorDir()).ok());
  }

  std::vector<CheckLine> Check(std::vector<std::string> args) {
    return CheckInstallation(env_, ParseCheckOptions(args));
  }

  // Keeps the order of the check and the bare text, without the "FAIL  " that FormatCheckLine puts
  // in front, so tests can match from the first character.
  static std::vector<std::string> Failed(const std::vector<CheckLine>& lines) {
    std::vector<std::string> out;
    for (const CheckLine& l : lines)
      if (!l.ok) out.push_back(l.text);
    return out;
  }

  mode_t old_mask_;
  TempDir dir_;
  FaultEnv env_;
  testbbs::Installation inst_;
};

TEST_F(CheckTest, OptionsAreEachNodesDirectoryAndTheWorkDrive) {
  // Both -d and -D add a directory, kept as typed with or without the closing backslash; the other
  // words add none.
  CheckOptions o = ParseCheckOptions(
      {"--check", "-dC:\\TAG", "-DC:\\TAG\\NODE2\\", "-W", "-M", "word", "-R2400"});
  EXPECT_EQ(o.tag_dirs, (std::vector<std::string>{"C:\\TAG", "C:\\TAG\\NODE2\\"}));
  EXPECT_TRUE(o.use_work_drive);
  EXPECT_FALSE(ParseCheckOptions({"--check"}).use_work_drive);
  EXPECT_EQ(FormatCheckLine({true, "x"}), "ok    x");
  EXPECT_EQ(FormatCheckLine({false, "y"}), "FAIL  y");
}

// Brivomnt has not run here, so the area lists fail for node 1; nothing else does.
TEST_F(CheckTest, ManyFailingBoardsGiveTenLinesAndACount) {
  Write(30);
  for (const testbbs::BoardSpec& b : inst_.boards) {
    // Boards of other storage kinds keep their files, so they must add no failures to the total
    // below.
    if (b.storage != 1) continue;
    std::filesystem::remove_all(inst_.HostPath(b.path));
  }
  size_t folders = 0;
  for (const testbbs::BoardSpec& b : inst_.boards) folders += b.storage == 1 ? 1 : 0;
  // More than 12 leaves at least three boards beyond the ten listed, so the count line is needed
  // and its plural is right.
  ASSERT_GT(folders, 12u);
  std::vector<std::string> failed = Failed(Check({"-DC:\\TAG\\"}));
  size_t board_lines = 0;
  for (const std::string& f : failed) {
    if (f.rfind("board ", 0) == 0) {
      ++board_lines;
      EXPECT_NE(f.find("folder"), std::string::npos) << f;
      EXPECT_NE(f.find("make the folder, or correct the board's path in TAG"), std::string::npos)
          << f;
    }
  }
  EXPECT_EQ(board_lines, 10u);
  // With 15 folders removed, this is "5 more boards fail as above"; only the start of the line is
  // compared.
  const std::string more = std::to_string(folders - 10) + " more boards fail as above";
  EXPECT_NE(std::find_if(failed.begin(), failed.end(),
                         [&](const std::string& f) { return f.rfind(more, 0) == 0; }),
            failed.end())
      << ::testing::PrintToString(failed);
  // Ten board lines, one count line and one line for node 1's area lists.
  EXPECT_EQ(failed.size(), 10u + 1u + 1u) << ::testing::PrintToString(failed);
}

TEST_F(CheckTest, AMessageBaseShortOfAFileFailsEachOfItsBoards) {
  Write();
  const testbbs::BoardSpec* base = nullptr;
  for (const testbbs::BoardSpec& b : inst_.boards)
    if (b.storage == 2) base = &b;
  ASSERT_NE(base, nullptr);
  // The file name is appended directly, so the board's path must end in a backslash.
  ASSERT_TRUE(env_.Delete(base->path + "MSGTXT.BBS").ok());
  std::vector<std::string> failed = Failed(Check({"-DC:\\TAG\\"}));
  ASSERT_FALSE(failed.empty());
  size_t txt = 0;
  for (const std::string& f : failed) txt += f.find("MSGTXT.BBS") != std::string::npos ? 1 : 0;
  EXPECT_GE(txt, 1u) << ::testing::PrintToString(failed);
  // Apart from the area lists, no failure may appear that does not name the deleted file.
  for (const std::string& f : failed)
    EXPECT_TRUE(f.find("MSGTXT.BBS") != std::string::npos ||
                f.find("brivomnt has not been run") != std::string::npos)
        << f;
}

TEST_F(CheckTest, TheWorkDriveIsCheckedWithW) {
  Write();
  // Lines are kept in printed form, so one prefix comparison covers both the ok or FAIL status and
  // the wording.
  auto work_lines = [&](std::vector<std::string> args) {
    std::vector<std::string> out;
    for (const CheckLine& l : Check(args))
      if (l.text.find("work drive") != std::string::npos) out.push_back(FormatCheckLine(l));
    return out;
  };
  EXPECT_TRUE(work_lines({"-DC:\\TAG\\"}).empty()) << "without -W the drive is not used";
  struct Case {
    const char* work_drive;
    const char* line;  // how the one work-drive line begins
  };
  for (const Case& c :
       {Case{"C", "ok    work drive C:\\ ("},
        Case{" ", "FAIL  work drive: -W given but BRIVO.CTL names no work drive"},
        Case{"D", "FAIL  work drive D: (D:\\): drive not mapped; fix: set BRIVO_DRIVE_D"}}) {
    SCOPED_TRACE(c.work_drive);
    // Each case changes a fresh copy, leaving inst_.control as it was; only the control file on
    // disk is replaced before the next check.
    ControlRecord ctl = inst_.control;
    ctl.SetWorkDrive(c.work_drive);
    ASSERT_TRUE(WriteControlFile(env_, ctl).ok());
    std::vector<std::string> lines = work_lines({"-DC:\\TAG\\", "-W"});
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0].rfind(c.line, 0), 0u) << lines[0];
  }
}

}  // namespace
}  // namespace brivo
