// The session's own logic on a scripted line and a manual clock: helpers, exit texts,
// number lists, the board table, the archiver and protocol menus, OFLMSG.USR.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "door/session/area_select.h"
#include "door/session/board_table.h"
#include "door/session/exit_report.h"
#include "door/session/fake_line_session.h"
#include "door/session/file_utils.h"
#include "door/session/menus.h"
#include "door/session/session.h"
#include "door/session/startup.h"
#include "door/session/user_record.h"
#include "platform/fault_env.h"
#include "shared/menu_record.h"
#include "shared/text.h"

namespace brivo {
namespace {

// ---- The file operations of every part

class FileUtilsOnDisk : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }
  TempDir dir_;
  FaultEnv env_{Env::Default()};
};

TEST_F(FileUtilsOnDisk, CopyFileOntoItselfUnderAnotherSpellingLeavesItAlone) {
  dir_.WriteFile("work1/a", "packet bytes");
  EXPECT_EQ(CopyFile(env_, "WORK1\\A", "work1\\a"), CopyResult::kSameFile);
  EXPECT_EQ(CopyFile(env_, "work1\\a", "work1\\a"), CopyResult::kSameFile);
  EXPECT_EQ(dir_.ReadFile("work1/a"), "packet bytes");
}

TEST_F(FileUtilsOnDisk, CopyFileResults) {
  dir_.WriteFile("empty", "");
  EXPECT_EQ(CopyFile(env_, "empty", "copy"), CopyResult::kDone);
  EXPECT_EQ(dir_.ReadFile("copy"), "");
  std::string big(25000, 'x');
  big[10239] = 'y';
  dir_.WriteFile("big", big);
  const uint32_t stamp = PackDosDateTime({1996, 5, 17, 10, 30, 0});
  ASSERT_TRUE(env_.SetFileTime("big", stamp).ok());
  EXPECT_EQ(CopyFile(env_, "big", "big2"), CopyResult::kDone);
  EXPECT_EQ(dir_.ReadFile("big2"), big);
  EXPECT_EQ(*env_.GetFileTime("big2"), stamp);
  EXPECT_EQ(CopyFile(env_, "missing", "x"), CopyResult::kNoSource);
  EXPECT_EQ(CopyFile(env_, "big", "nodir\\x"), CopyResult::kNoTarget);
}

// A copy that could not be made whole never reports success, whichever side failed, and
// leaves nothing under the target's name (not even an older file it replaced): whoever
// deletes the source after a copy deletes only what is safe elsewhere.
TEST_F(FileUtilsOnDisk, CopyFileThatBreaksOffIsNotWholeAndLeavesNoTarget) {
  dir_.WriteFile("big", std::string(25000, 'x'));
  struct Case {
    FaultOp op;
    int nth;
    std::string on;  // the file whose call fails
    CopyResult want;
  } cases[] = {
      {FaultOp::kRead, 2, "big", CopyResult::kShortWrite},
      {FaultOp::kRead, 1, "big", CopyResult::kShortWrite},
      {FaultOp::kWrite, 2, "big2", CopyResult::kShortWrite},
      {FaultOp::kWrite, 1, "big2", CopyResult::kShortWrite},
      // The target took every block but lost them on close (a full disk at write-back,
      // a network file system) or could not take the source's stamp.
      {FaultOp::kClose, 1, "big2", CopyResult::kNotFinished},
      {FaultOp::kSetTime, 1, "big2", CopyResult::kNotFinished},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.op));
    dir_.WriteFile("big2", "an older copy");
    FaultEnv faulty(env_);
    faulty.FailNth(c.op, c.nth, dos_error::kDiskWrite, c.on);
    EXPECT_EQ(CopyFile(faulty, "big", "big2"), c.want);
    EXPECT_FALSE(dir_.Exists("big2"));
    EXPECT_EQ(dir_.ReadFile("big"), std::string(25000, 'x'));
  }
  FaultEnv full(env_);
  full.SetDiskSpace(15000);
  EXPECT_EQ(CopyFile(full, "big", "big3"), CopyResult::kShortWrite);
  EXPECT_FALSE(dir_.Exists("big3"));
  // The source's close failing loses nothing of the target.
  FaultEnv source_close(env_);
  source_close.FailNth(FaultOp::kClose, 1, dos_error::kDiskWrite, "big");
  EXPECT_EQ(CopyFile(source_close, "big", "big4"), CopyResult::kDone);
  EXPECT_EQ(dir_.ReadFile("big4"), std::string(25000, 'x'));
  FaultEnv locked(env_);
  locked.FailNth(FaultOp::kDelete, 1, dos_error::kAccessDenied);
  EXPECT_EQ(DeleteFile(locked, "big"), DeleteResult::kFailed);
  EXPECT_TRUE(dir_.Exists("big"));
}

