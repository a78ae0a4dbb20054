// Posting replies into a small installation: the stored bytes in both storages, every
// rejection with what the caller sees, what is logged and what is stored, the name rules,
// the duplicate register and the board mapping after a board change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "door/replies/dup_register.h"
#include "door/replies/replies.h"
#include "door/replies/replies_test_util.h"
#include "door/replies/tosser.h"
#include "door/session/serial.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "shared/record_file.h"

namespace brivo {
namespace {

using replies_test::DoorFixture;
using replies_test::Reply;
using replies_test::ReplyFile;

// MinutesNow at the fixture's clock, 25 December 2026 18:30, in hexadecimal.
constexpr const char* kSerial = "180BC76";
const std::string kNoMessage = "(no message)";

class Toss : public ::testing::Test, public DoorFixture {
 protected:
  void SetUp() override { Open(); }

  // Tosses the replies as one upload (a fresh register read, as at every U).
  std::string Upload(const std::vector<Reply>& replies) {
    PutReplyFile(ReplyFile("TESTBBS", replies));
    ReadReplyFile(s, counters);
    return TakeSeen();
  }

  // The directory message number n of a board's directory. The fixture's folders start
  // empty, so the door spells their files in lower case.
  std::string DirMessage(int board, int n) {
    std::string name = inst.boards[static_cast<size_t>(board - 1)].path + std::to_string(n) + ".msg";
    return HostExists(name) ? ReadHost(name) : kNoMessage;
  }
  int DirMessages(int board) {
    auto list = storage::ListMessageFiles(env, inst.boards[static_cast<size_t>(board - 1)].path);
    return list.ok() ? static_cast<int>(list->size()) : -1;
  }
  uint32_t BaseMessages() {
    auto r = Check(storage::BaseReader::Open(env, "C:\\TAG\\HUDSON\\"));
    return Check(r->IndexCount());
  }

