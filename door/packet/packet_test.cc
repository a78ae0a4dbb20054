// The packet build on a small hand-made installation: the files byte for byte, the scan and
// its options, the limits, personal mail, and what a failed build leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "door/packet/lastread.h"
#include "door/packet/packet.h"
#include "door/packet/packet_fixture.h"
#include "door/packet/qwk_files.h"
#include "door/packet/scan.h"
#include "door/storage/hudson.h"

namespace brivo::packet_test {
namespace {

// Runs whole scans against a small installation on disk and checks what they leave: the files in
// the work directory, the screen, the log and the last-read pointers. A test adds its boards,
// loads them with LoadBoards, writes messages and pointers, and queues the caller's keys with Type
// before it calls ScanAreas. Results come back in packet_, whose arrays are indexed by board
// number, whereas index file names and message headers carry conference numbers, which count just
// the listed boards. ReadMessages splits MESSAGES.DAT into records so that subjects can be
// compared per conference. Pointer values on disk move when SaveLastreadPointers is called, not
// during the build.
const std::string kE1 = "\xE1";

// One message of MESSAGES.DAT as a reader sees it.
struct Seen {
  // Counted from 1 with the banner as block 1, the same way HeaderAt counts, so the first header
  // is block 2.
  uint32_t block;
  char status;
  // Keeps its padding to seven characters: a test compares it with "4" and six blanks, or converts
  // it with stoi.
  std::string number;
  std::string subject;
  // Includes the header block, so 200 bytes of text give 1 + 2 = 3.
  int blocks;
  // The area's place among the listed boards, not its index in the board table.
  int conference;
  std::string text;  // the text blocks, padding included
};

// Walks from header to header by the block count that each header states, starting at byte 128,
// just behind the banner. One wrong count shifts everything read after it, so a test that compares
// only subjects also checks the counts before them. A count field without a number makes stoi
// throw, which fails the test.
std::vector<Seen> ReadMessages(const std::string& dat) {
  std::vector<Seen> out;
  for (size_t at = 128; at + 128 <= dat.size();) {
    std::string h = dat.substr(at, 128);
    Seen s;
    s.block = static_cast<uint32_t>(at / 128 + 1);
    s.status = h[0];
    s.number = h.substr(1, 7);
    s.subject = h.substr(71, 25);
    while (!s.subject.empty() && s.subject.back() == ' ') s.subject.pop_back();
    s.blocks = std::stoi(h.substr(116, 6));
    // Low byte first. The casts to unsigned char keep a byte of 0x80 or more from being
    // sign-extended and spoiling the other byte.
    s.conference = static_cast<unsigned char>(h[123]) | static_cast<unsigned char>(h[124]) << 8;
    // The loop condition guarantees that the header is complete, so this start is at most the
    // file's size and substr can't throw. A file that is cut short gives a shorter text instead.
    s.text = dat.substr(at + 128, static_cast<size_t>(s.blocks - 1) * 128);
    out.push_back(s);
    // A message of 3 blocks at byte 128 puts the next header at 128 + 384 = 512.
    at += static_cast<size_t>(s.blocks) * 128;
  }
  return out;
}

// Keeps the order of the file, so a comparison with Subjects checks order, gaps and duplicates
// together. A conference without messages gives an empty list.
std::vector<std::string> SubjectsOf(const std::vector<Seen>& seen, int conference) {
  std::vector<std::string> out;
  for (const Seen& s : seen)
    if (s.conference == conference) out.push_back(s.subject);
  return out;
}

// The subjects that WriteMsgs gives to the same range: Subjects(8, 12) is "Message 8" to "Message
// 12", five entries.
std::vector<std::string> Subjects(int first, int last) {
  std::vector<std::string> out;
  for (int n = first; n <= last; ++n) out.push_back("Message " + std::to_string(n));
  return out;
}

// Fills up the fixed-width fields of headers and screen lines in the expected strings.
std::string Blanks(size_t n) { return std::string(n, ' '); }

// The names in a zip archive, from the real unzip.
std::vector<std::string> ZipNames(const std::string& host_path) {
  std::vector<std::string> names;
  // The command goes through a shell, so the path is quoted to survive blanks in the scratch
  // directory's name.
  FILE* p = popen(("unzip -Z1 '" + host_path + "'").c_str(), "r");
  // With no pipe the list is empty, and the comparison with the expected names fails in the test
  // itself.
  if (!p) return names;
  char buf[512];
  // fgets leaves the line end in the buffer, so it is stripped before the name is stored.
  while (fgets(buf, sizeof buf, p)) {
    std::string n = buf;
    while (!n.empty() && (n.back() == '\n' || n.back() == '\r')) n.pop_back();
    names.push_back(n);
  }
  pclose(p);
  // Sorted because the order in which the archiver stored the files doesn't matter; expected lists
  // must therefore be in byte order, digits before letters.
  std::sort(names.begin(), names.end());
  return names;
}

// Adds nothing to the fixture; it names the suite. Each test gets a fresh object, so packet_ and
// boards_ start empty.
class Build : public PacketFixture {};

TEST_F(Build, OneMessageOf200BytesByteForByte) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);  // not listed: no conference
  AddDirBoard("\x03" "5General", "GEN");
  LoadBoards();
  const std::string text = std::string(99, 'a') + "\r" + std::string(99, 'b') + "\r";
  ASSERT_EQ(text.size(), 200u);
  WriteMsg("GEN", 1, Header("Ann Writer", "All", "Hello there", "05 Mar 93  14:07:00", 0), text);
  SetDirPointer("GEN", 0);

  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);

  const std::string header = " 1      03-05-9314:07All" + Blanks(22) + "Ann Writer" + Blanks(15) +
                             "Hello there" + Blanks(14) + Blanks(12) + "0       " + "3     " +
                             kE1 + Bytes({1, 0}) + "   ";
  const std::string banner = "Brivo 1.5b" + Blanks(118);
  const std::string body = std::string(99, 'a') + "\xE3" + std::string(99, 'b') + "\xE3" + Blanks(56);
  EXPECT_EQ(Work("MESSAGES.DAT"), banner + header + body);
  EXPECT_EQ(Work("MESSAGES.DAT").size(), 128u + 128u + 256u);
  EXPECT_EQ(Work("001.NDX"), Bytes({0x00, 0x00, 0x00, 0x82, 0x01}));
  EXPECT_EQ(Work("CONTROL.DAT"),
            "Harbour BBS\r\nPortsmouth\r\n555-0100\r\nSam Sysop\r\n00000,HARBOUR\r\n"
            "3-7-1993,9:5:0\r\nJOHNNY DOE\r\n      \r\n0\r\n0\r\n0\r\n1\r\nGeneral\r\n"
            "HELLO\r\nNEWS\r\nGOODBYE\r\n0\r\n");
  // No personal mail, no conference list left behind; the real zip packed the rest.
  EXPECT_EQ(WorkFiles(), (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "DOOR.ID",
                                                   "HARBOUR.qwk", "MESSAGES.DAT",
                                                   "TOREADER.EXT"}));
  EXPECT_EQ(ZipNames(dir_.Path("WORK1/HARBOUR.qwk")),
            (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT",
                                      "TOREADER.EXT"}));
  EXPECT_EQ(packet_.NewLastRead[2], 1);
  EXPECT_EQ(packet_.PackedCount, 1);
  const std::string log = Log();
  EXPECT_NE(log.find(" << Scan for messages & created packet"), std::string::npos);
  EXPECT_NE(log.find(" Packed   1 messages in General"), std::string::npos);
  EXPECT_NE(log.find("Elapsed time = "), std::string::npos);
}