TEST_F(FileUtilsOnDisk, DeleteClearAndSizes) {
  EXPECT_EQ(DeleteFile(env_, "missing"), DeleteResult::kNoSuchFile);
  dir_.WriteFile("f", "abc");
  EXPECT_EQ(FileSizeOf(env_, "f"), 3);
  EXPECT_EQ(FileSizeOf(env_, "missing"), -1);
  EXPECT_EQ(DeleteFile(env_, "f"), DeleteResult::kErased);
  EXPECT_FALSE(dir_.Exists("f"));
  dir_.WriteFile("up/1.MSG", "m");
  dir_.WriteFile("up/noext", "n");
  dir_.WriteFile("up/r.rep", "r");
  ClearDirectory(env_, "up\\");
  EXPECT_TRUE(dir_.List("up").empty());
  EXPECT_FALSE(FileExistsMatching(env_, "up\\*.*"));
  dir_.WriteFile("up/p.qwk", "q");
  EXPECT_TRUE(FileExistsMatching(env_, "UP\\*.QWK"));
}

// ---- The exit texts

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
  DateTime t{1993, 3, 7, 9, 5, 7};
  EXPECT_EQ(ErrorLogStamp(t), "9:5:7  3/ 7/1993");
  EXPECT_EQ(AddressOf("USER.LST").segment, AddressOf("USER.LST").segment);
}

TEST(SessionText, ShareModes) {
  SessionConfig c;
  c.ShareLoaded = true;
  SetShareReadMode(c);
  EXPECT_EQ(c.file_mode, 0x40);
  EXPECT_EQ(SharedOpenMode(c), OpenMode::kRead);
  SetShareWriteMode(c);
  EXPECT_EQ(c.file_mode, 0x42);
  EXPECT_EQ(SharedOpenMode(c), OpenMode::kReadWrite);
  ResetFileMode(c);
  EXPECT_EQ(c.file_mode, 2);
  c.ShareLoaded = false;
  SetShareReadMode(c);
  EXPECT_EQ(c.file_mode, 2);
}

TEST(SessionText, LogLinesAndNames) {
  DateTime t{1993, 3, 7, 9, 5, 7};
  EXPECT_EQ(LogOnLine("JOHN SMITH", t), "[ User JOHN SMITH Enter at 09:05:07 on  3/ 7/1993");
  EXPECT_EQ(LogOffLine("JOHN SMITH", t), "[ User JOHN SMITH Exit at 09:05:07");
  EXPECT_EQ(SessionLogName("1"), "brivo.log");
  EXPECT_EQ(SessionLogName("12"), "brivo12.log");
}

// ---- Number lists of the area selection

std::vector<int> Toggled(std::string_view input) {
  std::vector<int> out;
  ForEachListedNumber(input, [&](int n) { out.push_back(n); });
  return out;
}

TEST(AreaNumbers, ListsAndRanges) {
  EXPECT_EQ(Toggled("3,5-7"), (std::vector<int>{5, 6, 7, 3}));
  // Blanks around the dash: the range is empty (0 to 0); 5 and 7 are single numbers.
  EXPECT_EQ(Toggled("5 - 7"), (std::vector<int>{0, 5, 7}));
  EXPECT_EQ(Toggled("12"), (std::vector<int>{12}));
  EXPECT_EQ(Toggled("abc 4"), (std::vector<int>{0, 4}));
  EXPECT_EQ(Toggled("1-3,9-10"), (std::vector<int>{1, 2, 3, 9, 10}));
  EXPECT_EQ(Toggled("-5"), (std::vector<int>{-5}));
  EXPECT_EQ(Toggled("5-"), (std::vector<int>{}));  // empty range end: 5 to 0
}

// ---- The board table

// On the disk, for the sparse board file of 2 GB.
class Boards : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }
  void WriteBoards(const std::vector<BoardRecord>& boards) {
    std::string bytes;
    for (const BoardRecord& b : boards) bytes += b.bytes();
    dir_.WriteFile("mboards.DAT", bytes);
  }
  static BoardRecord Board(uint8_t level, char flag = '@') {
    BoardRecord b;
    b.SetReadLevel(level);
    b.SetAccessFlag(flag);
    return b;
  }
  UserListRecord Caller(uint8_t security, std::string flags = "") {
    UserListRecord u;
    u.SetUserSecurity(security);
    for (char f : flags) u.SetFlag(f, true);
    return u;
  }
  TempDir dir_;
  FaultEnv env_{Env::Default()};
  BoardTable table_{env_};
};

TEST_F(Boards, ClosedBoardGetsNoAreaNumber) {
  WriteBoards({Board(10), Board(10), Board(90), Board(10), Board(10)});
  LoadBoardTable("", Caller(50), &table_);
  EXPECT_EQ(table_.BoardCount, 5);
  std::vector<int> numbers, boards;
  for (int b = 1; b <= 5; ++b) numbers.push_back(table_.AreaNumberOf[b]);
  for (int n = 1; n <= 5; ++n) boards.push_back(table_.BoardOfArea[n]);
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 0, 3, 4}));
  EXPECT_EQ(boards, (std::vector<int>{1, 2, 4, 5, 0}));
  EXPECT_FALSE(table_.Accessible[3]);
  EXPECT_NE(table_.BoardsFileTime, 0u);
}