  // The whole message file the door writes for a reply from JOHNNY B dated 12-25-26 18:04.
  static std::string Expected(std::string from, std::string to, std::string subject,
                              uint16_t attribute, std::string body, std::string closing,
                              uint16_t dz = 0, uint16_t dn = 0, uint16_t dd = 0) {
    storage::MsgHeader h;
    h.SetFromName(from);
    h.SetToName(to);
    h.SetSubject(subject);
    h.SetDateTime(std::string("25 Dec 26  18:04:00\0", 20));
    h.SetTimesRead(1);
    h.SetOrigZone(1);
    h.SetOrigNet(234);
    h.SetOrigNode(5);
    h.SetDestZone(dz);
    h.SetDestNet(dn);
    h.SetDestNode(dd);
    h.SetAttribute(attribute);
    std::string text = std::string("\x01MSGID: 1:234/5 ") + kSerial + "\r\x01PID: Brivo 1.5b\r";
    text += body;
    closing.resize(128, '\0');
    return h.bytes() + text + closing;
  }
};

const std::string kTear = "\r--- Brivo/Z.I.R.  1.5b\r";

TEST_F(Toss, EchomailReplyIsStoredByteForByteWithItsOriginAndTossLogLine) {
  Reply r;
  r.conference = "2";
  r.to = "ALL";
  r.subject = "Hello echo";
  r.text = "Hi all\nsee you\n--- Offline reader 1.0\n";
  std::string seen = Upload({r});
  EXPECT_NE(seen.find("Unpacking message in area # 2"), std::string::npos) << seen;
  EXPECT_EQ(DirMessage(2, 2),
            Expected("JOHNNY B", "ALL", "Hello echo", 0x0100,
                     "Hi all\rsee you\r... Offline reader 1.0\r",
                     kTear + " * Origin: Fido at the Test BBS (1:234/5)\r"));
  EXPECT_EQ(ReadHost("C:\\TAG\\DATA\\ECHOTOSS.LOG"), "FIDO_ECHO\r\n");
  EXPECT_NE(Log().find(" - Uploaded a msg. in TAG area 1\r\n"), std::string::npos) << Log();
  EXPECT_EQ(counters.PublicPosted, 1);
  EXPECT_EQ(counters.PrivatePosted, 0);
  EXPECT_FALSE(HostExists("C:\\BRIVO\\TMP1.msg"));
  // Register: conference 2 and the DateTime text.
  std::string dup = ReadHost("C:\\BRIVO\\BRIVO.DUP");
  EXPECT_EQ(dup, std::string("\x02\x00\x14", 3) + std::string("25 Dec 26  18:04:00\0", 20) +
                     std::string(1, '\0'));
}

TEST_F(Toss, LocalBoardMessageEndsWithTheTearLineAndNoOrigin) {
  Reply r;
  r.text = "Plain text";
  Upload({r});
  // Board 1 has NameMode 0: the second name stays.
  EXPECT_EQ(DirMessage(1, 2), Expected("JOHNNY B", "ALL", "Hello", 0x0100,
                                       "Plain text" + std::string(118, ' '), kTear));
  EXPECT_FALSE(HostExists("C:\\TAG\\DATA\\ECHOTOSS.LOG"));
}

TEST_F(Toss, OriginTextAndAddressChoices) {
  struct Case {
    const char* board_origin;
    const char* default_origin;
    const char* fido_address;
    std::string origin_line;
  } cases[] = {
      {"Board origin", "Default origin", "1:234/5", " * Origin: Board origin (1:234/5)\r"},
      {"", "Default origin", "1:234/5", " * Origin: Default origin (1:234/5)\r"},
      {"", "", "1:234/5", " * Origin: Don't let the wave drown you (1:234/5)\r"},
      // Zone 0: the configured text as it stands.
      {"", "", "0:234/5.1 test", " * Origin: Don't let the wave drown you (0:234/5.1 test)\r"},
  };
  int n = 2;
  for (const Case& c : cases) {
    inst.boards[1].origin_line = c.board_origin;
    inst.control.SetDefaultOrigin(c.default_origin);
    inst.control.SetFidoAddress(c.fido_address);
    ASSERT_TRUE(s.log.Close().ok());
    (void)s.boards.file.Close();
    Open();
    Reply r;
    r.conference = "2";
    r.time = "18:0" + std::to_string(n);  // not a duplicate of the case before
    Upload({r});
    std::string msg = DirMessage(2, n);
    ASSERT_NE(msg, kNoMessage) << c.origin_line;
    EXPECT_EQ(msg.substr(msg.size() - 128), (kTear + c.origin_line).append(128 - kTear.size() - c.origin_line.size(), '\0'))
        << c.origin_line;
    ++n;
  }
}

TEST_F(Toss, PrivateReplyToNetmailGetsItsDestinationAndAPublicOneTurnsPrivate) {
  Reply priv;
  priv.status = '*';
  priv.conference = "3";
  priv.to = "ANNA";
  priv.subject = "Routing";
  priv.text = "To: 2:280/100\nHello Anna\n";
  Reply pub = priv;
  pub.status = ' ';
  pub.time = "18:05";
  pub.text = "No address\n";
  Upload({priv, pub});
  storage::MsgHeader h;
  EXPECT_EQ(DirMessage(3, 2), Expected("JOHNNY B", "ANNA", "Routing", 0x0101,
                                       "Hello Anna\r" + std::string(128 - 25, ' '), kTear, 2,
                                       280, 100));
  std::string second = DirMessage(3, 3);
  ASSERT_NE(second, kNoMessage);
  storage::MsgHeader h2 = *storage::MsgHeader::Decode(second);
  EXPECT_EQ(h2.Attribute(), 0x0101);  // stored private
  EXPECT_EQ(h2.DestZone(), 0);
  EXPECT_EQ(h2.DateTime(), "25 Dec 26  18:05:00");
  EXPECT_EQ(ReadHost("C:\\TAG\\DATA\\NETTOSS.LOG"), "NETMAIL\r\nNETMAIL\r\n");
  EXPECT_EQ(counters.PrivatePosted, 2);
  EXPECT_EQ(counters.PublicPosted, 0);
}

TEST_F(Toss, BaseRepliesKeepTheirHeaderFieldsAndTheWholeStagedText) {
  Reply local;
  local.conference = "4";
  local.to = "SYSOP";
  local.subject = "Base hello";
  local.text = "Line one\nLine two\n";
  Reply echo = local;
  echo.conference = "5";
  echo.status = '*';
  echo.to = "ANNA";
  echo.text = "To: 2:280/100\nSecret\n";
  Upload({local, echo});
  auto reader = Check(storage::BaseReader::Open(env, "C:\\TAG\\HUDSON\\"));
  ASSERT_EQ(Check(reader->IndexCount()), 2u);
  storage::MsgHdrRecord h = Check(reader->ReadHeader(0));
  EXPECT_EQ(h.MsgNum(), 1);
  EXPECT_EQ(h.Board(), 1);
  EXPECT_EQ(h.WhoFrom(), "JOHNNY B");
  EXPECT_EQ(h.WhoTo(), "SYSOP");
  EXPECT_EQ(h.Subject(), "Base hello");
  EXPECT_EQ(h.PostDate(), "12-25-26");
  EXPECT_EQ(h.PostTime(), "18:04");
  EXPECT_EQ(h.MsgAttr(), 0x40);
  EXPECT_EQ(h.OrigZone(), 1);
  EXPECT_EQ(h.OrigNet(), 234);
  EXPECT_EQ(h.OrigNode(), 5);
  std::string text;
  for (const std::string& part : Check(reader->ReadText(h))) text += part;
  const std::string expected_local =
      Expected("", "", "", 0, "Line one\rLine two\r" + std::string(128 - 18, ' '), kTear)
          .substr(storage::MsgHeader::kSize);
  EXPECT_EQ(text, expected_local);

  storage::MsgHdrRecord p = Check(reader->ReadHeader(1));
  EXPECT_EQ(p.Board(), 2);
  EXPECT_EQ(p.MsgAttr(), 0x4E);
  EXPECT_EQ(p.DestZone(), 2);
  EXPECT_EQ(p.DestNet(), 280);
  EXPECT_EQ(p.DestNode(), 100);
  std::string ptext;
  for (const std::string& part : Check(reader->ReadText(p))) ptext += part;
  EXPECT_EQ(ptext, Expected("", "", "", 0, "Secret\r" + std::string(128 - 21, ' '),
                            kTear + " * Origin: The Brivo Demo BBS, Lakeside (1:234/5)\r")
                       .substr(storage::MsgHeader::kSize));
  std::string echomail = ReadHost("C:\\TAG\\HUDSON\\ECHOMAIL.BBS");
  EXPECT_EQ(echomail, std::string("\x00\x00\x01\x00", 4));
  EXPECT_EQ(counters.PublicPosted, 1);
  EXPECT_EQ(counters.PrivatePosted, 1);
}

// Every rejection: what the caller sees, what is logged, what is stored.
TEST_F(Toss, EveryRejectionToldLoggedAndNothingStored) {
  struct Case {
    const char* what;
    Reply reply;
    std::string typed;  // the caller's keys for a password prompt
    const char* seen;   // nullptr: nothing at all
    const char* logged;
    bool in_register;
    bool unpacking;  // "Unpacking message in area # n" shown before the rejection
  };
  Reply to0;
  to0.conference = "0";
  Reply beyond;
  beyond.conference = "10";  // nine areas are listed (Staff is closed by its flag)
  Reply junk;
  junk.conference = "x";
  Reply level;
  level.conference = "7";
  Reply password;
  password.conference = "6";
  Reply stranger;
  stranger.conference = "1";
  stranger.from = "SOMEONE ELSE";
  Case cases[] = {
      {"conference 0", to0, "", "Wrong area number in the message", nullptr, false, false},
      {"above the last area", beyond, "", "Wrong area number in the message", nullptr, false, false},
      {"not a number", junk, "", "Wrong area number in the message", nullptr, false, false},
      {"write level", level, "", nullptr, nullptr, false, false},
      {"wrong password", password, "wrong\r", "Area Secret room Password :", nullptr, true, false},
      {"wrong sender", stranger, "", " Username doesn't match Sender name ABORTED",
       " - Tried Upld a msg. with wrong Sender name in TAG area 0", true, true},
  };
  for (const Case& c : cases) {
    const std::string log_before = Log();
    const auto register_before = HostExists("C:\\BRIVO\\BRIVO.DUP") ? ReadHost("C:\\BRIVO\\BRIVO.DUP") : "";
    if (!c.typed.empty()) line->Type(c.typed);
    std::string seen = Upload({c.reply});
    if (c.seen) {
      EXPECT_NE(seen.find(c.seen), std::string::npos) << c.what << ": " << seen;
    } else {
      EXPECT_EQ(seen.find_first_not_of("\r\n \x1b[0123456789;mHJK"), std::string::npos)
          << c.what << ": " << seen;
    }
    EXPECT_EQ(seen.find("Unpacking message in area # " + c.reply.conference) != std::string::npos,
              c.unpacking)
        << c.what;
    std::string logged = Log().substr(log_before.size());
    if (c.logged) {
      EXPECT_EQ(logged, std::string(c.logged) + "\r\n") << c.what;
    } else {
      EXPECT_EQ(logged, "") << c.what;
    }
    const auto register_after = HostExists("C:\\BRIVO\\BRIVO.DUP") ? ReadHost("C:\\BRIVO\\BRIVO.DUP") : "";
    EXPECT_EQ(register_after.size(), register_before.size() + (c.in_register ? 24u : 0u)) << c.what;
    EXPECT_FALSE(HostExists("C:\\BRIVO\\TMP1.msg")) << c.what;
  }
  for (int b = 1; b <= 9; ++b) EXPECT_EQ(DirMessages(b) > 0 ? b : 0, 0) << "board " << b;
  EXPECT_EQ(BaseMessages(), 0u);
  EXPECT_EQ(counters.PublicPosted + counters.PrivatePosted, 0);
}

TEST_F(Toss, PasswordTypedInAnyCaseIsWipedAndThePostGoesThrough) {
  Reply r;
  r.conference = "6";
  line->Type("MOONlight\r");
  std::string seen = Upload({r});
  EXPECT_NE(seen.find("Area Secret room Password :MOONlight"), std::string::npos) << seen;
  std::string wipe;
  for (int i = 0; i < 19; ++i) wipe += "\b \b";
  EXPECT_NE(seen.find(wipe), std::string::npos) << seen;
  EXPECT_NE(DirMessage(6, 2), kNoMessage);
}

TEST_F(Toss, NameRules) {
  struct Case {
    const char* conference;
    const char* signed_as;
    const char* posted_as;
  } cases[] = {
      // NameMode 0: the first name becomes the second.
      {"1", "john o'brien", "JOHNNY B"},
      {"1", "Johnny B", "Johnny B"},
      // AnonymousMode 2.
      {"8", "JOHN O'BRIEN", "Anonymous"},
      {"8", "JOHNNY B", "Anonymous"},
      // NameMode 2: the second name becomes the first.
      {"9", "johnny b", "JOHN O'BRIEN"},
      {"9", "John O'Brien", "John O'Brien"},
  };
  int minute = 10;
  for (const Case& c : cases) {
    Reply r;
    r.conference = c.conference;
    r.from = c.signed_as;
    r.time = "18:" + std::to_string(minute++);
    Upload({r});
    int board = std::stoi(c.conference);
    auto list = Check(storage::ListMessageFiles(env, inst.boards[static_cast<size_t>(board - 1)].path));
    int32_t high = 0;
    for (auto& e : list) high = std::max(high, e.number);
    std::string msg = DirMessage(board, high);
    ASSERT_NE(msg, kNoMessage) << c.signed_as;
    EXPECT_EQ(storage::MsgHeader::Decode(msg)->FromName(), c.posted_as) << c.signed_as;
  }
}

TEST_F(Toss, DuplicatesWithinAPacketAndAcrossUploads) {
  Reply a;
  a.text = "first\n";
  Reply same_minute = a;
  same_minute.text = "second, same minute\n";
  Reply other_area = a;
  other_area.conference = "2";
  std::string seen = Upload({a, same_minute, other_area});
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 1);
  EXPECT_EQ(DirMessages(2), 1);
  // The next upload reads the register afresh.
  seen = Upload({a});
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 1);
  EXPECT_EQ(counters.PublicPosted, 2);
}

