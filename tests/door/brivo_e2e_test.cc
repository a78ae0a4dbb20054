// brivo as TAG starts it: a pseudo-terminal is the caller's line (BRIVO_COM1 unset, so
// the door's standard input and output), the session clock runs under faketime.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/dos_time.h"
#include "shared/control_record.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"
#include "tests/door/installation.h"
#include "tests/support/e2e.h"

namespace brivo {
namespace {

using door_test::DropFile;
using door_test::Installation;
using e2e::PtySession;

// The area selection prompt with ANSI ("S" in light red, "elect " in light cyan).
constexpr const char* kSelectPrompt = "\x1b[1;36melect ";
// GoogleTest builds a new fixture for each test, so every session starts from its own installation
// on disk. The order matters: change the files first, since the door reads them as it starts, then
// alternate ReadUntil and Write, and look at the user file after Wait has returned. ReadUntil
// moves past what it matched, so two equal waits in a row need the text to come twice.
class BrivoSession : public ::testing::Test {
 protected:
  BrivoSession() : install_(dir_) {}

  // The door on a pseudo-terminal, its clock `speed` times faster than the real one.
  std::unique_ptr<PtySession> Start(std::vector<std::string> args, int speed = 10,
                                    std::vector<std::string> extra_env = {}) {
    PtySession::Options o;
    o.cwd = install_.DoorDir();
    o.env = install_.Env();
    // libfaketime takes the clock from FAKETIME: "+0 x10" means no offset and ten session seconds
    // for each real one. FAKETIME_DONT_RESET keeps that clock running on in child processes
    // instead of starting it again in each.
    o.env.push_back("LD_PRELOAD=" + e2e::FakeTimeLibrary());
    o.env.push_back("FAKETIME=+0 x" + std::to_string(speed));
    o.env.push_back("FAKETIME_DONT_RESET=1");
    // The preloaded library comes ahead of the AddressSanitizer runtime, which would otherwise
    // stop the program at its start over the link order. Leak detection is off because a leak
    // report would change the exit code, and the tests compare exit codes.
    o.env.push_back("ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0");
    // An entry without "=" takes the variable out of the door's environment, as "BRIVO_DRIVE_Q"
    // does in the test of the unusable work drive.
    for (auto& e : extra_env) o.env.push_back(e);
    auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"), std::move(args), o);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function that
    // returns a pointer cannot do. A failed start is therefore recorded here and the test runs on
    // to its first wait.
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }
  std::unique_ptr<PtySession> StartRemote(int speed = 10, std::vector<std::string> extra = {}) {
    return Start({"-DC:\\TAG"}, speed, std::move(extra));
  }

  // A log that does not exist reads as empty, so a test can compare with "" when the session must
  // end before it logs anything. UserFile makes no such check; tests that expect no user file ask
  // Exists instead.
  std::string Log() { return dir_.Exists("door/brivo.log") ? dir_.ReadFile("door/brivo.log") : ""; }
  std::string UserFile() { return dir_.ReadFile("c/DATA/oflmsg.usr"); }

  // A record for John (user number 12) with boards chosen and archiver Z, protocol Z; its
  // last log-on after MBOARDS.DAT was written.
  void WriteJohnsRecord(std::vector<int> boards) {
    UserDoorRecord r = UserDoorRecord::ForNewUser(12);
    for (int b : boards) r.SetAreaChosen(b, true);
    r.SetArchiverKey('Z');
    r.SetProtocolKey('Z');
    // A packed DOS time has the date in its upper 16 bits, so this value is later than the date of
    // any board file. With an earlier one the door would first send John to reselect his areas,
    // and AtMainMenu would stop at the wrong prompt. The hang-up test also uses it to see whether
    // the record was rewritten.
    r.SetLastLogon(0xFFFF0000u);  // far in the future
    dir_.WriteFile("c/DATA/oflmsg.usr", r.bytes());
  }