TEST_F(Boards, AccessFlagAndReadLevelZero) {
  // Board 1 is open to everybody but has read level 0: accessible, never listed or
  // numbered, so that the list's numbers and the area numbers name the same boards.
  WriteBoards({Board(0), Board(10, 'B'), Board(10)});
  LoadBoardTable("", Caller(255), &table_);
  EXPECT_TRUE(table_.Accessible[1]);
  EXPECT_FALSE(table_.Listed(1));
  EXPECT_FALSE(table_.Accessible[2]) << "flag B is needed whatever the level";
  EXPECT_EQ(table_.AreaNumberOf[3], 1);
  EXPECT_EQ(table_.BoardOfArea[1], 3);
  EXPECT_EQ(table_.AreaCount(), 1);

  table_.ClearMarks();
  LoadBoardTable("", Caller(10, "B"), &table_);
  EXPECT_EQ(table_.AreaNumberOf[2], 1);
  EXPECT_EQ(table_.AreaNumberOf[3], 2);
}

TEST_F(Boards, OnlyTheFirst998BoardsAreLoaded) {
  WriteBoards(std::vector<BoardRecord>(1200, Board(1)));
  LoadBoardTable("", Caller(1), &table_);
  EXPECT_EQ(table_.BoardCount, 998);
  EXPECT_EQ(table_.AreaNumberOf[998], 998);
  EXPECT_EQ(table_.BoardOfArea[998], 998);
  EXPECT_EQ(table_.AreaNumberOf[999], 0);
}

// A board file of any size costs one read of its first 999 records (a 2 GB file used to
// take one read per record, 25 s at every log-on).
TEST_F(Boards, HugeBoardFileIsReadInOnePiece) {
  WriteBoards(std::vector<BoardRecord>(1200, Board(1)));
  std::filesystem::resize_file(dir_.Path("mboards.DAT"), uint64_t{2} << 30);  // sparse
  FaultEnv counting(env_);
  BoardTable table(counting);
  LoadBoardTable("", Caller(1), &table);
  EXPECT_EQ(table.BoardCount, 998);
  EXPECT_EQ(table.AreaCount(), 998);
  EXPECT_EQ(table.boards_file_records, (uint64_t{2} << 30) / BoardRecord::kSize);
  EXPECT_LE(counting.Count(FaultOp::kRead), 2);
}

TEST_F(Boards, MissingBoardFileIsARunTimeError) {
  try {
    LoadBoardTable("", Caller(1), &table_);
    FAIL() << "no error";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kFileNotFound);
  }
}

// ---- Menus and the user record on a scripted line

class Door : public ::testing::Test, protected FakeLineSession {
 protected:
  Door() : FakeLineSession(DateTime{1993, 3, 7, 9, 5, 7}) {
    port_.OpenPort(1);
  }
  void SetUp() override { ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok()); }

  void WriteMenu(std::string keys) {
    MenuRecord arc = MenuRecord::NewFile();
    for (int i = 1; i <= 4; ++i) {
      char k = keys[static_cast<size_t>(i - 1)];
      if (k != '0')
        arc.SetEntry(i, {k, std::string("Archiver ") + k, std::string("pack ") + k,
                         std::string("unpack ") + k});
    }
    dir_.WriteFile("brivo.mnu", arc.bytes() + MenuRecord::NewFile().bytes());
  }

};

