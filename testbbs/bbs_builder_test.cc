/*
 * Builds demo installations in memory and checks them against the model they were made from. The
 * fixture's tests call Build first, which makes the model, maps the drive and writes the files;
 * they then read the files back through the record and message readers and compare field by field.
 * Other tests inject faults to see that error codes come through, or examine the model directly:
 * commands, seeds, ports, scaling and the limits of the message bases.
 */
#include "testbbs/bbs_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "door/storage/hudson.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "platform/fault_env.h"
#include "platform/mem_env.h"
#include "shared/drop_file.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"
#include "testbbs/verify.h"

namespace brivo::testbbs {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A demo installation written below a folder in memory, read back through an Env that maps
// its drive to that folder as the door's environment would.
class BuiltInstallation : public ::testing::Test {
 protected:
  // The model comes first because it supplies the name and value of the drive variable. The
  // variable must be set before a test opens files by DOS path, such as C:\TAG\DATA\USER.LST. A
  // failed ASSERT in here leaves Build only; the calling test goes on.
  void Build(const BuildOptions& options = {}) {
    inst_ = MakeDemoInstallation(tmp_.path(), options);
    env_.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(WriteInstallation(env_, inst_).ok());
  }
  const BoardSpec& Board(int n) {
    const BoardSpec* b = inst_.FindBoard(n);
    EXPECT_NE(b, nullptr) << n;
    return *b;
  }
  // Declaration order matters: tmp_ and env_ are both constructed on mem_, so it must be
  // initialised before them and destroyed after them.
  MemEnv mem_;
  MemDir tmp_{mem_, "mem:/C/T"};
  FaultEnv env_{mem_};
  Installation inst_;
};

TEST_F(BuiltInstallation, EveryFileHasWholeRecordsAndTheBasesAgree) {
  Build();
  EXPECT_THAT(VerifyInstallation(env_, inst_), IsEmpty());
  // Sizes the readers rely on, file by file.
  EXPECT_EQ(tmp_.ReadFile("c/TAG/STATUS.DAT").size(), 6253u);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/NODE2/STATUS.DAT").size(), 6253u);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/DATA/USER.LST").size(), 6u * 585);  // record 0 + 5 users
  EXPECT_EQ(tmp_.ReadFile("c/TAG/DATA/names.lst").size(), 6u * 39);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/DATA/mboards.DAT").size(), 10u * 505);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/DATA/oflmsg.usr").size(), 134u);
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/BRIVO.CTL").size(), 434u);
  // Two records of 556 bytes: one menu for archivers and one for protocols.
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/brivo.mnu").size(), 2u * 556);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/HUDSON/MSGINFO.BBS").size(), 406u);
  // The remainder shows that the file has no partial record; it says nothing of how many records
  // there are.
  EXPECT_EQ(tmp_.ReadFile("c/TAG/HUDSON/LASTREAD.BBS").size() % 400, 0u);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/MSGS/MAIL/lastread").size() % 2, 0u);

  // One index, To-index and header record per message of the base's four boards.
  size_t in_base = 0;
  // MessageCount includes the deleted message, so the sum matches the file sizes directly and the
  // live total is one less.
  for (int n : {4, 5, 6, 7}) in_base += static_cast<size_t>(MessageCount(Board(n)));
  EXPECT_EQ(tmp_.ReadFile("c/TAG/HUDSON/MSGIDX.BBS").size(), in_base * 3);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/HUDSON/MSGTOIDX.BBS").size(), in_base * 36);
  EXPECT_EQ(tmp_.ReadFile("c/TAG/HUDSON/MSGHDR.BBS").size(), in_base * 187);
  Result<storage::MsgInfoRecord> info = storage::ReadMsgInfo(env_, tmp_.Path("c/TAG/HUDSON"));
  ASSERT_TRUE(info.ok());
  // One message of board 4 is deleted: still in the files, no longer counted.
  EXPECT_EQ(info->TotalMsgs(), in_base - 1);
  // Numbers run through the whole base from 1 without a gap, so the highest equals the number of
  // records, the deleted one included.
  EXPECT_EQ(info->HighMsg(), in_base);
  EXPECT_EQ(info->LowMsg(), 1);
  for (int n : {4, 5, 6, 7}) {
    // The counter is looked up by the board's number inside the base, not its number in the
    // installation: board 4 is base board 1. Only board 4 has a deletion to subtract.
    EXPECT_EQ(info->TotalOnBoard(Board(n).base_board),
              static_cast<uint16_t>(MessageCount(Board(n)) - (n == 4 ? 1 : 0)));
  }
}

TEST_F(BuiltInstallation, VerifyFindsABrokenBase) {
  Build();
  // A header record lost at the end, and a text block pointing past MSGTXT.BBS.
  std::string hdr = tmp_.ReadFile("c/TAG/HUDSON/MSGHDR.BBS");
  // Exactly one 187-byte record is cut, so the file still divides into whole records and only its
  // count disagrees with the index.
  tmp_.WriteFile("c/TAG/HUDSON/MSGHDR.BBS", hdr.substr(0, hdr.size() - 187));
  // ElementsAre with a single matcher asks for exactly one complaint, so follow-on reports of the
  // same damage would fail the test.
  EXPECT_THAT(VerifyMessageBase(env_, tmp_.Path("c/TAG/HUDSON")),
              ElementsAre(HasSubstr("MSGIDX.BBS records")));
  // hdr still holds the complete file read before the cut, so writing it again also restores the
  // lost record. Bytes 8 and 9 lie in the first header; FF 7F, low byte first, is 32767.
  hdr[8] = '\xFF';
  hdr[9] = '\x7F';
  tmp_.WriteFile("c/TAG/HUDSON/MSGHDR.BBS", hdr);
  EXPECT_THAT(VerifyMessageBase(env_, tmp_.Path("c/TAG/HUDSON")),
              ElementsAre(HasSubstr("outside MSGTXT.BBS")));
}