// Covers the two edges of padding, no text at all and a text that fills its blocks exactly, and
// shows that message numbers restart in each conference while block numbers run on through the
// file.
TEST_F(Build, EmptyAnd256ByteTextsNumbersPerConferenceAndThreeConferences) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("General", "GEN");
  AddBaseBoard("Chat", 1);
  AddDirBoard("Quiet", "QUIET");
  AddDirBoard("Closed", "CLOSED").SetAccessFlag('B');  // not accessible: not listed
  LoadBoards();
  WriteMsg("GEN", 2, Header("Ann", "All", "Empty"), "");
  WriteMsg("GEN", 3, Header("Ann", "All", "Full"), std::string(256, 'x'));
  SetDirPointer("GEN", 0);
  SetDirPointer("QUIET", 0);
  AddBaseMessage(1, "All", "Base", "Hudson hi\r");
  // Also closes the base writer, so it comes after the last AddBaseMessage; a later one would open
  // the base again and leave it open during the scan.
  SetBasePointers({});

  Type("\r");  // an empty command builds too
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);

  const std::string dat = Work("MESSAGES.DAT");
  // Banner 1, the empty message 1, the full one 1 + 2 and the base message 1 + 1 make 7 blocks.
  ASSERT_EQ(dat.size(), 7u * 128u);
  // Block 2: the empty text is its header alone; block 3 follows at once.
  EXPECT_EQ(HeaderAt(2).substr(0, 8), " 1      ");
  EXPECT_EQ(HeaderAt(2).substr(116, 9), "1     " + kE1 + Bytes({1, 0}));
  EXPECT_EQ(HeaderAt(3).substr(0, 8), " 2      ");
  EXPECT_EQ(HeaderAt(3).substr(116, 9), "3     " + kE1 + Bytes({1, 0}));
  EXPECT_EQ(dat.substr(3 * 128, 256), std::string(256, 'x'));  // no padding
  // The base message starts conference 2 with number 1 again.
  EXPECT_EQ(HeaderAt(6), " 1      03-05-9314:07All" + Blanks(22) + "Ann Writer" + Blanks(15) +
                             "Base" + Blanks(21) + Blanks(12) + "0       " + "2     " + kE1 +
                             Bytes({2, 0}) + "   ");
  EXPECT_EQ(dat.substr(6 * 128), "Hudson hi\xE3" + Blanks(118));
  // Five bytes for each message, the last of them the conference number. Both messages of General
  // are in one file, in the order of their headers at blocks 2 and 3.
  EXPECT_EQ(Work("001.NDX"), Bytes({0, 0, 0, 0x82, 1, 0, 0, 0x40, 0x82, 1}));
  EXPECT_EQ(Work("002.NDX"), Bytes({0, 0, 0x40, 0x83, 2}));
  EXPECT_FALSE(InWork("003.NDX")) << "selected, but no message";
  EXPECT_EQ(Work("CONTROL.DAT").substr(Work("CONTROL.DAT").find("JOHNNY DOE")),
            "JOHNNY DOE\r\n      \r\n0\r\n0\r\n2\r\n1\r\nGeneral\r\n2\r\nChat\r\n3\r\nQuiet\r\n"
            "HELLO\r\nNEWS\r\nGOODBYE\r\n0\r\n");
  EXPECT_EQ(packet_.NewLastRead[2], 3);
  EXPECT_EQ(packet_.NewLastRead[3], 1);
  // 0 means no new pointer, so a selected area without messages is not touched when the pointers
  // are saved.
  EXPECT_EQ(packet_.NewLastRead[4], 0);
}

// A NUL ends a message file's text: what follows it (the tosser's closing NUL, NUL padding,
// bytes a writer left behind) is no text and adds no blanks or blocks; a NUL that opens the
// text before its first control line does not end it.
TEST_F(Build, TextEndsAtItsNul) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Echo", "ECHO");
  LoadBoards();
  WriteMsg("ECHO", 2, Header("Ann", "All", "Only a path"),
           std::string("\x01PATH: 234/100 234/5\r\0", 22) + std::string(100, '\0'));
  WriteMsg("ECHO", 3, Header("Ann", "All", "Full block"),
           std::string(127, 'x') + "\r" + std::string("\0old bytes", 10));
  WriteMsg("ECHO", 4, Header("Ann", "All", "Opening NUL"),
           std::string("\0\x01" "AREA:X\rText\r\0\0", 16));
  SetDirPointer("ECHO", 0);

  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);

  const std::string dat = Work("MESSAGES.DAT");
  ASSERT_EQ(dat.size(), 6u * 128u);
  EXPECT_EQ(HeaderAt(2).substr(116, 6), "1     ");  // the header alone
  EXPECT_EQ(HeaderAt(3).substr(116, 6), "2     ");
  EXPECT_EQ(dat.substr(3 * 128, 128), std::string(127, 'x') + "\xE3");
  EXPECT_EQ(HeaderAt(5).substr(116, 6), "2     ");
  EXPECT_EQ(dat.substr(5 * 128), "Text\xE3" + Blanks(123));
}

// Area 1 is the personal board 1, area 2 has twelve messages in either storage, area 3 three.
class ScanOptions : public PacketFixture, public ::testing::WithParamInterface<int> {
 protected:
  // The base SetUp has to run first, since it makes the scratch directory current and fills in the
  // caller. LoadBoards comes after the last board is added because it writes the table from
  // boards_. Here board 1 is listed too, so board and conference numbers are the same.
  void SetUp() override {
    PacketFixture::SetUp();
    AddDirBoard("Mail", "MAIL");
    SetDirPointer("MAIL", 0);
    if (GetParam() == 1) {
      AddDirBoard("Twelve", "TWELVE");
      WriteMsgs("TWELVE", 1, 12);
      SetDirPointer("TWELVE", 0);
    } else {
      AddBaseBoard("Twelve", 7);
      for (int n = 1; n <= 12; ++n) AddBaseMessage(7, "All", "Message " + std::to_string(n), "t\r");
      SetBasePointers({});
    }
    AddDirBoard("Three", "THREE");
    WriteMsgs("THREE", 1, 3);
    SetDirPointer("THREE", 0);
    LoadBoards();
  }
};

// Each case scans the same files again. No case saves its pointers, so area 2 has twelve new
// messages and area 3 has three every time.
TEST_P(ScanOptions, LeaveOutAnAreaAndTakeTheNewest) {
  struct Case {
    // What the caller types at the command prompt, without the final return.
    std::string line;
    std::vector<std::string> area2, area3;
  } cases[] = {
      {"-L2/5 -3", Subjects(8, 12), {}},
      {"-L2/12", Subjects(1, 12), Subjects(1, 3)},  // not below the new count: ignored
      {"-L2/0", Subjects(1, 12), Subjects(1, 3)},
      {"x - l 2 / 5 - 9", Subjects(8, 12), Subjects(1, 3)},  // blanks, lower case, no area 9
      {"G -3", Subjects(1, 12), Subjects(1, 3)},  // G takes no options
  };
  for (const Case& c : cases) {
    // A fresh state, because PackedCount and NewLastRead carry over between builds of one call and
    // would mix the cases.
    packet_ = PacketState{};
    Type(c.line + "\r");
    ScanAreas(session_, packet_);
    ASSERT_TRUE(packet_.PacketReady) << c.line;
    std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
    EXPECT_EQ(SubjectsOf(seen, 2), c.area2) << c.line;
    EXPECT_EQ(SubjectsOf(seen, 3), c.area3) << c.line;
    EXPECT_EQ(InWork("003.NDX"), !c.area3.empty()) << c.line;
    // Taking just the newest five still moves the pointer to 12, so messages 1 to 7 don't turn up
    // as new the next time.
    EXPECT_EQ(packet_.NewLastRead[2], 12) << c.line;
    // Leaving an area out moves none of its pointers.
    EXPECT_EQ(packet_.NewLastRead[3], c.area3.empty() ? 0 : 3) << c.line;
    // An area left out keeps its line in the conference list, though it has no index file.
    EXPECT_NE(Work("CONTROL.DAT").find("3\r\nThree\r\n"), std::string::npos);
  }
}

