// Posting replies into a small installation: the stored bytes in both storages, every
// rejection with what the caller sees, what is logged and what is stored, the name rules,
// the duplicate register and the board mapping after a board change.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "door/replies/dup_register.h"
#include "door/replies/offline_config.h"
#include "door/replies/replies.h"
#include "door/replies/replies_test_util.h"
#include "door/replies/reply_file.h"
#include "door/replies/tosser.h"
#include "door/session/serial.h"
#include "door/session/session.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "shared/record_file.h"

namespace brivo {
namespace {

using replies_test::DoorFixture;
using replies_test::MemDoorFixture;
using replies_test::Reply;
using replies_test::ReplyBlocks;
using replies_test::ReplyFile;

// The first MSGID serial at the fixture's clock, 25 December 2026 18:30: its seconds since
// 1970, 0x6B2EB628; every serial after it one more.
constexpr uint32_t kSerial = 0x6B2EB628;

std::string Hex8(uint32_t v) {
  char hex[9];
  std::snprintf(hex, sizeof hex, "%08X", v);
  return hex;
}
const std::string kNoMessage = "(no message)";

// The toss on the tests' installation, in memory (Toss) or, for symbolic links and processes
// of its own, on the disk (TossOnDisk).
template <class Fixture>
class TossOn : public ::testing::Test, public Fixture {
 protected:
  void SetUp() override { this->Open(); }

  // Tosses the replies as one upload (a fresh register read, as at every U).
  std::string Upload(const std::vector<Reply>& replies) {
    this->PutReplyFile(ReplyFile("TESTBBS", replies));
    ReadReplyFile(this->s, this->counters);
    return this->TakeSeen();
  }

  // The directory message number n of a board's directory. The fixture's folders start
  // empty, so the door spells their files in lower case.
  std::string DirMessage(int board, int n) {
    std::string name =
        this->inst.boards[static_cast<size_t>(board - 1)].path + std::to_string(n) + ".msg";
    return this->HostExists(name) ? this->ReadHost(name) : kNoMessage;
  }
  int DirMessages(int board) {
    auto list = storage::ListMessageFiles(this->env,
                                          this->inst.boards[static_cast<size_t>(board - 1)].path);
    return list.ok() ? static_cast<int>(list->size()) : -1;
  }
  uint32_t BaseMessages() {
    auto r = Check(storage::BaseReader::Open(this->env, "C:\\TAG\\HUDSON\\"));
    return Check(r->IndexCount());
  }

  // The whole message file the door writes for a reply from JOHNNY B dated 12-25-26 18:04.
  static std::string Expected(std::string from, std::string to, std::string subject,
                              uint16_t attribute, std::string body, std::string closing,
                              uint16_t dz = 0, uint16_t dn = 0, uint16_t dd = 0,
                              uint32_t serial = kSerial) {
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
    std::string text = "\x01MSGID: 1:234/5 " + Hex8(serial) + "\r\x01PID: Brivo 1.5b\r";
    text += body;
    closing.resize(128, '\0');
    return h.bytes() + text + closing;
  }
};
using Toss = TossOn<MemDoorFixture>;
using TossOnDisk = TossOn<DoorFixture>;

const std::string kTear = "\r--- Brivo/Z.I.R.  1.5b\r";

// At the end of an upload the folders its replies went to are flushed once each, with the
// register; a folder that cannot be flushed is the error, and an upload that stored nothing
// (or a throw-away one without syncs) flushes nothing. On the disk: directory syncs are the
// host's.
TEST_F(TossOnDisk, TheEndOfAnUploadFlushesTheFoldersItWroteInto) {
  const std::string folder = Host(inst.boards[0].path);
  struct Case {
    const char* what;
    bool sync;
    bool store;
    bool fails;
  } cases[] = {
      {"stored, flushed", true, true, true},
      {"nothing stored", true, false, false},
      {"no syncs", false, true, false},
  };
  int day = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TossContext ctx(counters);
    ctx.sync = c.sync;
    if (c.store) {
      Reply r;
      r.date = "12-0" + std::to_string(day++) + "-26";
      const std::string blocks = ReplyBlocks(r);
      const std::string_view v = blocks;
      TossReply(s, ctx, v.substr(0, kReplyHeaderSize), v.substr(kReplyBlockSize));
    }
    // The folder goes before the flush: the flush must name it.
    std::filesystem::rename(folder, folder + ".away");
    const Status flushed = FinishUpload(env, ctx);
    std::filesystem::rename(folder + ".away", folder);
    EXPECT_EQ(!flushed.ok(), c.fails) << flushed.ToString();
    if (c.fails) {
      EXPECT_NE(flushed.ToString().find(inst.boards[0].path), std::string::npos)
          << flushed.ToString();
    }
  }
  EXPECT_EQ(DirMessages(1), 2);
}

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
  // Register: the digest record (the reply's digest and serial) written before the message,
  // then, once it is stored, the digest record again and the entry (conference 2 and the
  // DateTime text).
  std::string dup = ReadHost("C:\\BRIVO\\BRIVO.DUP");
  const std::string blocks = replies_test::ReplyBlocks(r);
  const uint64_t digest = ReplyDigest(blocks.substr(0, 123), blocks.substr(128));
  std::string digest_record("\xFF\xFF", 2);
  for (int i = 0; i < 8; ++i) digest_record += static_cast<char>(digest >> (8 * i));
  digest_record += std::string("\x28\xB6\x2E\x6B", 4) + std::string(10, '\0');
  EXPECT_EQ(dup, digest_record + digest_record + std::string("\x02\x00\x14", 3) +
                     std::string("25 Dec 26  18:04:00\0", 20) + std::string(1, '\0'));
}