// Follows the chain of lookups for each node: the node's directory gives STATUS.DAT, that gives
// the node number and UserDir, the number selects the drop file, and the caller's name in it leads
// to the user record through the names list.
TEST_F(BuiltInstallation, EachNodeFindsItsDirectoriesAndCaller) {
  Build();
  struct Case {
    int node;
    std::string caller;
    uint16_t record;
    int port;
  };
  for (const Case& c : {Case{1, "Anna De Vries", 2, 1}, Case{2, "John O'brien", 3, 2}}) {
    SCOPED_TRACE(c.node);
    Result<SystemDirs> dirs = ReadSystemStatus(env_, inst_.TagDir(c.node), NodeSource::kAlways);
    ASSERT_TRUE(dirs.ok());
    EXPECT_EQ(dirs->UserDir, "C:\\TAG\\DATA\\");
    EXPECT_EQ(dirs->BoardsDir, "C:\\TAG\\DATA\\");
    EXPECT_EQ(dirs->NodeNumber, std::to_string(c.node));
    EXPECT_TRUE(dirs->MultiNode);
    Result<DropFileInfo> drop = ReadDropFile(env_, inst_.TagDir(c.node), dirs->NodeNumber);
    ASSERT_TRUE(drop.ok());
    EXPECT_EQ(drop->CallerName, c.caller);
    EXPECT_EQ(drop->PortNumber, c.port);
    EXPECT_EQ(drop->DropSysopName, "Peter Jansen");
    EXPECT_TRUE(drop->AnsiOn);
    // The lookup takes the name by pointer, so it gets a copy and drop stays as it was read.
    std::string name = drop->CallerName;
    Result<uint16_t> rec = FindUserInNamesList(env_, dirs->UserDir, &name);
    ASSERT_TRUE(rec.ok());
    EXPECT_EQ(*rec, c.record);
  }
  // A single-node installation is not multi-node and has one start-up directory.
  MemEnv other_env;
  // A separate memory is needed because Build has already written NODE2 below the same path in
  // mem_, which would spoil the check at the end.
  MemDir other(other_env, "mem:/C/T");
  BuildOptions one;
  one.nodes = 1;
  Installation single = MakeDemoInstallation(other.path(), one);
  FaultEnv env(other_env);
  env.SetEnvVar(single.DriveVariable(), single.DriveRoot());
  // Only the status files are written, which is all that ReadSystemStatus is asked about here.
  ASSERT_TRUE(WriteStatusFiles(env, single).ok());
  Result<SystemDirs> dirs = ReadSystemStatus(env, "C:\\TAG", NodeSource::kAlways);
  ASSERT_TRUE(dirs.ok());
  EXPECT_FALSE(dirs->MultiNode);
  EXPECT_EQ(dirs->NodeNumber, "1");
  EXPECT_FALSE(other.Exists("c/TAG/NODE2"));
}

TEST_F(BuiltInstallation, UsersHaveTheirLevelsFlagsAndNamesListEntries) {
  Build();
  Result<std::vector<UserListRecord>> users =
      ReadAllRecords<UserListRecord>(env_, "C:\\TAG\\DATA\\USER.LST");
  ASSERT_TRUE(users.ok());
  // Record 0 is a blank lead record, hence the one extra. It lets a user's record number serve
  // directly as the index into this list.
  ASSERT_EQ(users->size(), inst_.users.size() + 1);
  EXPECT_EQ((*users)[0].UserName(), "");
  std::set<uint8_t> levels;
  for (const UserSpec& u : inst_.users) {
    const UserListRecord& r = (*users)[u.record];
    EXPECT_EQ(r.UserName(), u.name);
    EXPECT_EQ(r.SecondName(), u.second_name);
    EXPECT_EQ(r.UserNumber(), u.record);
    EXPECT_EQ(r.UserSecurity(), u.security);
    // The range '@' to '_' is 32 consecutive characters. Comparing both ways also catches a flag
    // that is set in the file but absent from the model.
    for (char c = '@'; c <= '_'; ++c) {
      EXPECT_EQ(r.HasFlag(c), u.flags.find(c) != std::string::npos) << u.name << " " << c;
    }
    // The set drops duplicates, so its size further down counts different security levels, not
    // users.
    levels.insert(u.security);
    // As a drop file may give it: mixed case with a trailing ".".
    std::string name = ProperCase(u.name) + ".";
    Result<uint16_t> found = FindUserInNamesList(env_, "C:\\TAG\\DATA\\", &name);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, u.record) << u.name;
  }
  EXPECT_EQ((*users)[1].UserSecurity(), 255);  // the sysop
  EXPECT_GE(levels.size(), 4u);
  std::string stranger = "NOBODY HERE";
  // An unknown name is not an error: the result holds 0, which cannot be mistaken for a caller
  // because record 0 is blank.
  EXPECT_EQ(*FindUserInNamesList(env_, "C:\\TAG\\DATA\\", &stranger), 0);
}

