// The download as a caller lives it, on the builder's demo installation: brivo on a
// pseudo-terminal (the caller's line), D, the area scan, G; the packet packed by zip and
// sent by sz through the installation's doit.sh and received by rz on the caller's side;
// the packet's files checked against the messages the installation holds; Q and the saved
// last-read pointers. Then a transfer that fails, the sysop's local copy, and the packet
// opened in Debian's multimail.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "platform/fault_env.h"
#include "platform/host_process.h"
#include "tests/support/e2e.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

using e2e::PtySession;
using e2e::TmuxSession;
using namespace std::chrono_literals;

constexpr const char* kMenuPrompt = "Your choice ---> ";
constexpr const char* kScanPrompt = "?=Help";
constexpr const char* kGPrompt = "Press <G> to start transfer ANY other key to abort";

// One message of MESSAGES.DAT.
struct QwkMessage {
  char status = 0;
  std::string number, to, from, subject;
  int conference = 0;
  std::string text;  // line ends as CR, the padding blanks removed
};

std::string Trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The messages of a MESSAGES.DAT, read by the published layout (not the door's code).
std::vector<QwkMessage> ReadMessages(const std::string& dat, std::string* error) {
  std::vector<QwkMessage> out;
  if (dat.size() % 128 != 0 || dat.size() < 128) {
    *error = "size " + std::to_string(dat.size());
    return out;
  }
  size_t at = 128;  // the banner block
  while (at < dat.size()) {
    const std::string h = dat.substr(at, 128);
    QwkMessage m;
    m.status = h[0];
    m.number = Trimmed(h.substr(1, 7));
    m.to = Trimmed(h.substr(21, 25));
    m.from = Trimmed(h.substr(46, 25));
    m.subject = Trimmed(h.substr(71, 25));
    const int blocks = std::atoi(h.substr(116, 6).c_str());
    m.conference = static_cast<unsigned char>(h[123]) | static_cast<unsigned char>(h[124]) << 8;
    if (blocks < 1 || at + static_cast<size_t>(blocks) * 128 > dat.size() ||
        static_cast<unsigned char>(h[122]) != 0xE1) {
      *error = "bad header at " + std::to_string(at);
      return out;
    }
    m.text = Trimmed(dat.substr(at + 128, static_cast<size_t>(blocks - 1) * 128));
    std::replace(m.text.begin(), m.text.end(), '\xE3', '\r');
    out.push_back(m);
    at += static_cast<size_t>(blocks) * 128;
  }
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = text.find("\r\n", i);
    if (j == std::string::npos) j = text.size();
    out.push_back(text.substr(i, j - i));
    i = j + 2;
  }
  return out;
}