  // Up to the main menu's prompt of a known caller.
  std::unique_ptr<PtySession> AtMainMenu(int speed = 10) {
    // Tests that toggle areas count from this state: boards 1 and 2 chosen, the others not.
    WriteJohnsRecord({1, 2});
    auto s = StartRemote(speed);
    // The archiver and protocol menus end in the same prompt. It stands for the main menu here
    // because a caller with a complete record is taken there first.
    EXPECT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    return s;
  }

  // Must stay declared before install_: members are initialised in the order of declaration, and
  // install_ is built from dir_. Destruction runs the other way round, so the directory outlives
  // the installation that uses it.
  TempDir dir_;
  Installation install_;
};

// No user record exists yet, so the door leads John through areas, archiver and protocol before
// the main menu. The record is then read back from disk to see that each answer was stored.
TEST_F(BrivoSession, NewCallerChoosesAreasArchiverAndProtocolAndQuits) {
  auto s = StartRemote();
  ASSERT_TRUE(s->ReadUntil("Brivo 1.5b\r\n")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("New user of BRIVO.  Creating your account")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Areas available")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  s->Write("3,5-7\r");
  // With ANSI only the changed marks are drawn, the range first: display number 5 sits in
  // the left column of row 6, 6 right of it, 7 left of row 7, then 3 left of row 5.
  auto marks = s->ReadUntil(kSelectPrompt);
  ASSERT_TRUE(marks) << s->transcript();
  // The marks follow from the display number n: row 4 + (n - 1) / 2, column 2 for odd n and 41 for
  // even n. So 6 is at row 4 + 2 = 6, column 41, and 3 at row 5, column 2. The red is sent once,
  // before the first mark. Then the cursor goes back to row 22, column 10, and 54 blanks wipe the
  // typed answer.
  EXPECT_NE(marks.bytes.find(
                "3,5-7\x1b[1;32m\x1b[6;2H\x1b[1;31m*\x1b[6;41H*\x1b[7;2H*\x1b[5;2H*\x1b[22;10H" +
                std::string(54, ' ')),
            std::string::npos)
      << marks.bytes;
  // An empty answer ends the area selection and keeps the marks as they are.
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Archive selection")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Q");  // nothing chosen yet: Q is not accepted
  s->Write("\r");
  s->Write("A\r");
  ASSERT_TRUE(s->ReadUntil("\x1b[10;7H\x1b[1;34m*")) << s->transcript();  // the mark on entry 2
  // The same Q that was refused above leaves the menu now that an archiver is marked.
  s->Write("Q\r");
  ASSERT_TRUE(s->ReadUntil("Protocol selection")) << s->transcript();
  // The key is typed in lower case but must be stored as 'Z', which the check of the protocol key
  // below relies on.
  s->Write("z\rQ\r");
  ASSERT_TRUE(s->ReadUntil("Main Menu")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Q\r");
  ASSERT_TRUE(s->ReadUntil("Returning to the BBS\r\n\r\n")) << s->transcript();
  EXPECT_EQ(s->Wait(), 0) << s->transcript();

  std::string file = UserFile();
  // Fatal on purpose: the next line dereferences the result of Decode, which needs a whole record.
  ASSERT_EQ(file.size(), UserDoorRecord::kSize);
  UserDoorRecord r = *UserDoorRecord::Decode(file);
  EXPECT_EQ(r.UserNumber(), 12);
  // The loop also covers boards that were not named, so a range that runs too far, such as one
  // that takes in 4 or 8, fails as well.
  for (int b = 1; b <= 9; ++b)
    EXPECT_EQ(r.IsAreaChosen(b), b == 3 || b == 5 || b == 6 || b == 7) << "board " << b;
  EXPECT_EQ(r.ArchiverKey(), 'A');
  EXPECT_EQ(r.ProtocolKey(), 'Z');
  // A session that ends with Q writes the log-on time into the record. A new caller who hangs up
  // at the main menu still has 0 there, as ReturningCallerKeepsTheOtherRecords shows.
  EXPECT_NE(r.LastLogon(), 0u);
  EXPECT_EQ(r.Reserved(), 0);

  std::string log = Log();
  EXPECT_NE(log.find("[ User JOHN SMITH Enter at "), std::string::npos) << log;
  EXPECT_NE(log.find("[ User JOHN SMITH Exit at "), std::string::npos) << log;
  EXPECT_FALSE(dir_.Exists("door/work1")) << "work directory left behind";
  EXPECT_FALSE(dir_.Exists("door/upld1"));
}

// With blanks around the dash, "5 - 7" is not taken as a range: 5 and 7 are toggled and 6 is left
// alone. Starting from boards 1 and 2, that gives 1, 2, 5, 7, and the later "1" takes board 1 out
// again, which leaves 2, 5 and 7.
TEST_F(BrivoSession, RangeWithBlanksAroundTheDashTogglesOnlyItsEnds) {
  auto s = AtMainMenu();
  s->Write("S\r");
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  s->Write("5 - 7\r");
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  s->Write("1\r");  // deselects board 1
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  UserDoorRecord r = *UserDoorRecord::Decode(UserFile());
  for (int b = 1; b <= 9; ++b)
    EXPECT_EQ(r.IsAreaChosen(b), b == 2 || b == 5 || b == 7) << "board " << b;
}

TEST_F(BrivoSession, MainMenuWithAnsiPlacesEveryEntry) {
  auto s = AtMainMenu();
  // The transcript still holds the bytes that AtMainMenu has read past, so the whole screen can be
  // searched. The two banner lines are 80 columns wide each (32 + 15 + 33 and 26 + 28 + 26). The
  // first has no line break of its own, because the terminal wraps after column 80.
  const std::string& t = s->transcript();
  // The banner in black on grey, the frame and the entries at their positions.
  EXPECT_NE(
      t.find("\x1b[0;30;47m" + std::string(32, ' ') + "Brivo/TAG  1.5b" + std::string(33, ' ') +
             std::string(26, ' ') + "QWK Offline Mail for TAG BBS" + std::string(26, ' ') + "\r\n"),
      std::string::npos)
      << t;
  EXPECT_NE(t.find("\x1b[6;28H\x1b[1;31m**\x1b[1;36m   Main Menu   \x1b[1;31m**\r\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\x1b[9;27H\x1b[1;37m[\x1b[1;35mH\x1b[1;37m]\x1b[1;35m Help!!!!\r\n"),
            std::string::npos)
      << t;
  // Bright white to light grey: an attribute reset first.
  EXPECT_NE(t.find("\x1b[15;27H[\x1b[0;37mM\x1b[1;37m]\x1b[0;37m Mail holding\r\n"),
            std::string::npos)
      << t;
  EXPECT_NE(t.find("\x1b[17;27H\x1b[1;37m[\x1b[1;31mQ"), std::string::npos) << t;
  EXPECT_NE(t.find("\x1b[20;2H\x1b[1;37mJOHN SMITH\r\nYour choice ---> "), std::string::npos) << t;
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0);
}

TEST_F(BrivoSession, MainMenuWithoutAnsiIsIndentedLines) {
  WriteJohnsRecord({1});
  DropFile d;
  d.graphics = "0";
  // Must come before StartRemote, as the door learns from the drop file whether the caller has
  // ANSI.
  install_.WriteDropFile(d);
  auto s = StartRemote();
  auto menu = s->ReadUntil("Your choice ---> ");
  ASSERT_TRUE(menu) << s->transcript();
  EXPECT_EQ(menu.bytes.find('\x1b'), std::string::npos) << "no escape sequence without ANSI";
  // Without cursor positioning the column number itself becomes the number of blanks. Column 27
  // gives 27 blanks here, one more than the 26 that stand before the entry on an ANSI screen; the
  // title (28) and the name (2) shift in the same way.
  std::string pad27(27, ' ');
  std::string expected = "\f" + std::string(32, ' ') + "Brivo/TAG  1.5b";
  EXPECT_NE(menu.bytes.find(expected), std::string::npos) << menu.bytes;
  EXPECT_NE(menu.bytes.find(std::string(28, ' ') + "**   Main Menu   **\r\n"), std::string::npos);
  EXPECT_NE(
      menu.bytes.find(pad27 + "[H] Help!!!!\r\n" + pad27 + "[S] Select Message Bases\r\n" + pad27 +
                      "[A] Archive selection\r\n" + pad27 + "[P] Protocol selection\r\n" + pad27 +
                      "[D] Download Messages\r\n" + pad27 + "[U] Upload Messages\r\n" + pad27 +
                      "[M] Mail holding\r\n" + pad27 + "[Q] Quit\r\n\r\n\r\n\r\n  JOHN SMITH\r\n"),
      std::string::npos)
      << menu.bytes;
  s->Write("S\r");
  // Without ANSI the marks are part of the entries, two of 39 characters to a line.
  auto list = s->ReadUntil("\r\nSelect ");
  ASSERT_TRUE(list) << s->transcript();
  // Board 1 is chosen and has the star, board 2 is not and has a blank in its place. The resize
  // pads each entry with blanks to its full 39 characters.
  std::string e1 = "* 1 General chat";
  e1.resize(39, ' ');
  std::string e2 = "  2 Sysop news";
  e2.resize(39, ' ');
  EXPECT_NE(list.bytes.find(e1 + e2 + "\r\n"), std::string::npos) << list.bytes;
  // Typed ahead in one go: the first Enter ends the area selection, and Q with the second Enter
  // leaves the main menu.
  s->Write("\rQ\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
}

TEST_F(BrivoSession, EnterRepeatsTheArchiverMenuButNotAreaSelection) {
  auto s = AtMainMenu();
  s->Write("A\r");
  ASSERT_TRUE(s->ReadUntil("Archive selection")) << s->transcript();
  s->Write("Q\r");
  // The wait above stopped at the archiver menu's title, so its own prompt is still to come. This
  // wait takes that one and the next takes the main menu's; with a single wait the test would run
  // one prompt behind.
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();  // the main menu again
  // An empty answer at the main menu repeats the last command, here A.
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Archive selection")) << s->transcript();
  s->Write("Q\r");
  ASSERT_TRUE(s->ReadUntil("Main Menu")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> "));
  s->Write("S\r");
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("\r");  // "Z": no command
  auto after = s->ReadUntil("Your choice ---> ");
  ASSERT_TRUE(after) << s->transcript();
  // The bytes read since the Enter hold the redrawn main menu and must hold no area list: after S,
  // Enter does not repeat the command.
  EXPECT_EQ(after.bytes.find("Areas available"), std::string::npos);
  s->Write("H\r");
  ASSERT_TRUE(s->ReadUntil("D builds a packet.\r\n Press any key")) << s->transcript();
  // One key without Enter is enough to leave the help screen.
  s->Write("x");
  ASSERT_TRUE(s->ReadUntil("Your choice ---> "));
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0);
}

TEST_F(BrivoSession, HangUpEndsWithCarrierLossAndRemovesTheWorkDirectory) {
  auto s = AtMainMenu();
  // Makes sure the directory is there while the session runs; otherwise its absence at the end
  // would prove nothing.
  ASSERT_TRUE(dir_.Exists("door/work1"));
  s->HangUp();
  // Code 42 stands for a lost carrier, and a termination signal ends the session with the same
  // code. Inactivity has its own, 43.
  EXPECT_EQ(s->Wait(), 42);
  EXPECT_FALSE(dir_.Exists("door/work1"));
  EXPECT_FALSE(dir_.Exists("door/upld1"));
  // The session's record is not written back: the last log-on stays as it was.
  EXPECT_EQ(UserDoorRecord::Decode(UserFile())->LastLogon(), 0xFFFF0000u);
}

TEST_F(BrivoSession, TerminationSignalEndsTheSessionLikeCarrierLoss) {
  auto s = AtMainMenu();
  ASSERT_EQ(::kill(s->pid(), SIGTERM), 0);
  EXPECT_EQ(s->Wait(), 42);
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

TEST_F(BrivoSession, ShortControlFileIsAReadErrorAndTouchesNothingElse) {
  // 100 bytes are too few for a control record, so the read runs past the end of the file. The
  // exit code 100 is the number of that disk read error and has nothing to do with the length
  // chosen here.
  dir_.WriteFile("door/BRIVO.CTL", std::string(100, '\0'));
  dir_.WriteFile("door/keep.txt", "sysop's file");
  auto s = StartRemote();
  EXPECT_EQ(s->Wait(), 100) << s->transcript();
  std::string err = dir_.ReadFile("door/BRIVOERR.LOG");
  EXPECT_NE(
      err.find(
          "Exitcode = 100\r\nI/O ERROR      :Disk read error, read past eof on Typed File\r\n"),
      std::string::npos)
      << err;
  // No work directory was named yet: nothing in the door's directory is cleared.
  EXPECT_EQ(dir_.ReadFile("door/keep.txt"), "sysop's file");
  EXPECT_TRUE(dir_.Exists("door/brivo.mnu"));
}

TEST_F(BrivoSession, CallerWithLessThanSixMinutesIsSentBack) {
  DropFile d;
  // Five minutes are refused before the session log, the user file and the work directory are
  // made, so the test expects none of the three. The exit code is still 0: the caller goes back to
  // the BBS in the normal way.
  d.minutes = "5";
  install_.WriteDropFile(d);
  auto s = StartRemote();
  ASSERT_TRUE(s->ReadUntil("Sorry not enough time left!\r\n")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("\r\nReturning to the BBS\r\n\r\n")) << s->transcript();
  EXPECT_EQ(s->Wait(), 0);
  EXPECT_EQ(Log(), "");
  EXPECT_FALSE(dir_.Exists("c/DATA/oflmsg.usr"));
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

TEST_F(BrivoSession, UnknownCallerSeesTheBlinkingErrorScreen) {
  DropFile d;
  d.first = "NOBODY";
  d.last = "ATALL";
  install_.WriteDropFile(d);
  auto s = StartRemote();
  // SetColours(140, 0) after white: blink first, then bright red; back to white resets.
  ASSERT_TRUE(
      s->ReadUntil("\x1b[12;4H\x1b[5m\x1b[1;31m *** ERROR  *** \x1b[0m\x1b[1;37m User name not "
                   "Found as a TAG user Name\r\n"))
      << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Returning to the BBS")) << s->transcript();
  // An unknown name is an ordinary return to the BBS and not a failure: exit 0, with no user file
  // started and no work directory left.
  EXPECT_EQ(s->Wait(), 0);
  EXPECT_FALSE(dir_.Exists("c/DATA/oflmsg.usr"));
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

TEST_F(BrivoSession, MissingControlFileNeverReachesTheCallersLine) {
  std::remove(dir_.Path("door/BRIVO.CTL").c_str());
  auto s = StartRemote();
  // For a caller's session a missing control file ends with 0 and the message stays off his line.
  // The nightly run (-M) ends with 2 in the same situation and says so on standard error.
  EXPECT_EQ(s->Wait(), 0);
  EXPECT_EQ(s->transcript().find("Invalid control file"), std::string::npos) << s->transcript();
  EXPECT_EQ(Log(), "");
}

TEST_F(BrivoSession, ShortUserFileEndsWithCode40) {
  dir_.WriteFile("c/DATA/oflmsg.usr", std::string(3 * 40, '\x01'));
  auto s = StartRemote();
  EXPECT_EQ(s->Wait(), 40) << s->transcript();
  // The door must refuse the file before it writes to it, so the 120 bytes have to come back
  // unchanged.
  EXPECT_EQ(dir_.ReadFile("c/DATA/oflmsg.usr"), std::string(3 * 40, '\x01'));
  std::string log = Log();
  EXPECT_NE(log.find("OFLMSG.USR as the wrong format\r\n"), std::string::npos) << log;
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

// usrlift stopped between its renames: no OFLMSG.USR, its records in oflmsg.old. The door
// stops instead of starting an empty file in which every caller would be new.
TEST_F(BrivoSession, UnfinishedConversionStopsTheDoorBeforeItStartsAnEmptyUserFile) {
  // Makes sure that no user file is there. If there is none already, std::remove just fails, and
  // its result is not looked at.
  std::remove(dir_.Path("c/DATA/oflmsg.usr").c_str());
  const std::string old(10 * 40, '\x02');
  dir_.WriteFile("c/DATA/oflmsg.old", old);
  auto s = StartRemote();
  EXPECT_EQ(s->Wait(), 40) << s->transcript();
  EXPECT_FALSE(dir_.Exists("c/DATA/oflmsg.usr"));
  // The old records are the one copy left at this point, so the door may neither change nor remove
  // them.
  EXPECT_EQ(dir_.ReadFile("c/DATA/oflmsg.old"), old);
  EXPECT_FALSE(dir_.Exists("door/work1"));
  EXPECT_NE(Log().find("OFLMSG.USR is missing and oflmsg.old is in your"), std::string::npos) << Log();
}

TEST_F(BrivoSession, MissingUserListIsARunTimeErrorInBrivoErrLog) {
  std::remove(dir_.Path("c/DATA/USER.LST").c_str());
  auto s = StartRemote();
  EXPECT_EQ(s->Wait(), 2) << s->transcript();
  std::string err = dir_.ReadFile("door/BRIVOERR.LOG");
  // A time-and-date line, then the block.
  size_t block = err.find(
      "\r\nRun-time error occurred\r\nExitcode = 2\r\nDOS ERROR      :File not found\r\n"
      "Address of error:\r\n  Segment: ");
  // Fatal because block is used as a length below: with npos, substr would return the whole report
  // and the search for the date would look in the wrong part.
  ASSERT_NE(block, std::string::npos) << err;
  EXPECT_NE(err.find("\r\n  Offset:  "), std::string::npos) << err;
  EXPECT_NE(err.substr(0, block).find('/'), std::string::npos) << "date line: " << err;
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

TEST_F(BrivoSession, InactiveCallerIsWarnedThenCutOff) {
  // At 240 times the real speed one second of waiting is four minutes of the session, so the 20
  // second limits below allow up to 80 session minutes each.
  auto s = AtMainMenu(240);
  ASSERT_TRUE(s->ReadUntil("Please respond!", std::chrono::seconds(20))) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Sorry you took too long....\r\n", std::chrono::seconds(20)))
      << s->transcript();
  EXPECT_EQ(s->Wait(), 43);
  std::string log = Log();
  EXPECT_NE(log.find(" User sleeping while on the keyboard EXIT\r\n"), std::string::npos) << log;
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

TEST_F(BrivoSession, ChangedBoardsMakeTheCallerReselectHisAreas) {
  WriteJohnsRecord({1, 2});
  // Decoded from the file just written, so that the chosen boards, archiver and protocol stay and
  // just the last log-on is changed to an old date.
  UserDoorRecord r = *UserDoorRecord::Decode(UserFile());
  r.SetLastLogon(PackDosDateTime({1990, 1, 1, 0, 0, 0}));  // before MBOARDS.DAT was written
  dir_.WriteFile("c/DATA/oflmsg.usr", r.bytes());
  auto s = StartRemote();
  ASSERT_TRUE(
      s->ReadUntil("The Messages Board configuration has changed since your last call\r\n"
                   "You have to Reselect your Areas"))
      << s->transcript();
  auto list = s->ReadUntil(kSelectPrompt);
  ASSERT_TRUE(list) << s->transcript();
  EXPECT_EQ(list.bytes.find("New user"), std::string::npos);
  // The marks of the boards he had chosen are there.
  EXPECT_NE(list.bytes.find("\x1b[4;2H\x1b[1;31m*\x1b[4;41H*"), std::string::npos) << list.bytes;
  // Enter alone accepts the old choice, which is why boards 1 and 2 must still be chosen at the
  // end.
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0);
  UserDoorRecord after = *UserDoorRecord::Decode(UserFile());
  // The 1990 date must have been replaced by the time of this session; if it stayed, the caller
  // would have to reselect at each call.
  EXPECT_GT(after.LastLogon(), PackDosDateTime({2000, 1, 1, 0, 0, 0}));
  EXPECT_TRUE(after.IsAreaChosen(1) && after.IsAreaChosen(2));
}

// Boards past the 998th cannot be numbered: the session log says that they are left out.
TEST_F(BrivoSession, BoardsPastTheLastNumberAreNamedInTheSessionLog) {
  // Growing the file adds records of zero bytes up to 1000 boards, of which numbers 999 and 1000
  // are left out. It also renews the file's write time, but John's far-future last log-on keeps
  // the reselect screen away.
  std::filesystem::resize_file(dir_.Path("c/DATA/mboards.DAT"), 1000 * BoardRecord::kSize);
  auto s = AtMainMenu();
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  EXPECT_NE(Log().find("MBOARDS.DAT holds 1000 boards; only the first 998 are offered\r\n"),
            std::string::npos)
      << Log();
}

TEST_F(BrivoSession, ReturningCallerKeepsTheOtherRecords) {
  // Another user's record stands first in the file. John is new, so his record must be appended
  // behind it, without a change to the first.
  UserDoorRecord first = UserDoorRecord::ForNewUser(7);
  first.SetArchiverKey('A');
  dir_.WriteFile("c/DATA/oflmsg.usr", first.bytes());
  auto s = StartRemote();
  ASSERT_TRUE(s->ReadUntil("New user of BRIVO.")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil(kSelectPrompt)) << s->transcript();
  // All the set-up answers typed ahead: Enter ends the area selection, Z and Q choose the archiver
  // and leave its menu, and the second Z and Q do the same for the protocol.
  s->Write("\rZ\rQ\rZ\rQ\r");
  ASSERT_TRUE(s->ReadUntil("Main Menu")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  // Hanging up instead of quitting leaves the record as the set-up saved it. Quitting with Q would
  // store a log-on time and hide whether that earlier save took place.
  s->HangUp();
  EXPECT_EQ(s->Wait(), 42);
  std::string file = UserFile();
  ASSERT_EQ(file.size(), 2 * UserDoorRecord::kSize);
  EXPECT_EQ(file.substr(0, UserDoorRecord::kSize), first.bytes());
  // Saved after the new-caller set-up, before the log-on time was set.
  UserDoorRecord mine = *UserDoorRecord::Decode(file.substr(UserDoorRecord::kSize));
  EXPECT_EQ(mine.UserNumber(), 12);
  EXPECT_EQ(mine.ArchiverKey(), 'Z');
  EXPECT_EQ(mine.ProtocolKey(), 'Z');
  EXPECT_EQ(mine.LastLogon(), 0u);
}

TEST_F(BrivoSession, WorkDriveOptionMakesTheDirectoriesOnTheMappedDrive) {
  ControlRecord ctl = ControlRecord::NewFile();
  ctl.SetWorkDrive("D");
  dir_.WriteFile("door/BRIVO.CTL", ctl.bytes());
  // Writing a file makes the host directory exist before BRIVO_DRIVE_D is pointed at it.
  dir_.WriteFile("d/keep", "");
  WriteJohnsRecord({1});
  // The control record names drive D, the -w option makes the door use it, and BRIVO_DRIVE_D says
  // which host directory it is. The work directories then appear there and not in the door's own
  // directory.
  auto s = Start({"-DC:\\TAG", "-w"}, 10, {"BRIVO_DRIVE_D=" + dir_.Path("d")});
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  EXPECT_TRUE(dir_.Exists("d/work1"));
  EXPECT_TRUE(dir_.Exists("d/upld1"));
  EXPECT_FALSE(dir_.Exists("d/test"));
  EXPECT_FALSE(dir_.Exists("door/work1"));
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0);
  EXPECT_FALSE(dir_.Exists("d/work1"));
  EXPECT_FALSE(dir_.Exists("d/upld1"));
}

TEST_F(BrivoSession, UnusableWorkDriveFallsBackToTheDoorDirectory) {
  ControlRecord ctl = ControlRecord::NewFile();
  ctl.SetWorkDrive("Q");  // no BRIVO_DRIVE_Q
  dir_.WriteFile("door/BRIVO.CTL", ctl.bytes());
  WriteJohnsRecord({1});
  // The option is in upper case and comes first this time, unlike in the test above; both forms
  // and orders must work.
  auto s = Start({"-W", "-DC:\\TAG"}, 10, {"BRIVO_DRIVE_Q"});
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  EXPECT_TRUE(dir_.Exists("door/work1"));
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0);
  EXPECT_FALSE(dir_.Exists("door/work1"));
}

TEST_F(BrivoSession, LocalSessionDrawsBannerStatusLineAndMenuOnTheConsole) {
  WriteJohnsRecord({1});
  e2e::TmuxSession::Options o;
  o.cwd = install_.DoorDir();
  // No libfaketime here: this session runs on the real clock.
  o.env = install_.Env();
  e2e::TmuxSession t(e2e::ProgramPath("brivo"), {"-L1", "-DC:\\TAG"}, o);
  ASSERT_TRUE(t.started()) << t.error();
  ASSERT_TRUE(t.WaitForText("Your choice --->")) << t.last_screen();
  std::vector<std::string> rows = t.ScreenLines();
  // Fatal because the rows are indexed up to 23 below. Indexes count from 0 and screen rows from
  // 1, so the menu title of row 6, column 28, is rows[5] with 27 blanks before it.
  ASSERT_GE(rows.size(), 24u) << t.last_screen();
  EXPECT_EQ(rows[0], std::string(32, ' ') + "Brivo/TAG  1.5b");
  EXPECT_EQ(rows[1], std::string(26, ' ') + "QWK Offline Mail for TAG BBS");
  EXPECT_EQ(rows[5], std::string(27, ' ') + "**   Main Menu   **");
  EXPECT_EQ(rows[8], std::string(26, ' ') + "[H] Help!!!!");
  EXPECT_EQ(rows[9], std::string(26, ' ') + "[S] Select Message Bases");
  EXPECT_EQ(rows[14], std::string(26, ' ') + "[M] Mail holding");
  EXPECT_EQ(rows[16], std::string(26, ' ') + "[Q] Quit");
  EXPECT_EQ(rows[19], " JOHN SMITH");
  EXPECT_EQ(rows[20], "Your choice --->");
  // Row 24: name in 35 places, security, minutes left (300 in a local session), the
  // limits (none locally) and the packed count.
  std::string bar = "\u2502";
  // The name has 10 letters and is filled up with 25 blanks to its 35 places. 65535, the largest
  // 16-bit number, is what the bar shows where no limit applies.
  EXPECT_EQ(rows[23], "JOHN SMITH" + std::string(25, ' ') + bar + " Sec.  50" + bar + " Tm. 300" +
                          bar + "P 65535" + bar + "C 65535" + bar + "Mp 0")
      << t.last_screen();
  t.SendText("Q");
  t.SendKeys({"Enter"});
  EXPECT_EQ(t.Wait(), 0) << t.Capture();
}

}  // namespace
}  // namespace brivo