TEST_F(BuiltInstallation, BoardsCoverEveryKindInBothStoragesAndTheAccessRules) {
  Build();
  Result<std::vector<BoardRecord>> boards =
      ReadAllRecords<BoardRecord>(env_, "C:\\TAG\\DATA\\mboards.DAT");
  ASSERT_TRUE(boards.ok());
  ASSERT_EQ(boards->size(), static_cast<size_t>(kDemoBoardCount));
  std::set<std::pair<int, int>> kinds;
  for (const BoardRecord& b : *boards) {
    // Collects each combination of kind and storage once; the loops below then ask for all 3 x 2 =
    // 6 of them.
    kinds.insert({b.BoardKind(), b.StorageType()});
    EXPECT_GT(b.ReadLevel(), 0) << b.BoardName();
    EXPECT_EQ(b.BoardPath().back(), '\\');
    // The path is a DOS path taken from the record, so this also checks that the drive mapping
    // leads to a directory that was really made.
    EXPECT_TRUE(env_.DirExists(b.BoardPath())) << b.BoardPath();
  }
  for (int kind : {1, 2, 3}) {
    for (int storage : {1, 2}) {
      EXPECT_TRUE(kinds.count({kind, storage})) << kind << "/" << storage;
    }
  }
  // The base holds boards 4-7 as its boards 1-4.
  for (int n = 4; n <= 7; ++n) {
    // The list starts at index 0 and board numbers at 1, so board n is at n - 1. The same shift
    // holds for the fixed indexes below: [6] is board 7.
    EXPECT_EQ((*boards)[static_cast<size_t>(n - 1)].BoardPath(), "C:\\TAG\\HUDSON\\");
    EXPECT_EQ((*boards)[static_cast<size_t>(n - 1)].BaseBoard(), n - 3);
  }
  Result<std::vector<UserListRecord>> users =
      ReadAllRecords<UserListRecord>(env_, "C:\\TAG\\DATA\\USER.LST");
  ASSERT_TRUE(users.ok());
  const UserListRecord& sysop = (*users)[1];
  const UserListRecord& anna = (*users)[2];
  const UserListRecord& john = (*users)[3];
  const UserListRecord& klaus = (*users)[4];
  EXPECT_EQ((*boards)[6].BoardPassword(), "MOONLIGHT");
  // Board 8 needs flag B: John has it, Anna has not.
  EXPECT_EQ((*boards)[7].AccessFlag(), 'B');
  EXPECT_TRUE(MayReadBoard((*boards)[7], john));
  EXPECT_FALSE(MayReadBoard((*boards)[7], anna));
  // Board 9 is above every caller but the sysop; netmail above Klaus.
  EXPECT_TRUE(MayReadBoard((*boards)[8], sysop));
  EXPECT_FALSE(MayReadBoard((*boards)[8], anna));
  EXPECT_FALSE(MayReadBoard((*boards)[1], klaus));
  EXPECT_TRUE(MayReadBoard((*boards)[1], john));
  // Local news takes posts from level 100 on.
  EXPECT_TRUE(MayPostBoard((*boards)[3], anna));
  EXPECT_FALSE(MayPostBoard((*boards)[3], john));
  // John may read the board he cannot post to, so the refusal above comes from the posting rule
  // and not from the reading rule.
  EXPECT_TRUE(MayReadBoard((*boards)[3], john));
  EXPECT_EQ((*boards)[9].AnonymousMode(), 2);
  EXPECT_EQ((*boards)[7].UseOwnAddress(), 1);
  EXPECT_EQ((*boards)[2].EchoTag(), "LINUX");
  // A board name with colour codes (control-C and a code byte).
  EXPECT_EQ((*boards)[4].BoardName(),
            "\x03\x05"
            "C\x03\x03 and C++ programming");
}

// These boards keep one file per message. Each message of the model is read by its number, and the
// number of files is compared at the end so that a surplus file is noticed too.
TEST_F(BuiltInstallation, DirectoryAreasHoldTheMessagesOfTheModel) {
  Build();
  for (int n : {1, 2, 3, 8, 9, 10}) {
    const BoardSpec& board = Board(n);
    SCOPED_TRACE(board.name);
    std::vector<MessageSpec> expected = MessagesOf(inst_, board);
    Result<std::vector<storage::DirectoryEntry>> files =
        storage::ListMessageFiles(env_, board.path);
    ASSERT_TRUE(files.ok());
    size_t present = 0;
    for (const MessageSpec& m : expected) {
      Result<storage::DirectoryMessage> got =
          storage::ReadDirectoryMessage(env_, board.path, m.number);
      // A deleted message has no file at all here, unlike in the shared base, where its records
      // stay. Reading it must therefore fail, and it is left out of the count.
      if (m.deleted) {
        EXPECT_FALSE(got.ok()) << m.number;
        continue;
      }
      ++present;
      ASSERT_TRUE(got.ok()) << m.number;
      EXPECT_EQ(got->header.FromName(), m.from);
      EXPECT_EQ(got->header.ToName(), m.to);
      EXPECT_EQ(got->header.Subject(), m.subject);
      EXPECT_EQ(got->header.DateTime(), storage::FormatMsgDateTime(m.written));
      // The stored text ends in a zero byte that the model's text does not have.
      EXPECT_EQ(got->text, m.text + std::string(1, '\0'));
      // Private is bit 0 in these headers; in the base's message attribute the same property has
      // the value 8.
      EXPECT_EQ(got->header.Attribute() & 1, m.is_private ? 1 : 0);
      // A negative index means that the message answers nothing. Otherwise it is a position in the
      // full list, deleted messages included, and has to be turned into a message number for the
      // comparison.
      if (m.reply_to_index >= 0) {
        EXPECT_EQ(got->header.ReplyTo(), expected[static_cast<size_t>(m.reply_to_index)].number);
      }
    }
    EXPECT_EQ(files->size(), present);
  }
  // A deleted message leaves a gap in the echomail area: 7.MSG is missing.
  EXPECT_FALSE(tmp_.Exists("c/TAG/MSGS/LINUX/7.MSG"));
  EXPECT_TRUE(tmp_.Exists("c/TAG/MSGS/LINUX/8.MSG"));
  // The long message of the echomail area, whole.
  Result<storage::DirectoryMessage> longest = storage::ReadDirectoryMessage(env_, Board(3).path, 2);
  ASSERT_TRUE(longest.ok());
  EXPECT_GT(longest->text.size(), 30000u);
  // Message number 2 is at index 0 of the model's list, so numbers and indexes must not be mixed
  // up in this area.
  EXPECT_EQ(longest->text, MessagesOf(inst_, Board(3))[0].text + std::string(1, '\0'));
}