TEST_F(Toss, WrongSenderIsRegisteredSoTheSameReplyIsThenADuplicate) {
  Reply r;
  r.from = "MARY POPPINS";
  std::string seen = Upload({r});
  EXPECT_NE(seen.find(" Username doesn't match Sender name ABORTED"), std::string::npos);
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 24u);
  seen = Upload({r});
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Username doesn't match"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 0);
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 24u);
}

TEST_F(Toss, ReplyFileProblemsAreToldAndLogged) {
  struct Case {
    const char* what;
    std::string file;  // empty: no reply file
    const char* seen;
    const char* logged;
    int stored;
  };
  Reply ok;
  Reply bad;
  bad.time = "18:06";
  bad.block_count = "40";
  Case cases[] = {
      {"missing", "", " No Reply found in the upload", "", 0},
      {"another BBS", ReplyFile("othrbbs", {ok}), "*** ERROR wrong packet name ***",
       "User attempted to upl wrong packet OTHRBBS\r\n", 0},
      {"damaged after one reply", ReplyFile("TESTBBS", {ok, bad}),
       " Damaged reply packet, the rest is not posted",
       "Damaged reply packet at block 2 after 1 replies: block count 40 runs past the end of "
       "the file\r\n",
       1},
  };
  for (const Case& c : cases) {
    const std::string before = Log();
    if (!c.file.empty()) PutReplyFile(c.file);
    ReadReplyFile(s, counters);
    EmptyUploadDir(s);
    std::string seen = TakeSeen();
    EXPECT_NE(seen.find(c.seen), std::string::npos) << c.what << ": " << seen;
    std::string logged = Log().substr(before.size());
    if (c.stored) {
      EXPECT_EQ(logged, " - Uploaded a msg. in TAG area 0\r\n" + std::string(c.logged)) << c.what;
    } else {
      EXPECT_EQ(logged, c.logged) << c.what;
    }
    EXPECT_EQ(DirMessages(1), c.stored) << c.what;
  }
}

