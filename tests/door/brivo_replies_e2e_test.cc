// Reply packets end to end on the demo installation: the caller on a pseudo-terminal
// presses U and sends his NAME.REP with sz while the door receives it with rz through
// doit.sh; unzip unpacks it and the replies are posted into *.MSG and shared-base boards.
#include <gtest/gtest.h>
#include <signal.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "door/storage/message_base.h"
#include "platform/fault_env.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"
#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using e2e::PtySession;

using e2e::ReadHostFile;
using e2e::WriteHostFile;

// multimail's settings in `home` for John: packets from `down`, replies to `up`, zip, and
// the editor script home/edit.sh that the test writes.
void WriteMultimailSettings(const std::string& home, const std::string& down,
                            const std::string& up) {
  WriteHostFile(home + "/.mmailrc",
                "Version: 0.52\nUserName: JOHNNY B\nmmHomeDir: " + home + "/mmail\nTempDir: " +
                    home + "/mmail\neditor: " + home + "/edit.sh\nPacketDir: " + down +
                    "\nReplyDir: " + up + "\nSaveDir: " + home +
                    "/mmail/save\nzipUncompressCommand: unzip -joLq\n"
                    "zipCompressCommand: zip -jkq\nUseTaglines: No\nAutoSaveReplies: Yes\n"
                    "UseColors: No\nMouse: No\n");
}

// A reply as an offline reader writes it: header block and text blocks, 0xE3 line ends.
std::string ReplyBlocks(char status, int conference, const std::string& to,
                        const std::string& from, const std::string& subject,
                        const std::string& time, const std::string& text) {
  return e2e::QwkReplyBlocks(status, conference, "12-24-26", time, to, from, subject, text);
}

// The files below a directory whose names end in `suffix` (any case), relative paths.
std::vector<std::string> FilesEndingIn(const std::string& root, const std::string& suffix) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string n = e.path().filename().string();
    if (n.size() >= suffix.size() &&
        strcasecmp(n.substr(n.size() - suffix.size()).c_str(), suffix.c_str()) == 0)
      out.push_back(fs::relative(e.path(), root).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// John O'Brien (record 3, second name JOHNNY B) calls on node 2 with ZIP and Zmodem.
class BrivoReplies : public ::testing::Test {
 protected:
  void SetUp() override {
    testbbs::BuildOptions o;
    o.messages_per_board = 2;
    o.long_message_size = 0;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), o);
    testbbs::DoorUserSpec john;
    john.user_number = inst_.users[2].user_number;
    john.boards = {3, 4, 5};
    john.last_logon = inst_.boards_stamp;
    john.last_logon.year += 1;
    inst_.door_users.push_back(john);
    AddToInstallation(inst_);
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
    caller_ = dir_.Path("caller");
    fs::create_directories(caller_);
  }

  // D, G and the download with rz into `down` (the door under the settings `limits`), back
  // to the main menu and Q; the packet's name there, empty when there is not exactly one.
  std::string DownloadPacket(const std::string& down, const std::vector<std::string>& limits = {}) {
    fs::create_directories(down);
    auto s = StartDoor(limits);
    EXPECT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    s->Write("D\r");
    EXPECT_TRUE(s->ReadUntil("?=Help")) << s->transcript();
    s->Write("G\r");
    EXPECT_TRUE(s->ReadUntil("Prepare to download the packet")) << s->transcript();
    s->Write("G");
    EXPECT_TRUE(s->ReadUntil("Starting download")) << s->transcript();
    EXPECT_EQ(s->RunPeer({"rz", "-b", "-y"}, down, caller_ + "/rz.log"), 0)
        << ReadHostFile(caller_ + "/rz.log") << "\nlog:\n" << ReadHostFile(door_ + "/brivo2.log");
    // rz may still be waiting for the door's closing "OO" when the door, done with its sz,
    // draws the main menu: what rz reads of it is lost. An empty command draws it again.
    EXPECT_TRUE(EnterUntil(*s, "Your choice ---> "))
        << ReadHostFile(caller_ + "/rz.log") << "\nlog:\n" << ReadHostFile(door_ + "/brivo2.log");
    s->Write("Q\r");
    EXPECT_EQ(s->Wait(), 0) << s->transcript();
    std::vector<std::string> got = FilesEndingIn(down, ".qwk");
    return got.size() == 1 ? got[0] : std::string();
  }

  // What a fixture of its own adds to the demo installation before it is written.
  virtual void AddToInstallation(testbbs::Installation&) {}

  // The door on node 2; `limits` are BRIVO_* settings ("NAME=value"); with `wrapper`, run
  // under that command (its arguments before the door's path).
  std::unique_ptr<PtySession> StartDoor(const std::vector<std::string>& limits = {},
                                        std::vector<std::string> wrapper = {}) {
    PtySession::Options o;
    o.cwd = door_;
    o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "BRIVO_COM2",
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    o.env.insert(o.env.end(), limits.begin(), limits.end());
    std::vector<std::string> args{"-D" + inst_.TagDir(2)};
    std::string program = e2e::ProgramPath("brivo");
    if (!wrapper.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
      program = wrapper[0];
    }
    auto s = std::make_unique<PtySession>(program, args, o);
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }

  // Zips DEMOBBS.MSG into the caller's DEMOBBS.REP.
  void MakeReplyPacket(const std::string& msg_file) {
    WriteHostFile(caller_ + "/DEMOBBS.MSG", msg_file);
    e2e::RunOptions o;
    o.cwd = caller_;
    o.args = {"-q", "-j", "DEMOBBS.REP", "DEMOBBS.MSG"};
    fs::remove(caller_ + "/DEMOBBS.REP");
    ASSERT_EQ(e2e::RunProgram("zip", o).exit_code, 0);
  }

  // At the main menu: U, then sz sends the packet while the door's rz receives it.
  // With `refused`, the door stops or refuses the transfer and the caller's sz may fail.
  std::string Upload(PtySession& s, const std::string& archive, bool refused = false) {
    s.Write("U\r");
    EXPECT_TRUE(s.ReadUntil("Get ready to upload the file DEMOBBS.REP")) << s.transcript();
    // Over a pseudo-terminal the sender's closing "OO" is mostly lost (sz flushes the line
    // as it ends) and the door's rz would wait 30 seconds for it: the door ends that wait
    // once the packet is in, so the caller is back at the menu within seconds (the bound
    // only catches a hang).
    int sz = s.RunPeer({"sz", "-b", archive}, caller_, caller_ + "/sz.log");
    if (!refused) {
      EXPECT_EQ(sz, 0) << ReadHostFile(caller_ + "/sz.log");
    }
    auto back = s.ReadUntil("Your choice ---> ", std::chrono::seconds(20));
    EXPECT_TRUE(back) << s.transcript();
    return back.bytes;
  }

  std::string Host(const std::string& dos) const { return inst_.HostPath(dos); }
  // The messages of the *.MSG echomail area Linux and friends, by number.
  std::vector<std::string> LinuxMessages() {
    std::vector<std::pair<int, std::string>> numbered;
    for (const std::string& n : FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg"))
      numbered.emplace_back(std::atoi(n.c_str()), n);
    std::sort(numbered.begin(), numbered.end());
    std::vector<std::string> out;
    for (const auto& [number, name] : numbered)
      out.push_back(ReadHostFile(Host("C:\\TAG\\MSGS\\LINUX\\") + "/" + name));
    return out;
  }
  // How often `text` stands in `seen`.
  static int Count(const std::string& seen, const std::string& text) {
    int n = 0;
    for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
    return n;
  }
  UserListRecord John() const {
    std::string users = ReadHostFile(Host("C:\\TAG\\DATA\\USER.LST"));
    return *UserListRecord::Decode(users.substr(3 * UserListRecord::kSize, UserListRecord::kSize));
  }

  TempDir dir_;
  testbbs::Installation inst_;
  std::string door_;
  std::string caller_;
};