// Scans the base board by board for the positions of live messages, then reads header and text at
// each position and compares them with the model. The deleted message is examined separately at
// the end, since the scan is expected to pass over it.
TEST_F(BuiltInstallation, BaseBoardsHoldTheMessagesOfTheModel) {
  Build();
  Result<std::unique_ptr<storage::BaseReader>> base =
      storage::BaseReader::Open(env_, "C:\\TAG\\HUDSON\\");
  ASSERT_TRUE(base.ok());
  size_t longest = 0;
  int replies = 0;
  for (int n : {4, 5, 6, 7}) {
    const BoardSpec& board = Board(n);
    SCOPED_TRACE(board.name);
    std::vector<MessageSpec> all = MessagesOf(inst_, board);
    // Two lists are kept: expected, without deleted messages, lines up with the scan, while all
    // keeps the positions that reply_to_index refers to.
    std::vector<MessageSpec> expected;
    for (const MessageSpec& m : all) {
      if (!m.deleted) expected.push_back(m);
    }
    EXPECT_EQ(expected.size() + (n == 4 ? 1 : 0), all.size());
    std::vector<uint32_t> positions;
    // The callback gathers positions and returns true each time so that the scan carries on to the
    // end of the board.
    ASSERT_TRUE((*base)
                    ->ScanBoard(0, board.base_board,
                                [&](uint32_t p, const storage::MsgIdxRecord&) {
                                  positions.push_back(p);
                                  return true;
                                })
                    .ok());
    // This must be fatal, because the loop below uses one index for both lists.
    ASSERT_EQ(positions.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      Result<storage::MsgHdrRecord> h = (*base)->ReadHeader(positions[i]);
      ASSERT_TRUE(h.ok());
      EXPECT_EQ(h->MsgNum(), expected[i].number);
      // Positions count from 0 and message numbers from 1 over the whole base, so position 0 holds
      // message 1.
      EXPECT_EQ(static_cast<int>(positions[i]) + 1, expected[i].number);
      EXPECT_EQ(h->WhoFrom(), expected[i].from);
      EXPECT_EQ(h->WhoTo(), expected[i].to);
      EXPECT_EQ(h->Subject(), expected[i].subject);
      EXPECT_EQ(h->MsgAttr() & storage::msg_attr::kPrivate, expected[i].is_private ? 8 : 0);
      // Mail as TAG leaves it after tossing: nothing waiting for export; only what was
      // written here has the local bit.
      EXPECT_EQ(h->MsgAttr() &
                    (storage::msg_attr::kEchomailToExport | storage::msg_attr::kNetmailToExport),
                0);
      EXPECT_EQ((h->MsgAttr() & storage::msg_attr::kLocal) != 0,
                board.kind == 1 || expected[i].orig == inst_.system_address);
      if (expected[i].reply_to_index >= 0) {
        // The index is applied to all, not to expected, where entries after a deleted message have
        // moved down by one.
        const MessageSpec& answered = all[static_cast<size_t>(expected[i].reply_to_index)];
        EXPECT_EQ(h->PrevReply(), answered.number);
        replies += answered.number > 0;
      }
      Result<std::vector<std::string>> parts = (*base)->ReadText(*h);
      ASSERT_TRUE(parts.ok());
      std::string text;
      // The text comes back in parts; joined, they must equal the model's text, with no closing
      // zero byte as in the directory areas.
      for (const std::string& p : *parts) text += p;
      EXPECT_EQ(text, expected[i].text);
      longest = std::max(longest, text.size());
    }
  }
  EXPECT_GT(longest, 30000u);
  // Without this, the reply check above could pass simply because no message was a reply.
  EXPECT_GT(replies, 0);
  // The deleted message, as TAG marks one.
  const MessageSpec gone = MessagesOf(inst_, Board(4))[2];
  ASSERT_TRUE(gone.deleted);
  // The position follows from the number, since the base is numbered from 1 without gaps; the
  // index record then starts at byte p * 3.
  const size_t p = static_cast<size_t>(gone.number) - 1;
  Result<storage::MsgIdxRecord> ix =
      storage::MsgIdxRecord::Decode(tmp_.ReadFile("c/TAG/HUDSON/MSGIDX.BBS").substr(p * 3, 3));
  ASSERT_TRUE(ix.ok());
  // Only the number is overwritten in the index: -1 marks the deletion, while the board number
  // stays. The To-index and the header carry marks of their own, checked next.
  EXPECT_EQ(ix->MsgNum(), -1);
  EXPECT_EQ(ix->Board(), Board(4).base_board);
  EXPECT_EQ((*base)->ReadToIndex(static_cast<uint32_t>(p))->WhoTo(), "* Deleted *");
  EXPECT_EQ((*base)->ReadHeader(static_cast<uint32_t>(p))->MsgAttr() & 1, 1);
  EXPECT_EQ(storage::ReadMsgInfo(env_, "C:\\TAG\\HUDSON\\")->LowMsg(), 1);
  // This agrees with the export bits found clear above: with no mail waiting to go out, there is
  // no export list.
  EXPECT_FALSE(tmp_.Exists("c/TAG/HUDSON/ECHOMAIL.BBS"));
}