TEST_F(Toss, ReplyFileThatIsALinkIsNeverRead) {
  // A link to a reply file outside the upload directory (an archive may hold links).
  dir.WriteFile("outside/TESTBBS.MSG", ReplyFile("TESTBBS", {Reply{}}));
  std::filesystem::create_symlink(dir.Path("outside/TESTBBS.MSG"),
                                  UploadPath("TESTBBS.MSG"));
  std::filesystem::create_directory(UploadPath("sub"));
  dir.WriteFile("outside/keep", "keep");
  std::filesystem::create_symlink(dir.Path("outside"), UploadPath("sub") + "/out");
  std::filesystem::create_symlink("/nonexistent", UploadPath("dangling"));
  ReadReplyFile(s, counters);
  EmptyUploadDir(s);
  std::string seen = TakeSeen();
  EXPECT_NE(seen.find(" No Reply found in the upload"), std::string::npos) << seen;
  EXPECT_NE(Log().find("Reply file refused, not a plain file: UPLD1\\TESTBBS.MSG"), std::string::npos)
      << Log();
  EXPECT_EQ(DirMessages(1), 0);
  EXPECT_TRUE(std::filesystem::is_empty(UploadPath("")));
  EXPECT_EQ(dir.ReadFile("outside/keep"), "keep");
  EXPECT_TRUE(dir.Exists("outside/TESTBBS.MSG"));
}