TEST_F(Toss, LocalBoardMessageEndsWithTheTearLineAndNoOrigin) {
  Reply r;
  r.text = "Plain text";
  Upload({r});
  // Board 1 has NameMode 0: the second name stays.
  // The blanks that fill the block are not stored.
  EXPECT_EQ(DirMessage(1, 2), Expected("JOHNNY B", "ALL", "Hello", 0x0100, "Plain text", kTear));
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
    EXPECT_EQ(msg.substr(msg.size() - 128),
              (kTear + c.origin_line).append(128 - kTear.size() - c.origin_line.size(), '\0'))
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
                                       "Hello Anna\r", kTear, 2, 280, 100));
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
      Expected("", "", "", 0, "Line one\rLine two\r", kTear).substr(storage::MsgHeader::kSize);
  EXPECT_EQ(text, expected_local);

  storage::MsgHdrRecord p = Check(reader->ReadHeader(1));
  EXPECT_EQ(p.Board(), 2);
  EXPECT_EQ(p.MsgAttr(), 0x4E);
  EXPECT_EQ(p.DestZone(), 2);
  EXPECT_EQ(p.DestNet(), 280);
  EXPECT_EQ(p.DestNode(), 100);
  std::string ptext;
  for (const std::string& part : Check(reader->ReadText(p))) ptext += part;
  EXPECT_EQ(ptext, Expected("", "", "", 0, "Secret\r",
                            kTear + " * Origin: The Brivo Demo BBS, Lakeside (1:234/5)\r", 0, 0,
                            0, kSerial + 1)
                       .substr(storage::MsgHeader::kSize));
  std::string echomail = ReadHost("C:\\TAG\\HUDSON\\ECHOMAIL.BBS");
  EXPECT_EQ(echomail, std::string("\x00\x00\x01\x00", 4));
  EXPECT_EQ(counters.PublicPosted, 1);
  EXPECT_EQ(counters.PrivatePosted, 1);
}

// The QWKE extension's lines at the top of a reply give the fields whole, up to the
// storage's own sizes, and are not stored in the text.
TEST_F(Toss, LongFieldLinesGiveTheWholeFieldsInBothStorages) {
  const std::string subject60 = "A subject of sixty characters, which plain QWK cuts short...";
  const std::string to30 = "Maximilian Alexander Fairweath";
  ASSERT_EQ(subject60.size(), 60u);
  ASSERT_EQ(to30.size(), 30u);
  const std::string name35 = "Bartholomew Fitzwilliam-Smythe Snr.";
  Reply dir;
  dir.subject = subject60.substr(0, 25);
  dir.to = to30.substr(0, 25);
  dir.text = "Subject: " + subject60 + "\nTo: " + to30 + "\n\nHello\n";
  Reply longest = dir;  // *.MSG keeps 71 characters of a subject
  longest.time = "18:05";
  longest.to = "ALL";
  longest.text = "subject:" + std::string(80, 's') + "\nFROM: John O'Brien\n\nMore\n";
  Reply base = dir;  // the shared base keeps 72, and names of 35
  base.conference = "4";
  base.to = "ALL";
  base.text = "To:   " + name35 + "  \nSubject: " + std::string(72, 'b') + "\nNo empty line\n";
  Upload({dir, longest, base});
  EXPECT_EQ(DirMessage(1, 2),
            Expected("JOHNNY B", to30, subject60, 0x0100, "Hello\r", kTear));
  // A From: line is the sender, under the name rules (board 1 posts the second name).
  std::string want = Expected("JOHNNY B", "ALL", std::string(71, 's'), 0x0100, "More\r", kTear,
                              0, 0, 0, kSerial + 1);
  want.replace(want.find("18:04:00"), 5, "18:05");
  EXPECT_EQ(DirMessage(1, 3), want);
  auto reader = Check(storage::BaseReader::Open(env, "C:\\TAG\\HUDSON\\"));
  ASSERT_EQ(Check(reader->IndexCount()), 1u);
  storage::MsgHdrRecord h = Check(reader->ReadHeader(0));
  EXPECT_EQ(h.WhoTo(), name35);
  EXPECT_EQ(h.WhoFrom(), "JOHNNY B");
  EXPECT_EQ(h.Subject(), std::string(72, 'b'));
  std::string text;
  for (const std::string& part : Check(reader->ReadText(h))) text += part;
  EXPECT_EQ(text, Expected("", "", "", 0, "No empty line\r", kTear, 0, 0, 0, kSerial + 2)
                      .substr(storage::MsgHeader::kSize));
}

// A From: line naming someone else is a wrong sender, whatever the header says; a netmail
// destination "To:" is no QWKE line.
TEST_F(Toss, FromLineOfAStrangerIsRefusedAndADestinationStaysADestination) {
  Reply stranger;
  stranger.text = "From: Someone Else Altogether Entirely\n\nHi\n";
  Reply net;
  net.conference = "3";
  net.status = '*';
  net.to = "ANNA";
  net.subject = std::string(25, 'n');
  net.text = "Subject: " + std::string(40, 'n') + "\nTo: 2:280/100\nSecret\n";
  std::string seen = Upload({stranger, net});
  EXPECT_NE(seen.find("Username doesn't match Sender name ABORTED"), std::string::npos) << seen;
  EXPECT_EQ(DirMessage(1, 2), kNoMessage);
  EXPECT_NE(Log().find(" - Tried Upld a msg. with wrong Sender name in TAG area 0"),
            std::string::npos);
  // (The refusal's pause moved the clock, and with it the serial: the header and the text
  // are compared.)
  const std::string stored = DirMessage(3, 2);
  const std::string want = Expected("JOHNNY B", "ANNA", std::string(40, 'n'), 0x0101,
                                    "Secret\r", kTear, 2, 280, 100, kSerial);
  EXPECT_EQ(stored.substr(0, storage::MsgHeader::kSize), want.substr(0, storage::MsgHeader::kSize));
  EXPECT_EQ(stored.substr(storage::MsgHeader::kSize + 26),
            want.substr(storage::MsgHeader::kSize + 26));
}