// Checks the texts of the model itself, for all boards, and that the demo contains the two kinds
// of addressee that the flags stand for.
TEST_F(BuiltInstallation, MessagesLookLikeFidoNetMail) {
  Build();
  bool personal = false;
  bool netmail_to_second_name = false;
  for (const BoardSpec& board : inst_.boards) {
    for (const MessageSpec& m : MessagesOf(inst_, board)) {
      // Lines end in a carriage return alone, so a single line feed anywhere is wrong.
      EXPECT_EQ(m.text.find('\n'), std::string::npos);
      EXPECT_EQ(m.text.back(), '\r');
      EXPECT_THAT(m.text, HasSubstr("\x01MSGID: "));
      // The leading carriage return makes sure that the dashes begin a line and are not just found
      // somewhere in the text.
      EXPECT_THAT(m.text, HasSubstr("\r--- "));
      if (board.kind == 2) {
        // The closing bracket must be followed directly by the end of the line, and the address
        // has the form zone:net/node, as in 1:234/5.
        EXPECT_THAT(m.text,
                    ::testing::ContainsRegex("\r \\* Origin: [^\r]+ \\([0-9]+:[0-9]+/[0-9]+\\)\r"));
        EXPECT_THAT(m.text, HasSubstr("\rSEEN-BY: "));
      }
      if (board.kind == 3) {
        EXPECT_THAT(m.text, HasSubstr("\x01INTL "));
      }
      for (const UserSpec& u : inst_.users) {
        if (board.number == 1 && m.to == u.name) personal = true;
        // Users whose two names are the same do not count, since mail to them would not show that
        // the second name was used.
        if (board.kind == 3 && m.to == u.second_name && u.second_name != u.name) {
          netmail_to_second_name = true;
        }
      }
    }
  }
  EXPECT_TRUE(personal);
  EXPECT_TRUE(netmail_to_second_name);
}

TEST_F(BuiltInstallation, LastReadPointersAndTheReturningCaller) {
  Build();
  // Anna has read three messages of the echomail area and two of the base's echomail board.
  std::vector<MessageSpec> linux_msgs = MessagesOf(inst_, Board(3));
  // The last argument is the user's record number, 2 for Anna. A pointer holds a message number,
  // not a count, so three messages read means the number of the message at index 2.
  EXPECT_EQ(*storage::ReadDirectoryLastRead(env_, Board(3).path, 2), linux_msgs[2].number);
  EXPECT_EQ(*storage::ReadDirectoryLastRead(env_, Board(3).path, 1), 0);
  EXPECT_EQ(*storage::ReadDirectoryLastRead(env_, Board(1).path, 5), 0);  // covers every user
  Result<storage::LastReadBbsRecord> anna = storage::ReadLastReadBbs(env_, "C:\\TAG\\HUDSON\\", 2);
  ASSERT_TRUE(anna.ok());
  EXPECT_EQ(anna->Pointer(Board(5).base_board), MessagesOf(inst_, Board(5))[1].number);
  Result<storage::LastReadBbsRecord> sysop = storage::ReadLastReadBbs(env_, "C:\\TAG\\HUDSON\\", 1);
  ASSERT_TRUE(sysop.ok());
  // The sysop's pointer stands at the last message of the board, so nothing on it is new to him.
  EXPECT_EQ(sysop->Pointer(Board(4).base_board), MessagesOf(inst_, Board(4)).back().number);

  Result<std::vector<UserDoorRecord>> door =
      ReadAllRecords<UserDoorRecord>(env_, "C:\\TAG\\DATA\\oflmsg.usr");
  ASSERT_TRUE(door.ok());
  // Only Anna has used the door before, so the file holds one record for five users.
  ASSERT_EQ(door->size(), 1u);
  const UserDoorRecord& r = (*door)[0];
  EXPECT_EQ(r.UserNumber(), 2);
  for (int b = 1; b <= kDemoBoardCount; ++b) {
    // Comparing both sides as bool also checks that the boards she did not choose read as false.
    EXPECT_EQ(r.IsAreaChosen(b), b == 1 || b == 3 || b == 4 || b == 5 || b == 7) << b;
  }
  EXPECT_EQ(r.ArchiverKey(), 'Z');
  EXPECT_EQ(r.ProtocolKey(), 'Z');
  // MBOARDS.DAT is older than her last log-on: the boards have not changed for her.
  Result<uint32_t> stamp = env_.GetFileTime("C:\\TAG\\DATA\\mboards.DAT");
  ASSERT_TRUE(stamp.ok());
  // Packed DOS times can be compared as plain numbers because the date is in the high 16 bits and
  // the time in the low 16.
  EXPECT_LT(*stamp, r.LastLogon());
}