// The values are the storage types of AddBoard: 1 for a *.MSG directory, 2 for the shared base.
INSTANTIATE_TEST_SUITE_P(BothStorages, ScanOptions, ::testing::Values(1, 2));

TEST_F(Build, AreaLimitTakesTenOfTwentyFiveAndTheRestStayNew) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Directory", "DIR");
  AddBaseBoard("Base", 4);
  LoadBoards();
  WriteMsgs("DIR", 101, 125);
  SetDirPointer("DIR", 100);
  for (int n = 1; n <= 25; ++n) AddBaseMessage(4, "All", "Message " + std::to_string(n), "t\r");
  SetBasePointers({{4, 0}});
  session_.caller.AreaLimit = 10;

  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  EXPECT_EQ(SubjectsOf(seen, 1), Subjects(101, 110));
  EXPECT_EQ(SubjectsOf(seen, 2), Subjects(1, 10));
  EXPECT_EQ(packet_.NewLastRead[2], 110);
  EXPECT_EQ(packet_.NewLastRead[3], 10);
  // Progress: 25 new gives a step of 3 (2.5 rounded up), so 10 messages make 3 marks.
  const std::string built = Sent();
  EXPECT_EQ(std::count(built.begin(), built.end(), '\xDC'), 6);
  EXPECT_NE(built.find("Processing : Directory" + Blanks(28)), std::string::npos);

  // Downloaded and quit: saved without a question.
  packet_.PacketReady = false;
  SaveLastreadPointers(session_, packet_);
  EXPECT_EQ(Sent().find("Save Lastread"), std::string::npos);
  EXPECT_EQ(DirPointer("DIR"), 110);
  EXPECT_EQ(BasePointer(4), 10);

  PacketState next;
  Type("Q\r");
  ScanAreas(session_, next);
  const std::string screen = Sent();
  EXPECT_NE(screen.find("  1 Directory" + Blanks(26) + " 110" + Blanks(10) + "  15"),
            std::string::npos)
      << screen;
  EXPECT_NE(screen.find("  2 Base" + Blanks(31) + "  10" + Blanks(10) + "  15"), std::string::npos);
  EXPECT_NE(screen.find("Total Messages found :   30"), std::string::npos);
  EXPECT_NE(Log().find(" << Scan for messages & abort"), std::string::npos);
  EXPECT_FALSE(next.PacketReady);
}

// The packet limit counts across areas and stops an area part of the way, the areas after it
// listed without messages; 65535 is no limit: a call that has packed 65,534 messages still
// gets all its mail, and the Word count stays at 65535.
TEST_F(Build, PacketLimitAcrossAreas) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("First", "FIRST");
  AddBaseBoard("Second", 2);
  AddDirBoard("Third", "THIRD");
  LoadBoards();
  WriteMsgs("FIRST", 1, 30);
  for (int n = 1; n <= 30; ++n) AddBaseMessage(2, "All", "Message " + std::to_string(n), "t\r");
  WriteMsgs("THIRD", 1, 5);
  struct Case {
    const char* what;
    uint16_t limit;
    uint16_t packed_before;
    int second_last;  // the last message of Second packed (all 30 of First always are)
    int third_last;   // and of Third (0: none)
    uint16_t packed_after;
  } cases[] = {
      {"fifty across areas", 50, 0, 20, 0, 50},
      {"65535 is none", 65535, 65534, 30, 5, 65535},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDirPointer("FIRST", 0);
    SetBasePointers({});
    SetDirPointer("THIRD", 0);
    session_.caller.PacketLimit = c.limit;
    packet_ = PacketState{};
    packet_.PackedCount = c.packed_before;

    Type("G\r");
    ScanAreas(session_, packet_);
    ASSERT_TRUE(packet_.PacketReady);
    std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
    EXPECT_EQ(seen.size(), static_cast<size_t>(30 + c.second_last + c.third_last));
    EXPECT_EQ(SubjectsOf(seen, 1), Subjects(1, 30));
    EXPECT_EQ(SubjectsOf(seen, 2), Subjects(1, c.second_last));
    EXPECT_EQ(SubjectsOf(seen, 3), Subjects(1, c.third_last));
    EXPECT_EQ(InWork("003.NDX"), c.third_last > 0);
    EXPECT_NE(Work("CONTROL.DAT").find("3\r\nThird\r\n"), std::string::npos);
    EXPECT_EQ(packet_.PackedCount, c.packed_after);
    EXPECT_EQ(packet_.NewLastRead[2], 30);
    EXPECT_EQ(packet_.NewLastRead[3], c.second_last);
    EXPECT_EQ(packet_.NewLastRead[4], c.third_last);
    Sent();
  }
}

// Numbers need not be dense, and a gap such as 6000 must not end the area. The file names decide
// what belongs to it: 70000 doesn't fit into a Word and notes.msg has no number, so neither is
// counted.
TEST_F(Build, EveryMessageNumberIsExportedAndControlMessagesArePassedOver) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Big numbers", "BIG");
  LoadBoards();
  WriteMsgs("BIG", 5998, 5999);
  WriteMsg("BIG", 6001, Header("Ann", "All", "Message 6001"), "six thousand and one\r");
  // The leading \x01 in the subject marks it. The literal is split because the c of "control"
  // would otherwise be read as part of the hex escape.
  WriteMsg("BIG", 6002, Header("Ann", "All", "\x01" "control"), "never shown\r");
  WriteMsg("BIG", 12000, Header("Ann", "All", "Message 12000"), "t\r");
  WriteMsg("BIG", 70000, Header("Ann", "All", "Message 70000"), "beyond a Word\r");
  dir_.WriteFile("BIG/notes.msg", storage::EncodeMessageFile(Header("A", "B", "Notes"), "x"));
  SetDirPointer("BIG", 5998);

  Type("G\r");
  ScanAreas(session_, packet_);
  // The scan counts 5999, 6001, 6002 and 12000: the control message is included and 70000 is not.
  EXPECT_NE(Sent().find("5998" + Blanks(10) + "   4"), std::string::npos);
  ASSERT_TRUE(packet_.PacketReady);
  std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  EXPECT_EQ(SubjectsOf(seen, 1),
            (std::vector<std::string>{"Message 5999", "Message 6001", "Message 12000"}));
  // The control message took number 3.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].number, "4      ");
  EXPECT_EQ(packet_.NewLastRead[2], 12000);
  // The control message counts here and in the log as well, so the figure is one above the three
  // messages in the file.
  EXPECT_EQ(packet_.PackedCount, 4);
  EXPECT_NE(Log().find(" Packed   4 messages in Big numbers"), std::string::npos);
}

// A number's message is its file as the folder spells it: "<n>.MSG" itself first, else the
// first other spelling in byte order; a number spelt only otherwise ("010.MSG") takes its
// number in the packet without a message, as one that cannot be read.
TEST_F(Build, MessageFilesAreReadUnderTheirOwnSpelling) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Spellings", "SPELL");
  LoadBoards();
  auto put = [&](const std::string& name, const std::string& subject) {
    dir_.WriteFile("SPELL/" + name, storage::EncodeMessageFile(Header("Ann", "All", subject), "t\r"));
  };
  put("7.msg", "lower only");
  put("8.msg", "lower beside upper");
  put("8.MSG", "upper");
  put("9.mSG", "second in byte order");
  put("9.Msg", "first in byte order");
  put("010.MSG", "leading zero");
  put("11.MSG", "eleven");
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  EXPECT_EQ(SubjectsOf(seen, 1), (std::vector<std::string>{"lower only", "upper",
                                                           "first in byte order", "eleven"}));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].number, "5      ");
  EXPECT_EQ(packet_.NewLastRead[2], 11);
}