// A board the storage cannot take the message into: the caller is told, the sysop finds the
// reply kept beside the staging file and the reason in the log, and nothing counts.
TEST_F(Toss, MessageTheStorageCannotTakeIsKeptAndNotCounted) {
  for (int board : {1, 4}) {
    SCOPED_TRACE(board);
    // The area's directory (or the whole base) is gone.
    std::filesystem::remove_all(Host(inst.boards[static_cast<size_t>(board - 1)].path));
    Reply r;
    r.conference = std::to_string(board);
    r.text = "Keep me\n";
    const std::string before = Log();
    std::string seen = Upload({r});
    EXPECT_NE(seen.find("Unpacking message in area # " + r.conference), std::string::npos) << seen;
    EXPECT_NE(seen.find(" Message could not be stored, the sysop is told"), std::string::npos)
        << seen;
    std::string logged = Log().substr(before.size());
    EXPECT_NE(logged.find("KEPT000" + std::to_string(board == 1 ? 1 : 2) + ".MSG"), std::string::npos)
        << logged;
    EXPECT_NE(logged.find(" - Could not store a msg. in TAG area " + std::to_string(board - 1) + "\r\n"),
              std::string::npos)
        << logged;
    EXPECT_EQ(logged.find("Uploaded"), std::string::npos) << logged;
  }
  std::string kept = ReadHost("C:\\BRIVO\\KEPT0002.MSG");
  EXPECT_NE(kept.find("Keep me\r"), std::string::npos);
  EXPECT_TRUE(HostExists("C:\\BRIVO\\KEPT0001.MSG"));
  EXPECT_FALSE(HostExists("C:\\BRIVO\\TMP1.msg"));
  EXPECT_EQ(counters.PublicPosted + counters.PrivatePosted, 0);
}

