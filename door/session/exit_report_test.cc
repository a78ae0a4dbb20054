// How the door ends: the texts of run-time errors, the exit procedure's lines and
// clean-up for each code, BRIVOERR.LOG, and the sysop's one line of why it stopped.
#include "door/session/exit_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "door/session/test_fixtures.h"

namespace brivo {
namespace {

// The codes sit on both sides of the range limits: 44 and 100 around the start of the I/O errors,
// 250 just past the fatal ones, 0 below the first range. 44, 210, 0 and 250 also show the number
// standing in for a missing description.
TEST(ExitReport, ErrorTexts) {
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {2, "DOS ERROR      :File not found"},
      {100, "I/O ERROR      :Disk read error, read past eof on Typed File"},
      {152, "CRITICAL ERROR :Drive not ready"},
      {210, "FATAL ERROR    :210"},
      {203, "FATAL ERROR    :Heap overflow (Not enough memory to run)"},
      {0, "UNKNOWN ERROR  :0"},
      {44, "DOS ERROR      :44"},
      {250, "UNKNOWN ERROR  :250"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorText(c.code), c.text) << c.code;
  // Covers the leading zero and the upper-case letters; the error block relies on a fixed width of
  // four.
  EXPECT_EQ(Hex4(0x0a1f), "0A1F");
  EXPECT_EQ(Hex4(0), "0000");
  EXPECT_EQ(Hex4(0xFFFF), "FFFF");
}

TEST(ExitReport, BlockLinesAndStamp) {
  std::vector<std::string> lines = RunErrorLines(2, {0x1234, 0x00AB});
  std::vector<std::string> want = {
      "Run-time error occurred", "Exitcode = 2",    "DOS ERROR      :File not found",
      "Address of error:",       "  Segment: 1234", "  Offset:  00AB"};
  EXPECT_EQ(lines, want);
  // The fields run year, month, day, hour, minute, second. Two spaces before the 3 are the
  // separator and the padding of the month.
  DateTime t{1993, 3, 7, 9, 5, 7};
  EXPECT_EQ(ErrorLogStamp(t), "9:5:7  3/ 7/1993");
  // Pins only that equal contexts give equal numbers, not which numbers they are.
  EXPECT_EQ(AddressOf("USER.LST").segment, AddressOf("USER.LST").segment);
}

// A scripted session with filled work directories and an open session log, on whichever file store
// `Files` names. The base depends on the template parameter, so its members need `this->`.
template <class Files>
class ExitPathsOn : public ScriptedSessionOn<Files> {
 protected:
  void SetUp() override {
    ScriptedSessionOn<Files>::SetUp();
    // The session holds DOS names with a trailing backslash, while the files are made under
    // lower-case host names; the clean-up has to find the one from the other.
    this->session_.node.WorkDir = "WORK1\\";
    this->session_.node.UploadDir = "UPLD1\\";
    // A file in each directory makes it exist and be non-empty, so Cleaned() shows that it was
    // emptied as well as removed.
    this->dir_.WriteFile("work1/MESSAGES.DAT", "m");
    this->dir_.WriteFile("upld1/1.MSG", "r");
    ASSERT_TRUE(this->session_.log.Create("brivo.log").ok());
  }
  std::string Log() { return this->dir_.ReadFile("brivo.log"); }
  // Both directories must be gone. A plain false therefore does not prove that neither was
  // touched.
  bool Cleaned() { return !this->dir_.Exists("work1") && !this->dir_.Exists("upld1"); }
};
using ExitPaths = ExitPathsOn<FilesInMemory>;
// Host paths and drive mappings are the disk's.
using ExitPathsOnDisk = ExitPathsOn<FilesOnDisk>;

// One row for each end without an error address. Code 99 stands for any code the exit procedure
// does not know, and like the normal end it leaves the work directories in place.
TEST_F(ExitPaths, EachCodeLeavesItsLines) {
  struct Case {
    int code;
    const char* screen;  // on the local screen
    const char* log;     // in the session log
    bool cleaned;
  } cases[] = {
      {0, "Normal termination\r\n\r\n\r\n", "", false},
      {40, "Terminating Brivo\r\n", "OFLMSG.USR as the wrong format\r\n", true},
      {41, "", "Out of time BYE...\r\n", true},
      {42, "Carrier lost\r\n", "", true},
      {43, "User inactivity timeout\r\n", " User sleeping while on the keyboard EXIT\r\n", true},
      {44, "", "BRIVO major file missing.\r\nREAD the DOC\r\n", true},
      {99, "", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // An exit removes the directories and closes the log, so each row needs a new session.
    // TearDown comes first because the framework has already run SetUp once; the SetUp of the last
    // row is matched by the framework's own TearDown.
    TearDown();
    SetUp();
    // Empties the record so that the comparison sees only what the exit procedure writes.
    screen_.TakeLog();
    ExitProcedure(session_, c.code, std::nullopt);
    EXPECT_EQ(screen_.TakeLog(), c.screen);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Cleaned(), c.cleaned);
    // The colour is set before the code is looked at, so it holds even for rows that write
    // nothing.
    EXPECT_EQ(screen_.fg(), 15);
    (void)session_.log.Close();
  }
}

// The old line must survive, which shows that an existing log is appended to and not created anew.
TEST_F(ExitPaths, RunTimeErrorAppendsABlockToBrivoErrLog) {
  dir_.WriteFile("BRIVOERR.LOG", "old\r\n");
  clock_.Set(DateTime{1993, 3, 7, 9, 5, 7});
  ExitProcedure(session_, 2, ErrorAddress{0xBEEF, 0x0042});
  EXPECT_EQ(dir_.ReadFile("BRIVOERR.LOG"),
            "old\r\n9:5:7  3/ 7/1993\r\nRun-time error occurred\r\nExitcode = 2\r\n"
            "DOS ERROR      :File not found\r\nAddress of error:\r\n  Segment: BEEF\r\n"
            "  Offset:  0042\r\n");
  // The screen gets the same six lines as the file but not the time stamp.
  EXPECT_EQ(screen_.log(),
            "Run-time error occurred\r\nExitcode = 2\r\nDOS ERROR      :File not found\r\n"
            "Address of error:\r\n  Segment: BEEF\r\n  Offset:  0042\r\n");
  EXPECT_TRUE(Cleaned());
  // No context was passed, so there is no subject and the session log stays empty.
  EXPECT_EQ(Log(), "");
}

// The subject goes to the session log alone; the block in BRIVOERR.LOG and on the screen carries
// just the code and the address.
TEST_F(ExitPaths, RunTimeErrorNamesItsFileInTheSessionLogOnly) {
  ExitProcedure(session_, 2, ErrorAddress{1, 2}, "run-time error 2: C:\\DATA\\USER.LST");
  EXPECT_EQ(Log(), "Run-time error 2 (File not found) on C:\\DATA\\USER.LST\r\n");
  EXPECT_EQ(dir_.ReadFile("BRIVOERR.LOG").find("USER.LST"), std::string::npos);
  EXPECT_EQ(screen_.log().find("USER.LST"), std::string::npos) << "the screen block keeps its lines";
}

TEST_F(ExitPaths, SysopStopLines) {
  session_.config.UserDir = "C:\\DATA\\";
  session_.node.NodeNumber = "3";
  struct Case {
    int code;
    bool run_error;
    std::string context;
    std::string line;
  };
  // No drive is mapped in this session and no known directory holds /srv/tag, so the file names
  // appear without a second name. The row with 255 has neither a description nor a subject, and
  // both parts drop out of the line. Codes 0, 41, 42 and 43 give no line at all.
  const Case cases[] = {
      {2, true, "run-time error 2: C:\\DATA\\USER.LST",
       "brivo: run-time error 2 (File not found) on C:\\DATA\\USER.LST: check that the file is "
       "there and readable; the full report is in BRIVOERR.LOG"},
      {5, true, "run-time error 5: /srv/tag/data/USER.LST: Permission denied",
       "brivo: run-time error 5 (File access denied) on /srv/tag/data/USER.LST: check the file's "
       "permissions; the full report is in BRIVOERR.LOG"},
      {3, true, "run-time error 3: d:\\TAG\\STATUS.DAT: drive not mapped",
       "brivo: drive D: is not mapped (needed for d:\\TAG\\STATUS.DAT): set BRIVO_DRIVE_D to the "
       "host directory of drive D:"},
      {255, true, "", "brivo: run-time error 255: the door stopped; the full report is in BRIVOERR.LOG"},
      {40, false, "", "brivo: OFLMSG.USR in C:\\DATA\\ has the wrong format (no whole number of "
                      "134-byte records): convert it with usrlift or delete it"},
      {44, false, "", "brivo: an area change list of brivomnt is missing for node 3: run brivomnt "
                      "with the TAG start-up directory"},
      {0, false, "", ""},
      {41, false, "", ""},
      {42, false, "", ""},
      {43, false, "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SysopStopLine(session_, c.code, c.run_error, c.context), c.line) << c.code;
  // Nobody is on line in a holding run: code 42 there is a signal, and it is told.
  session_.node.HoldRunMode = true;
  EXPECT_EQ(SysopStopLine(session_, 42, false, ""),
            "brivo: the holding run was stopped by a hang-up or termination signal: the users it "
            "did not reach get their packets on the next run");
  // The holding run changes only code 42; a normal end stays silent.
  EXPECT_EQ(SysopStopLine(session_, 0, false, ""), "");
}

// The drive root lies inside the current directory, so a path under it is held by both. The
// expected "C:\TAG\..." names show that the longer root, the drive's, wins.
TEST_F(ExitPathsOnDisk, TheStopLineNamesTheFileByItsDosNameAndItsHostPath) {
  const std::string root = dir_.Path("c");
  dir_.WriteFile("c/TAG/STATUS.DAT", "s");
  dir_.WriteFile("c/TAG/DATA/USER.LST", "u");
  // The mapping ends in a slash on purpose: the expected paths have a single one after the root,
  // and the reverse lookup must still match.
  env_.SetEnvVar("BRIVO_DRIVE_C", root + "/");
  const std::string here = dir_.path();
  struct Case {
    std::string subject;
    std::string named;
  };
  const Case cases[] = {
      {"C:\\TAG\\STATUS.DAT", "C:\\TAG\\STATUS.DAT (" + root + "/TAG/STATUS.DAT)"},
      // The host path is the file's own spelling.
      {"c:\\tag\\status.dat", "c:\\tag\\status.dat (" + root + "/TAG/STATUS.DAT)"},
      // Not there: where the door looked for it.
      {"C:\\TAG\\GONE\\USER.LST", "C:\\TAG\\GONE\\USER.LST (" + root + "/TAG/GONE/USER.LST)"},
      {root + "/TAG/DATA/USER.LST", "C:\\TAG\\DATA\\USER.LST (" + root + "/TAG/DATA/USER.LST)"},
      // The door's own files are named relative to its directory.
      {here + "/BRIVO.DUP", "BRIVO.DUP (" + here + "/BRIVO.DUP)"},
      {"brivo.log", "brivo.log (" + here + "/brivo.log)"},
      // A drive no variable maps, a host path outside both, and what names no file.
      {"D:\\TAG\\STATUS.DAT", "D:\\TAG\\STATUS.DAT"},
      {"/elsewhere/USER.LST", "/elsewhere/USER.LST"},
      {"getcwd", "getcwd"},
      {"short record", "short record"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(DosAndHostName(env_, c.subject), c.named) << c.subject;
  // Follows one context through the whole chain: the prefix and the reason are cut off, the host
  // path gets its DOS name in front, and the hint for code 5 follows.
  EXPECT_EQ(SysopStopLine(session_, 5, true,
                          "run-time error 5: " + root + "/TAG/DATA/USER.LST: Permission denied"),
            "brivo: run-time error 5 (File access denied) on C:\\TAG\\DATA\\USER.LST (" + root +
                "/TAG/DATA/USER.LST): check the file's permissions; the full report is in "
                "BRIVOERR.LOG");
}

}  // namespace
}  // namespace brivo