// The middle area is the locked one, so the test can see that the area behind it keeps conference
// 3 whether or not the password was right.
TEST_F(Build, WrongAreaPasswordListsTheAreaWithoutMessages) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Open", "OPEN");
  AddDirBoard("Locked", "LOCKED").SetBoardPassword("Secret");
  AddDirBoard("After", "AFTER");
  LoadBoards();
  for (const char* d : {"OPEN", "LOCKED", "AFTER"}) {
    WriteMsgs(d, 1, 2);
    SetDirPointer(d, 0);
  }
  struct Case {
    std::string answer;
    // Only "secret" opens the area: the comparison with "Secret" ignores case, and an empty answer
    // counts as wrong.
    bool exported;
  } cases[] = {{"wrong", false}, {"secret", true}, {"", false}};
  for (const Case& c : cases) {
    packet_ = PacketState{};
    // The area's password is asked for after the command, so the answer is queued right behind it.
    Type("G\r" + c.answer + "\r");
    ScanAreas(session_, packet_);
    std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
    EXPECT_EQ(SubjectsOf(seen, 2).size(), c.exported ? 2u : 0u) << c.answer;
    EXPECT_EQ(InWork("002.NDX"), c.exported) << c.answer;
    EXPECT_EQ(SubjectsOf(seen, 3), Subjects(1, 2)) << "keeps its conference number";
    EXPECT_NE(Work("CONTROL.DAT").find("2\r\nLocked\r\n3\r\nAfter\r\n"), std::string::npos);
    EXPECT_EQ(packet_.NewLastRead[3], c.exported ? 2 : 0);
    // Prompt and answer are rubbed out: length + 10 times back-space, blank, back-space.
    std::string rub;
    // "Password :" has 10 characters, so the answer "wrong" needs 15 rubs.
    for (size_t n = 0; n < c.answer.size() + 10; ++n) rub += "\b \b";
    EXPECT_NE(Sent().find("Password :" + c.answer + rub), std::string::npos);
  }
}

// Text is read in pieces of 255 bytes, so a filter that looks at one piece at a time would let the
// tail of a split control line through. The line here also starts in the middle of a text line.
TEST_F(Build, ControlLineAcrossA255ByteBoundaryAndTheDate) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Echo", "ECHO");
  LoadBoards();
  // The control line starts at byte 250 of the first 255-byte piece and ends in the second.
  std::string text = std::string(250, 'a') + "\x01MSGID: 1:2/3 4567abcd\r" + "Body\r\n" +
                     "\x01PATH: 2/3\r" + "End\x8D\r";
  // The reply number 77 must appear in the header, left-aligned in its eight characters.
  WriteMsg("ECHO", 1, Header("Ann Writer", "All", "Echo", "05 Mar 93  14:07:00", 77), text);
  SetDirPointer("ECHO", 0);
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_EQ(HeaderAt(2).substr(8, 13), "03-05-9314:07");
  // 250 + 5 + 4 = 259 bytes of text remain once the control lines are gone. They need three
  // blocks, so the count is 4 and the padding 384 - 259 = 125.
  EXPECT_EQ(HeaderAt(2).substr(108, 14), "77      4     ");
  // The line feed after Body and the \x8D after End are dropped; each carriage return becomes
  // \xE3. Byte 256 is the end of banner and header.
  EXPECT_EQ(Work("MESSAGES.DAT").substr(256), std::string(250, 'a') + "Body\xE3" "End\xE3" +
                                                  Blanks(125));
}

// Shows which of the caller's two names counts in which kind of area, which messages enter
// personal.NDX and how far the pointers move.
TEST_F(Build, PersonalOnlyAreasAndPersonalIndex) {
  AddDirBoard("Sysop mail", "MAIL");         // board 1: to the caller's first name
  AddBaseBoard("Netmail", 2, 3);             // netmail: to his second name
  AddDirBoard("General", "GEN");
  AddBaseBoard("More netmail", 3, 3);        // nothing for him
  LoadBoards();
  // Of these three only the first is taken: board 1 goes by "JOHN DOE", ignoring case, so even the
  // mail to his second name stays out.
  WriteMsg("MAIL", 1, Header("Sysop", "John Doe", "For you"), "Hi John\r");
  WriteMsg("MAIL", 2, Header("Sysop", "Johnny Doe", "Second name"), "x\r");
  WriteMsg("MAIL", 3, Header("Sysop", "Someone", "Not yours"), "x\r");
  SetDirPointer("MAIL", 0);
  AddBaseMessage(2, "JOHNNY DOE", "Netmail for you", "Hello\r");
  AddBaseMessage(2, "Other Person", "Not yours", "x\r");
  AddBaseMessage(3, "Other Person", "Not yours", "x\r");
  // Addressed to him in a public area: it enters the personal index but keeps the blank status,
  // unlike the mail of the personal areas.
  WriteMsg("GEN", 1, Header("Ann", "Johnny Doe", "Public to you"), "y\r");
  WriteMsg("GEN", 2, Header("Ann", "All", "To all"), "z\r");
  SetDirPointer("GEN", 0);
  // Boards 2 and 3 share one base and so one numbering: netmail has messages 1 and 2, the other
  // board has 3.
  SetBasePointers({{2, 0}, {3, 0}});

  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].subject, "For you");
  EXPECT_EQ(seen[0].status, '*');
  EXPECT_EQ(seen[1].subject, "Netmail for you");
  EXPECT_EQ(seen[1].status, '*');
  EXPECT_EQ(seen[2].subject, "Public to you");
  EXPECT_EQ(seen[2].status, ' ');
  EXPECT_EQ(seen[3].subject, "To all");
  // Blocks 2 (board 1), 4 (netmail), 6 and 8 (general). Board 1's mail is not entered.
  EXPECT_EQ(Work("personal.NDX"), Bytes({0, 0, 0, 0x83, 2, 0, 0, 0x40, 0x83, 3}));
  EXPECT_EQ(Work("001.NDX"), Bytes({0, 0, 0, 0x82, 1}));
  EXPECT_FALSE(InWork("004.NDX"));
  // Line 9: the first netmail board's conference.
  EXPECT_NE(Work("CONTROL.DAT").find("JOHNNY DOE\r\n      \r\n2\r\n0\r\n3\r\n"), std::string::npos);
  EXPECT_EQ(packet_.NewLastRead[1], 3) << "every number seen, addressed to him or not";
  EXPECT_EQ(packet_.NewLastRead[2], 1) << "the last message taken";
  EXPECT_EQ(packet_.NewLastRead[4], 0);
  packet_.PacketReady = false;  // received
  SaveLastreadPointers(session_, packet_);
  EXPECT_EQ(DirPointer("MAIL"), 3);
  EXPECT_EQ(BasePointer(2), 1);
  EXPECT_EQ(BasePointer(3), 0) << "a personal area with nothing for him keeps its pointer";
}