TEST_F(Door, ChooseFromMenu) {
  struct Case {
    const char* what;
    const char* keys;  // the menu's four slots, '0' = empty
    bool ansi;
    const char* title;
    const char* typed;
    char current;
    char want;
    std::vector<std::string> shown;  // texts the caller must see
  } cases[] = {
      {"the current choice listed: Q leaves at once",
       "ZA00",
       true,
       "Archive selection",
       "Q\r",
       'A',
       'A',
       {"\x1b[9;8H(\x1b[1;31mZ\x1b[1;37m) \x1b[1;32mArchiver Z\r\n",
        "\x1b[11;7H\x1b[1;37m (\x1b[1;31mQ\x1b[1;37m)\x1b[1;32m Quit\r\n",
        "\x1b[10;7H\x1b[1;34m*"}},  // the mark on A
      // Had either Q been taken, the unchanged choice X would come back.
      {"a new caller must choose before Q", "ZA00", true, "Archive selection", "Q\rQ\rZ\rQ\r", 'X', 'Z', {}},
      // Slot 2 is empty, so key A in slot 3 is never offered.
      {"keys after an empty entry cannot be chosen", "Z0A0", true, "Archive selection", "A\rZ\rQ\r", 'X',
       'Z', {}},
      {"an empty menu leaves on Q", "0000", true, "Protocol selection", "Q\r", 0, 0, {"\x1b[13;7H"}},
      {"without ANSI a star marks the choice and the menu is drawn again",
       "ZA00",
       false,
       "Archive selection",
       "Z\rQ\r",
       'A',
       'Z',
       {" (Z) Archiver Z\r\n*(A) Archiver A\r\n (Q) Quit\r\nYour choice ---> ",
        "*(Z) Archiver Z\r\n (A) Archiver A\r\n"}},
      // Keys a caller cannot type as brivo.mnu holds them never trap him in the menu.
      {"lower-case keys are chosen by either case", "za00", true, "Archive selection", "Z\rQ\r", 0, 'z', {}},
      {"upper-case keys are chosen by either case", "ZA00", true, "Archive selection", "a\rq\r", 0, 'A', {}},
      {"a current choice in the other case is marked", "za00", true, "Archive selection", "Q\r", 'Z', 'Z',
       {}},
      {"control keys only: nothing to choose, Q leaves", "\x01\x02" "00", true, "Archive selection", "Q\r",
       0, 0, {}},
      {"DEL only: nothing to choose, Q leaves", "\x7f" "000", true, "Archive selection", "Q\r", 'X', 'X',
       {}},
      {"one typable key: it must be chosen first", "\x01z00", true, "Archive selection", "Q\rZ\rQ\r", 0,
       'z', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMenu(c.keys);
    term_.set_ansi_on(c.ansi);
    line_->Type(c.typed);
    EXPECT_EQ(ChooseFromMenu(session_, c.title, c.current, MenuKind::kArchiver), c.want);
    std::string out = line_->TakeWritten();
    for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << out;
  }
}

TEST_F(Door, LoadMenuCommandsTakesTheFirstMatchingEntry) {
  WriteMenu("ZAZ0");
  LoadMenuCommands(session_, 'Z', MenuKind::kArchiver);
  EXPECT_EQ(session_.commands.PackCommand, "pack Z");
  EXPECT_EQ(session_.commands.UnpackCommand, "unpack Z");
  LoadMenuCommands(session_, 'Q', MenuKind::kArchiver);  // no such key: unchanged
  EXPECT_EQ(session_.commands.PackCommand, "pack Z");
}

TEST_F(Door, HeldPacketsAreFoundByUserNumber) {
  EXPECT_FALSE(CheckHeldPackets(env_, 12));
  dir_.WriteFile("packet/00120307.qwk", "x");
  EXPECT_TRUE(CheckHeldPackets(env_, 12));
  EXPECT_FALSE(CheckHeldPackets(env_, 13));
  // User 12345's packet also starts with "1234": it is not user 1234's.
  dir_.WriteFile("packet/123450307.qwk", "x");
  EXPECT_FALSE(CheckHeldPackets(env_, 1234));
  EXPECT_TRUE(CheckHeldPackets(env_, 12345));
}

TEST_F(Door, UserRecordFoundSavedAndAppended) {
  UserDoorRecord other = UserDoorRecord::ForNewUser(7);
  UserDoorRecord mine = UserDoorRecord::ForNewUser(12);
  mine.SetAreaChosen(3, true);
  mine.SetAreaChosen(999, true);
  mine.SetReserved(7);  // another tool's byte: written back as 0
  dir_.WriteFile("oflmsg.usr", other.bytes() + mine.bytes());
  session_.caller.UserNumber = 12;
  EXPECT_TRUE(OpenUserRecord(session_));
  EXPECT_TRUE(session_.boards.Selected[3]);
  EXPECT_TRUE(session_.boards.Selected[999]);
  session_.record.SetArchiverKey('A');
  SaveUserRecord(session_);
  (void)session_.user_file.Close();
  std::string bytes = dir_.ReadFile("oflmsg.usr");
  ASSERT_EQ(bytes.size(), 2 * UserDoorRecord::kSize);
  EXPECT_EQ(bytes.substr(0, UserDoorRecord::kSize), other.bytes());
  EXPECT_EQ(static_cast<char>(bytes[UserDoorRecord::kSize + 127]), 'A');
  EXPECT_EQ(bytes[UserDoorRecord::kSize + 133], '\0');
  EXPECT_EQ(bytes[UserDoorRecord::kSize + 126], '\x80') << "board 999 kept";

  session_.caller.UserNumber = 40;
  EXPECT_FALSE(OpenUserRecord(session_));
  AppendUserRecord(session_);
  (void)session_.user_file.Close();
  bytes = dir_.ReadFile("oflmsg.usr");
  ASSERT_EQ(bytes.size(), 3 * UserDoorRecord::kSize);
  EXPECT_EQ(bytes.substr(2 * UserDoorRecord::kSize), UserDoorRecord::ForNewUser(40).bytes());
}

TEST_F(Door, PartialRecordAtTheEndIsTheWrongFormat) {
  dir_.WriteFile("oflmsg.usr", std::string(3 * 40, '\0'));
  session_.caller.UserNumber = 12;
  session_.config.UserDir = "";
  try {
    OpenUserRecord(session_);
    FAIL() << "no end";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.code(), kExitBadUserFile);
  }
  EXPECT_NE(screen_.log().find(
                "\r\nWrong file format of: OFLMSG.USR\r\nDelete the file OFLMSG.USR in your  "
                "directory\r\n"),
            std::string::npos)
      << screen_.log();
}