// A board record without a folder (a damaged MBOARDS.DAT) names no message area: the reply
// is kept and told about, nothing is written into the door's directory as a message.
TEST_F(Toss, BoardWithoutAFolderStoresNothing) {
  std::filesystem::remove_all(Host(inst.boards[0].path));
  inst.boards[0].path = "";
  Open();
  Reply r;
  r.text = "Nowhere\n";
  std::string seen = Upload({r});
  EXPECT_NE(seen.find(" Message could not be stored, the sysop is told"), std::string::npos)
      << seen;
  EXPECT_NE(Log().find("the board has no message folder"), std::string::npos) << Log();
  EXPECT_TRUE(HostExists("C:\\BRIVO\\KEPT0001.MSG"));
  for (const char* name : {"C:\\BRIVO\\1.MSG", "C:\\BRIVO\\2.MSG", "C:\\BRIVO\\lastread"})
    EXPECT_FALSE(HostExists(name)) << name;
  EXPECT_EQ(counters.PublicPosted + counters.PrivatePosted, 0);
}

TEST_F(Toss, CountersAreAddedToTheCallersUserRecord) {
  const std::string users = "C:\\TAG\\DATA\\USER.LST";
  UserListRecord before = Check(ReadRecordAt<UserListRecord>(env, users, 3));
  const std::string others = ReadHost(users).substr(0, 3 * UserListRecord::kSize);
  PostingCounters c;
  SavePostingCounters(s, c);  // nothing posted: nothing written
  EXPECT_EQ(Check(ReadRecordAt<UserListRecord>(env, users, 3)).bytes(), before.bytes());
  c.PublicPosted = 3;
  c.PrivatePosted = 2;
  SavePostingCounters(s, c);
  UserListRecord after = Check(ReadRecordAt<UserListRecord>(env, users, 3));
  EXPECT_EQ(after.PublicCount(), before.PublicCount() + 3);
  EXPECT_EQ(after.PrivateCount(), before.PrivateCount() + 2);
  // Every other byte of the record and the other records as they were.
  UserListRecord expected = before;
  expected.SetPublicCount(after.PublicCount());
  expected.SetPrivateCount(after.PrivateCount());
  EXPECT_EQ(after.bytes(), expected.bytes());
  EXPECT_EQ(ReadHost(users).substr(0, 3 * UserListRecord::kSize), others);
  EXPECT_EQ(ReadHost(users).size(), 6 * UserListRecord::kSize);
}