// A header field's text ends at its first NUL: bytes a tosser left after it reach neither
// the QWK header nor the personal tests; a field without a NUL is read whole; the file is
// read as it lies (the reader changes no byte of the header).
TEST_F(Build, HeaderFieldsEndAtTheirFirstNul) {
  AddDirBoard("Sysop mail", "MAIL");  // personal-only: mail to the caller's first name
  AddDirBoard("General", "GEN");
  LoadBoards();
  const std::string junk = std::string("\x8F" "crash\x01mail") + std::string(1, '\0') + "left";
  struct Case {
    std::string what;
    std::string to, from, subject;  // the fields' bytes (each padded with NULs to its size)
    std::string qwk_to, qwk_from, qwk_subject;  // the QWK header's 25 bytes, blanks cut
    bool personal;  // in personal.NDX
  } cases[] = {
      {"NUL then junk", "Johnny Doe" + std::string(1, '\0') + junk, "Ann" + std::string(1, '\0') + junk,
       "Hello" + std::string(1, '\0') + junk, "Johnny Doe", "Ann", "Hello", true},
      {"junk after a NUL at once", std::string(1, '\0') + junk, std::string(1, '\0') + "x",
       std::string(1, '\0') + junk, "", "", "", false},
      {"whole width, no NUL", std::string(36, 'T'), std::string(36, 'F'), std::string(72, 'S'),
       std::string(25, 'T'), std::string(25, 'F'), std::string(25, 'S'), false},
      {"NUL-padded", "JOHNNY DOE", "Ann Writer", "Padded", "JOHNNY DOE", "Ann Writer", "Padded",
       true},
      {"empty", "", "", "", "", "", "", false},
  };
  auto header_bytes = [](const Case& c) {
    std::string h = Header("", "", "").bytes();
    auto put = [&h](size_t at, size_t size, std::string v) {
      v.resize(size, '\0');
      h.replace(at, size, v);
    };
    put(0, 36, c.from);
    put(36, 36, c.to);
    put(72, 72, c.subject);
    return h;
  };
  int32_t n = 0;
  for (const Case& c : cases) {
    storage::MsgHeader h;
    ASSERT_TRUE(h.Assign(header_bytes(c)));
    WriteMsg("GEN", ++n, h, "x\r");
  }
  // In the personal-only area: to his first name with junk after the NUL, and to someone
  // whose name he shares up to the junk only.
  storage::MsgHeader mine = Header("Sysop", "", "For you"), other = Header("Sysop", "", "Not yours");
  std::string bytes = mine.bytes();
  std::string to = "John Doe" + std::string(1, '\0') + junk;
  to.resize(36, '\0');
  bytes.replace(36, 36, to);
  ASSERT_TRUE(mine.Assign(bytes));
  other.SetToName("John Doe" + junk.substr(0, 4));
  WriteMsg("MAIL", 1, mine, "x\r");
  WriteMsg("MAIL", 2, other, "x\r");
  SetDirPointer("MAIL", 0);
  SetDirPointer("GEN", 0);
  // The header alone is looked at here (LongFieldsGoAtTheTopOfTheText has the lines a
  // long field adds to the text).
  session_.caller.limits.qwke = false;

  // The reader: the texts, and the header bytes as stored.
  n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    storage::DirectoryMessage m = Check(storage::ReadDirectoryMessage(env_, "GEN\\", ++n));
    EXPECT_EQ(m.header.bytes(), header_bytes(c));
    auto text = [](std::string v) { return v.substr(0, v.find('\0')); };
    EXPECT_EQ(m.header.ToNameText(), text(c.to).substr(0, 36));
    EXPECT_EQ(m.header.FromNameText(), text(c.from).substr(0, 36));
    EXPECT_EQ(m.header.SubjectText(), text(c.subject).substr(0, 72));
  }

  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  const std::string dat = Work("MESSAGES.DAT");
  // Block 2: the personal-only area's one message for him; then two blocks per message.
  auto padded = [](std::string v) { return v + Blanks(25 - v.size()); };
  EXPECT_EQ(dat.substr(128 + 21, 75), padded("John Doe") + padded("Sysop") + padded("For you"));
  std::string personal;
  uint32_t block = 4;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(HeaderAt(block).substr(21, 75),
              padded(c.qwk_to) + padded(c.qwk_from) + padded(c.qwk_subject));
    if (c.personal) personal += BlockNumberToMbf(block) + "\x02";
    block += 2;
  }
  EXPECT_EQ(dat.size(), (block - 1) * 128u);
  EXPECT_EQ(Work("personal.NDX"), personal);
}

// Both texts are far longer than one read piece, and the base text is stored in many records, so a
// loss or a repeat at any seam would show.
TEST_F(Build, LongTextsAreExportedWhole) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Dir", "DIR");
  AddBaseBoard("Base", 1);
  LoadBoards();
  std::string dir_text, base_text;
  for (int i = 0; dir_text.size() < 30000; ++i) dir_text += "Line " + std::to_string(i) + " of a long one\r";
  for (int i = 0; base_text.size() < 40000; ++i) base_text += "Base line " + std::to_string(i) + "\r";
  WriteMsg("DIR", 1, Header("Ann", "All", "Long"), dir_text);
  SetDirPointer("DIR", 0);
  AddBaseMessage(1, "All", "Longer", base_text);
  SetBasePointers({});
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  ASSERT_EQ(seen.size(), 2u);
  // Just the carriage returns differ, since these texts hold no line feeds or control lines.
  auto qwk = [](std::string t) {
    for (char& c : t)
      if (c == '\r') c = '\xE3';
    return t;
  };
  EXPECT_EQ(seen[0].text.substr(0, dir_text.size()), qwk(dir_text));
  // Rounds up to whole blocks: 30,000 bytes would give 1 + 235 = 236.
  EXPECT_EQ(static_cast<size_t>(seen[0].blocks), 1 + (dir_text.size() + 127) / 128);
  EXPECT_EQ(seen[1].text.substr(0, base_text.size()), qwk(base_text));
  EXPECT_EQ(static_cast<size_t>(seen[1].blocks), 1 + (base_text.size() + 127) / 128);
}

// Areas of two shared bases, their boards interleaved in each base's files and listed
// out of base order: every area gets exactly its own messages, whole and in number order,
// whichever base was read before it and wherever its first new message lies.
TEST_F(Build, AreasOfTwoInterleavedBasesInAnyOrder) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddBaseBoard("First 2", 2);                        // conference 1: from its 4th message on
  AddBoard("Second 1", 2, "HUDSON2\\", 1, 1);        // conference 2: the other base
  AddBaseBoard("First 1", 1);                        // conference 3: back in the first, earlier
  AddBoard("Second 2", 2, "HUDSON2\\", 1, 2);        // conference 4
  LoadBoards();
  // The texts: a long one (several records, runs of plain bytes) and short ones, with a
  // control line, so that every message's bytes can be told from its neighbours'.
  auto text = [](const std::string& id, int i) {
    // The first line is a control line, which must not reach the packet; the rest repeats the id,
    // so text from a wrong message can't pass. Every third message is the long one.
    std::string t = "\x01MSGID: " + id + "\rText of " + id + "\r";
    if (i % 3 == 0) {
      for (int k = 0; k < 40; ++k) t += "Line " + std::to_string(k) + " of message " + id + "\r\n";
    }
    return t;
  };
  // What a reader should see of such a text: everything up to the first return is the control line
  // and goes, line feeds go, and returns become \xE3.
  auto shown = [](std::string t) {
    std::string out;
    size_t cr = t.find('\r');
    for (char c : t.substr(cr + 1)) {
      if (c == '\n') continue;
      out.push_back(c == '\r' ? '\xE3' : c);
    }
    return out;
  };
  // Keyed by board name; the values are the ids, which serve as subjects. The texts are built
  // again from the ids when they are compared.
  std::map<std::string, std::vector<std::string>> expected;  // subject -> texts, per area
  for (int i = 0; i < 12; ++i) {
    // Even i goes to board 1 and odd i to board 2, so board 1 gets the numbers 1, 3 to 11 and
    // board 2 gets 2, 4 to 12.
    const int board = 1 + i % 2;
    const std::string id = "A" + std::to_string(board) + "-" + std::to_string(i);
    const uint16_t n = AddBaseMessage(board, "All", id, text(id, i));
    // Board 2 starts above pointer 7, so just 8, 10 and 12 are expected from it.
    if (board == 1 || n > 7) expected[board == 1 ? "First 1" : "First 2"].push_back(id);
  }
  SetBasePointers({{2, 7}});  // board 2 of the first base: new from message 8 on
  {
    storage::StorageOptions o;
    o.sync = false;
    ASSERT_TRUE(env_.MakeDir("HUDSON2").ok());
    // Opened directly because Base() serves HUDSON alone.
    auto second = Check(storage::BaseWriter::Open(env_, "HUDSON2\\", o, {.create = true}));
    for (int i = 0; i < 9; ++i) {
      const int board = 1 + i % 2;
      const std::string id = "B" + std::to_string(board) + "-" + std::to_string(i);
      storage::BaseMessage m;
      m.to = "All";
      m.from = "Bea Writer";
      m.subject = id;
      m.date = "03-05-93";
      m.time = "14:07";
      // With i + 1 the long texts fall at other places than in the first base.
      m.text = text(id, i + 1);
      Check(second->Add(board, m));
      expected[board == 1 ? "Second 1" : "Second 2"].push_back(id);
    }
    Check(second->Close());
    // One 400-byte record for each user up to one past the caller, all pointers 0.
    dir_.WriteFile("HUDSON2/LASTREAD.BBS", std::string(400 * (kUser + 1), '\0'));
  }

  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  const char* areas[] = {"First 2", "Second 1", "First 1", "Second 2"};
  // Runs on through all four conferences, so the file must hold them in listed order with nothing
  // between; the check after the loop rules out extra messages at the end.
  size_t at = 0;
  for (int conference = 1; conference <= 4; ++conference) {
    const std::vector<std::string>& ids = expected[areas[conference - 1]];
    for (size_t k = 0; k < ids.size(); ++k, ++at) {
      ASSERT_LT(at, seen.size());
      SCOPED_TRACE(ids[k]);
      EXPECT_EQ(seen[at].conference, conference);
      EXPECT_EQ(seen[at].subject, ids[k]);
      EXPECT_EQ(std::stoi(seen[at].number), static_cast<int>(k + 1));
      // The counter starts behind the three characters of the prefix: "A1-10" gives 10.
      const int i = std::stoi(ids[k].substr(3));
      const std::string want = shown(text(ids[k], ids[k][0] == 'A' ? i : i + 1));
      EXPECT_EQ(seen[at].text, want + Blanks(seen[at].text.size() - want.size()));
      // Less than one block of padding, so a header that claims a block too many fails.
      EXPECT_LT(seen[at].text.size() - want.size(), 128u);
    }
  }
  EXPECT_EQ(at, seen.size());
  EXPECT_EQ(packet_.NewLastRead[2], 12);
  EXPECT_EQ(packet_.NewLastRead[3], 9);
  EXPECT_EQ(packet_.NewLastRead[4], 11);
  EXPECT_EQ(packet_.NewLastRead[5], 8);
}