// A plain QWK reader's ADD and DROP, addressed to DOOR.ID's CONTROLNAME: the selection
// changes as S changes it, one line each; nothing is posted or registered.
TEST_F(Toss, ControlMessagesAddAndDropAreasAndPostNothing) {
  s.boards.Selected[1] = true;
  s.boards.Selected[2] = false;
  s.record.SetAreaChosen(1, true);
  auto control = [](std::string conference, std::string subject, std::string time) {
    Reply r;
    r.conference = std::move(conference);
    r.to = "BRIVO";
    r.subject = std::move(subject);
    r.time = std::move(time);
    r.text = "\n";
    return r;
  };
  Reply lower = control("2", "add", "18:06");  // already added by then
  lower.to = "brivo";
  std::string seen = Upload({control("1", "DROP", "18:04"), control("2", "ADD", "18:05"),
                             lower, control("10", "ADD", "18:07")});
  EXPECT_FALSE(s.boards.Selected[1]);
  EXPECT_TRUE(s.boards.Selected[2]);
  EXPECT_FALSE(s.record.IsAreaChosen(1));
  EXPECT_TRUE(s.record.IsAreaChosen(2));
  EXPECT_NE(seen.find("Area # 1 Local chat dropped from your areas"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Area # 2 Fido echo added to your areas"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Area # 2 Fido echo stays selected"), std::string::npos) << seen;
  // Area 10 would be the Staff board, which he may not read.
  EXPECT_NE(seen.find("Wrong area number in the message"), std::string::npos) << seen;
  EXPECT_FALSE(s.boards.Selected[10]);
  EXPECT_EQ(DirMessages(1), 0);
  EXPECT_EQ(DirMessages(2), 0);
  EXPECT_EQ(counters.PublicPosted, 0);
  EXPECT_FALSE(HostExists("C:\\BRIVO\\BRIVO.DUP") && !ReadHost("C:\\BRIVO\\BRIVO.DUP").empty());
  EXPECT_NE(Log().find(" - Dropped TAG area 0 by offline configuration"), std::string::npos);
  EXPECT_NE(Log().find(" - Added TAG area 1 by offline configuration"), std::string::npos);
}

TEST(ToDoorLines, GoodLinesAndBadOnes) {
  std::vector<std::string> bad;
  const std::vector<AreaChange> changes = ParseToDoor(
      "AREA 1 D\r\nAREA 2 a\r\narea 3 p\nAREA  4  g  \r\n\r\nAREA 5 x\r\nAREA five a\r\n"
      "AREA 6\r\nAREA 7 aD\r\nAREA 123456 a\r\nRESET 3\r\nAREA 8 D",
      &bad);
  const std::vector<std::pair<int, bool>> want = {{1, false}, {2, true}, {3, true}, {4, true},
                                                  {8, false}};
  ASSERT_EQ(changes.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(changes[i].conference, want[i].first);
    EXPECT_EQ(changes[i].add, want[i].second);
  }
  EXPECT_EQ(bad, (std::vector<std::string>{"AREA 5 x", "AREA five a", "AREA 6", "AREA 7 aD",
                                           "AREA 123456 a", "RESET 3"}));
}

// TODOOR.EXT beside the reply file, or alone in the packet.
TEST_F(Toss, ToDoorFileChangesTheSelection) {
  s.boards.Selected[1] = true;
  s.boards.Selected[4] = false;
  WriteUpload("TODOOR.EXT", "AREA 1 D\r\nAREA 4 a\r\nAREA 10 a\r\nnot a line\r\n");
  Reply r;
  std::string seen = Upload({r});
  EXPECT_FALSE(s.boards.Selected[1]);
  EXPECT_TRUE(s.boards.Selected[4]);
  EXPECT_FALSE(s.boards.Selected[10]);
  EXPECT_TRUE(s.record.IsAreaChosen(4));
  EXPECT_NE(seen.find("Area # 4 Base chat added to your areas"), std::string::npos) << seen;
  EXPECT_NE(Log().find("TODOOR.EXT: line skipped: not a line"), std::string::npos) << Log();
  EXPECT_NE(DirMessage(1, 2), kNoMessage);

  // Alone: no reply file, and no complaint about one.
  ASSERT_TRUE(host.Delete(UploadPath("TESTBBS.MSG")).ok());
  WriteUpload("TODOOR.EXT", "AREA 1 a\r\n");
  ReadReplyFile(s, counters);
  seen = TakeSeen();
  EXPECT_TRUE(s.boards.Selected[1]);
  EXPECT_EQ(seen.find("No Reply found"), std::string::npos) << seen;

  // Too large: not read at all.
  WriteUpload("TODOOR.EXT", "AREA 1 D\r\n" + std::string(kMaxToDoorSize, '\n'));
  ReadReplyFile(s, counters);
  EXPECT_TRUE(s.boards.Selected[1]);
  EXPECT_NE(Log().find("TODOOR.EXT refused, larger than 65536 bytes"), std::string::npos);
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
      {"above the last area", beyond, "", "Wrong area number in the message", nullptr, false,
       false},
      {"not a number", junk, "", "Wrong area number in the message", nullptr, false, false},
      {"write level", level, "", nullptr, nullptr, false, false},
      // Not entered: the caller may upload it again and type the password right.
      {"wrong password", password, "wrong\r", "Area Secret room Password :", nullptr, false, false},
      {"wrong sender", stranger, "", " Username doesn't match Sender name ABORTED",
       " - Tried Upld a msg. with wrong Sender name in TAG area 0", true, true},
  };
  for (const Case& c : cases) {
    const std::string log_before = Log();
    const auto register_before =
        HostExists("C:\\BRIVO\\BRIVO.DUP") ? ReadHost("C:\\BRIVO\\BRIVO.DUP") : "";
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
    const auto register_after =
        HostExists("C:\\BRIVO\\BRIVO.DUP") ? ReadHost("C:\\BRIVO\\BRIVO.DUP") : "";
    // An entry with its digest record.
    EXPECT_EQ(register_after.size(), register_before.size() + (c.in_register ? 48u : 0u)) << c.what;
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
  // Nineteen erasures reach back over the 9 typed characters and the 10 of "Password :". The
  // search also accepts a longer run.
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
    auto list =
        Check(storage::ListMessageFiles(env, inst.boards[static_cast<size_t>(board - 1)].path));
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
  // Two different replies of one minute are both posted; the same reply twice is not.
  std::string seen = Upload({a, same_minute, a, other_area});
  EXPECT_EQ(seen.find("Duplicate msg. detected"), seen.rfind("Duplicate msg. detected")) << seen;
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 2);
  EXPECT_NE(DirMessage(1, 2).find("\rfirst\r"), std::string::npos);
  EXPECT_NE(DirMessage(1, 3).find("\rsecond, same minute\r"), std::string::npos);
  EXPECT_EQ(DirMessages(2), 1);
  // The next upload reads the register afresh.
  seen = Upload({same_minute, a});
  EXPECT_EQ(seen.find("Unpacking"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 2);
  EXPECT_EQ(counters.PublicPosted, 3);
}

// A register written before digests were kept: its entry refuses every reply of its
// conference and minute, as it always did; other minutes and conferences are posted.
TEST_F(Toss, OldEntriesStillRefuseTheirWholeMinute) {
  WriteHost(inst.DoorDir() + "\\BRIVO.DUP",
            DupRecord(1, std::string("25 Dec 26  18:04:00\0", 20)).bytes());
  Reply a;
  a.text = "any text\n";
  Reply later = a;
  later.time = "18:05";
  Reply elsewhere = a;
  elsewhere.conference = "2";
  std::string seen = Upload({a, later, elsewhere});
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 1);
  EXPECT_EQ(storage::MsgHeader::Decode(DirMessage(1, 2))->DateTime(), "25 Dec 26  18:05:00");
  EXPECT_EQ(DirMessages(2), 1);
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 24u + 2 * 72u);
}

