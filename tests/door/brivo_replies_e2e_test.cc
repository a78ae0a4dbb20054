// Reply packets end to end on the demo installation: the caller on a pseudo-terminal
// presses U and sends his NAME.REP with sz while the door receives it with rz through
// doit.sh; unzip unpacks it and the replies are posted into *.MSG and shared-base boards.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "shared/tag_records.h"
#include "tests/support/e2e.h"
#include "tools/bbs_builder.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using e2e::PtySession;

std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// A reply as an offline reader writes it: header block and text blocks, 0xE3 line ends.
std::string ReplyBlocks(char status, int conference, const std::string& to,
                        const std::string& from, const std::string& subject,
                        const std::string& time, std::string text) {
  auto field = [](std::string s, size_t w) {
    s.resize(w, ' ');
    return s;
  };
  for (char& c : text) {
    if (c == '\n') c = '\xE3';
  }
  if (text.size() % 128) text.resize(text.size() + 128 - text.size() % 128, ' ');
  std::string h(1, status);
  h += field(std::to_string(conference), 7) + "12-24-26" + time + field(to, 25) + field(from, 25) +
       field(subject, 25) + std::string(12, ' ') + field("0", 8) +
       field(std::to_string(1 + text.size() / 128), 6) + "\xE1";
  h += static_cast<char>(conference);
  h += std::string("\0   ", 4);
  return h + text;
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
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
    caller_ = dir_.Path("caller");
    fs::create_directories(caller_);
  }

  std::unique_ptr<PtySession> StartDoor() {
    PtySession::Options o;
    o.cwd = door_;
    o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "BRIVO_COM2",
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"),
                                          std::vector<std::string>{"-D" + inst_.TagDir(2)}, o);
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
  std::string Upload(PtySession& s, const std::string& archive) {
    s.Write("U\r");
    EXPECT_TRUE(s.ReadUntil("Get ready to upload the file DEMOBBS.REP")) << s.transcript();
    // Over a pseudo-terminal lrzsz's rz mostly misses the sender's closing "OO" (it
    // flushes its input just then) and waits 30 seconds for it before it ends, with success.
    int sz = s.RunPeer({"sz", "-b", archive}, caller_, caller_ + "/sz.log");
    EXPECT_EQ(sz, 0) << ReadHostFile(caller_ + "/sz.log");
    auto back = s.ReadUntil("Your choice ---> ", std::chrono::seconds(60));
    EXPECT_TRUE(back) << s.transcript();
    return back.bytes;
  }

  std::string Host(const std::string& dos) const { return inst_.HostPath(dos); }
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
  EXPECT_TRUE(fs::is_empty(door_ + "/upld2")) << ::testing::PrintToString(FilesEndingIn(door_ + "/upld2", ""));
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

}  // namespace
}  // namespace brivo