TEST_F(BuiltInstallation, DoorConfigurationAndSysopFiles) {
  Build();
  Result<ControlRecord> ctl = ReadControlFile(env_, "C:\\BRIVO\\BRIVO.CTL");
  ASSERT_TRUE(ctl.ok());
  EXPECT_EQ(ctl->PacketName(), "DEMOBBS");
  EXPECT_EQ(ctl->SysopSecurity(), 255);
  EXPECT_EQ(ctl->HoldFlag(), 'H');
  EXPECT_EQ(ctl->WorkDriveLetter(), 'C');
  EXPECT_EQ(ctl->FidoAddress(), "1:234/5");
  EXPECT_TRUE(env_.DirExists(ctl->LocalPath()));
  EXPECT_EQ(ctl->Limit(RateClass::k2400), (LimitPair{200, 800}));

  Result<MenuRecord> arc = ReadMenuRecord(env_, kArchiverMenuRecord, "C:\\BRIVO\\brivo.mnu");
  Result<MenuRecord> pro = ReadMenuRecord(env_, kProtocolMenuRecord, "C:\\BRIVO\\brivo.mnu");
  ASSERT_TRUE(arc.ok() && pro.ok());
  // Menu entries count from 1, so with two entries the valid indexes are 1 and 2.
  EXPECT_EQ(arc->CountEntries(), 2);
  EXPECT_EQ(arc->Key(1), 'Z');
  EXPECT_EQ(arc->Key(2), 'A');
  // Only the start of each command is compared, which fixes the program and leaves its arguments
  // free to change.
  EXPECT_EQ(arc->OutCommand(1).substr(0, 4), "zip ");
  EXPECT_EQ(arc->InCommand(2).substr(0, 6), "arj e ");
  EXPECT_EQ(pro->CountEntries(), 1);
  EXPECT_EQ(pro->OutCommand(1).substr(0, 11), "sz port %1 ");
  EXPECT_EQ(pro->InCommand(1).substr(0, 11), "rz port %1 ");

  for (const char* f : {"BRIVOHLP.lst", "BRIVOSCN.lst", "brivohld.lst"}) {
    Result<std::vector<std::string>> lines = ReadTextLines(env_, std::string("C:\\BRIVO\\") + f);
    ASSERT_TRUE(lines.ok()) << f;
    EXPECT_GE(lines->size(), 10u) << f;
    EXPECT_LE(lines->size(), 21u) << f;  // one screen with "Press any key" under it
    // At most 79 characters, so that a line does not fill the last column of an 80-column screen.
    for (const std::string& l : *lines) EXPECT_LE(l.size(), 79u) << f << ": " << l;
  }
  EXPECT_THAT(tmp_.ReadFile("c/BRIVO/BRIVOHLP.lst"), HasSubstr("DEMOBBS.REP"));
  EXPECT_THAT(tmp_.ReadFile("c/BRIVO/BRIVOSCN.lst"), HasSubstr("-Lx/y"));
  EXPECT_THAT(tmp_.ReadFile("c/BRIVO/brivohld.lst"), HasSubstr("Activate"));
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/BRIVOHOL.DAT"), "2\r\n");
  EXPECT_EQ(tmp_.ReadFile("c/BRIVO/doit.sh").substr(0, 10), "#!/bin/sh\n");
  // brivofil.lst names files that exist, by DOS names on the drive.
  Result<std::vector<std::string>> extra = ReadTextLines(env_, "C:\\BRIVO\\brivofil.lst");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->size(), 3u);
  // The list holds full DOS paths, so they are looked up through env_, which knows the drive, and
  // not through tmp_.
  for (const std::string& f : *extra) EXPECT_TRUE(env_.FileExists(f)) << f;
}

// Makes single operations fail, picked by a part of the file or directory name, and expects
// WriteInstallation to return the very code of the fault. The cases cover record files, the
// message base, a directory area and the making of a directory.
TEST(BuilderFailures, EveryFailureIsReported) {
  struct Case {
    Fault fault;
    int code;
  };
  const Case cases[] = {
      {{.op = FaultOp::kCreate, .code = dos_error::kAccessDenied, .name_contains = "mboards"},
       dos_error::kAccessDenied},
      {{.op = FaultOp::kWrite, .code = dos_error::kDiskWrite, .name_contains = "MSGTXT"},
       dos_error::kDiskWrite},
      {{.op = FaultOp::kCreate, .code = dos_error::kAccessDenied, .name_contains = "LINUX"},
       dos_error::kAccessDenied},
      {{.op = FaultOp::kMakeDir, .code = dos_error::kPathNotFound, .name_contains = "NODE2"},
       dos_error::kPathNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault.name_contains);
    // Each case gets a fresh memory and environment, so neither files nor faults carry over from
    // the case before.
    MemEnv mem;
    MemDir tmp(mem, "mem:/C/T");
    FaultEnv env(mem);
    env.Inject(c.fault);
    Status s = WriteInstallation(env, MakeDemoInstallation(tmp.path(), {}));
    EXPECT_EQ(s.code(), c.code) << s.ToString();
  }
  // A full disk.
  MemEnv mem;
  MemDir tmp(mem, "mem:/C/T");
  FaultEnv env(mem);
  // 20000 bytes cannot be enough: the two status files, USER.LST and mboards.DAT alone take 2 x
  // 6253 + 3510 + 5050 = 21066.
  env.SetDiskSpace(20000);
  EXPECT_EQ(WriteInstallation(env, MakeDemoInstallation(tmp.path(), {})).code(),
            dos_error::kDiskWrite);
}