// While a batch holds the register's lock, what the caller is sent stays in the line's
// queue: every write to the line (a full queue, the pause of an error screen) comes with the
// register free, so that a caller who stops reading cannot hold another node's toss. The
// upload has more replies than a batch, duplicates, an unknown area and a stranger's reply.
TEST_F(Toss, NothingIsWrittenToTheCallerWhileTheRegisterIsLocked) {
  line->set_queue_limit(4096);  // as the real line's queue
  int writes = 0;
  int locked_writes = 0;
  line->set_on_write([&] {
    ++writes;
    auto f = env.Open("C:\\BRIVO\\BRIVO.DUP", OpenMode::kRead);
    if (!f.ok()) return;  // no register yet
    if ((*f)->Lock(std::chrono::milliseconds(0)).ok()) {
      ASSERT_TRUE((*f)->Unlock().ok());
    } else {
      ++locked_writes;
    }
  });
  std::vector<Reply> replies;
  for (int i = 0; i < 160; ++i) {
    Reply r;
    r.conference = i % 2 == 0 ? "1" : "4";  // a *.MSG board and the shared base
    r.text = "reply " + std::to_string(i) + "\n";
    replies.push_back(r);
    if (i % 3 == 0) replies.push_back(r);  // the same again: a duplicate
    if (i == 70) {
      Reply stranger = r;
      stranger.from = "MARY POPPINS";
      stranger.text = "not his\n";
      replies.push_back(stranger);
    }
    if (i == 100) {
      Reply nowhere = r;
      nowhere.conference = "99";
      replies.push_back(nowhere);
    }
  }
  const std::string seen = Upload(replies);
  EXPECT_GT(writes, 3);
  EXPECT_EQ(locked_writes, 0) << "of " << writes << " writes";
  EXPECT_NE(seen.find(" Username doesn't match Sender name ABORTED"), std::string::npos);
  EXPECT_NE(seen.find("Wrong area number in the message"), std::string::npos);
  EXPECT_EQ(counters.PublicPosted, 160);
  EXPECT_EQ(DirMessages(1), 80);
  EXPECT_EQ(BaseMessages(), 80u);
}