TEST_F(Door, MissingUserFileIsCreatedEmpty) {
  session_.caller.UserNumber = 12;
  EXPECT_FALSE(OpenUserRecord(session_));
  EXPECT_TRUE(dir_.Exists("oflmsg.usr"));
}

// A conversion by usrlift stopped between its renames leaves no OFLMSG.USR: the door must
// not start an empty one (every caller would count as new).
TEST_F(Door, MissingUserFileBesideAnUnfinishedConversionEndsTheSession) {
  session_.caller.UserNumber = 12;
  for (const char* left : {"oflmsg.old", "oflmsg.new"}) {
    SCOPED_TRACE(left);
    TempDir user;
    user.WriteFile(left, std::string(40, '\0'));
    session_.config.UserDir = user.path() + "/";
    screen_.TakeLog();
    try {
      OpenUserRecord(session_);
      FAIL() << "no end";
    } catch (const SessionEnd& e) {
      EXPECT_EQ(e.code(), kExitBadUserFile);
    }
    EXPECT_FALSE(user.Exists("oflmsg.usr"));
    EXPECT_NE(screen_.log().find(std::string("OFLMSG.USR is missing and ") + left),
              std::string::npos)
        << screen_.log();
    EXPECT_NE(screen_.log().find("run usrlift"), std::string::npos) << screen_.log();
  }
}

// The caller's record is found wherever it lies, also past the first block read.
TEST_F(Door, UserRecordFoundAtEveryPlaceOfALongFile) {
  std::string bytes;
  for (int u = 1; u <= 600; ++u) bytes += UserDoorRecord::ForNewUser(static_cast<uint16_t>(u)).bytes();
  dir_.WriteFile("oflmsg.usr", bytes);
  session_.config.UserDir = "";
  for (int u : {1, 255, 256, 257, 512, 600}) {
    session_.caller.UserNumber = static_cast<uint16_t>(u);
    EXPECT_TRUE(OpenUserRecord(session_)) << u;
    EXPECT_EQ(session_.user_file.Position(), static_cast<uint64_t>(u)) << u;
  }
  session_.caller.UserNumber = 601;
  EXPECT_FALSE(OpenUserRecord(session_));
  EXPECT_EQ(session_.user_file.Position(), 600u);
  (void)session_.user_file.Close();
}

// UserNumber has 16 bits: a file of more records than that is not read through.
TEST_F(Door, UserFileOfMoreRecordsThanUserNumbersEndsTheSession) {
  dir_.WriteFile("oflmsg.usr", std::string((kMaxUserRecords + 1) * UserDoorRecord::kSize, '\0'));
  session_.config.UserDir = "";
  session_.caller.UserNumber = 12;
  try {
    OpenUserRecord(session_);
    FAIL() << "no end";
  } catch (const SessionEnd& e) {
    EXPECT_EQ(e.code(), kExitBadUserFile);
  }
  EXPECT_NE(screen_.log().find("OFLMSG.USR holds 65537 records, more than the 65536 user numbers"),
            std::string::npos)
      << screen_.log();
}

// ---- Start-up: BRIVO.CTL, the options and the drop file

class StartUp : public Door {
 protected:
  void SetUp() override {
    Door::SetUp();
    dir_.WriteFile("brivo.ctl", ControlRecord::NewFile().bytes());
    StatusRecord st;
    st.SetMainDataDir("DATA\\");
    st.SetStatusNode(12);
    dir_.WriteFile("TAG/STATUS.DAT", st.bytes());
  }
  void WriteDrop(const std::string& port) {
    dir_.WriteFile("TAG/Dorinfo12.def",
                   "Drop BBS\r\nSAM\r\nSYSOP\r\n" + port +
                       "\r\n19200 BAUD\r\n0\r\njoHN\r\no'brien\r\nTOWN\r\n1\r\n"
                       "50\r\n33\r\n");
  }
};