// The caller's ZMODEM receiver: rz in `dir`, its standard input and output joined to the
// door's line by a relay, until it ends. Its exit status, -1 on timeout.
int ReceiveWithRz(PtySession& line, const std::string& dir, std::chrono::seconds timeout = 60s) {
  signal(SIGPIPE, SIG_IGN);  // rz may end while the relay still writes to it
  int to_rz[2], from_rz[2];
  if (pipe2(to_rz, O_CLOEXEC) != 0 || pipe2(from_rz, O_CLOEXEC) != 0) return -1;
  int quiet = open((dir + "/../rz.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  SpawnOptions o;
  o.argv = {"rz", "-b", "-vv", "-y"};
  o.cwd = dir;
  o.stdin_fd = to_rz[0];
  o.stdout_fd = from_rz[1];
  o.stderr_fd = quiet;
  Result<int> pid = SpawnChild(o);
  close(to_rz[0]);
  close(from_rz[1]);
  close(quiet);
  if (!pid.ok()) return -1;
  const int master = line.master_fd();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  char buf[8192];
  bool rz_open = true;
  while (rz_open && std::chrono::steady_clock::now() < deadline) {
    struct pollfd p[2] = {{master, POLLIN, 0}, {from_rz[0], POLLIN, 0}};
    if (poll(p, 2, 200) <= 0) continue;
    if (p[0].revents & POLLIN) {
      ssize_t n = read(master, buf, sizeof buf);
      // Once rz has stopped reading, what the door still sends is dropped.
      if (n > 0) (void)!write(to_rz[1], buf, static_cast<size_t>(n));
    }
    if (p[1].revents & (POLLIN | POLLHUP)) {
      ssize_t n = read(from_rz[0], buf, sizeof buf);
      if (n <= 0)
        rz_open = false;
      else if (!line.Write(std::string_view(buf, static_cast<size_t>(n))))
        break;
    }
  }
  close(to_rz[1]);
  close(from_rz[0]);
  if (rz_open) kill(*pid, SIGKILL);
  Result<int> code = WaitChild(*pid);
  return rz_open ? -1 : (code.ok() ? *code : -1);
}

class BrivoDownload : public ::testing::Test {
 protected:
  static constexpr uint16_t kAnna = 2;   // node 1's caller, security 100
  static constexpr uint16_t kPeter = 1;  // the sysop, security 255
  // Anna's areas: the personal mail (board record 1), an echomail *.MSG area holding a
  // 32,000-byte message, and a board of the shared base.
  const std::vector<int> kAreas = {1, 3, 4};

  void SetUp() override {
    testbbs::BuildOptions b;
    b.messages_per_board = 4;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), b);
    // Anna comes back (the demo has her record); the sysop's record is added.
    ASSERT_EQ(inst_.door_users.size(), 1u);
    ASSERT_EQ(inst_.door_users[0].user_number, kAnna);
    inst_.door_users[0].boards = kAreas;
    testbbs::DoorUserSpec peter = inst_.door_users[0];
    peter.user_number = kPeter;
    inst_.door_users.push_back(peter);
    // Anna has read the first two messages of the echomail area.
    for (auto& board : inst_.boards)
      if (board.number == 3) board.read[kAnna] = 2;
    env_.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env_, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
    ASSERT_EQ(mkdir(dir_.Path("caller").c_str(), 0755), 0);
  }

  std::unique_ptr<PtySession> StartRemote() {
    PtySession::Options o;
    o.cwd = door_;
    o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "COMSPEC",
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"),
                                          std::vector<std::string>{"-DC:\\TAG"}, o);
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }

  // D, the scan, G: the door builds the packet and offers it.
  void BuildPacket(PtySession& caller) {
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.transcript();
    caller.Write("D\r");
    ASSERT_TRUE(caller.ReadUntil(kScanPrompt)) << caller.transcript();
    caller.Write("G\r");
    ASSERT_TRUE(caller.ReadUntil(kGPrompt, 60s)) << caller.transcript();
  }

  // The messages each of Anna's areas holds above her pointers, in storage order: the
  // personal area only those addressed to her.
  std::map<int, std::vector<testbbs::MessageSpec>> NewMessages() {
    std::map<int, std::vector<testbbs::MessageSpec>> out;
    for (int area : kAreas) {
      const testbbs::BoardSpec& board = *inst_.FindBoard(area);
      auto read = board.read.find(kAnna);
      int skip = read == board.read.end() ? 0 : read->second;
      std::vector<testbbs::MessageSpec> all = testbbs::MessagesOf(inst_, board);
      for (size_t i = 0; i < all.size(); ++i) {
        if (static_cast<int>(i) < skip || all[i].deleted) continue;
        if (area == 1 && all[i].to != "ANNA DE VRIES") continue;
        out[area].push_back(all[i]);
      }
    }
    return out;
  }

  // Whether a new message of an area that is not personal-only is addressed to Anna.
  bool AnyPersonal() {
    for (auto& [area, messages] : NewMessages())
      for (const auto& m : messages)
        if (area != 1 && m.to.substr(0, 25) == "ANNA DE VRIES") return true;
    return false;
  }

  // Checks the unpacked packet in `dir` (below the scratch directory) against the
  // installation's new messages.
  void ExpectPacketHoldsTheNewMessages(const std::string& dir) {
    std::vector<std::string> control = Lines(dir_.ReadFile(dir + "/CONTROL.DAT"));
    ASSERT_GE(control.size(), 12u);
    EXPECT_EQ(control[6], "ANNA DE VRIES");
    // Conference numbers and names (every area the caller may read, so that he can
    // reply in any), then HELLO, NEWS, GOODBYE.
    std::map<int, std::string> conferences;
    const int count = std::atoi(control[10].c_str()) + 1;
    ASSERT_GE(control.size(), static_cast<size_t>(11 + 2 * count + 3));
    for (int i = 0; i < count; ++i)
      conferences[std::atoi(control[11 + 2 * i].c_str())] = control[12 + 2 * i];
    std::string error;
    std::vector<QwkMessage> got = ReadMessages(dir_.ReadFile(dir + "/MESSAGES.DAT"), &error);
    ASSERT_TRUE(error.empty()) << error;

    std::map<int, std::vector<testbbs::MessageSpec>> want = NewMessages();
    size_t total = 0;
    for (auto& [area, messages] : want) {
      SCOPED_TRACE("area " + std::to_string(area));
      ASSERT_TRUE(conferences.count(area)) << "no conference " << area;
      const std::string name = inst_.FindBoard(area)->name;
      EXPECT_NE(name.find(conferences[area]), std::string::npos) << conferences[area];
      std::vector<QwkMessage> in_conf;
      for (const QwkMessage& m : got)
        if (m.conference == area) in_conf.push_back(m);
      ASSERT_EQ(in_conf.size(), messages.size());
      total += messages.size();
      // Each conference has its index file with one record per message.
      char ndx[16];
      snprintf(ndx, sizeof ndx, "/%03d.NDX", area);
      EXPECT_EQ(dir_.ReadFile(dir + ndx).size(), 5 * messages.size());
      for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].subject);
        EXPECT_EQ(in_conf[i].number, std::to_string(i + 1));
        EXPECT_EQ(in_conf[i].status, area == 1 ? '*' : ' ');
        EXPECT_EQ(in_conf[i].from, messages[i].from.substr(0, 25));
        EXPECT_EQ(in_conf[i].to, messages[i].to.substr(0, 25));
        EXPECT_EQ(in_conf[i].subject, messages[i].subject.substr(0, 25));
        // The text as stored, without its control lines (those that begin with 0x01).
        std::string text;
        for (size_t at = 0; at < messages[i].text.size();) {
          size_t end = messages[i].text.find('\r', at);
          end = end == std::string::npos ? messages[i].text.size() : end + 1;
          if (messages[i].text[at] != '\x01') text += messages[i].text.substr(at, end - at);
          at = end;
        }
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        EXPECT_EQ(in_conf[i].text.size(), text.size());
        EXPECT_TRUE(in_conf[i].text == text) << "got\n" << in_conf[i].text << "\nwanted\n" << text;
      }
    }
    EXPECT_EQ(got.size(), total);
  }

  // The stored pointers of the three areas (Anna's unless another user is named).
  std::vector<int> Pointers(uint16_t user = kAnna) {
    std::vector<int> out;
    for (int area : kAreas) {
      const testbbs::BoardSpec& board = *inst_.FindBoard(area);
      if (board.storage == 1) {
        Result<uint16_t> p = storage::ReadDirectoryLastRead(env_, board.path, user);
        out.push_back(p.ok() ? *p : -1);
      } else {
        Result<storage::LastReadBbsRecord> r = storage::ReadLastReadBbs(env_, board.path, user);
        out.push_back(r.ok() ? r->Pointer(board.base_board) : -1);
      }
    }
    return out;
  }
  // The pointers an exported packet moves Anna's areas to: the last message of each.
  std::vector<int> LastNumbers() {
    std::vector<int> out;
    for (int area : kAreas) {
      std::vector<testbbs::MessageSpec> all = testbbs::MessagesOf(inst_, *inst_.FindBoard(area));
      int last = 0;
      for (const auto& m : all)
        if (!m.deleted) last = std::max(last, m.number);
      out.push_back(last);
    }
    return out;
  }

  // D, the scan, G, G: the packet arrives in the caller's folder by ZMODEM; back at the
  // main menu.
  void ReceivePacket(PtySession& caller) {
    ASSERT_NO_FATAL_FAILURE(BuildPacket(caller));
    caller.Write("G");
    ASSERT_TRUE(caller.ReadUntil("Starting download")) << caller.transcript();
    int rc = ReceiveWithRz(caller, dir_.Path("caller"));
    ASSERT_EQ(rc, 0) << dir_.ReadFile("rz.log");
    // The receiver may still be waiting for the sender's last bytes while the door draws
    // the menu again (as a caller's terminal program would, it swallows them): Enter alone
    // redraws it.
    caller.Write("\r");
    ASSERT_TRUE(caller.ReadUntil(kMenuPrompt)) << caller.transcript();
  }

  std::string Unzip(const std::string& archive, const std::string& into) {
    e2e::RunOptions o;
    o.args = {"-o", "-qq", archive, "-d", into};
    e2e::RunResult r = e2e::RunProgram("unzip", o);
    return r.exit_code == 0 ? "" : "unzip: " + r.err;
  }

  TempDir dir_;
  FaultEnv env_{Env::Default()};
  testbbs::Installation inst_;
  std::string door_;
};