TEST_F(Build, WorkDirectoryIsEmptiedBeforeEachBuild) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("One", "ONE");
  AddDirBoard("Two", "TWO");
  LoadBoards();
  WriteMsgs("ONE", 1, 1);
  SetDirPointer("ONE", 0);
  SetDirPointer("TWO", 0);
  dir_.WriteFile("WORK1/HARBOUR.qwk", "an old packet");
  dir_.WriteFile("WORK1/002.NDX", "old index");
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_FALSE(InWork("002.NDX"));
  EXPECT_EQ(ZipNames(dir_.Path("WORK1/HARBOUR.qwk")),
            (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "DOOR.ID", "MESSAGES.DAT",
                                      "TOREADER.EXT"}));
}

TEST_F(Build, SysopFilesJoinThePacket) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("One", "ONE");
  LoadBoards();
  WriteMsgs("ONE", 1, 1);
  SetDirPointer("ONE", 0);
  dir_.WriteFile("QWKFILES/HELLO", "Welcome\r\n");
  dir_.WriteFile("QWKFILES/NEWS", "News\r\n");
  dir_.WriteFile("brivofil.lst", "QWKFILES\\HELLO\r\nqwkfiles/NEWS\r\nQWKFILES\\MISSING\r\n..\r\n");
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_EQ(Work("HELLO"), "Welcome\r\n");
  EXPECT_EQ(Work("NEWS"), "News\r\n");
  EXPECT_EQ(ZipNames(dir_.Path("WORK1/HARBOUR.qwk")),
            (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "DOOR.ID", "HELLO",
                                      "MESSAGES.DAT", "NEWS", "TOREADER.EXT"}));
}

TEST_F(Build, NothingNewMakesNoArchive) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("One", "ONE");
  LoadBoards();
  WriteMsg("ONE", 1, Header("Ann", "All", "\x01" "only a control message"), "x\r");
  SetDirPointer("ONE", 0);
  Type("G\r");
  ScanAreas(session_, packet_);
  EXPECT_FALSE(packet_.PacketReady);
  EXPECT_FALSE(InWork("HARBOUR.qwk"));
  // The banner alone: the control message added no block.
  EXPECT_EQ(Work("MESSAGES.DAT").size(), 128u);
  EXPECT_NE(Sent().find("No messages in the bundle"), std::string::npos);
  EXPECT_EQ(packet_.NewLastRead[2], 1) << "nothing left to send in the area";
}

// A build that does not deliver moves no pointer and sets nothing ready; pointers of an
// earlier build of the call stay.
TEST_F(Build, FailedBuildRecordsNothing) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("One", "ONE");
  AddDirBoard("Two", "TWO");
  LoadBoards();
  WriteMsgs("ONE", 1, 3);
  SetDirPointer("ONE", 0);
  SetDirPointer("TWO", 0);
  // Board 3 is Two, which has nothing new, so this value can change only if the failing build
  // clears it.
  packet_.NewLastRead[3] = 9;  // from an earlier packet of this call
  packet_.PackedCount = 4;

  // doit.sh looks for this file first and leaves with its code, so the real zip never runs.
  dir_.WriteFile("exit.txt", "1");  // the archiver fails
  Type("G\r");
  ScanAreas(session_, packet_);
  EXPECT_FALSE(packet_.PacketReady);
  EXPECT_EQ(packet_.NewLastRead[2], 0);
  EXPECT_EQ(packet_.NewLastRead[3], 9);
  EXPECT_EQ(packet_.PackedCount, 4);
  EXPECT_NE(Log().find(" # Exit archive prg. at level : 1"), std::string::npos);

  // The disk fills while MESSAGES.DAT is written: a run-time error, nothing recorded.
  std::remove(dir_.Path("exit.txt").c_str());
  // Banner and first header alone need 256 bytes, so MESSAGES.DAT can't be completed.
  env_.SetDiskSpace(200);
  Type("G\r");
  // A full disk throws, whereas the failing archiver above let ScanAreas return normally. Neither
  // may record anything.
  EXPECT_THROW(ScanAreas(session_, packet_), RunError);
  env_.SetDiskSpace(-1);
  EXPECT_FALSE(packet_.PacketReady);
  EXPECT_EQ(packet_.NewLastRead[2], 0);
  EXPECT_EQ(packet_.PackedCount, 4);
}