TEST(DupRegisterFile, TwoNodesNeverBothMissEachOthersEntry) {
  TempDir dir;
  Env& env = Env::Default();
  const std::string name = dir.Path("BRIVO.DUP");
  auto node1 = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  auto node2 = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  const std::string dt("25 Dec 26  18:04:00\0", 20);
  // Both read the register before either tossed; the second still sees the first's entry.
  EXPECT_FALSE(Check(node1->CheckAndAdd(2, dt)));
  EXPECT_TRUE(Check(node2->CheckAndAdd(2, dt)));
  EXPECT_FALSE(Check(node2->CheckAndAdd(3, dt)));
  EXPECT_TRUE(Check(node1->CheckAndAdd(3, dt)));
  EXPECT_EQ(dir.ReadFile("BRIVO.DUP").size(), 48u);
  // A torn record at the end (a node killed while appending) is cut before the next entry.
  node1.reset();
  node2.reset();
  dir.WriteFile("BRIVO.DUP", dir.ReadFile("BRIVO.DUP") + std::string(10, 'x'));
  auto node3 = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  EXPECT_EQ(node3->size(), 2u);
  EXPECT_FALSE(Check(node3->CheckAndAdd(4, dt)));
  std::string bytes = dir.ReadFile("BRIVO.DUP");
  ASSERT_EQ(bytes.size(), 72u);
  EXPECT_EQ(bytes.substr(48), DupRecord(4, dt).bytes());
  // The lock held by another holder makes the check wait and then fail clearly.
  auto holder = Check(env.Open(name, OpenMode::kReadWrite));
  Check(holder->Lock(std::chrono::milliseconds(100)));
  Result<bool> blocked = node3->CheckAndAdd(5, dt);
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.status().code(), dos_error::kAccessDenied);
}

// Several nodes (processes) tossing the same replies at once: every reply is entered exactly
// once, so exactly one node posts each.
TEST(DupRegisterFile, NodesTossingTheSameRepliesAtOnceEnterEachOnce) {
  TempDir dir;
  const std::string name = dir.Path("BRIVO.DUP");
  constexpr int kNodes = 4;
  constexpr int kKeys = 300;
  std::vector<pid_t> children;
  for (int node = 0; node < kNodes; ++node) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int fresh = 0;
      {
        auto reg = DupRegister::Open(Env::Default(), name, std::chrono::milliseconds(20000));
        if (!reg.ok()) _exit(255);
        // Every node has read the register before any tosses.
        while (!std::filesystem::exists(dir.Path("go"))) usleep(1000);
        for (int k = 0; k < kKeys; ++k) {
          Result<bool> dup = (*reg)->CheckAndAdd(static_cast<int16_t>(k % 7),
                                                 "r" + std::to_string(k) + '\0');
          if (!dup.ok()) _exit(254);
          fresh += !*dup;
        }
      }
      std::ofstream(dir.Path("node" + std::to_string(node))) << fresh;
      _exit(0);
    }
    children.push_back(pid);
  }
  usleep(200000);
  dir.WriteFile("go", "");
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  int entered = 0;
  for (int node = 0; node < kNodes; ++node) entered += std::stoi(dir.ReadFile("node" + std::to_string(node)));
  EXPECT_EQ(entered, kKeys);
  EXPECT_EQ(dir.ReadFile("BRIVO.DUP").size(), kKeys * DupRecord::kSize);
}

}  // namespace
}  // namespace brivo