TEST_F(Toss, WrongSenderIsRegisteredSoTheSameReplyIsThenADuplicate) {
  Reply r;
  r.from = "MARY POPPINS";
  std::string seen = Upload({r});
  EXPECT_NE(seen.find(" Username doesn't match Sender name ABORTED"), std::string::npos);
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 48u);
  seen = Upload({r});
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Username doesn't match"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 0);
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 48u);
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
  // Another minute keeps the register out of this case, so that the block count is the only thing
  // wrong with the second reply.
  bad.time = "18:06";
  // The good reply has no text and takes just block 1, so this header is block 2, the number
  // expected in the log. A count of 40 asks for 39 more blocks that the file does not have.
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
    // Clears the upload directory after each case, so that no file is left for the next one.
    EmptyUploadDir(s);
    std::string seen = TakeSeen();
    EXPECT_NE(seen.find(c.seen), std::string::npos) << c.what << ": " << seen;
    std::string logged = Log().substr(before.size());
    // The reply ahead of the damage stays posted, and its log line comes before the one about the
    // damage.
    if (c.stored) {
      EXPECT_EQ(logged, " - Uploaded a msg. in TAG area 0\r\n" + std::string(c.logged)) << c.what;
    } else {
      EXPECT_EQ(logged, c.logged) << c.what;
    }
    EXPECT_EQ(DirMessages(1), c.stored) << c.what;
  }
}

TEST_F(TossOnDisk, ReplyFileThatIsALinkIsNeverRead) {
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
  EXPECT_NE(Log().find("Reply file refused, not a plain file: UPLD1\\TESTBBS.MSG"),
            std::string::npos)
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
    RemoveHostDir(inst.boards[static_cast<size_t>(board - 1)].path);
    Reply r;
    r.conference = std::to_string(board);
    r.text = "Keep me\n";
    const std::string before = Log();
    std::string seen = Upload({r});
    EXPECT_NE(seen.find("Unpacking message in area # " + r.conference), std::string::npos) << seen;
    EXPECT_NE(seen.find(" Message could not be stored, the sysop is told"), std::string::npos)
        << seen;
    std::string logged = Log().substr(before.size());
    EXPECT_NE(logged.find("KEPT000" + std::to_string(board == 1 ? 1 : 2) + ".MSG"),
              std::string::npos)
        << logged;
    EXPECT_NE(
        logged.find(" - Could not store a msg. in TAG area " + std::to_string(board - 1) + "\r\n"),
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
  RemoveHostDir(inst.boards[0].path);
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
  // The caller is record 3, counted from 0, so the three records before it are kept for
  // comparison.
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
  // Six records before and after: the caller's record is rewritten in place and none is appended.
  EXPECT_EQ(ReadHost(users).size(), 6 * UserListRecord::kSize);
}

// The order of a toss: the message is stored before the reply is entered. A door stopped
// between the two (here: the entry's write at the end of the upload fails, which is
// logged) has posted the reply and not entered it, so nothing is lost; the same upload
// again finds it in the board by its serial's control lines and text, enters it and posts
// it no second time. Had the sysop deleted it meanwhile, it would be posted again.
TEST_F(Toss, ReplyIsStoredBeforeItIsEnteredSoAStoppedDoorLosesNothing) {
  Reply r;
  r.text = "Do not lose me\n";
  for (bool deleted : {false, true}) {
    SCOPED_TRACE(deleted ? "the stored reply deleted meanwhile" : "the stored reply there");
    if (deleted) r.subject = "Deleted";  // another reply, with a digest of its own
    const int before = DirMessages(1);
    const size_t dup_before = ReadHost("C:\\BRIVO\\BRIVO.DUP").size();
    PutReplyFile(ReplyFile("TESTBBS", {r}));
    // The writes to the register: the digest record, then (the message stored) the digest
    // record again and the entry.
    env.FailNth(FaultOp::kWrite, 3, dos_error::kDiskWrite, "BRIVO.DUP");
    ReadReplyFile(s, counters);
    EXPECT_NE(Log().find("Upload not flushed to the disk: "), std::string::npos) << Log();
    ASSERT_EQ(DirMessages(1), before + 1);
    const int number = before + 2;
    EXPECT_NE(DirMessage(1, number).find("\rDo not lose me\r"), std::string::npos);
    // The digest records alone.
    EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), dup_before + 48);
    env.ClearFaults();
    const std::string stored = inst.boards[0].path + std::to_string(number) + ".msg";
    if (deleted) {
      ASSERT_TRUE(host.Delete(Host(stored)).ok());
    }
    std::string seen = Upload({r});
    if (!deleted) {
      EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
      EXPECT_EQ(DirMessages(1), before + 1);
      EXPECT_NE(Log().find(" - Found a msg. stored by a stopped upload in TAG area 0\r\n"),
                std::string::npos)
          << Log();
      // The entry after a digest record of the serial it was stored with.
      EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), dup_before + 48 + 48);
    } else {
      EXPECT_EQ(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
      ASSERT_EQ(DirMessages(1), before + 1);  // under the number the deleted one had
      EXPECT_NE(DirMessage(1, number).find("\rDo not lose me\r"), std::string::npos);
    }
    // Entered now: a third upload is refused.
    seen = Upload({r});
    EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
    EXPECT_EQ(DirMessages(1), before + 1);
  }
}