TEST(BuilderModel, StartCommandsAreQuotedForTheShell) {
  Installation inst = MakeDemoInstallation("/srv/it's here", {});
  // The setting is the plain text of the variable, without quotes; quoting is added only when a
  // shell command is put together.
  EXPECT_EQ(inst.DriveSetting(), "BRIVO_DRIVE_C=/srv/it's here/c");
  // Inside single quotes a quote cannot be escaped, so each one closes the string, adds an escaped
  // quote and opens the string again. The quotes around the -D argument keep the shell from
  // treating its backslash as an escape.
  EXPECT_EQ(inst.LocalCommand("brivo", 1),
            "cd '/srv/it'\\''s here/c/BRIVO' && BRIVO_DRIVE_C='/srv/it'\\''s here/c' brivo -L1 "
            "'-DC:\\TAG'");
  EXPECT_EQ(inst.RemoteCommand("brivo", 2),
            "cd '/srv/it'\\''s here/c/BRIVO' && BRIVO_DRIVE_C='/srv/it'\\''s here/c' brivo "
            "'-DC:\\TAG\\NODE2'");
  // The drive letter becomes the lower-case folder c below the root, backslashes become slashes,
  // and the closing one is dropped.
  EXPECT_EQ(inst.HostPath("C:\\TAG\\MSGS\\MAIL\\"), "/srv/it's here/c/TAG/MSGS/MAIL");
}

TEST(BuilderModel, SameSeedSameBytesOtherSeedOtherText) {
  BuildOptions a;
  BuildOptions b;
  b.seed = 2;
  Installation x = MakeDemoInstallation("/x", a);
  Installation y = MakeDemoInstallation("/y", a);
  Installation z = MakeDemoInstallation("/z", b);
  const BoardSpec& bx = *x.FindBoard(5);
  // The two roots differ, so this also shows that the folder has no influence on the text.
  EXPECT_EQ(MessageAt(x, bx, 3).text, MessageAt(y, *y.FindBoard(5), 3).text);
  EXPECT_NE(MessageAt(x, bx, 3).text, MessageAt(z, *z.FindBoard(5), 3).text);
  // Texts can be made again in any order.
  std::string later = MessageAt(x, bx, 7).text;
  // Message 7 was made on its own before the whole list was; equal texts mean that a message does
  // not depend on which others were generated earlier.
  EXPECT_EQ(MessagesOf(x, bx)[7].text, later);
}

TEST(BuilderModel, EveryNodeHasAPortTheDropFileCanName) {
  // One digit after "COM", 0 meaning no port: nodes 10, 20, ... must not get COM0.
  BuildOptions o;
  // 99 nodes run through the port cycle many times; the options below keep boards and messages to
  // a minimum because only drop files are written.
  o.nodes = 99;
  o.boards = 1;
  o.messages_per_board = 0;
  o.long_message_size = 0;
  MemEnv mem;
  MemDir tmp(mem, "mem:/C/T");
  Installation inst = MakeDemoInstallation(tmp.path(), o);
  FaultEnv env(mem);
  env.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
  ASSERT_TRUE(WriteDropFiles(env, inst).ok());
  struct Case {
    int node;
    int port;
  };
  // Ports repeat in a cycle of nine, as (node - 1) % 9 + 1: node 9 gives 9, node 10 gives 1, and
  // node 30 gives 29 % 9 + 1 = 3.
  for (Case c : {Case{1, 1}, Case{2, 2}, Case{9, 9}, Case{10, 1}, Case{11, 2}, Case{18, 9},
                 Case{19, 1}, Case{20, 2}, Case{30, 3}, Case{90, 9}, Case{99, 9}}) {
    EXPECT_EQ(DemoPort(c.node), c.port) << "node " << c.node;
    Result<DropFileInfo> drop = ReadDropFile(env, inst.TagDir(c.node), std::to_string(c.node));
    ASSERT_TRUE(drop.ok()) << "node " << c.node;
    EXPECT_EQ(drop->PortNumber, c.port) << "node " << c.node;
  }
  for (const NodeSpec& n : inst.nodes) {
    // Fatal, because the next check reads the line at index 3, the one that names the port.
    ASSERT_EQ(n.drop_lines.size(), 12u);
    EXPECT_EQ(n.drop_lines[3], "COM" + std::to_string(DemoPort(n.number))) << "node " << n.number;
    EXPECT_GE(DemoPort(n.number), 1);
    EXPECT_LE(DemoPort(n.number), 9);
  }
}

TEST(BuilderModel, ScalingOptions) {
  BuildOptions o;
  o.boards = 3;
  o.messages_per_board = 0;
  o.long_message_size = 0;
  Installation few = MakeDemoInstallation("/few", o);
  ASSERT_EQ(few.boards.size(), 3u);
  // The hand-written messages come on top of messages_per_board, so a board can hold mail even
  // when that option is 0.
  EXPECT_EQ(MessageCount(few.boards[0]), 5);  // only the hand-written mail

  o.boards = 30;
  o.messages_per_board = 7;
  o.message_size = 3000;
  Installation more = MakeDemoInstallation("/more", o);
  ASSERT_EQ(more.boards.size(), 30u);
  std::set<std::pair<int, int>> kinds;
  // Starts after the fixed demo boards. The added boards have no hand-written mail, so they hold
  // exactly the 7 messages asked for.
  for (size_t i = kDemoBoardCount; i < more.boards.size(); ++i) {
    const BoardSpec& b = more.boards[i];
    EXPECT_EQ(b.number, static_cast<int>(i) + 1);
    kinds.insert({b.kind, b.storage});
    EXPECT_EQ(MessageCount(b), 7);
  }
  // Three kinds in two storages make six combinations, and the 20 added boards must cover them
  // all.
  EXPECT_EQ(kinds.size(), 6u);
  size_t total = 0;
  // Index 12 is one of the added boards, so its 7 texts are all generated. Their average is
  // checked against a wide range around the 3000 bytes asked for, not each length by itself.
  for (int k = 0; k < 7; ++k) total += MessageAt(more, more.boards[12], k).text.size();
  EXPECT_GT(total / 7, 2000u);
  EXPECT_LT(total / 7, 4500u);
}