TEST_F(BrivoReplies, UploadOverZmodemPostsIntoBothStoragesAndTheCountersGrowAtQuit) {
  const UserListRecord before = John();
  std::string file(128, ' ');
  file.replace(0, 7, "DEMOBBS");
  file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Kernel news", "20:15",
                      "The new kernel boots fine here.\n--- MyReader 2.0\n");
  file += ReplyBlocks(' ', 1, "SYSOP", "JOHN O'BRIEN", "Thanks", "20:16",
                      "Thanks for the mail.\n");
  file += ReplyBlocks(' ', 5, "ALL", "JOHNNY B", "Templates", "20:17",
                      "A word about templates.\n");
  file += ReplyBlocks('*', 6, "ANNA DE VRIES", "JOHNNY B", "Routing", "20:18",
                      "To: 1:234/7\nPrivate word.\n");
  MakeReplyPacket(file);
  const size_t linux_before = FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size();
  const std::string echomail_before = ReadHostFile(Host("C:\\TAG\\HUDSON\\ECHOMAIL.BBS"));

  auto s = StartDoor();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  EXPECT_NE(seen.find("Extracting files"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Processing messages"), std::string::npos) << seen;
  for (const char* area : {"3", "1", "5", "6"})
    EXPECT_NE(seen.find(std::string("Unpacking message in area # ") + area), std::string::npos)
        << area << seen;
  // Nothing of the upload is left.
  EXPECT_TRUE(fs::is_empty(door_ + "/upld2"))
      << ::testing::PrintToString(FilesEndingIn(door_ + "/upld2", ""));
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();

  // The *.MSG echomail area: a new message with the reply's fields and text.
  std::vector<std::string> linux = FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg");
  ASSERT_EQ(linux.size(), linux_before + 1);
  std::string newest;
  int high = 0;
  for (const std::string& n : linux) {
    int v = std::atoi(n.c_str());
    if (v > high) high = v, newest = n;
  }
  std::string msg = ReadHostFile(Host("C:\\TAG\\MSGS\\LINUX\\") + "/" + newest);
  ASSERT_GT(msg.size(), 190u);
  EXPECT_EQ(msg.substr(0, 9), std::string("JOHNNY B\0", 9));
  EXPECT_EQ(msg.substr(72, 12), std::string("Kernel news\0", 12));
  EXPECT_EQ(msg.substr(144, 20), std::string("24 Dec 26  20:15:00\0", 20));
  std::string text = msg.substr(190);
  EXPECT_EQ(text.find("\x01MSGID: 1:234/5 "), 0u) << text;
  EXPECT_NE(text.find("\r\x01PID: Brivo 1.5b\rThe new kernel boots fine here.\r... MyReader 2.0\r"
                      "\r--- Brivo/Z.I.R.  1.5b\r * Origin: Linux and friends at the Brivo Demo "
                      "BBS (1:234/5)\r\0"),
            std::string::npos)
      << text;
  // The toss log names the echo; ECHOMAIL.BBS got the word of each base message.
  std::vector<std::string> toss = FilesEndingIn(dir_.Path("c"), "ECHOTOSS.LOG");
  ASSERT_EQ(toss.size(), 1u);
  EXPECT_EQ(ReadHostFile(dir_.Path("c/" + toss[0])), "LINUX\r\n");
  std::string echomail = ReadHostFile(Host("C:\\TAG\\HUDSON\\ECHOMAIL.BBS"));
  EXPECT_EQ(echomail.size(), echomail_before.size() + 4);  // boards 5 and 6

  std::string log = ReadHostFile(door_ + "/brivo2.log");
  EXPECT_NE(log.find(" - Uploaded a msg. in TAG area 2\r\n - Uploaded a msg. in TAG area 0\r\n"
                     " - Uploaded a msg. in TAG area 4\r\n - Uploaded a msg. in TAG area 5\r\n"),
            std::string::npos)
      << log;
  // At Q: three public and one private posting more.
  const UserListRecord after = John();
  EXPECT_EQ(after.PublicCount(), before.PublicCount() + 3);
  EXPECT_EQ(after.PrivateCount(), before.PrivateCount() + 1);
}

// The MSGID serial of a stored message: the eight hexadecimal digits after the address.
std::string SerialOf(const std::string& msg) {
  const std::string tag = "\x01MSGID: 1:234/5 ";
  const size_t at = msg.find(tag);
  if (at == std::string::npos || msg.size() < at + tag.size() + 9) return "";
  std::string serial = msg.substr(at + tag.size(), 8);
  if (msg[at + tag.size() + 8] != '\r') return "";
  if (serial.find_first_not_of("0123456789ABCDEF") != std::string::npos) return "";
  return serial;
}

// Two different replies of John's to one conference written in the same minute are both
// posted, his text byte for byte but for his tear line; the same packet uploaded again
// posts nothing.
TEST_F(BrivoReplies, TwoRepliesOfOneMinuteArePostedAndTheSamePacketAgainIsRefused) {
  std::string file(128, ' ');
  file.replace(0, 7, "DEMOBBS");
  file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Scores", "20:15",
                      "Score 3-1 --- a great match-up\nwell-known co-op, e-mail\n"
                      "--- MyReader 2.0\n");
  file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Scores again", "20:15",
                      "A second word in the same minute.\n");
  MakeReplyPacket(file);
  const size_t before = LinuxMessages().size();

  auto s = StartDoor();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  EXPECT_EQ(Count(seen, "Unpacking message in area # 3"), 2) << seen;
  EXPECT_EQ(Count(seen, "Duplicate msg. detected"), 0) << seen;
  seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  EXPECT_EQ(Count(seen, "Duplicate msg. detected"), 2) << seen;
  EXPECT_EQ(Count(seen, "Unpacking message"), 0) << seen;
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();

  std::vector<std::string> msgs = LinuxMessages();
  ASSERT_EQ(msgs.size(), before + 2);
  const std::string& first = msgs[before];
  const std::string& second = msgs[before + 1];
  ASSERT_GT(first.size(), 190u);
  ASSERT_GT(second.size(), 190u);
  EXPECT_EQ(first.substr(72, 7), std::string("Scores\0", 7));
  EXPECT_EQ(second.substr(72, 13), std::string("Scores again\0", 13));
  const std::string closing =
      "\r--- Brivo/Z.I.R.  1.5b\r * Origin: Linux and friends at the Brivo Demo BBS "
      "(1:234/5)\r";
  auto stored = [&](const std::string& msg, const std::string& text) {
    return "\x01MSGID: 1:234/5 " + SerialOf(msg) + "\r\x01PID: Brivo 1.5b\r" + text + closing +
           std::string(128 - closing.size(), '\0');
  };
  EXPECT_EQ(first.substr(190), stored(first, "Score 3-1 --- a great match-up\r"
                                             "well-known co-op, e-mail\r... MyReader 2.0\r"));
  EXPECT_EQ(second.substr(190), stored(second, "A second word in the same minute.\r"));
  EXPECT_EQ(SerialOf(first).size(), 8u);
  EXPECT_EQ(SerialOf(second).size(), 8u);
  EXPECT_NE(SerialOf(first), SerialOf(second));
  // Each reply entered once: its digest record written before the message, then the digest
  // record again and its entry.
  EXPECT_EQ(fs::file_size(door_ + "/BRIVO.DUP"), 2u * 72);
}