TEST_F(BrivoDownload, CallerReceivesThePacketByZmodemAndThePointersAreSavedAtQ) {
  const std::vector<int> before = Pointers();
  ASSERT_NE(before, LastNumbers()) << "the fixture must leave new mail";
  auto caller = StartRemote();
  ASSERT_NO_FATAL_FAILURE(ReceivePacket(*caller));
  // The file sent is the archive as zip wrote it, DEMOBBS.qwk, whatever case the door
  // names it in.
  std::vector<std::string> received = dir_.List("caller");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0], "DEMOBBS.qwk");
  const std::string unpacked = dir_.Path("unpacked");
  ASSERT_EQ(Unzip(dir_.Path("caller/DEMOBBS.qwk"), unpacked), "");
  std::vector<std::string> files = dir_.List("unpacked");
  // The sysop's files of brivofil.lst come along.
  std::vector<std::string> want = {"001.NDX",      "003.NDX", "004.NDX",     "CONTROL.DAT",
                                   "DOOR.ID",      "MESSAGES.DAT", "TOREADER.EXT"};
  if (AnyPersonal()) want.push_back("personal.NDX");
  for (const auto& [name, lines] : inst_.packet_files) want.push_back(name);
  std::sort(want.begin(), want.end());
  EXPECT_EQ(files, want);
  ExpectPacketHoldsTheNewMessages("unpacked");
  EXPECT_EQ(Pointers(), before) << "nothing is saved before Q";

  caller->Write("Q\r");
  ASSERT_TRUE(caller->ReadUntil("Returning to the BBS")) << caller->transcript();
  EXPECT_EQ(caller->Wait(), 0);
  // The runner's reports are the sysop's: none reaches the caller.
  for (const char* local : {"process exit code", "[Sysop ", "Transfer succesfull"})
    EXPECT_EQ(caller->transcript().find(local), std::string::npos) << local;
  // A packet that arrived: no question, the pointers move past every exported message.
  EXPECT_EQ(caller->transcript().find("Save Lastread Pointers"), std::string::npos);
  EXPECT_EQ(Pointers(), LastNumbers());
  const std::string log = dir_.ReadFile("c/BRIVO/brivo.log");
  EXPECT_NE(log.find(" # Exit archive prg. at level : 0\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" # Exit DSZ with an exitcode of : 0\r\n"), std::string::npos) << log;
}

TEST_F(BrivoDownload, FailedTransferKeepsThePacketWaitingAndQAsks) {
  const std::vector<int> before = Pointers();
  auto caller = StartRemote();
  ASSERT_NO_FATAL_FAILURE(BuildPacket(*caller));
  caller->Write("G");
  ASSERT_TRUE(caller->ReadUntil("Starting download")) << caller->transcript();
  // The caller's program cancels the transfer once sz has asked for a receiver.
  ASSERT_TRUE(caller->ReadUntil("**\x18"
                                "B00"))
      << caller->transcript();
  caller->Write(std::string(10, '\x18'));
  ASSERT_TRUE(caller->ReadUntil(" during the transfer", 60s)) << caller->transcript();
  ASSERT_TRUE(caller->ReadUntil(kGPrompt)) << caller->transcript();
  caller->Write("X");
  ASSERT_TRUE(caller->ReadUntil(kMenuPrompt)) << caller->transcript();
  // The packet waits: D offers it again without a new scan.
  caller->Write("D\r");
  e2e::ReadResult offered = caller->ReadUntil(kGPrompt);
  ASSERT_TRUE(offered) << caller->transcript();
  EXPECT_EQ(offered.bytes.find(kScanPrompt), std::string::npos) << offered.bytes;
  caller->Write("X");
  ASSERT_TRUE(caller->ReadUntil(kMenuPrompt)) << caller->transcript();
  caller->Write("Q\r");
  ASSERT_TRUE(caller->ReadUntil("Save Lastread Pointers [Y/N] :")) << caller->transcript();
  caller->Write("N\r");
  ASSERT_TRUE(caller->ReadUntil("Returning to the BBS")) << caller->transcript();
  EXPECT_EQ(caller->Wait(), 0);
  EXPECT_EQ(Pointers(), before);
  const std::string log = dir_.ReadFile("c/BRIVO/brivo.log");
  EXPECT_EQ(log.find(" # Exit DSZ with an exitcode of : 0\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" # Exit DSZ with an exitcode of : "), std::string::npos) << log;
}

TEST_F(BrivoDownload, HangUpDuringTheTransferEndsTheSenderAndTheSession) {
  const std::vector<int> before = Pointers();
  auto caller = StartRemote();
  ASSERT_NO_FATAL_FAILURE(BuildPacket(*caller));
  caller->Write("G");
  ASSERT_TRUE(caller->ReadUntil("Starting download")) << caller->transcript();
  // sz waits for a receiver that never answers; the caller hangs up.
  caller->ReadFor(500ms, 2000ms);
  auto start = std::chrono::steady_clock::now();
  caller->HangUp();
  EXPECT_EQ(caller->Wait(60s), 42);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "sz would wait far longer";
  EXPECT_EQ(Pointers(), before);
  const std::string log = dir_.ReadFile("c/BRIVO/brivo.log");
  EXPECT_NE(log.find(" # Exit DSZ with an exitcode of : "), std::string::npos) << log;
  EXPECT_EQ(log.find(" # Exit DSZ with an exitcode of : 0\r\n"), std::string::npos) << log;
  EXPECT_FALSE(dir_.Exists("c/BRIVO/work1")) << "the exit path cleans the work directory";
}

TEST_F(BrivoDownload, SysopCopiesThePacketLocally) {
  // The sysop at the console: a local session of his own record in a tmux pane.
  TmuxSession::Options o;
  o.cwd = door_;
  o.env = {inst_.DriveSetting(), "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
  TmuxSession console(
      "/bin/sh",
      {"-c", "unset BRIVO_CONSOLE BRIVO_COM1 COMSPEC; \"$0\" \"$@\"; exec sleep 100000",
       e2e::ProgramPath("brivo"), "-L1", "-DC:\\TAG"},
      o);
  ASSERT_TRUE(console.started()) << console.error();
  ASSERT_TRUE(console.WaitForText("Your choice --->")) << console.last_screen();
  console.SendText("D");
  console.SendKeys({"Enter"});
  ASSERT_TRUE(console.WaitForText("?=Help")) << console.last_screen();
  console.SendText("G");
  console.SendKeys({"Enter"});
  ASSERT_TRUE(console.WaitForText("Save QWK packet [Y/N] :", 60s)) << console.last_screen();
  console.SendText("y");
  console.SendKeys({"Enter"});
  // The path is offered as the configuration has it.
  ASSERT_TRUE(console.WaitForText("Enter Pathname C:\\DOWNLOAD\\")) << console.last_screen();
  console.SendKeys({"Enter"});
  ASSERT_TRUE(console.WaitForText("File copied")) << console.last_screen();
  ASSERT_TRUE(console.WaitForText("Your choice --->")) << console.last_screen();
  const std::string copy = dir_.Path("c/DOWNLOAD/DEMOBBS.qwk");
  const std::string unpacked = dir_.Path("unpacked");
  ASSERT_EQ(Unzip(copy, unpacked), "");
  EXPECT_TRUE(dir_.Exists("unpacked/MESSAGES.DAT"));
  EXPECT_EQ(Lines(dir_.ReadFile("unpacked/CONTROL.DAT"))[6], "PETER JANSEN");
  // The copy counts as received: Q saves the pointers without asking.
  ASSERT_NE(Pointers(kPeter), LastNumbers());
  console.SendText("Q");
  console.SendKeys({"Enter"});
  ASSERT_TRUE(console.WaitForText("Returning to the BBS")) << console.last_screen();
  EXPECT_EQ(console.last_screen().find("Save Lastread"), std::string::npos)
      << console.last_screen();
  EXPECT_EQ(Pointers(kPeter), LastNumbers());
}

// The installation on a FUSE mount (bindfs) of its folder, changed through the backing
// folder behind the door's back, as a node on another host changes a network drive.
class BrivoDownloadSharedDrive : public BrivoDownload {
 protected:
  void SetUp() override {
    BrivoDownload::SetUp();
    if (HasFatalFailure()) return;
    backing_ = inst_.DriveRoot();
    const std::string mounted = mnt_.Path("c");
    ASSERT_EQ(mkdir(mounted.c_str(), 0755), 0);
    mount_ = std::make_unique<e2e::BindMount>(backing_, mounted);
    if (!mount_->unavailable().empty()) GTEST_SKIP() << mount_->unavailable();
    ASSERT_TRUE(mount_->mounted()) << mount_->error();
    inst_.root = mnt_.path();  // the door sees the drive through the mount
    door_ = inst_.HostPath(inst_.DoorDir());
  }
  void TearDown() override { mount_.reset(); }

  // The host path in the backing folder of a DOS name on the drive.
  std::string Backing(std::string_view dos) const {
    return backing_ + inst_.HostPath(dos).substr(inst_.DriveRoot().size());
  }

  TempDir mnt_;
  std::string backing_;
  std::unique_ptr<e2e::BindMount> mount_;
};

TEST_F(BrivoDownloadSharedDrive, MessageWrittenBehindTheDoorsBackIsInTheNextScanAndPacket) {
  namespace fs = std::filesystem;
  constexpr int kArea = 3;  // Anna's echomail area, a *.MSG folder
  const std::string folder = Backing(inst_.FindBoard(kArea)->path);
  auto caller = StartRemote();
  ASSERT_NO_FATAL_FAILURE(ReceivePacket(*caller));
  ASSERT_EQ(Unzip(dir_.Path("caller/DEMOBBS.qwk"), dir_.Path("first")), "");
  ExpectPacketHoldsTheNewMessages("first");

  // Another node posts in the area: a copy of its last message under the next number,
  // with a subject of its own, written in the backing folder.
  int last = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 4 && n.substr(n.size() - 4) == ".MSG") last = std::max(last, std::atoi(n.c_str()));
  }
  ASSERT_GT(last, 0);
  std::ifstream in(folder + "/" + std::to_string(last) + ".MSG", std::ios::binary);
  std::string msg((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(msg.size(), 190u);
  const std::string subject = "Behind the door's back";
  msg.replace(72, 72, subject + std::string(72 - subject.size(), '\0'));  // the subject field
  std::ofstream(folder + "/" + std::to_string(last + 1) + ".MSG", std::ios::binary) << msg;

  // D again: a new scan and a new packet, which holds it.
  caller->Write("D\r");
  ASSERT_TRUE(caller->ReadUntil(kScanPrompt)) << caller->transcript();
  caller->Write("G\r");
  ASSERT_TRUE(caller->ReadUntil(kGPrompt, 60s)) << caller->transcript();
  caller->Write("G");
  ASSERT_TRUE(caller->ReadUntil("Starting download")) << caller->transcript();
  ASSERT_EQ(ReceiveWithRz(*caller, dir_.Path("caller")), 0) << dir_.ReadFile("rz.log");
  caller->Write("\r");
  ASSERT_TRUE(caller->ReadUntil(kMenuPrompt)) << caller->transcript();
  ASSERT_EQ(Unzip(dir_.Path("caller/DEMOBBS.qwk"), dir_.Path("second")), "");
  auto in_area = [&](const std::string& unpacked) {
    std::string error;
    std::vector<std::string> subjects;
    for (const QwkMessage& m : ReadMessages(dir_.ReadFile(unpacked + "/MESSAGES.DAT"), &error))
      if (m.conference == kArea) subjects.push_back(m.subject);
    EXPECT_EQ(error, "");
    return subjects;
  };
  std::vector<std::string> first = in_area("first"), second = in_area("second");
  EXPECT_EQ(std::count(first.begin(), first.end(), subject), 0);
  EXPECT_EQ(std::count(second.begin(), second.end(), subject), 1) << ::testing::PrintToString(second);
  caller->Write("Q\r");
  ASSERT_TRUE(caller->ReadUntil("Returning to the BBS")) << caller->transcript();
  EXPECT_EQ(caller->Wait(), 0);
  // The pointers saved through the mount cover the new message.
  EXPECT_EQ(Pointers()[1], last + 1);
}

TEST_F(BrivoDownload, PacketOpensInMultimail) {
  auto caller = StartRemote();
  ASSERT_NO_FATAL_FAILURE(ReceivePacket(*caller));
  caller->Write("Q\r");
  ASSERT_TRUE(caller->ReadUntil("Returning to the BBS")) << caller->transcript();

  // The caller's reader, with a home of its own and the download folder as its packet
  // folder.
  ASSERT_EQ(mkdir(dir_.Path("home").c_str(), 0755), 0);
  TmuxSession::Options o;
  o.cwd = dir_.path();
  o.env = {"HOME=" + dir_.Path("home"), "LANG=C"};
  TmuxSession reader("mm", {"-PacketDir", dir_.Path("caller")}, o);
  ASSERT_TRUE(reader.started()) << reader.error();
  // A first run writes its configuration and offers to edit it.
  ASSERT_TRUE(reader.WaitForText("Edit .mmailrc now?")) << reader.last_screen();
  reader.SendKeys({"n", "Enter"});
  ASSERT_TRUE(reader.WaitForText("DEMOBBS")) << reader.last_screen();
  reader.SendKeys({"Down", "Enter"});
  // The sysop's HELLO file opens first.
  ASSERT_TRUE(reader.WaitForText("Welcome to the Brivo Demo BBS")) << reader.last_screen();
  reader.SendKeys({"q"});
  ASSERT_TRUE(reader.WaitForText("View bulletins")) << reader.last_screen();
  reader.SendKeys({"n"});
  ASSERT_TRUE(reader.WaitForNoText("View bulletins")) << reader.last_screen();

  // The conference list: each of Anna's areas with its count of new messages.
  std::map<int, std::vector<testbbs::MessageSpec>> want = NewMessages();
  const std::vector<std::string> rows = reader.ScreenLines();
  for (auto& [area, messages] : want) {
    const std::string name = inst_.FindBoard(area)->name;
    const std::string label = "  " + std::to_string(area) + "  " + name;
    auto row = std::find_if(rows.begin(), rows.end(), [&label](const std::string& r) {
      return r.find(label) != std::string::npos;
    });
    ASSERT_NE(row, rows.end()) << name << "\n" << reader.last_screen();
    int total = -1, unread = -1;
    ASSERT_EQ(sscanf(row->c_str() + row->find(name) + name.size(), "%d %d", &total, &unread), 2)
        << *row;
    EXPECT_EQ(total, static_cast<int>(messages.size())) << *row;
    EXPECT_EQ(unread, total) << *row;
  }

  // The first area's first letter: sender, addressee, subject and text as stored.
  reader.SendKeys({"Enter"});
  ASSERT_TRUE(reader.WaitForText("Unread in Personal mail")) << reader.last_screen();
  reader.SendKeys({"Enter"});
  ASSERT_TRUE(reader.WaitForText("Subj: ")) << reader.last_screen();
  const std::string screen = reader.Capture();
  const size_t at = screen.find("Subj: ") + 6;
  const std::string subject = Trimmed(screen.substr(at, screen.find('\n', at) - at));
  const testbbs::MessageSpec* shown = nullptr;
  for (const auto& m : want[1])
    if (m.subject == subject) shown = &m;
  ASSERT_NE(shown, nullptr) << screen;
  EXPECT_NE(screen.find("From: " + shown->from), std::string::npos) << screen;
  EXPECT_NE(screen.find("  To: " + shown->to), std::string::npos) << screen;
  // Its first lines of text (the control lines are not shown).
  int checked = 0;
  for (size_t i = 0; i < shown->text.size() && checked < 4;) {
    size_t end = shown->text.find('\r', i);
    if (end == std::string::npos) end = shown->text.size();
    const std::string line = shown->text.substr(i, end - i);
    i = end + 1;
    if (line.empty() || line[0] == '\x01') continue;
    EXPECT_NE(screen.find(line), std::string::npos) << line << "\n" << screen;
    ++checked;
  }
  EXPECT_EQ(checked, 4);
  reader.SendKeys({"C-x"});
}

}  // namespace
}  // namespace brivo