// An archiver that ends with 0 but leaves no packet, and a work folder that cannot be
// made: failed builds, each with its reason on the caller's screen and in the log, with
// nothing to download and no pointer moved.
TEST_F(Build, NoPacketAfterTheArchiverOrNoWorkFolderIsAFailedBuild) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("One", "ONE");
  LoadBoards();
  WriteMsgs("ONE", 1, 3);
  SetDirPointer("ONE", 0);
  packet_.PackedCount = 4;

  dir_.WriteFile("exit.txt", "0");  // exits 0 without running zip
  Type("G\r");
  ScanAreas(session_, packet_);
  EXPECT_FALSE(packet_.PacketReady);
  EXPECT_EQ(packet_.NewLastRead[2], 0);
  EXPECT_EQ(packet_.PackedCount, 4);
  EXPECT_NE(
      Log().find(
          " # Exit archive prg. at level : 0\r\n *** The archive prg. made no HARBOUR.qwk\r\n"),
      std::string::npos)
      << Log();
  EXPECT_NE(Sent().find(" Creating QWK packet: the archiver made no HARBOUR.qwk"),
            std::string::npos);
  std::remove(dir_.Path("exit.txt").c_str());

  // The work folder is gone and a file of its name stands in the way.
  ASSERT_TRUE(env_.EmptyDirectory("WORK1").ok());
  ASSERT_TRUE(env_.RemoveDir("WORK1").ok());
  dir_.WriteFile("WORK1", "not a folder");
  Type("G\r");
  ScanAreas(session_, packet_);
  EXPECT_FALSE(packet_.PacketReady);
  EXPECT_EQ(packet_.NewLastRead[2], 0);
  EXPECT_NE(Log().find("Cannot make the work folder WORK1 ("), std::string::npos) << Log();
  EXPECT_NE(Sent().find("Cannot make the work folder WORK1 ("), std::string::npos);
  EXPECT_EQ(dir_.ReadFile("WORK1"), "not a folder");

  // Made again when it is only missing.
  std::remove(dir_.Path("WORK1").c_str());
  Type("G\r");
  ScanAreas(session_, packet_);
  EXPECT_TRUE(packet_.PacketReady);
  EXPECT_TRUE(InWork("HARBOUR.qwk"));
}

// A listed file whose copy breaks off stays out of the packet (no half of it goes in) and
// the log says so; the packet is built with the rest.
TEST_F(Build, SysopFileThatCannotBeCopiedWholeStaysOut) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("One", "ONE");
  LoadBoards();
  WriteMsgs("ONE", 1, 1);
  SetDirPointer("ONE", 0);
  dir_.WriteFile("QWKFILES/HELLO", "Welcome\r\n");
  dir_.WriteFile("QWKFILES/NEWS", std::string(30000, 'n'));
  dir_.WriteFile("brivofil.lst", "QWKFILES\\HELLO\r\nQWKFILES\\NEWS\r\n");
  env_.FailNth(FaultOp::kWrite, 2, dos_error::kDiskWrite, "WORK1/NEWS");
  Type("G\r");
  ScanAreas(session_, packet_);
  env_.ClearFaults();
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_EQ(ZipNames(dir_.Path("WORK1/HARBOUR.qwk")),
            (std::vector<std::string>{"001.NDX", "CONTROL.DAT", "DOOR.ID", "HELLO",
                                      "MESSAGES.DAT", "TOREADER.EXT"}));
  EXPECT_NE(Log().find("brivofil.lst: QWKFILES\\NEWS could not be copied into the packet\r\n"),
            std::string::npos)
      << Log();
}

// ---- last-read pointers

TEST_F(Build, ScanExtendsShortLastreadFilesAndCreatesMissingOnes) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Short", "SHORT");
  AddBaseBoard("Base", 5);
  AddDirBoard("Missing", "MISSING");
  LoadBoards();
  WriteMsgs("SHORT", 1, 4);
  dir_.WriteFile("SHORT/lastread", Words({7}));  // user 1 only
  AddBaseMessage(5, "All", "b", "t\r");
  CloseBase();
  storage::LastReadBbsRecord first;
  first.SetPointer(5, 1);
  dir_.WriteFile("HUDSON/LASTREAD.BBS", first.bytes());
  WriteMsgs("MISSING", 1, 2);

  Type("Q\r");
  const ScanResult scan = ScanAreas(session_, packet_);
  EXPECT_EQ(dir_.ReadFile("SHORT/lastread"), Words({7, 0, 0, 0, 0}));
  const std::string bbs = dir_.ReadFile("HUDSON/LASTREAD.BBS");
  EXPECT_EQ(bbs, first.bytes() + std::string(4 * 400, '\0'));
  EXPECT_EQ(dir_.ReadFile("MISSING/lastread"), Words({0, 0, 0, 0, 0}));
  EXPECT_EQ(scan.new_count[2], 4);
  EXPECT_EQ(scan.new_count[3], 1);
  EXPECT_EQ(scan.new_count[4], 2);
  EXPECT_NE(Log().find(" Error opening lastread file Areas # 3\r\n Created Lastread\r\n"),
            std::string::npos);
}

// A lastread file that cannot be opened passes its area over; one that cannot be read ends
// the scan without a packet.
TEST_F(Build, LastreadErrorsOfTheScan) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Broken", "BROKEN");
  AddDirBoard("Fine", "FINE");
  LoadBoards();
  WriteMsgs("BROKEN", 1, 2);
  WriteMsgs("FINE", 1, 3);
  SetDirPointer("BROKEN", 0);
  SetDirPointer("FINE", 0);

  env_.FailNth(FaultOp::kOpen, 1, dos_error::kAccessDenied, "BROKEN\\lastread");
  Type("Q\r");
  const ScanResult scan = ScanAreas(session_, packet_);
  std::string shown = Sent();
  EXPECT_NE(shown.find("  1 Broken" + Blanks(29) + "ERROR  Opening Lastread file"), std::string::npos);
  EXPECT_NE(shown.find("  2 Fine" + Blanks(31) + "   0" + Blanks(10) + "   3"), std::string::npos);
  EXPECT_NE(shown.find("Total Messages found :    3"), std::string::npos);
  EXPECT_EQ(scan.new_count[2], 0);
  EXPECT_FALSE(scan.stopped);
  EXPECT_NE(Log().find(" Error opening lastread file Areas # 1\r\n"), std::string::npos);

  env_.ClearFaults();
  env_.FailNth(FaultOp::kRead, 1, dos_error::kDeviceReadFault, "BROKEN");
  EXPECT_TRUE(ScanAreas(session_, packet_).stopped);
  shown = Sent();
  EXPECT_NE(shown.find(" with Lastread file. Error reported to Sysop"), std::string::npos);
  EXPECT_EQ(shown.find("Command "), std::string::npos) << "no prompt, no packet";
  EXPECT_NE(Log().find("ERROR " + std::to_string(dos_error::kDeviceReadFault) + " In scan Area #1"),
            std::string::npos);
  EXPECT_FALSE(InWork("MESSAGES.DAT"));
}

// A board record without a folder (a damaged MBOARDS.DAT) is passed over like an area whose
// lastread file cannot be opened: no pointer file is made in the door's own directory.
TEST_F(Build, BoardWithoutAFolderIsPassedOver) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddBoard("No folder", 1, "");
  AddBoard("No base folder", 2, "", 1, 3);
  AddDirBoard("Fine", "FINE");
  LoadBoards();
  WriteMsgs("FINE", 1, 2);
  SetDirPointer("FINE", 0);
  Type("Q\r");
  ScanAreas(session_, packet_);
  std::string shown = Sent();
  EXPECT_NE(shown.find("  1 No folder" + Blanks(26) + "ERROR  Opening Lastread file"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("  2 No base folder" + Blanks(21) + "ERROR  Opening Lastread file"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("Total Messages found :    2"), std::string::npos) << shown;
  EXPECT_NE(Log().find(" Error opening lastread file Areas # 1\r\n"), std::string::npos);
  // Both storages are covered: lastread belongs to a directory area, the .BBS files to a shared
  // base.
  for (const char* name : {"lastread", "LASTREAD.BBS", "MSGINFO.BBS"})
    EXPECT_FALSE(dir_.Exists(name)) << name;
}

// The question appears only while a built packet is still waiting. N in either case keeps the old
// pointers; Y or a bare return saves them.
TEST_F(Build, SaveAsksOnlyWhenThePacketWasNotReceived) {
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("Dir", "DIR");
  AddBaseBoard("Base", 9);
  LoadBoards();
  struct Case {
    bool ready;
    std::string answer;
    bool saved;
  } cases[] = {{true, "N", false}, {true, "n", false}, {true, "Y", true}, {true, "", true},
               {false, "", true}};
  for (const Case& c : cases) {
    // Written anew for each case, because a case that saves has changed them.
    SetDirPointer("DIR", 5);
    // Board 10 shares the caller's 400-byte record with board 9, so its 44 shows whether a save
    // rewrites more than the one word.
    SetBasePointers({{9, 6}, {10, 44}});
    PacketState p;
    p.PacketReady = c.ready;
    p.NewLastRead[2] = 50;
    // Index 3 is the board's place in the table; the save has to carry the value to base board 9.
    p.NewLastRead[3] = 60;
    // Keys are queued only if the question will come, otherwise they would be left over for the
    // next case.
    if (c.ready) Type(c.answer + "\r");
    // Discards what was sent before, so the text checked below comes from this save alone.
    Sent();
    SaveLastreadPointers(session_, p);
    const std::string shown = Sent();
    EXPECT_EQ(shown.find("Save Lastread Pointers [Y/N] :") != std::string::npos, c.ready);
    EXPECT_EQ(shown.find("Saving current mail session") != std::string::npos, c.saved);
    EXPECT_EQ(DirPointer("DIR"), c.saved ? 50 : 5) << c.answer;
    EXPECT_EQ(BasePointer(9), c.saved ? 60 : 6) << c.answer;
    EXPECT_EQ(BasePointer(10), 44) << "other boards' words are left alone";
  }
}

}  // namespace
}  // namespace brivo::packet_test