// The door killed (SIGKILL) after a reply is stored and before it is entered in BRIVO.DUP:
// strace stops the door at its third write to the register, the entry (the first is the
// digest record that keeps the serial, the second the digest record again, written with
// the entry once the message is on the disk). The reply is in the board; the same packet
// uploaded on the next call finds it there and enters it, so no reply is lost and none is
// posted twice.
TEST_F(BrivoReplies, DoorKilledBetweenStoringAndEnteringLosesNoReply) {
  ASSERT_TRUE(fs::exists("/usr/bin/strace")) << "scripts/deps installs strace";
  std::string file(128, ' ');
  file.replace(0, 7, "DEMOBBS");
  file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Keep me", "20:20", "Not to be lost.\n");
  MakeReplyPacket(file);
  const size_t before = LinuxMessages().size();
  const std::string dup = door_ + "/BRIVO.DUP";
  if (!fs::exists(dup)) WriteHostFile(dup, "");  // the name strace watches
  {
    auto s = StartDoor({}, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", dup, "-e",
                        "trace=pwrite64", "-e", "inject=pwrite64:signal=SIGKILL:when=3"});
    ASSERT_TRUE(s->ReadUntil("Your choice ---> ", std::chrono::seconds(60))) << s->transcript();
    s->Write("U\r");
    ASSERT_TRUE(s->ReadUntil("Get ready to upload the file DEMOBBS.REP")) << s->transcript();
    EXPECT_EQ(s->RunPeer({"sz", "-b", caller_ + "/DEMOBBS.REP"}, caller_, caller_ + "/sz.log"), 0)
        << ReadHostFile(caller_ + "/sz.log");
    EXPECT_EQ(s->Wait(std::chrono::seconds(150)), 128 + 9) << s->transcript();
  }
  std::vector<std::string> msgs = LinuxMessages();
  ASSERT_EQ(msgs.size(), before + 1);
  EXPECT_NE(msgs.back().find("\rNot to be lost.\r"), std::string::npos);
  const std::string serial = SerialOf(msgs.back());
  EXPECT_EQ(serial.size(), 8u);
  EXPECT_EQ(fs::file_size(dup), 48u);  // the digest records alone
  // What the killed door left in its upload folder; clearing it is the next session's
  // start, which is not what this test is about.
  for (const auto& e : fs::directory_iterator(door_ + "/upld2")) fs::remove_all(e.path());

  auto s = StartDoor();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  EXPECT_EQ(Count(seen, "Duplicate msg. detected"), 1) << seen;
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  EXPECT_EQ(LinuxMessages(), msgs);
  EXPECT_NE(ReadHostFile(door_ + "/brivo2.log")
                .find(" - Found a msg. stored by a stopped upload in TAG area 2\r\n"),
            std::string::npos);
  EXPECT_EQ(fs::file_size(dup), 48u + 48);  // entered after a digest record of its serial
}