TEST_F(StartUp, OptionsAndDropFileOfARemoteSession) {
  WriteDrop("COM1");
  term_.set_ansi_on(false);
  ASSERT_TRUE(ReadConfiguration(session_, {"-b", "-t", "word", "-r2400", "-DTAG", "-x"}));
  EXPECT_FALSE(session_.node.LocalBell);
  EXPECT_TRUE(session_.node.ColourCodes);
  EXPECT_EQ(session_.node.ConnectSpeed, 2400u);
  EXPECT_EQ(session_.caller.AreaLimit, 200);
  EXPECT_EQ(session_.caller.PacketLimit, 800);
  EXPECT_EQ(session_.node.NodeNumber, "12");
  EXPECT_EQ(session_.config.UserDir, "DATA\\");
  EXPECT_EQ(session_.config.TagDir, "TAG\\");
  EXPECT_EQ(session_.config.BbsName, "Drop BBS");
  EXPECT_EQ(session_.config.DropSysopName, "Sam Sysop");
  EXPECT_EQ(session_.caller.CallerName, "John O'brien");
  EXPECT_EQ(session_.node.PortNumber, 1);
  EXPECT_EQ(session_.node.PortSpeed, 19200u);
  EXPECT_EQ(session_.caller.MinutesLeftAtStart, 33);
  EXPECT_TRUE(term_.ansi_on());
  EXPECT_EQ(term_.MinutesLeft(), 33);
  EXPECT_FALSE(session_.node.LocalMode);
}

TEST_F(StartUp, LocalSessionReadsNoDropFileAndHasNoLimits) {
  ASSERT_TRUE(ReadConfiguration(session_, {"-DTAG", "-l3", "-R2400", "-w"}));
  EXPECT_TRUE(session_.node.LocalMode);
  EXPECT_TRUE(session_.node.UseWorkDrive);
  EXPECT_EQ(session_.node.local_argument, "3");
  EXPECT_EQ(session_.node.ConnectSpeed, 0u);
  EXPECT_EQ(session_.caller.AreaLimit, 65535);
  EXPECT_EQ(session_.caller.PacketLimit, 65535);
  EXPECT_EQ(session_.caller.MinutesLeftAtStart, 45);
  EXPECT_EQ(session_.node.PortNumber, 0);
  EXPECT_TRUE(session_.config.DropSysopName.empty());
}

TEST_F(StartUp, WhatMakesTheConfigurationFail) {
  EXPECT_FALSE(ReadConfiguration(session_, {"-DTAG"})) << "no drop file";
  WriteDrop("XYZ1");
  EXPECT_FALSE(ReadConfiguration(session_, {"-DTAG"})) << "line 4 without COM";
  WriteDrop("COM0");
  EXPECT_TRUE(ReadConfiguration(session_, {"-DTAG"}));
  EXPECT_EQ(session_.node.PortNumber, 0);
  // A packet name that cannot name the packet's files stops the door with the reason.
  for (const char* name : {"DEMO:C", "..\\X", "A/B", "TWO WORDS", "BBS.1", "CTRL\x01"}) {
    ControlRecord bad = ControlRecord::NewFile();
    bad.SetPacketName(name);
    dir_.WriteFile("brivo.ctl", bad.bytes());
    session_.stop_reason.clear();
    EXPECT_FALSE(ReadConfiguration(session_, {"-L1"})) << name;
    EXPECT_NE(session_.stop_reason.find("packet name in BRIVO.CTL is not a file name"),
              std::string::npos)
        << name;
    EXPECT_EQ(session_.stop_code, dos_error::kBadNumericFormat) << name;
  }
  for (const char* name : {"", "DEMOBBS", "My_BBS-2", "\321BBS"}) {
    ControlRecord good = ControlRecord::NewFile();
    good.SetPacketName(name);
    dir_.WriteFile("brivo.ctl", good.bytes());
    EXPECT_TRUE(ReadConfiguration(session_, {"-L1"})) << name;
  }
  env_.SetEnvVar("BRIVO_MAX_KEPT", "lots");
  EXPECT_FALSE(ReadConfiguration(session_, {"-L1"}));
  EXPECT_EQ(session_.stop_code, dos_error::kBadNumericFormat);
  EXPECT_NE(session_.stop_reason.find("BRIVO_MAX_KEPT=lots"), std::string::npos);
  env_.SetEnvVar("BRIVO_MAX_KEPT", std::nullopt);
  std::remove(dir_.Path("brivo.ctl").c_str());
  EXPECT_FALSE(ReadConfiguration(session_, {"-L1"}));
  EXPECT_EQ(session_.stop_code, dos_error::kFileNotFound);
  EXPECT_NE(session_.stop_reason.find("cannot read BRIVO.CTL"), std::string::npos);
  dir_.WriteFile("brivo.ctl", std::string(433, '\0'));
  try {
    ReadConfiguration(session_, {"-L1"});
    ADD_FAILURE() << "a short BRIVO.CTL is read";
  } catch (const RunError& e) {
    EXPECT_EQ(e.code(), dos_error::kReadPastEof);
  }
}