// A batch's entries are written only once its messages are: when the shared base's
// headers cannot be written at the batch's end, none of the batch's replies is entered,
// not even the *.MSG one stored meanwhile. The same upload again finds that one stored and
// posts the two the base did not take, each once.
TEST_F(Toss, BatchWhoseBaseCannotBeWrittenEntersNone) {
  Reply a;
  a.conference = "4";
  a.text = "Into the base\n";
  Reply b;
  b.text = "Into the folder\n";
  Reply c = a;
  c.subject = "Second";
  env.FailNth(FaultOp::kWrite, 1, dos_error::kDiskWrite, "MSGHDR.BBS");
  Upload({a, b, c});
  EXPECT_NE(Log().find("Upload not flushed to the disk: "), std::string::npos) << Log();
  env.ClearFaults();
  EXPECT_EQ(DirMessages(1), 1);
  EXPECT_EQ(BaseMessages(), 0u);
  // The three digest records alone.
  std::string dup = ReadHost("C:\\BRIVO\\BRIVO.DUP");
  ASSERT_EQ(dup.size(), 3 * DupRecord::kSize);
  for (size_t at = 0; at < dup.size(); at += DupRecord::kSize) {
    EXPECT_TRUE(DupDigestRecord::Decode(dup.substr(at, DupRecord::kSize))->IsDigest()) << at;
  }
  std::string seen = Upload({a, b, c});
  EXPECT_NE(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  EXPECT_NE(Log().find(" - Found a msg. stored by a stopped upload in TAG area 0\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(DirMessages(1), 1);
  EXPECT_EQ(BaseMessages(), 2u);
  seen = Upload({a, b, c});
  EXPECT_EQ(seen.find("Unpacking"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), 1);
  EXPECT_EQ(BaseMessages(), 2u);
}

// One reply's text past BRIVO_MAX_REPLY: refused before anything of it is read or stored,
// told and logged; the walk goes on with the next reply.
TEST_F(Toss, ReplyLongerThanTheLimitIsRefusedAndTheWalkGoesOn) {
  s.caller.limits.reply_bytes = 256;
  Reply big;
  big.text = std::string(300, 'x');  // three blocks
  Reply fits;
  fits.time = "18:05";
  fits.text = std::string(250, 'y');  // two blocks, 256 bytes: at the limit
  std::string seen = Upload({big, fits});
  EXPECT_NE(seen.find(" Reply too long, not posted (limit 256 bytes)"), std::string::npos) << seen;
  EXPECT_NE(Log().find(" - Refused a msg. of 384 bytes to area # 1, longer than the limit of "
                       "256 bytes\r\n - Uploaded a msg. in TAG area 0\r\n"),
            std::string::npos)
      << Log();
  ASSERT_EQ(DirMessages(1), 1);
  EXPECT_NE(DirMessage(1, 2).find(std::string(250, 'y') + "\r--- Brivo"), std::string::npos);
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 72u);
  EXPECT_FALSE(HostExists("C:\\BRIVO\\KEPT0001.MSG"));
}

// The largest block count (32,767: 4 MB of text) in a file that really is that long
// (sparse), with the limit at 1 MiB: the text is never read, the reply after it is posted.
TEST_F(Toss, HostileBlockCountIsNeverRead) {
  Reply huge;
  huge.block_count = "32767";
  std::string head = ReplyFile("TESTBBS", {huge}).substr(0, 256);
  Reply next;
  next.time = "18:05";
  next.text = "After the huge one\n";
  std::string file = head;
  file.resize(256 + 32766ull * 128, '\0');
  WriteUpload("TESTBBS.MSG", file + ReplyBlocks(next));
  // Any read of more than a few blocks from the reply file comes back short, which the walk
  // takes for a run-time error: the huge text must not be read at all.
  Fault f;
  f.op = FaultOp::kRead;
  f.sticky = true;
  f.name_contains = "TESTBBS.MSG";
  f.short_read = 1024;
  env.Inject(f);
  ReadReplyFile(s, counters);
  env.ClearFaults();
  EmptyUploadDir(s);
  EXPECT_NE(TakeSeen().find(" Reply too long, not posted (limit 1048576 bytes)"),
            std::string::npos);
  ASSERT_EQ(DirMessages(1), 1);
  EXPECT_NE(DirMessage(1, 2).find("\rAfter the huge one\r"), std::string::npos);
}

// Eight nodes, each a process of its own, posting 100 different replies each into one board
// in the same minute: every MSGID serial is different, and so are those of a second round
// after the door started again.
TEST_F(TossOnDisk, EightNodesPostingAtOnceGetDistinctSerials) {
  constexpr int kNodes = 8;
  constexpr int kEach = 100;
  auto round = [&](int tag) {
    std::vector<pid_t> children;
    for (int node = 2; node <= kNodes + 1; ++node) {
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        int code = 0;
        try {
          // A node of its own: its staging file and session log.
          s.node.NodeNumber = std::to_string(node);
          (void)s.log.Close();
          Check(s.log.Create(SessionLogName(s.node.NodeNumber)));
          TossContext ctx(counters);
          ctx.sync = false;
          while (!HostExists("C:\\BRIVO\\go" + std::to_string(tag))) usleep(1000);
          for (int i = 0; i < kEach; ++i) {
            Reply r;
            r.text = "Round " + std::to_string(tag) + " node " + std::to_string(node) +
                     " reply " + std::to_string(i) + "\n";
            const std::string blocks = ReplyBlocks(r);
            TossReply(s, ctx, std::string_view(blocks).substr(0, 123),
                      std::string_view(blocks).substr(128));
          }
          Check(FinishUpload(env, ctx));
          if (counters.PublicPosted != kEach) code = 3;
        } catch (...) {
          code = 2;
        }
        _exit(code);
      }
      children.push_back(pid);
    }
    usleep(100000);
    std::ofstream(Host("C:\\BRIVO\\go" + std::to_string(tag)));
    for (pid_t pid : children) {
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
  };
  auto serials = [&] {
    std::set<std::string> seen;
    int messages = 0;
    for (auto& e : Check(storage::ListMessageFiles(env, inst.boards[0].path))) {
      std::string msg = DirMessage(1, e.number);
      size_t at = msg.find("\x01MSGID: 1:234/5 ");
      if (at == std::string::npos) continue;
      ++messages;
      std::string serial = msg.substr(at + 16, msg.find('\r', at) - at - 16);
      EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << serial;
      EXPECT_EQ(serial.size(), 8u) << serial;
      seen.insert(serial);
    }
    return std::make_pair(messages, seen.size());
  };
  round(1);
  EXPECT_EQ(serials(), std::make_pair(kNodes * kEach, size_t{kNodes * kEach}));
  round(2);
  EXPECT_EQ(serials(), std::make_pair(2 * kNodes * kEach, size_t{2 * kNodes * kEach}));
  EXPECT_EQ(ReadHost("C:\\BRIVO\\BRIVO.DUP").size(), 2u * kNodes * kEach * 72);
}

// Two nodes tossing the same packet at once, its replies alternately to a *.MSG board and
// to the shared base (several batches each): every reply is posted once, by one node or
// the other, and the same packet again posts nothing.
TEST_F(TossOnDisk, TwoNodesTossingTheSamePacketPostEachReplyOnce) {
  constexpr int kReplies = 130;
  std::vector<Reply> replies;
  for (int i = 0; i < kReplies; ++i) {
    Reply r;
    r.conference = i % 2 ? "1" : "4";
    r.subject = "Same packet " + std::to_string(i);
    r.text = "Reply " + std::to_string(i) + " of the packet both nodes toss\n";
    replies.push_back(r);
  }
  const std::string bytes = ReplyFile("TESTBBS", replies);
  std::vector<pid_t> children;
  for (int node : {2, 3}) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      try {
        s.node.NodeNumber = std::to_string(node);
        (void)s.log.Close();
        Check(s.log.Create(SessionLogName(s.node.NodeNumber)));
        TossContext ctx(counters);
        while (!HostExists("C:\\BRIVO\\go")) usleep(1000);
        WalkReplyBytes(bytes, "TESTBBS", [&](std::string_view header, std::string_view text) {
          TossReply(s, ctx, header, text);
          return true;
        });
        Check(FinishUpload(env, ctx));
        WriteHost("C:\\BRIVO\\posted" + std::to_string(node),
                  std::to_string(counters.PublicPosted));
      } catch (...) {
        code = 2;
      }
      _exit(code);
    }
    children.push_back(pid);
  }
  usleep(100000);
  WriteHost("C:\\BRIVO\\go", "");
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_EQ(std::stoi(ReadHost("C:\\BRIVO\\posted2")) +
                std::stoi(ReadHost("C:\\BRIVO\\posted3")),
            kReplies);
  ASSERT_EQ(DirMessages(1), kReplies / 2);
  ASSERT_EQ(BaseMessages(), static_cast<uint32_t>(kReplies / 2));
  // Each reply's text once in its board.
  std::multiset<std::string> texts;
  for (auto& e : Check(storage::ListMessageFiles(env, inst.boards[0].path))) {
    const std::string msg = DirMessage(1, e.number);
    const size_t at = msg.find("\rReply ");
    if (at != std::string::npos) texts.insert(msg.substr(at + 1, msg.find('\r', at + 1) - at - 1));
  }
  auto reader = Check(storage::BaseReader::Open(env, "C:\\TAG\\HUDSON\\"));
  for (uint32_t i = 0; i < BaseMessages(); ++i) {
    std::string text;
    ASSERT_TRUE(reader->ReadText(Check(reader->ReadHeader(i)), &text).ok());
    const size_t at = text.find("\rReply ");
    if (at != std::string::npos) texts.insert(text.substr(at + 1, text.find('\r', at + 1) - at - 1));
  }
  ASSERT_EQ(texts.size(), static_cast<size_t>(kReplies));
  for (int i = 0; i < kReplies; ++i) {
    EXPECT_EQ(texts.count("Reply " + std::to_string(i) + " of the packet both nodes toss"), 1u)
        << i;
  }
  const std::string seen = Upload(replies);
  EXPECT_EQ(seen.find("Unpacking"), std::string::npos) << seen;
  EXPECT_EQ(DirMessages(1), kReplies / 2);
  EXPECT_EQ(BaseMessages(), static_cast<uint32_t>(kReplies / 2));
}