// A round trip with Debian's multimail: the packet John downloads with D is opened in the
// reader under tmux, where he answers a message of the echomail *.MSG area and writes a
// new message in an echomail area of the shared base; the .REP the reader makes is
// uploaded with U on his next call and both land in their boards with the reader's
// subject, recipient and text.
TEST_F(BrivoReplies, RoundTripWithMultimail) {
  const std::string home = dir_.Path("mm");
  const std::string down = home + "/mmail/down";
  const std::string up = home + "/mmail/up";
  fs::create_directories(up);
  const std::string packet = DownloadPacket(down);
  ASSERT_FALSE(packet.empty());

  // The reader's editor: the first letter gets one text, the second another. It waits a
  // second so that the reader sees the file changed.
  WriteHostFile(home + "/edit.sh",
                "#!/bin/sh\nsleep 1\nif [ -e \"$HOME/edited\" ]; then\n"
                "  printf 'A new message from the reader.\\n' > \"$1\"\nelse\n"
                "  printf 'Answer from the reader.\\n' > \"$1\"; touch \"$HOME/edited\"\nfi\n");
  fs::permissions(home + "/edit.sh", fs::perms::owner_all);
  WriteMultimailSettings(home, down, up);
  {
    e2e::TmuxSession::Options o;
    o.env = {"HOME=" + home};
    o.cwd = home;
    e2e::TmuxSession mm("/usr/bin/mm", {down + "/" + packet}, o);
    ASSERT_TRUE(mm.started()) << mm.error();
    auto wait = [&](std::string_view text) {
      if (::testing::Test::HasFailure()) return;  // one failure tells what went wrong
      EXPECT_TRUE(mm.WaitForText(text)) << "waiting for " << text << "\n" << mm.last_screen();
    };
    wait("ANSI View: HELLO");
    mm.SendKeys({"Escape"});
    wait("View bulletins");
    mm.SendKeys({"n"});
    wait("C and C++ programming");
    // The first area with mail is highlighted: Linux and friends.
    mm.SendKeys({"Enter"});
    wait("Unread in Linux and friends");
    mm.SendKeys({"Enter"});
    wait("Subj: Serial cards");
    mm.SendKeys({"r"});
    wait("Reply goes to area:");
    mm.SendKeys({"Enter"});
    wait("Subj: Re: Serial cards");
    mm.SendKeys({"Enter"});
    wait("Make letter private?");
    mm.SendKeys({"n"});
    ASSERT_TRUE(mm.WaitForNoText("Make letter private?")) << mm.last_screen();
    wait("DEMOBBS.qwk | Linux and friends");
    mm.SendKeys({"Left"});
    wait("Unread in Linux and friends");
    mm.SendKeys({"Left"});
    // A QWKE packet (TOREADER.EXT): the reader lists the areas John selected.
    wait("Subscribed Areas");
    mm.SendKeys({"Down", "Down", "e"});
    wait("To: All");
    mm.SendText("Template question");
    mm.SendKeys({"Enter"});
    wait("Make letter private?");
    mm.SendKeys({"n"});
    // Back in the area list, both areas marked as holding a reply.
    wait("R     5  C and C++ programming");
    mm.SendKeys({"Left"});
    wait("ANSI View: GOODBYE");
    mm.SendKeys({"Escape"});
    EXPECT_EQ(mm.Wait(), 0) << mm.last_screen();
  }
  std::vector<std::string> rep = FilesEndingIn(up, ".rep");
  ASSERT_EQ(rep.size(), 1u);

  const size_t linux_before = FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size();
  auto reader_before = Check(storage::BaseReader::Open(Env::Default(), Host("C:\\TAG\\HUDSON")));
  const uint32_t base_before = Check(reader_before->IndexCount());
  reader_before.reset();
  {
    auto s = StartDoor();
    ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    std::string seen = Upload(*s, up + "/" + rep[0]);
    EXPECT_NE(seen.find("Unpacking message in area # 3"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Unpacking message in area # 5"), std::string::npos) << seen;
    EXPECT_EQ(seen.find("*** ERROR"), std::string::npos) << seen;
    s->Write("Q\r");
    ASSERT_EQ(s->Wait(), 0) << s->transcript();
  }
  // The answer, in the *.MSG area, with the reader's recipient, subject and text.
  std::vector<std::string> linux = FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg");
  ASSERT_EQ(linux.size(), linux_before + 1);
  int high = 0;
  for (const std::string& n : linux) high = std::max(high, std::atoi(n.c_str()));
  std::string msg =
      ReadHostFile(Host("C:\\TAG\\MSGS\\LINUX\\") + "/" + std::to_string(high) + ".MSG");
  ASSERT_GT(msg.size(), 190u);
  EXPECT_EQ(msg.substr(0, 9), std::string("JOHNNY B\0", 9));
  EXPECT_EQ(msg.substr(36, 14), std::string("Anna de Vries\0", 14));
  EXPECT_EQ(msg.substr(72, 17), std::string("Re: Serial cards\0", 17));
  EXPECT_NE(msg.find("\rAnswer from the reader.\r"), std::string::npos) << msg.substr(190);
  EXPECT_NE(msg.find("\r... MultiMail/Linux v0.52\r\r--- Brivo/Z.I.R.  1.5b\r * Origin: "),
            std::string::npos)
      << msg.substr(190);
  // The new message, in the echomail board of the shared base.
  auto reader = Check(storage::BaseReader::Open(Env::Default(), Host("C:\\TAG\\HUDSON")));
  ASSERT_EQ(Check(reader->IndexCount()), base_before + 1);
  storage::MsgHdrRecord h = Check(reader->ReadHeader(base_before));
  EXPECT_EQ(h.Board(), 2);
  EXPECT_EQ(h.WhoFrom(), "JOHNNY B");
  EXPECT_EQ(h.WhoTo(), "All");
  EXPECT_EQ(h.Subject(), "Template question");
  std::string text;
  for (const std::string& part : Check(reader->ReadText(h))) text += part;
  EXPECT_NE(text.find("\x01PID: Brivo 1.5b\rA new message from the reader.\r"), std::string::npos)
      << text;
}

// The QWKE extension and DOOR.ID with multimail: a message of the *.MSG echomail area Linux
// and friends with a sender and an addressee of 30 characters and a subject of 60. In a
// QWKE packet the reader shows them whole, John writes a message with a subject of 60
// characters, drops Local news (area 4) and adds Anonymous confessions (area 9) in the
// reader's area list; the reply packet (his message and TODOOR.EXT) is uploaded on his next
// call, and the call after it gets a packet of exactly his new selection. With
// BRIVO_QWKE=off the packet is plain QWK: the reader shows the header's 25 characters and
// sends the area changes as ADD and DROP messages to DOOR.ID's CONTROLNAME, which change
// the selection the same way and are posted nowhere.
class BrivoQwke : public BrivoReplies, public ::testing::WithParamInterface<bool> {
 protected:
  static constexpr const char* kSender = "Maximilian Alexander Fairweath";
  static constexpr const char* kAddressee = "Konstantina Evangelia Papadaki";
  static constexpr const char* kSubject =
      "A subject of sixty characters, which plain QWK cuts short...";
  static constexpr const char* kReplySubject =
      "My own subject of sixty characters, typed in the QWKE reader";

  void AddToInstallation(testbbs::Installation& inst) override {
    for (testbbs::BoardSpec& b : inst.boards) {
      if (b.number != 3) continue;
      testbbs::MessageSpec m;
      m.from = kSender;
      m.to = kAddressee;
      m.subject = kSubject;
      m.written = inst.boards_stamp;
      m.orig = {1, 234, 5};
      m.text = "Long fields.\r";
      b.messages.insert(b.messages.begin(), m);
    }
  }

  std::vector<std::string> Settings() const {
    return GetParam() ? std::vector<std::string>{} : std::vector<std::string>{"BRIVO_QWKE=off"};
  }

  // D, G and the download with rz into `down`; the packet's name there.
  std::string Download(const std::string& down) { return DownloadPacket(down, Settings()); }
};

TEST_P(BrivoQwke, LongFieldsAndOfflineConfigurationWithMultimail) {
  const bool qwke = GetParam();
  const std::string home = dir_.Path("mm");
  const std::string down = home + "/mmail/down";
  const std::string up = home + "/mmail/up";
  fs::create_directories(up);
  const std::string packet = Download(down);
  ASSERT_FALSE(packet.empty());

  WriteHostFile(home + "/edit.sh",
                "#!/bin/sh\nsleep 1\nprintf 'Written in the reader.\\n' > \"$1\"\n");
  fs::permissions(home + "/edit.sh", fs::perms::owner_all);
  WriteMultimailSettings(home, down, up);
  const std::string shown_subject = qwke ? kSubject : std::string(kSubject).substr(0, 25);
  const std::string shown_sender = qwke ? kSender : std::string(kSender).substr(0, 25);
  const std::string shown_addressee = qwke ? kAddressee : std::string(kAddressee).substr(0, 25);
  {
    e2e::TmuxSession::Options o;
    o.env = {"HOME=" + home};
    o.cwd = home;
    e2e::TmuxSession mm("/usr/bin/mm", {down + "/" + packet}, o);
    ASSERT_TRUE(mm.started()) << mm.error();
    auto wait = [&](std::string_view text) {
      if (::testing::Test::HasFailure()) return;
      EXPECT_TRUE(mm.WaitForText(text)) << "waiting for " << text << "\n" << mm.last_screen();
    };
    wait("ANSI View: HELLO");
    mm.SendKeys({"Escape"});
    wait("View bulletins");
    mm.SendKeys({"n"});
    wait(qwke ? "DEMOBBS.qwk | Subscribed Areas" : "DEMOBBS.qwk | Active Areas");
    // The first area with mail is highlighted: Linux and friends, the long message first.
    mm.SendKeys({"Enter"});
    wait("Unread in Linux and friends");
    mm.SendKeys({"Enter"});
    wait("Subj: " + shown_subject);
    std::string screen = mm.Capture();
    EXPECT_NE(screen.find("From: " + shown_sender + " "), std::string::npos) << screen;
    EXPECT_NE(screen.find("To: " + shown_addressee + " "), std::string::npos) << screen;
    EXPECT_NE(screen.find("Long fields."), std::string::npos) << screen;
    EXPECT_EQ(screen.find("Subject: "), std::string::npos) << "the lines are no text\n" << screen;
    mm.SendKeys({"Left"});
    wait("Unread in Linux and friends");
    mm.SendKeys({"Left"});
    wait(qwke ? "Subscribed Areas" : "Active Areas");
    // A new message in Linux and friends, still highlighted.
    mm.SendKeys({"e"});
    wait("To: All");
    mm.SendText(kReplySubject);
    mm.SendKeys({"Enter"});
    wait("Make letter private?");
    mm.SendKeys({"n"});
    ASSERT_TRUE(mm.WaitForNoText("Make letter private?")) << mm.last_screen();
    // Every area, then Local news dropped and Anonymous confessions added.
    for (int i = 0; i < 3 && mm.Capture().find("DEMOBBS.qwk | All Areas") == std::string::npos;
         ++i) {
      mm.SendKeys({"L"});
      mm.WaitForText("All Areas", std::chrono::seconds(2));
    }
    wait("DEMOBBS.qwk | All Areas");
    auto row_of = [&](std::string_view text) {
      const std::vector<std::string> lines = mm.ScreenLines();
      int reply = -1, row = -1;
      for (size_t i = 0; i < lines.size(); ++i) {
        if (reply < 0 && lines[i].find("REPLY  Letters written by you") != std::string::npos)
          reply = static_cast<int>(i);
        if (lines[i].find(text) != std::string::npos) row = static_cast<int>(i);
      }
      EXPECT_TRUE(reply >= 0 && row > reply) << text << "\n" << mm.last_screen();
      return row - reply;
    };
    auto toggle = [&](std::string_view area, const char* key) {
      const int down_keys = row_of(area);
      mm.SendKeys({"Home"});
      for (int i = 0; i < down_keys; ++i) mm.SendKeys({"Down"});
      mm.SendKeys({key});
    };
    toggle("    4  Local news", "U");
    wait("-     4  Local news");
    toggle("    9  Anonymous confessions", "S");
    wait("+     9  Anonymous confessions");
    mm.SendKeys({"Left"});
    wait("ANSI View: GOODBYE");
    mm.SendKeys({"Escape"});
    EXPECT_EQ(mm.Wait(), 0) << mm.last_screen();
  }
  std::vector<std::string> rep = FilesEndingIn(up, ".rep");
  ASSERT_EQ(rep.size(), 1u);
  const size_t linux_before = LinuxMessages().size();
  const size_t anon_before = FilesEndingIn(Host("C:\\TAG\\MSGS\\ANON"), ".msg").size();
  {
    auto s = StartDoor(Settings());
    ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    std::string seen = Upload(*s, up + "/" + rep[0]);
    EXPECT_NE(seen.find("Unpacking message in area # 3"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Area # 4 Local news dropped from your areas"), std::string::npos) << seen;
    EXPECT_NE(seen.find("Area # 9 Anonymous confessions added to your areas"), std::string::npos)
        << seen;
    EXPECT_EQ(Count(seen, "Unpacking message"), 1) << seen;
    s->Write("Q\r");
    ASSERT_EQ(s->Wait(), 0) << s->transcript();
  }
  // The message, with its subject whole in QWKE (the plain reader keeps 25 characters);
  // nothing of the control messages is posted.
  std::vector<std::string> linux = LinuxMessages();
  ASSERT_EQ(linux.size(), linux_before + 1);
  const std::string subject = qwke ? kReplySubject : std::string(kReplySubject).substr(0, 25);
  EXPECT_EQ(linux.back().substr(72, subject.size() + 1), subject + std::string(1, '\0'));
  EXPECT_NE(linux.back().find("\rWritten in the reader.\r"), std::string::npos);
  EXPECT_EQ(linux.back().find("Subject:"), std::string::npos);
  EXPECT_EQ(FilesEndingIn(Host("C:\\TAG\\MSGS\\ANON"), ".msg").size(), anon_before);

  // The next packet: exactly the selection as changed (areas 3, 5 and 9).
  const std::string down2 = dir_.Path("down2");
  const std::string next = Download(down2);
  ASSERT_FALSE(next.empty());
  const std::string unpacked = dir_.Path("unpacked2");
  e2e::RunOptions u;
  u.args = {"-o", "-qq", down2 + "/" + next, "-d", unpacked};
  ASSERT_EQ(e2e::RunProgram("unzip", u).exit_code, 0);
  std::vector<std::string> indexes;
  for (const std::string& n : FilesEndingIn(unpacked, ".ndx"))
    if (strcasecmp(n.c_str(), "personal.NDX") != 0) indexes.push_back(n);
  for (const std::string& n : indexes)
    EXPECT_TRUE(n == "003.NDX" || n == "005.NDX" || n == "009.NDX") << n;
  EXPECT_NE(std::find(indexes.begin(), indexes.end(), "009.NDX"), indexes.end())
      << ::testing::PrintToString(indexes);
  if (qwke) {
    const std::string toreader = ReadHostFile(unpacked + "/TOREADER.EXT");
    EXPECT_NE(toreader.find("\r\nAREA 3 aE\r\n"), std::string::npos) << toreader;
    EXPECT_NE(toreader.find("\r\nAREA 4 LR\r\n"), std::string::npos) << toreader;
    EXPECT_NE(toreader.find("\r\nAREA 5 aE\r\n"), std::string::npos) << toreader;
    EXPECT_NE(toreader.find("\r\nAREA 9 aL\r\n"), std::string::npos) << toreader;
  } else {
    EXPECT_FALSE(fs::exists(unpacked + "/TOREADER.EXT"));
  }
}

INSTANTIATE_TEST_SUITE_P(Readers, BrivoQwke, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? std::string("Qwke") : std::string("PlainQwk");
                         });

// Two replies of John's: one to the *.MSG echomail area, one to an area of the shared base.
std::string TwoReplies() {
  std::string file(128, ' ');
  file.replace(0, 7, "DEMOBBS");
  file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Kernel news", "20:15", "The new kernel boots.\n");
  file += ReplyBlocks(' ', 5, "ALL", "JOHNNY B", "Templates", "20:17", "A word about templates.\n");
  return file;
}

// A door killed (SIGKILL) while it tosses: strace stops it at its first write to the
// staging file TMP2.msg, with the reply archive and the reply file in the node's upload
// folder and the staging file made. The next session on the node clears them at its start
// and says so in the log; then the same packet is uploaded again and every reply is
// posted. (The receiver of that upload refuses a reply archive that is already there:
// without the clearing it fails.)
TEST_F(BrivoReplies, NextSessionAfterADoorKilledWhileTossingClearsTheNodeAndPostsEveryReply) {
  ASSERT_TRUE(fs::exists("/usr/bin/strace")) << "scripts/deps installs strace";
  MakeReplyPacket(TwoReplies());
  const size_t linux_before = FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size();
  // Killed at the first write of the duplicate register: the first reply's, under the
  // register's lock, before anything of it is stored.
  const std::string dups = door_ + "/BRIVO.DUP";
  const uintmax_t dups_before = fs::exists(dups) ? fs::file_size(dups) : 0;
  {
    auto s = StartDoor({}, {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-P", dups, "-e",
                        "trace=pwrite64", "-e", "inject=pwrite64:signal=SIGKILL:when=1"});
    ASSERT_TRUE(s->ReadUntil("Your choice ---> ", std::chrono::seconds(60))) << s->transcript();
    s->Write("U\r");
    ASSERT_TRUE(s->ReadUntil("Get ready to upload the file DEMOBBS.REP")) << s->transcript();
    EXPECT_EQ(s->RunPeer({"sz", "-b", caller_ + "/DEMOBBS.REP"}, caller_, caller_ + "/sz.log"), 0)
        << ReadHostFile(caller_ + "/sz.log");
    EXPECT_EQ(s->Wait(std::chrono::seconds(150)), 128 + SIGKILL) << s->transcript();
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(door_ + "/upld2"))
    left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  ASSERT_EQ(left, (std::vector<std::string>{"DEMOBBS.MSG", "DEMOBBS.REP"}));
  ASSERT_EQ(fs::exists(dups) ? fs::file_size(dups) : 0, dups_before);
  EXPECT_EQ(FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size(), linux_before);

  auto s = StartDoor();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  EXPECT_EQ(seen.find("Uploading packet"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Unpacking message in area # 3"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Unpacking message in area # 5"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();

  const std::string log = ReadHostFile(door_ + "/brivo2.log");
  EXPECT_NE(log.find("Cleared what an unfinished session left on this node: upld2\\DEMOBBS.MSG "
                     "upld2\\DEMOBBS.REP\r\n"),
            std::string::npos)
      << log;
  // One such line: the session before the kill found nothing to clear.
  EXPECT_EQ(log.find("Cleared what"), log.rfind("Cleared what")) << log;
  EXPECT_NE(log.find(" - Uploaded a msg. in TAG area 2\r\n - Uploaded a msg. in TAG area 4\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size(), linux_before + 1);
  EXPECT_FALSE(fs::exists(door_ + "/TMP2.msg"));
  EXPECT_FALSE(fs::exists(door_ + "/upld2"));
}

// A second session started on a node whose session is still running (the sysop's local
// session on a caller's node, say) takes nothing of the first one's folders: it clears
// nothing at its start, removes nothing at its end, and says so in the log. Once both are
// gone, the next session clears what is left as usual.
TEST_F(BrivoReplies, SecondSessionOnABusyNodeLeavesTheFirstOnesFolders) {
  auto first = StartDoor();
  ASSERT_TRUE(first->ReadUntil("Your choice ---> ")) << first->transcript();
  // What the first session is receiving at this moment.
  WriteHostFile(door_ + "/upld2/DEMOBBS.REP", "in transfer");
  {
    auto second = StartDoor();
    ASSERT_TRUE(second->ReadUntil("Your choice ---> ")) << second->transcript();
    second->Write("Q\r");
    EXPECT_EQ(second->Wait(), 0) << second->transcript();
  }
  EXPECT_EQ(ReadHostFile(door_ + "/upld2/DEMOBBS.REP"), "in transfer");
  EXPECT_TRUE(fs::exists(door_ + "/work2"));
  const std::string log = ReadHostFile(door_ + "/brivo2.log");
  EXPECT_NE(log.find("Another session of node 2 is running: its work and upload folders are "
                     "left as they are\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Cleared what"), std::string::npos) << log;
  first->Write("Q\r");
  EXPECT_EQ(first->Wait(), 0) << first->transcript();
  EXPECT_FALSE(fs::exists(door_ + "/upld2"));
}

// A caller's first call on an installation where brivomnt never ran (no area change lists
// at all): he has no packet from before a board change, so his replies go by the boards as
// they are, and his first upload is posted (the session does not end for the missing
// lists).
TEST_F(BrivoReplies, NewCallersFirstUploadIsPostedWithoutTheMaintenanceLists) {
  // John has no record of the door yet.
  const std::string users_file = Host("C:\\TAG\\DATA\\oflmsg.usr");
  const std::string users = ReadHostFile(users_file);
  std::string others;
  for (size_t at = 0; at + UserDoorRecord::kSize <= users.size(); at += UserDoorRecord::kSize) {
    std::string bytes = users.substr(at, UserDoorRecord::kSize);
    if (UserDoorRecord::Decode(bytes)->UserNumber() != inst_.users[2].user_number) others += bytes;
  }
  ASSERT_EQ(others.size() + UserDoorRecord::kSize, users.size());
  WriteHostFile(users_file, others);
  for (const auto& e : fs::directory_iterator(door_))
    ASSERT_NE(e.path().filename().string().rfind("brivoare", 0), 0u) << e.path();
  MakeReplyPacket(TwoReplies());
  const size_t linux_before = FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size();

  auto s = StartDoor();
  ASSERT_TRUE(s->ReadUntil("New user of BRIVO.  Creating your account")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("\x1b[1;36melect ")) << s->transcript();
  s->Write("3\r");
  ASSERT_TRUE(s->ReadUntil("\x1b[1;36melect ")) << s->transcript();
  s->Write("\r");
  ASSERT_TRUE(s->ReadUntil("Archive selection")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Z\rQ\r");
  ASSERT_TRUE(s->ReadUntil("Protocol selection")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  s->Write("Z\rQ\r");
  ASSERT_TRUE(s->ReadUntil("Main Menu")) << s->transcript();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  EXPECT_NE(seen.find("Unpacking message in area # 3"), std::string::npos) << seen;
  EXPECT_NE(seen.find("Unpacking message in area # 5"), std::string::npos) << seen;
  EXPECT_EQ(seen.find("ERROR"), std::string::npos) << seen;
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  const std::string log = ReadHostFile(door_ + "/brivo2.log");
  EXPECT_EQ(log.find("BRIVO major file missing."), std::string::npos) << log;
  EXPECT_NE(log.find(" - Uploaded a msg. in TAG area 2\r\n - Uploaded a msg. in TAG area 4\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size(), linux_before + 1);
  // His record is there now, with the last log-on of this call.
  const std::string after = ReadHostFile(users_file);
  ASSERT_EQ(after.size(), users.size());
  Result<UserDoorRecord> his =
      UserDoorRecord::Decode(after.substr(after.size() - UserDoorRecord::kSize));
  ASSERT_TRUE(his.ok());
  EXPECT_EQ(his->UserNumber(), inst_.users[2].user_number);
  EXPECT_NE(his->LastLogon(), 0u);
}

// A shared base that is full refuses every reply: the first BRIVO_MAX_KEPT of them are kept
// beside the staging file for the sysop, the one past the limit is not (the log says so),
// and the caller hears of each that it could not be stored; then the same with the bytes
// of BRIVO_MAX_KEPT_SIZE.
TEST_F(BrivoReplies, RepliesToAFullBaseAreKeptUpToTheLimit) {
  const std::string info_name = Host("C:\\TAG\\HUDSON\\MSGINFO.BBS");
  std::string info = ReadHostFile(info_name);
  ASSERT_EQ(info.size(), 406u);
  info[2] = '\xFF';  // HighMsg 32767: the last number is given out
  info[3] = '\x7F';
  WriteHostFile(info_name, info);
  const std::string index_before = ReadHostFile(Host("C:\\TAG\\HUDSON\\MSGIDX.BBS"));
  std::string file(128, ' ');
  file.replace(0, 7, "DEMOBBS");
  for (auto [subject, time] :
       {std::pair{"First", "20:15"}, {"Second", "20:16"}, {"Third", "20:17"}})
    file += ReplyBlocks(' ', 5, "ALL", "JOHNNY B", subject, time,
                        std::string("Reply called ") + subject + ".\n");
  MakeReplyPacket(file);

  PtySession::Options o;
  o.cwd = door_;
  o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "BRIVO_COM2",
           "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", "BRIVO_MAX_KEPT=2"};
  auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"),
                                        std::vector<std::string>{"-D" + inst_.TagDir(2)}, o);
  ASSERT_TRUE(s->started()) << s->error();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  size_t told = 0;
  for (size_t at = seen.find("Message could not be stored, the sysop is told");
       at != std::string::npos; at = seen.find("Message could not be stored", at + 1))
    ++told;
  EXPECT_EQ(told, 3u) << seen;

  EXPECT_EQ(FilesEndingIn(door_, ".msg"),
            (std::vector<std::string>{"KEPT0001.MSG", "KEPT0002.MSG"}));
  EXPECT_NE(ReadHostFile(door_ + "/KEPT0001.MSG").find("Reply called First.\r"), std::string::npos);
  EXPECT_NE(ReadHostFile(door_ + "/KEPT0002.MSG").find("Reply called Second.\r"),
            std::string::npos);
  const std::string log = ReadHostFile(door_ + "/brivo2.log");
  EXPECT_NE(log.find("Reply kept as KEPT0001.MSG: "), std::string::npos) << log;
  EXPECT_NE(log.find("Reply kept as KEPT0002.MSG: "), std::string::npos) << log;
  EXPECT_NE(log.find("Reply not kept: 2 kept replies (limit 2): "), std::string::npos) << log;
  EXPECT_EQ(log.find("Uploaded a msg."), std::string::npos) << log;
  EXPECT_EQ(ReadHostFile(Host("C:\\TAG\\HUDSON\\MSGIDX.BBS")), index_before);

  // The byte limit: exactly the two kept files' bytes keeps them again and not the third.
  // (A reply that was only kept is not in BRIVO.DUP: the same packet can come again.)
  const uint64_t two =
      fs::file_size(door_ + "/KEPT0001.MSG") + fs::file_size(door_ + "/KEPT0002.MSG");
  fs::remove(door_ + "/KEPT0001.MSG");
  fs::remove(door_ + "/KEPT0002.MSG");
  fs::remove(door_ + "/brivo2.log");
  o.env.back() = "BRIVO_MAX_KEPT_SIZE=" + std::to_string(two);
  s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"),
                                   std::vector<std::string>{"-D" + inst_.TagDir(2)}, o);
  ASSERT_TRUE(s->started()) << s->error();
  ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
  Upload(*s, caller_ + "/DEMOBBS.REP");
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
  EXPECT_EQ(FilesEndingIn(door_, ".msg"),
            (std::vector<std::string>{"KEPT0001.MSG", "KEPT0002.MSG"}));
  EXPECT_EQ(fs::file_size(door_ + "/KEPT0001.MSG") + fs::file_size(door_ + "/KEPT0002.MSG"), two);
  const std::string bytes_log = ReadHostFile(door_ + "/brivo2.log");
  EXPECT_NE(
      bytes_log.find("Reply not kept: " + std::to_string(two) + " bytes of kept replies and "),
      std::string::npos)
      << bytes_log;
  EXPECT_NE(bytes_log.find("(limit " + std::to_string(two) + ")"), std::string::npos) << bytes_log;
}

// ---- the limits of what one caller may hand the door (BRIVO_MAX_REP_SIZE,
// BRIVO_MAX_UNPACKED, BRIVO_STALL_TIMEOUT, the caller's time with BRIVO_RUN_GRACE)

// Bytes in the regular files below a folder.
uint64_t FolderBytes(const std::string& dir) {
  uint64_t total = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code size_ec;
    if (it->is_regular_file(size_ec)) {
      uintmax_t n = fs::file_size(it->path(), size_ec);
      if (!size_ec) total += n;
    }
  }
  return total;
}

// The most the upload folder held while it ran: sampled every millisecond.
class FolderWatch {
 public:
  explicit FolderWatch(std::string dir)
      : dir_(std::move(dir)), thread_([this] {
          while (!stop_) {
            max_ = std::max<uint64_t>(max_, FolderBytes(dir_));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
        }) {}
  ~FolderWatch() { Stop(); }
  uint64_t Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return max_;
  }

 private:
  std::string dir_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> max_{0};
  std::thread thread_;
};

// The processes of the door's session but the door itself (rz, the shell of doit.sh):
// none may be left once the door is back at its menu.
std::vector<int> SessionProcesses(int door) {
  std::vector<int> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || name[0] < '1' || name[0] > '9') continue;
    std::string stat = ReadHostFile(e.path().string() + "/stat");
    size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0, session = 0;
    if (std::sscanf(stat.c_str() + paren + 1, " %c %d %d %d", &state, &ppid, &pgrp, &session) != 4)
      continue;
    const int pid = std::atoi(name.c_str());
    if (session == door && pid != door && state != 'Z') out.push_back(pid);
  }
  return out;
}

// Bytes that no compressor shrinks.
std::string RandomBytes(size_t n) {
  std::string out(n, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// A reply packet's DEMOBBS.MSG: block 0 and one public reply to conference 3, its time and
// text told apart by `n` (0-49; the door refuses a reply it already posted).
std::string OneReply(int n = 0) {
  std::string file(128, ' ');
  file.replace(0, 7, "DEMOBBS");
  return file + ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Limits", "20:" + std::to_string(10 + n),
                            "Within the limits, " + std::to_string(10 + n) + ".\n");
}

// The caller's sz sending a file, stopped with SIGSTOP once the first bytes have reached the
// upload folder, the line left open; ended (killed) by End() or at the end of the test.
class StoppedSender {
 public:
  StoppedSender(PtySession& s, const std::string& file, const std::string& upload_dir) {
    pid_ = s.StartPeer({"sz", "-b", file}, fs::path(file).parent_path().string());
    if (pid_ < 0) return;
    for (int i = 0; i < 3000 && FolderBytes(upload_dir) == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ::kill(pid_, SIGSTOP);
    stopped_ = FolderBytes(upload_dir) > 0;
  }
  ~StoppedSender() { End(); }
  bool stopped_mid_transfer() const { return pid_ > 0 && stopped_; }
  void End() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    ::kill(pid_, SIGCONT);
    PtySession::WaitPeer(pid_, std::chrono::seconds(10));
    pid_ = -1;
  }

 private:
  int pid_ = -1;
  bool stopped_ = false;
};

class BrivoLimits : public BrivoReplies {
 protected:
  std::string Log() { return ReadHostFile(door_ + "/brivo2.log"); }
  size_t Posted() { return FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg").size(); }
  // Back at the main menu after a transfer the door stopped: what the caller's program read
  // of the door's screens before it ended is lost, and an empty command draws the menu again.
  bool BackAtMenu(PtySession& s) {
    return s.ReadUntil("Your choice ---> ", std::chrono::seconds(30)) ||
           EnterUntil(s, "Your choice ---> ", 3, std::chrono::seconds(30));
  }
  // From the main menu to the start of the upload (U).
  bool AtUploadPrompt(PtySession& s) {
    if (!s.ReadUntil("Your choice ---> ")) return false;
    s.Write("U\r");
    return s.ReadUntil("Get ready to upload the file DEMOBBS.REP").found;
  }
  // After a refused upload: back at the menu, nothing left running, the folder empty.
  void ExpectCleanMenu(PtySession& s) {
    EXPECT_TRUE(SessionProcesses(s.pid()).empty())
        << ::testing::PrintToString(SessionProcesses(s.pid()));
    EXPECT_TRUE(fs::is_empty(door_ + "/upld2"))
        << ::testing::PrintToString(FilesEndingIn(door_ + "/upld2", ""));
  }
};

// Each size limit at the size of John's reply packet (BRIVO_MAX_REP_SIZE) or of its reply
// file (BRIVO_MAX_UNPACKED) takes it; one byte less refuses it: the caller is told, the log
// says so, nothing is posted (nor, for the packet, unpacked) and the upload folder is
// emptied.
TEST_F(BrivoLimits, EachSizeLimitTakesItsSizeAndRefusesOneByteMore) {
  struct Case {
    const char* variable;
    bool packet;          // the limit is the packet's size, else the reply file's
    const char* shown;    // before and after the limit
    const char* logged;
    const char* not_reached;  // the step a refusal never gets to
  };
  const Case cases[] = {
      {"BRIVO_MAX_REP_SIZE", true, " Reply packet larger than ",
       "Reply packet refused: more than %N bytes received\r\n", "Extracting files"},
      {"BRIVO_MAX_UNPACKED", false, " Reply packet unpacks to more than ",
       "Reply packet refused: it unpacks to more than %N bytes\r\n", "Processing messages"},
  };
  int packets = 0;
  for (const Case& c : cases) {
    for (bool refuse : {false, true}) {
      const std::string reply = OneReply(++packets);
      MakeReplyPacket(reply);
      const uint64_t size = c.packet ? fs::file_size(caller_ + "/DEMOBBS.REP") : reply.size();
      const uint64_t limit = refuse ? size - 1 : size;
      SCOPED_TRACE(std::string(c.variable) + "=" + std::to_string(limit));
      const std::string n = std::to_string(limit);
      const std::string shown = c.shown + n + " bytes < REFUSED >";
      std::string logged = c.logged;
      logged.replace(logged.find("%N"), 2, n);
      const size_t before = Posted();
      auto s = StartDoor({std::string(c.variable) + "=" + n});
      ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
      std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP", refuse);
      EXPECT_EQ(seen.find(shown) != std::string::npos, refuse) << seen;
      EXPECT_EQ(seen.find(c.not_reached) == std::string::npos, refuse) << seen;
      EXPECT_EQ(Posted(), refuse ? before : before + 1);
      EXPECT_EQ(Log().find(logged) != std::string::npos, refuse) << Log();
      ExpectCleanMenu(*s);
      s->Write("Q\r");
      EXPECT_EQ(s->Wait(), 0) << s->transcript();
    }
  }
}

// One reply's text at BRIVO_MAX_REPLY is posted; one byte less refuses that reply alone:
// the caller and the log are told, nothing of it is stored, and the packet's next reply is
// posted as usual.
TEST_F(BrivoLimits, OneReplyPastItsLimitIsRefusedAndTheNextIsPosted) {
  int minute = 30;
  for (bool refuse : {false, true}) {
    std::string file(128, ' ');
    file.replace(0, 7, "DEMOBBS");
    const std::string long_text = std::string(300, 'x') + "\n";  // three blocks: 384 bytes
    file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Long one", "20:" + std::to_string(minute++),
                        long_text);
    file += ReplyBlocks(' ', 3, "ALL", "JOHNNY B", "Short one", "20:" + std::to_string(minute++),
                        "Short.\n");
    MakeReplyPacket(file);
    const std::string limit = refuse ? "383" : "384";
    SCOPED_TRACE("BRIVO_MAX_REPLY=" + limit);
    const size_t before = Posted();
    auto s = StartDoor({"BRIVO_MAX_REPLY=" + limit});
    ASSERT_TRUE(s->ReadUntil("Your choice ---> ")) << s->transcript();
    std::string seen = Upload(*s, caller_ + "/DEMOBBS.REP");
    s->Write("Q\r");
    EXPECT_EQ(s->Wait(), 0) << s->transcript();
    EXPECT_EQ(seen.find("Reply too long, not posted (limit 383 bytes)") != std::string::npos,
              refuse)
        << seen;
    EXPECT_EQ(Log().find(" - Refused a msg. of 384 bytes to area # 3, longer than the limit of "
                         "383 bytes\r\n") != std::string::npos,
              refuse)
        << Log();
    EXPECT_EQ(Posted(), before + (refuse ? 1 : 2));
    // The short reply is in the board either way; the long one only within the limit.
    bool long_stored = false;
    for (const std::string& name : FilesEndingIn(Host("C:\\TAG\\MSGS\\LINUX"), ".msg")) {
      const std::string text = ReadHostFile(Host("C:\\TAG\\MSGS\\LINUX") + "/" + name);
      if (text.find(std::string(300, 'x')) != std::string::npos &&
          text.find("20:" + std::to_string(minute - 2)) != std::string::npos)
        long_stored = true;
    }
    EXPECT_EQ(long_stored, !refuse);
  }
}

// A reply packet far past the limit is stopped while it comes: the folder never holds
// more than the limit and a block.
TEST_F(BrivoLimits, HugeReplyPacketIsStoppedBeforeItFillsTheDisk) {
  const uint64_t limit = 1 << 20;
  WriteHostFile(caller_ + "/DEMOBBS.REP", RandomBytes(16 << 20));
  auto s = StartDoor({"BRIVO_MAX_REP_SIZE=1M"});
  ASSERT_TRUE(AtUploadPrompt(*s)) << s->transcript();
  FolderWatch watch(door_ + "/upld2");
  const auto start = std::chrono::steady_clock::now();
  int sz = s->RunPeer({"sz", "-b", caller_ + "/DEMOBBS.REP"}, caller_, caller_ + "/sz.log");
  EXPECT_NE(sz, 0) << "the caller's sz saw its transfer succeed";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30))
      << "the caller's sz was not told that the transfer was stopped";
  ASSERT_TRUE(BackAtMenu(*s)) << s->transcript();
  const uint64_t most = watch.Stop();
  RecordProperty("upload_folder_most_bytes", std::to_string(most));
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, limit + 4096) << "the upload folder held " << most << " bytes";
  EXPECT_NE(s->transcript().find(" Reply packet larger than 1048576 bytes < REFUSED >"),
            std::string::npos)
      << s->transcript();
  EXPECT_NE(Log().find(" # Program stopped: its files passed 1048576 bytes\r\n"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Reply packet refused: more than 1048576 bytes received\r\n"),
            std::string::npos)
      << Log();
  ExpectCleanMenu(*s);
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
}

// A small archive that unpacks to 256 MiB: unpacking stops at the limit, and the folder
// never holds more than the archive, the limit and a block.
TEST_F(BrivoLimits, ArchiveThatUnpacksFarPastTheLimitIsStoppedThere) {
  std::string bomb = OneReply();
  bomb.resize(256u << 20, ' ');
  MakeReplyPacket(bomb);
  bomb.clear();
  bomb.shrink_to_fit();
  fs::remove(caller_ + "/DEMOBBS.MSG");
  const uint64_t archive = fs::file_size(caller_ + "/DEMOBBS.REP");
  const size_t before = Posted();
  auto s = StartDoor({"BRIVO_MAX_UNPACKED=1M"});
  ASSERT_TRUE(AtUploadPrompt(*s)) << s->transcript();
  FolderWatch watch(door_ + "/upld2");
  EXPECT_EQ(s->RunPeer({"sz", "-b", caller_ + "/DEMOBBS.REP"}, caller_, caller_ + "/sz.log"), 0)
      << ReadHostFile(caller_ + "/sz.log");
  auto back = s->ReadUntil("Your choice ---> ", std::chrono::seconds(30));
  const uint64_t most = watch.Stop();
  RecordProperty("upload_folder_most_bytes", std::to_string(most));
  ASSERT_TRUE(back) << s->transcript();
  EXPECT_LE(most, archive + (1u << 20) + 4096) << "the upload folder held " << most << " bytes";
  EXPECT_NE(back.bytes.find(" Reply packet unpacks to more than 1048576 bytes < REFUSED >"),
            std::string::npos)
      << back.bytes;
  EXPECT_NE(Log().find("Reply packet refused: it unpacks to more than 1048576 bytes\r\n"),
            std::string::npos)
      << Log();
  EXPECT_EQ(Posted(), before);
  ExpectCleanMenu(*s);
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
}

// The caller's sz stops mid-upload (SIGSTOP) while the line stays open: the door's rz is
// ended within the stall timeout and the caller is back at the menu.
TEST_F(BrivoLimits, StalledUploadEndsWithinTheStallTimeout) {
  WriteHostFile(caller_ + "/DEMOBBS.REP", RandomBytes(32 << 20));
  auto s = StartDoor({"BRIVO_STALL_TIMEOUT=3", "BRIVO_MAX_REP_SIZE=64M"});
  ASSERT_TRUE(AtUploadPrompt(*s)) << s->transcript();
  StoppedSender sz(*s, caller_ + "/DEMOBBS.REP", door_ + "/upld2");
  ASSERT_TRUE(sz.stopped_mid_transfer());
  const auto stopped = std::chrono::steady_clock::now();
  auto back = s->ReadUntil("Your choice ---> ", std::chrono::seconds(60));
  const auto took = std::chrono::steady_clock::now() - stopped;
  sz.End();
  ASSERT_TRUE(back) << s->transcript();
  // The stall timeout, its check, the grace of SIGTERM and the error screens' pauses.
  EXPECT_LT(took, std::chrono::seconds(3 + 12));
  EXPECT_NE(Log().find(" # Transfer stopped: no byte moved for 3 seconds\r\n"), std::string::npos)
      << Log();
  EXPECT_NE(back.bytes.find(" Uploading packet "), std::string::npos) << back.bytes;
  ExpectCleanMenu(*s);
  s->Write("Q\r");
  EXPECT_EQ(s->Wait(), 0) << s->transcript();
}

// The caller's time runs out while his transfer hangs: the transfer is stopped at his time
// limit (BRIVO_RUN_GRACE 0) and the session ends as out of time. The door's clock runs ten
// times faster (faketime, for the door only, not for rz or sz).
TEST_F(BrivoLimits, TransferIsStoppedWhenTheCallersTimeRunsOut) {
  // Node 2's drop file gives the caller six minutes (the least he may call with): the
  // session ends after five, 30 seconds of real time.
  bool found = false;
  for (const auto& e : fs::directory_iterator(Host(inst_.TagDir(2)))) {
    std::string name = e.path().filename().string();
    if (strncasecmp(name.c_str(), "dorinfo", 7) != 0) continue;
    std::string drop = ReadHostFile(e.path().string());
    size_t last = drop.rfind("60");
    ASSERT_NE(last, std::string::npos) << drop;
    drop.replace(last, 2, "6");
    WriteHostFile(e.path().string(), drop);
    found = true;
  }
  ASSERT_TRUE(found);
  WriteHostFile(caller_ + "/DEMOBBS.REP", RandomBytes(32 << 20));
  const auto start = std::chrono::steady_clock::now();
  auto s = StartDoor({"BRIVO_STALL_TIMEOUT=3600", "BRIVO_RUN_GRACE=0", "BRIVO_MAX_REP_SIZE=64M",
                      "LD_PRELOAD=" + e2e::FakeTimeLibrary(), "FAKETIME=+0 x10",
                      "FAKETIME_DONT_RESET=1", "FAKETIME_ONLY_CMDS=brivo"});
  ASSERT_TRUE(AtUploadPrompt(*s)) << s->transcript();
  StoppedSender sz(*s, caller_ + "/DEMOBBS.REP", door_ + "/upld2");
  ASSERT_TRUE(sz.stopped_mid_transfer());
  auto ended = s->ReadUntil("Sorry out of time.", std::chrono::seconds(120));
  const auto took = std::chrono::steady_clock::now() - start;
  sz.End();
  ASSERT_TRUE(ended) << s->transcript();
  EXPECT_EQ(s->Wait(), 41) << s->transcript();
  EXPECT_GE(took, std::chrono::seconds(25));
  // Well short of the stall timeout: the time limit ended it (a loaded machine may be slow).
  EXPECT_LT(took, std::chrono::seconds(30 + 60));
  EXPECT_NE(Log().find(" # Program stopped: the caller's time is up\r\n"), std::string::npos)
      << Log();
  EXPECT_NE(Log().find("Out of time BYE..."), std::string::npos) << Log();
  EXPECT_TRUE(SessionProcesses(s->pid()).empty());
  EXPECT_TRUE(!fs::exists(door_ + "/upld2") || fs::is_empty(door_ + "/upld2"));
}

}  // namespace
}  // namespace brivo