TEST(ConsoleChoice, DecidedFromTheOptionsAndTheEnvironment) {
  FaultEnv env(Env::Default());
  env.SetEnvVar("BRIVO_CONSOLE", "/dev/pts/9");
  ConsoleChoice remote = ChooseConsole({"-DC:\\TAG"}, env);
  EXPECT_TRUE(remote.attached);
  EXPECT_EQ(remote.tty_path, "/dev/pts/9");
  ConsoleChoice local = ChooseConsole({"-DC:\\TAG", "-l1"}, env);
  EXPECT_TRUE(local.attached);
  EXPECT_EQ(local.tty_path, "");
  EXPECT_TRUE(ChooseConsole({"-M"}, env).attached);
  env.SetEnvVar("BRIVO_CONSOLE", std::nullopt);
  EXPECT_FALSE(ChooseConsole({"-DC:\\TAG"}, env).attached);
}

// ---- Area selection pages

class AreaPages : public Door {
 protected:
  void SetUp() override {
    Door::SetUp();
    LoadBoards(30);
  }
  // A board file of `count` open boards "Board 1"... loaded for a caller of level 10.
  void LoadBoards(int count) {
    std::string bytes;
    for (int b = 1; b <= count; ++b) {
      BoardRecord r;
      r.SetBoardName("Board " + std::to_string(b));
      r.SetReadLevel(1);
      r.SetAccessFlag('@');
      bytes += r.bytes();
    }
    dir_.WriteFile("mboards.DAT", bytes);
    UserListRecord u;
    u.SetUserSecurity(10);
    session_.boards.ClearMarks();
    LoadBoardTable("", u, &session_.boards);
  }
  // What was sent since the last call, split at each listing of a page.
  std::vector<std::string> Pages() {
    std::string out = line_->TakeWritten();
    std::vector<std::string> pages;
    size_t at = 0;
    while ((at = out.find("Areas available", at)) != std::string::npos) {
      size_t next = out.find("Areas available", at + 1);
      pages.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = at + 1;
    }
    return pages;
  }
};

TEST_F(AreaPages, NextPreviousAndNumbersOnlyOnTheScreenShown) {
  // Page 1, N to page 2 (29-30), 5 is not on it, 29 is; N wraps to page 1; P does nothing
  // there; 30 is not on page 1; Enter leaves.
  line_->Type("N\r5\r29\rN\rP\r30\r\r");
  SelectAreas(session_);
  std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0].find("\x1b[1;33m28 \x1b[1;37mBoard 28"), std::string::npos);
  EXPECT_EQ(pages[0].find("Board 29"), std::string::npos);
  EXPECT_NE(pages[1].find("29 \x1b[1;37mBoard 29"), std::string::npos);
  EXPECT_NE(pages[1].find("30 \x1b[1;37mBoard 30"), std::string::npos);
  EXPECT_EQ(pages[1].find("Board 28"), std::string::npos);
  EXPECT_NE(pages[2].find(" 1 \x1b[1;37mBoard 1"), std::string::npos);
  for (int b = 1; b <= 30; ++b) EXPECT_EQ(session_.boards.Selected[b], b == 29) << b;
  EXPECT_TRUE(session_.record.IsAreaChosen(29));
  EXPECT_FALSE(session_.record.IsAreaChosen(5));
}

TEST_F(AreaPages, PreviousGoesBackThroughTheVisitedPages) {
  LoadBoards(60);
  // 1-28, N 29-56, N 57-60, P 29-56, P 1-28, P (nothing), 57 is not on the screen.
  line_->Type("N\rN\rP\rP\rP\r57\r\r");
  SelectAreas(session_);
  std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 5u);
  const int first[] = {1, 29, 57, 29, 1};
  const int last[] = {28, 56, 60, 56, 28};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(pages[i].find("Board " + std::to_string(first[i]) + "\x1b"), std::string::npos) << i;
    EXPECT_NE(pages[i].find("Board " + std::to_string(last[i]) + "\x1b"), std::string::npos) << i;
    if (first[i] > 1) {
      EXPECT_EQ(pages[i].find("Board " + std::to_string(first[i] - 1) + "\x1b"), std::string::npos)
          << i;
    }
    EXPECT_EQ(pages[i].find("Board " + std::to_string(last[i] + 1) + "\x1b"), std::string::npos)
        << i;
  }
  EXPECT_FALSE(session_.boards.Selected[57]);
}

TEST_F(AreaPages, ColourCodesInBoardNamesOnlyWithTheOption) {
  BoardRecord r;
  r.SetBoardName(
      "ab\x03"
      "5cd");
  r.SetReadLevel(1);
  r.SetAccessFlag('@');
  dir_.WriteFile("mboards.DAT", r.bytes());
  UserListRecord u;
  u.SetUserSecurity(10);
  session_.boards.ClearMarks();
  LoadBoardTable("", u, &session_.boards);
  line_->Type("\r");
  SelectAreas(session_);
  std::string plain = line_->TakeWritten();
  EXPECT_NE(plain.find(" 1 \x1b[1;37mabcd"), std::string::npos) << plain;

  session_.node.ColourCodes = true;
  line_->Type("\r");
  SelectAreas(session_);
  std::string coloured = line_->TakeWritten();
  // "ab" in light grey on black (the background not sent before), "cd" in yellow, then
  // white again.
  EXPECT_NE(coloured.find("\x1b[0;37m\x1b[40mab\x1b[1;33mcd\x1b[1;37m"), std::string::npos)
      << coloured;
}