TEST(DupRegisterFile, TwoNodesNeverBothMissEachOthersEntry) {
  TempDir dir;
  Env& env = Env::Default();
  const std::string name = dir.Path("BRIVO.DUP");
  auto node1 = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  auto node2 = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  const std::string dt("25 Dec 26  18:04:00\0", 20);
  // Both read the register before either tossed; the second still sees the first's entry.
  EXPECT_FALSE(Check(node1->CheckAndAdd({2, dt, 7})));
  EXPECT_TRUE(Check(node2->CheckAndAdd({2, dt, 7})));
  EXPECT_FALSE(Check(node2->CheckAndAdd({3, dt, 7})));
  EXPECT_TRUE(Check(node1->CheckAndAdd({3, dt, 7})));
  EXPECT_EQ(dir.ReadFile("BRIVO.DUP").size(), 96u);
  // The lock held by another holder makes the check wait and then fail clearly.
  auto holder = Check(env.Open(name, OpenMode::kReadWrite));
  Check(holder->Lock(std::chrono::milliseconds(100)));
  Result<bool> blocked = node1->CheckAndAdd({5, dt, 7});
  EXPECT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.status().code(), dos_error::kAccessDenied);
}

// What the register's records say: old entries refuse their whole minute, entries with a
// digest only their own reply; digest records without an entry keep their serial only;
// torn tails are cut; the bytes of each record.
TEST(DupRegisterFile, OldEntriesDigestsTornTailsAndSerials) {
  MemEnv env;
  MemDir dir(env);
  const std::string name = dir.Path("BRIVO.DUP");
  const std::string dt("25 Dec 26  18:04:00\0", 20);
  const std::string old_entry = DupRecord(2, dt).bytes();
  dir.WriteFile("BRIVO.DUP", old_entry);
  auto reg = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  EXPECT_EQ(reg->size(), 1u);
  EXPECT_TRUE(reg->Contains({2, dt, 1}));
  EXPECT_TRUE(reg->Contains({2, dt, 2}));
  EXPECT_FALSE(reg->Contains({3, dt, 1}));
  EXPECT_FALSE(reg->Contains({2, std::string("25 Dec 26  18:05:00\0", 20), 1}));
  // Same minute, different replies: both entered; the same one again is a duplicate.
  EXPECT_FALSE(Check(reg->CheckAndAdd({3, dt, 0x1122334455667788ull})));
  EXPECT_FALSE(Check(reg->CheckAndAdd({3, dt, 2})));
  EXPECT_TRUE(Check(reg->CheckAndAdd({3, dt, 0x1122334455667788ull})));
  EXPECT_FALSE(reg->Contains({3, dt, 3}));
  const std::string digest_record =
      std::string("\xFF\xFF\x88\x77\x66\x55\x44\x33\x22\x11", 10) + std::string(14, '\0');
  EXPECT_EQ(DupDigestRecord(0x1122334455667788ull, 0).bytes(), digest_record);
  EXPECT_EQ(dir.ReadFile("BRIVO.DUP"),
            old_entry + digest_record + DupRecord(3, dt).bytes() +
                DupDigestRecord(2, 0).bytes() + DupRecord(3, dt).bytes());

  // Serials: above the clock and above every serial in the register, kept by a digest
  // record that no entry followed (the reply not stored, or the node killed before it).
  Check(reg->Lock());
  EXPECT_EQ(reg->TakeSerial(1000), 1000u);
  EXPECT_EQ(reg->TakeSerial(1000), 1001u);
  Check(reg->AppendDigest({4, dt, 9}, 0x70000000));
  Check(reg->Unlock());
  reg.reset();
  // A node killed inside a write: half a record at the end.
  dir.WriteFile("BRIVO.DUP", dir.ReadFile("BRIVO.DUP") + std::string(10, 'x'));
  auto again = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  EXPECT_EQ(again->size(), 3u);
  EXPECT_FALSE(again->Contains({4, dt, 9}));  // never entered
  EXPECT_TRUE(again->Contains({3, dt, 2}));
  Check(again->Lock());
  EXPECT_EQ(dir.ReadFile("BRIVO.DUP").size(), 6u * 24);  // the torn half cut
  EXPECT_EQ(again->TakeSerial(1000), 0x70000001u);
  Check(again->AppendDigest({4, dt, 9}, 0x70000001));
  Check(again->AppendEntry({4, dt, 9}));
  Check(again->Unlock());
  again.reset();
  // Read afresh: the lone digest record is passed over, the pair after it belongs together.
  auto third = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  EXPECT_EQ(third->size(), 4u);
  EXPECT_TRUE(third->Contains({4, dt, 9}));
  EXPECT_FALSE(third->Contains({4, dt, 8}));
  Check(third->Lock());
  EXPECT_EQ(third->TakeSerial(0), 0x70000002u);
  Check(third->Unlock());
  // A lost register: the serials start from the clock again.
  third.reset();
  ASSERT_TRUE(env.Delete(name).ok());
  auto fresh = Check(DupRegister::Open(env, name, std::chrono::milliseconds(1000)));
  Check(fresh->Lock());
  EXPECT_EQ(fresh->TakeSerial(0x6B2EB628), 0x6B2EB628u);
  Check(fresh->Unlock());
}