namespace brivo::packet_test {
namespace {

// DOOR.ID and TOREADER.EXT for a caller with areas of every kind: selected and not,
// personal-only, echomail, netmail, one he cannot post in, one he cannot see.
class QwkeFiles : public PacketFixture {
 protected:
  void MakeAreas() {
    AddDirBoard("Mail", "MAIL");                  // record 1: personal-only, selected
    AddDirBoard("General", "GEN");                // local, selected
    AddBaseBoard("Fido Chat", 1, 2);              // echomail, selected
    AddDirBoard("Netmail", "NET", 3);             // netmail: personal-only, private-only
    AddDirBoard("Quiet", "QUIET");                // not selected
    AddDirBoard("News", "NEWS").SetWriteLevel(90);  // read-only for him
    AddDirBoard("Hidden", "HIDDEN").SetReadLevel(0);  // no conference
    LoadBoards({1, 2, 3, 4, 6});
    session_.caller.SecurityLevel = 50;
    WriteMsgs("GEN", 1, 1);
    for (const char* d : {"MAIL", "GEN", "NET", "QUIET", "NEWS", "HIDDEN"}) SetDirPointer(d, 0);
  }
};

const std::string kDoorId =
    "DOOR = Brivo\r\nVERSION = 1.5b\r\nSYSTEM = TAG\r\nCONTROLNAME = BRIVO\r\n"
    "CONTROLTYPE = ADD\r\nCONTROLTYPE = DROP\r\n";

TEST_F(QwkeFiles, DoorIdAndToReaderByteForByte) {
  MakeAreas();
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_EQ(Work("DOOR.ID"), kDoorId);
  EXPECT_EQ(Work("TOREADER.EXT"),
            "ALIAS JOHN DOE\r\nAREA 1 pL\r\nAREA 2 aL\r\nAREA 3 aE\r\nAREA 4 pP\r\nAREA 5 L\r\n"
            "AREA 6 aLR\r\n");
  const std::vector<std::string> zipped = ZipNames(dir_.Path("WORK1/HARBOUR.qwk"));
  EXPECT_NE(std::find(zipped.begin(), zipped.end(), "DOOR.ID"), zipped.end());
  EXPECT_NE(std::find(zipped.begin(), zipped.end(), "TOREADER.EXT"), zipped.end());
}

TEST_F(QwkeFiles, NoAliasWhenTheFirstNameIsTheSecondName) {
  session_.user.SetUserName("JOHNNY DOE");
  MakeAreas();
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_EQ(Work("TOREADER.EXT"),
            "AREA 1 pL\r\nAREA 2 aL\r\nAREA 3 aE\r\nAREA 4 pP\r\nAREA 5 L\r\nAREA 6 aLR\r\n");
}

TEST_F(QwkeFiles, TurnedOffLeavesDoorIdAlone) {
  session_.caller.limits.qwke = false;
  MakeAreas();
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  EXPECT_EQ(Work("DOOR.ID"), kDoorId);
  EXPECT_FALSE(InWork("TOREADER.EXT"));
}

// A sender, addressee or subject longer than 25 characters: the header keeps the first
// 25, the text begins with the whole value in its QWKE line and an empty line. In both
// storages, up to their longest fields (*.MSG subjects 71 characters, the base's 72,
// names 35).
class LongFields : public PacketFixture, public testing::WithParamInterface<int> {};

TEST_P(LongFields, GoAtTheTopOfTheText) {
  const bool base = GetParam() == 2;
  const size_t longest_subject = base ? 72 : 71;
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  if (base) {
    AddBaseBoard("General", 1);
  } else {
    AddDirBoard("General", "GEN");
  }
  LoadBoards();
  const std::string from = "Bartholomew Fitzwilliam-Smythe Snr.";
  const std::string to = "Alexandrina Montgomery-Wallace Jr";
  ASSERT_EQ(from.size(), 35u);
  const struct {
    std::string from, to, subject;
    std::string lines;  // what goes before the text
  } cases[] = {
      {"Ann Writer", "All", std::string(25, 's'), ""},
      {"Ann Writer", "All", std::string(26, 't'), "Subject: " + std::string(26, 't') + "\xE3\xE3"},
      {from, to, std::string(longest_subject, 'u'),
       "To: " + to + "\xE3" "From: " + from + "\xE3" "Subject: " +
           std::string(longest_subject, 'u') + "\xE3\xE3"},
      {from, "All", "Short", "From: " + from + "\xE3\xE3"},
  };
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    if (base) {
      AddBaseMessage(1, c.to, c.subject, "Hi\r", c.from);
    } else {
      WriteMsg("GEN", n, Header(c.from, c.to, c.subject), "Hi\r");
    }
  }
  if (base) {
    CloseBase();
    SetBasePointers({{1, 0}});
  } else {
    SetDirPointer("GEN", 0);
  }
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  const std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  ASSERT_EQ(seen.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const auto& c = cases[i];
    std::string text = c.lines + "Hi\xE3";
    const size_t blocks = (text.size() + 127) / 128;
    text.resize(blocks * 128, ' ');
    EXPECT_EQ(seen[i].text, text);
    EXPECT_EQ(seen[i].blocks, static_cast<int>(blocks + 1));
    auto cut = [](const std::string& v) {
      std::string f = v.substr(0, 25);
      f.resize(25, ' ');
      return f;
    };
    EXPECT_EQ(HeaderAt(seen[i].block).substr(21, 75), cut(c.to) + cut(c.from) + cut(c.subject));
  }
}

TEST_F(Build, NoLongFieldLinesWithTheExtensionOff) {
  session_.caller.limits.qwke = false;
  AddBoard("Sysop only", 1, "SYSOP\\").SetReadLevel(0);
  AddDirBoard("General", "GEN");
  LoadBoards();
  WriteMsg("GEN", 1, Header("Ann Writer", "All", std::string(60, 's')), "Hi\r");
  SetDirPointer("GEN", 0);
  Type("G\r");
  ScanAreas(session_, packet_);
  ASSERT_TRUE(packet_.PacketReady);
  const std::vector<Seen> seen = ReadMessages(Work("MESSAGES.DAT"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Hi\xE3" + Blanks(125));
  EXPECT_EQ(seen[0].subject, std::string(25, 's'));
}

INSTANTIATE_TEST_SUITE_P(BothStorages, LongFields, testing::Values(1, 2),
                         [](const testing::TestParamInfo<int>& i) {
                           return i.param == 1 ? std::string("MsgFolder") : std::string("Hudson");
                         });

}  // namespace
}  // namespace brivo::packet_test