TEST_F(AreaPages, TypingASelectedNumberDeselectsIt) {
  session_.boards.Selected[3] = true;
  session_.record.SetAreaChosen(3, true);
  line_->Type("3,4\r\r");
  SelectAreas(session_);
  EXPECT_FALSE(session_.record.IsAreaChosen(3));
  EXPECT_TRUE(session_.record.IsAreaChosen(4));
  std::string out = line_->TakeWritten();
  // The marks: 3 and 4 sit on row 5, left and right.
  EXPECT_NE(out.find("\x1b[5;2H\x1b[1;31m \x1b[5;41H*"), std::string::npos) << out;
}

// ---- The main menu's last line and the exit procedure

TEST_F(Door, MainMenuTellsOfHeldPackets) {
  dir_.WriteFile("brivo.mnu", MenuRecord::NewFile().bytes() + MenuRecord::NewFile().bytes());
  session_.caller.CallerName = "JOHN SMITH";
  session_.caller.HeldPacketsWaiting = true;
  DrawMainMenu(session_, 0);
  port_.Flush();
  std::string out = line_->TakeWritten();
  EXPECT_NE(
      out.find("\x1b[20;2H\x1b[1;37mJOHN SMITH You have some packets ready to be downloaded\r\n"
               "Your choice ---> "),
      std::string::npos)
      << out;
}

class ExitPaths : public Door {
 protected:
  void SetUp() override {
    Door::SetUp();
    session_.node.WorkDir = "WORK1\\";
    session_.node.UploadDir = "UPLD1\\";
    dir_.WriteFile("work1/MESSAGES.DAT", "m");
    dir_.WriteFile("upld1/1.MSG", "r");
    ASSERT_TRUE(session_.log.Create("brivo.log").ok());
  }
  std::string Log() { return dir_.ReadFile("brivo.log"); }
  bool Cleaned() { return !dir_.Exists("work1") && !dir_.Exists("upld1"); }
};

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
    TearDown();
    SetUp();
    screen_.TakeLog();
    ExitProcedure(session_, c.code, std::nullopt);
    EXPECT_EQ(screen_.TakeLog(), c.screen);
    EXPECT_EQ(Log(), c.log);
    EXPECT_EQ(Cleaned(), c.cleaned);
    EXPECT_EQ(screen_.fg(), 15);
    (void)session_.log.Close();
  }
}

TEST_F(ExitPaths, WorkDirectoryThatCannotBeRemovedIsARunTimeError) {
  dir_.WriteFile("work1/sub/file", "x");  // a directory the clean-up does not empty
  try {
    CleanWorkDirs(session_);
    FAIL() << "removed";
  } catch (const RunError& e) {
    EXPECT_NE(e.code(), 0);
  }
  EXPECT_FALSE(dir_.Exists("work1/MESSAGES.DAT"));
}

TEST_F(ExitPaths, RunTimeErrorAppendsABlockToBrivoErrLog) {
  dir_.WriteFile("BRIVOERR.LOG", "old\r\n");
  clock_.Set(DateTime{1993, 3, 7, 9, 5, 7});
  ExitProcedure(session_, 2, ErrorAddress{0xBEEF, 0x0042});
  EXPECT_EQ(dir_.ReadFile("BRIVOERR.LOG"),
            "old\r\n9:5:7  3/ 7/1993\r\nRun-time error occurred\r\nExitcode = 2\r\n"
            "DOS ERROR      :File not found\r\nAddress of error:\r\n  Segment: BEEF\r\n"
            "  Offset:  0042\r\n");
  EXPECT_EQ(screen_.log(),
            "Run-time error occurred\r\nExitcode = 2\r\nDOS ERROR      :File not found\r\n"
            "Address of error:\r\n  Segment: BEEF\r\n  Offset:  0042\r\n");
  EXPECT_TRUE(Cleaned());
  EXPECT_EQ(Log(), "");
}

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
  EXPECT_EQ(SysopStopLine(session_, 0, false, ""), "");
}

TEST_F(ExitPaths, TheStopLineNamesTheFileByItsDosNameAndItsHostPath) {
  const std::string root = dir_.Path("c");
  dir_.WriteFile("c/TAG/STATUS.DAT", "s");
  dir_.WriteFile("c/TAG/DATA/USER.LST", "u");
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
  EXPECT_EQ(SysopStopLine(session_, 5, true,
                          "run-time error 5: " + root + "/TAG/DATA/USER.LST: Permission denied"),
            "brivo: run-time error 5 (File access denied) on C:\\TAG\\DATA\\USER.LST (" + root +
                "/TAG/DATA/USER.LST): check the file's permissions; the full report is in "
                "BRIVOERR.LOG");
}

}  // namespace
}  // namespace brivo