// The decoder over every arrangement of a few records read in pieces as another node
// appends them: a digest record at the end stays unread until its entry is there.
TEST(DupRegisterFile, DigestWaitsForItsEntry) {
  const std::string dt("25 Dec 26  18:04:00\0", 20);
  const std::string d = DupDigestRecord(5, 77).bytes();
  const std::string e = DupRecord(1, dt).bytes();
  DupContents c;
  EXPECT_EQ(ReadDupRecords(d, &c), 0u);
  EXPECT_EQ(c.last_serial, 77u);
  EXPECT_EQ(c.entries, 0u);
  EXPECT_EQ(ReadDupRecords(d + e.substr(0, 10), &c), 0u);
  EXPECT_EQ(ReadDupRecords(d + e, &c), 48u);
  EXPECT_TRUE(c.Contains({1, dt, 5}));
  EXPECT_FALSE(c.Contains({1, dt, 6}));
  DupContents lone;
  EXPECT_EQ(ReadDupRecords(d + d + e, &lone), 72u);
  EXPECT_EQ(lone.entries, 1u);
  EXPECT_TRUE(lone.Contains({1, dt, 5}));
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
          Result<bool> dup = (*reg)->CheckAndAdd(
              {static_cast<int16_t>(k % 7), "r" + std::to_string(k % 50) + '\0',
               static_cast<uint64_t>(k)});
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
  for (int node = 0; node < kNodes; ++node)
    entered += std::stoi(dir.ReadFile("node" + std::to_string(node)));
  EXPECT_EQ(entered, kKeys);
  EXPECT_EQ(dir.ReadFile("BRIVO.DUP").size(), kKeys * 2 * DupRecord::kSize);
}

}  // namespace
}  // namespace brivo