TEST(BuilderModel, TinyMessagesStillFitTheBaseEstimate) {
  // The division over bases assumes at most 1.5 x size + 1200 bytes per text.
  BuildOptions o;
  o.message_size = 1;
  // The long message has a size option of its own and would break the bound for 1-byte messages,
  // so it is switched off.
  o.long_message_size = 0;
  Installation inst = MakeDemoInstallation("/tiny", o);
  for (const BoardSpec& b : inst.boards) {
    for (int k = 0; k < MessageCount(b); ++k) {
      // For size 1 the bound is 1.5 x 1 + 1200 = 1201.5, which leaves 1201 whole bytes.
      EXPECT_LE(MessageAt(inst, b, k).text.size(), 1201u) << b.number << " " << k;
    }
  }
}

TEST(BuilderModel, AnInstallationThatCannotBeStoredIsRefusedBeforeAnythingIsWritten) {
  struct Case {
    int messages;
    size_t size;
    bool fits;
  };
  // Board 4 (the first of the shared base) with the demo's hand-written mail on top:
  // 25,000 texts of ~900 bytes need about 100,000 text records; 32,767 generated ones pass
  // the message numbers; 6,000 of ~900 bytes pass the estimate (11 records each) but not
  // the format (about 4 each), so they fit.
  for (const Case& c : {Case{25000, 900, false}, Case{32767, 1, false}, Case{6000, 900, true},
                        Case{1000, 900, true}}) {
    SCOPED_TRACE(c.messages);
    BuildOptions o;
    // Seven boards are enough to include boards 4 to 7, which share the base under test.
    o.boards = 7;
    o.messages_per_board = c.messages;
    // The limit is 65,536 text records. At 11 records each, 6,000 messages would come to 66,000
    // and be refused, but at about 4 each they need only some 24,000.
    o.message_size = c.size;
    MemEnv mem;
    MemDir tmp(mem, "mem:/C/T");
    // The installation goes one folder below tmp, so that even an empty root folder made too early
    // would show up in the listing.
    Installation inst = MakeDemoInstallation(tmp.path() + "/inst", o);
    Status s = CheckInstallationFits(inst);
    EXPECT_EQ(s.ok(), c.fits) << s.ToString();
    if (c.fits) continue;
    EXPECT_EQ(s.code(), dos_error::kRangeCheck);
    // The space after the number keeps board 4 from matching board 40 and the like.
    EXPECT_NE(s.context().find("board 4 "), std::string::npos) << s.context();
    // The writer must refuse with the same code as the check called directly, and do so before its
    // first directory is made, which the empty listing proves.
    EXPECT_EQ(WriteInstallation(mem, inst).code(), dos_error::kRangeCheck);
    EXPECT_EQ(tmp.List(), std::vector<std::string>{}) << "nothing written";
  }
}

TEST(BuilderModel, BasesAreSplitAtTheFormatLimits) {
  struct Case {
    int boards;
    int messages;
    size_t size;
  };
  // 500 boards: more than 200 in a base. 30 boards of 4000: more than 32,767 messages.
  // 20 boards of 900 messages of 3 KiB: more than 65,536 text records.
  for (const Case& c : {Case{500, 1, 100}, Case{30, 4000, 100}, Case{20, 900, 3000}}) {
    SCOPED_TRACE(c.boards);
    BuildOptions o;
    o.boards = c.boards;
    o.messages_per_board = c.messages;
    o.message_size = c.size;
    Installation inst = MakeDemoInstallation("/big", o);
    // Boards with storage 2 are grouped by path, since boards that share a path share one base and
    // its limits.
    std::map<std::string, std::vector<const BoardSpec*>> bases;
    for (const BoardSpec& b : inst.boards) {
      if (b.storage == 2) bases[b.path].push_back(&b);
    }
    EXPECT_GE(bases.size(), 2u) << c.boards;
    for (const auto& [path, members] : bases) {
      EXPECT_LE(members.size(), 200u);
      size_t messages = 0;
      size_t records = 0;
      for (size_t i = 0; i < members.size(); ++i) {
        // Base boards are numbered from 1 again in each base, in the order in which the boards
        // appear in the installation.
        EXPECT_EQ(members[i]->base_board, i + 1) << path;
        messages += static_cast<size_t>(MessageCount(*members[i]));
        for (int k = 0; k < MessageCount(*members[i]); ++k) {
          // The count rests on the upper bound of each text's size and not on the text itself, so
          // the limit holds even if every text is as long as the estimate allows.
          records += storage::TextRecordCount(TextSizeBound(inst, *members[i], k));
        }
      }
      EXPECT_LE(messages, 32767u) << path;
      EXPECT_LE(records, 65536u) << path;
      // The order list of a base must have one entry for each message of its boards, with none
      // lost or added where the boards were divided.
      EXPECT_EQ(BaseOrder(inst, path).size(), messages);
    }
  }
}

}  // namespace
}  // namespace brivo::testbbs
