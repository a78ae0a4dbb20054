// The echomail *.MSG board between the door and a real FidoNet tosser, Debian's crashmail,
// on the builder's demo installation: the BBS is 1:234/5, its link 1:234/100, and
// "Linux and friends" (C:\TAG\MSGS\LINUX\, tag LINUX) is the echo area of both.
//
// In: a packet from the link (written here, tests/support/ftn_packet.h) is tossed by
// crashmail into the board's folder; Anna downloads with D (zip, sz through doit.sh, rz on
// her side) and the packet holds every message with the header and text crashmail stored.
// Out: Anna uploads replies with U (sz on her side, rz through doit.sh); crashmail, scanning
// the areas of the door's toss log, exports each once into a packet for the link, a scan of
// every area after it exports nothing, and a second crashmail, the link's, tosses that packet
// with its duplicate checking on and imports every reply.
//
// What crashmail 1.7 does that this relies on: TOSS takes the inbound's packets with
// hexadecimal names, writes each message of an area as the next free lower-case "N.msg"
// (2.msg in an empty folder), with the Sent bit (0x0008) set and each header string ended
// by a NUL, whatever follows it in the field; without IMPORTSEENBY it keeps the PATH
// control line but no SEEN-BY. SCAN (and SCANLIST of the door's ECHOTOSS.LOG: CR LF lines,
// a tag once per reply) opens only lower-case "N.msg" files and exports those
// without the Sent bit, then sets that bit in the file; it writes the packet for the link
// into PACKETDIR and names it in the link's flow file in the outbound (Binkley style,
// NNNNnnnn.flo), the text after an "AREA:" line followed by SEEN-BY and PATH lines of its
// own. Its duplicate check keys on the header strings, the MSGID and the area.
#include <gtest/gtest.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "tests/support/e2e.h"
#include "tests/support/ftn_packet.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using e2e::FtnAddress;
using e2e::PtySession;
using namespace std::chrono_literals;

constexpr const char* kMenuPrompt = "Your choice ---> ";
constexpr FtnAddress kBbs{1, 234, 5, 0};
constexpr FtnAddress kLink{1, 234, 100, 0};
constexpr int kAnna = 2;   // USER.LST record and user number; node 1's caller
constexpr int kBoard = 3;  // Linux and friends: area 3 for Anna
const std::string kOrigin = "Linux and friends at the Brivo Demo BBS";

using e2e::ReadHostFile;
using e2e::WriteHostFile;

std::vector<std::string> FileNames(const std::string& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The message files of a *.MSG folder (names ending in .msg in any case), by number.
std::map<int, std::string> MessageFiles(const std::string& dir) {
  std::map<int, std::string> out;
  for (const std::string& n : FileNames(dir)) {
    if (n.size() > 4 && strcasecmp(n.c_str() + n.size() - 4, ".msg") == 0)
      out[std::atoi(n.c_str())] = n;
  }
  return out;
}

std::string CrashmailProgram() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    const std::string p = std::string(dir) + "/crashmail";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

std::string Address(const FtnAddress& a) {
  return std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
}

// One crashmail system: its folders below `root`, the echo area LINUX in `area_dir`,
// exchanged with `link`, duplicate checking on (duplicates go to the BAD area).
struct Tosser {
  std::string root;
  FtnAddress aka;
  FtnAddress link;
  std::string area_dir;

  std::string Prefs() const { return root + "/crashmail.prefs"; }
  std::string Log() const { return ReadHostFile(root + "/crashmail.log"); }
  std::string Inbound() const { return root + "/in"; }
  std::string PacketDir() const { return root + "/packets"; }
  std::string BadDir() const { return root + "/bad"; }

  void WritePrefs() const {
    for (const char* d : {"in", "out", "tmp", "create", "packets", "bad", "netmail"})
      fs::create_directories(root + "/" + d);
    auto q = [](const std::string& s) { return "\"" + s + "\""; };
    std::string p;
    p += "SYSOP \"Sam Sysop\"\n";
    p += "LOGFILE " + q(root + "/crashmail.log") + "\nLOGLEVEL 6\n";
    p += "DUPEFILE " + q(root + "/crashmail.dupes") + " 1000\nDUPEMODE BAD\n";
    p += "DEFAULTZONE 1\n";
    p += "INBOUND " + q(root + "/in") + "\nOUTBOUND " + q(root + "/out") + "\n";
    p += "TEMPDIR " + q(root + "/tmp") + "\nCREATEPKTDIR " + q(root + "/create") + "\n";
    p += "PACKETDIR " + q(PacketDir()) + "\nSTATSFILE " + q(root + "/crashmail.stats") + "\n";
    p += "AKA " + Address(aka) + "\n";
    p += "NODE " + Address(link) + " \"\" \"\"\n";
    p += "NETMAIL \"NETMAIL\" " + Address(aka) + " MSG " + q(root + "/netmail") + "\n";
    p += "AREA \"BAD\" " + Address(aka) + " MSG " + q(BadDir()) + "\n";
    p += "AREA \"LINUX\" " + Address(aka) + " MSG " + q(area_dir) + "\n";
    p += "EXPORT %" + Address(link) + "\n";
    WriteHostFile(Prefs(), p);
  }

  // crashmail with the given command words; its output for a failure message.
  e2e::RunResult Run(const std::vector<std::string>& command) const {
    e2e::RunOptions o;
    o.args = {"SETTINGS", Prefs()};
    o.args.insert(o.args.end(), command.begin(), command.end());
    o.cwd = root;
    return e2e::RunProgram(CrashmailProgram(), o);
  }

  // The packets SCAN made for the link, as its flow file in the outbound lists them.
  std::vector<std::string> OutboundPackets() const {
    char flo[32];
    snprintf(flo, sizeof flo, "/out/%04x%04x.flo", link.net, link.node);
    std::vector<std::string> out;
    std::string text = ReadHostFile(root + flo);
    size_t at = 0;
    while (at < text.size()) {
      size_t end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(at, end - at);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty() && (line[0] == '^' || line[0] == '#')) line.erase(0, 1);
      if (!line.empty()) out.push_back(line);
      at = end + 1;
    }
    return out;
  }
};

// The number after `label` in crashmail's log summary ("Imported messages:      3"),
// the last time it appears; -1 when it does not.
int LoggedCount(const std::string& log, const std::string& label) {
  size_t at = log.rfind(label);
  if (at == std::string::npos) return -1;
  return std::atoi(log.c_str() + at + label.size());
}

// A packed echomail message of the link's in area LINUX.
e2e::PackedMessage FromLink(std::string date, std::string from, std::string to,
                            std::string subject, std::string body) {
  e2e::PackedMessage m;
  m.orig_net = kLink.net;
  m.orig_node = kLink.node;
  m.dest_net = kBbs.net;
  m.dest_node = kBbs.node;
  m.date_time = std::move(date);
  m.from = std::move(from);
  m.to = std::move(to);
  m.subject = std::move(subject);
  m.text = "AREA:LINUX\r" + body + "SEEN-BY: 234/5 100\r\x01PATH: 234/100\r";
  return m;
}

// ---- QWK, by the published layout ----------------------------------------------------------

std::string Padded(std::string s, size_t width) {
  s.resize(width, ' ');
  return s;
}

// The 4-byte index value (Microsoft binary single) of a block number.
std::string Mbf(uint32_t n) {
  int e = 0;
  while ((n >> (e + 1)) != 0) ++e;
  const uint32_t fraction = (n << (23 - e)) & 0x7FFFFF;
  std::string out(4, '\0');
  out[0] = static_cast<char>(fraction & 0xFF);
  out[1] = static_cast<char>((fraction >> 8) & 0xFF);
  out[2] = static_cast<char>((fraction >> 16) & 0x7F);
  out[3] = static_cast<char>(e + 129);
  return out;
}

// A stored text as the door puts it into MESSAGES.DAT: control lines (0x01 to the end of
// the line) out, LF and soft CR (0x8D) out, CR made 0xE3, blanks to the end of the block.
// The QWK text of a stored message; `lines` go before it (the long-field lines).
std::string QwkText(const std::string& stored, std::string lines = "") {
  std::string out = std::move(lines);
  for (size_t at = 0; at < stored.size();) {
    size_t end = stored.find('\r', at);
    end = end == std::string::npos ? stored.size() : end + 1;
    if (stored[at] != '\x01') {
      for (size_t i = at; i < end; ++i) {
        const char c = stored[i];
        if (c == '\n' || c == '\x8D') continue;
        out += c == '\r' ? '\xE3' : c;
      }
    }
    at = end;
  }
  if (out.size() % 128) out.append(128 - out.size() % 128, ' ');
  return out;
}

// "DD Mon YY  HH:MM:SS" as the QWK date "MM-DD-YY" and time "HH:MM".
std::string QwkDateTime(const std::string& fido) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (fido.compare(3, 3, kMonths[i]) == 0) month = i + 1;
  char mm[3];
  snprintf(mm, sizeof mm, "%02d", month);
  return std::string(mm) + "-" + fido.substr(0, 2) + "-" + fido.substr(7, 2) + fido.substr(11, 5);
}

// A reply as an offline reader writes it: header block and text blocks, 0xE3 line ends.
std::string ReplyBlocks(int conference, const std::string& to, const std::string& from,
                        const std::string& subject, const std::string& date,
                        const std::string& time, const std::string& text) {
  return e2e::QwkReplyBlocks(' ', conference, date, time, to, from, subject, text);
}

class BrivoCrashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    if (CrashmailProgram().empty()) GTEST_SKIP() << "crashmail is not installed (scripts/deps)";
    testbbs::BuildOptions b;
    b.messages_per_board = 0;
    b.long_message_size = 0;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), b);
    // The echo area starts empty: what is in it comes through the tosser or the door.
    for (auto& board : inst_.boards)
      if (board.number == kBoard) {
        board.messages.clear();
        board.deleted.clear();
        board.read.clear();
      }
    ASSERT_EQ(inst_.door_users.size(), 1u);
    ASSERT_EQ(inst_.door_users[0].user_number, kAnna);
    inst_.door_users[0].boards = {kBoard};
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
    area_ = inst_.HostPath(inst_.FindBoard(kBoard)->path);
    fs::create_directories(area_);
    ASSERT_TRUE(MessageFiles(area_).empty());
    caller_ = dir_.Path("caller");
    fs::create_directories(caller_);
    bbs_ = {dir_.Path("fido"), kBbs, kLink, area_};
    bbs_.WritePrefs();
  }

  std::unique_ptr<PtySession> StartDoor() {
    PtySession::Options o;
    o.cwd = door_;
    o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "COMSPEC",
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    auto s = std::make_unique<PtySession>(e2e::ProgramPath("brivo"),
                                          std::vector<std::string>{"-DC:\\TAG"}, o);
    EXPECT_TRUE(s->started()) << s->error();
    return s;
  }

  // After a transfer (see EnterUntil).
  void BackAtTheMenu(PtySession& s) {
    ASSERT_TRUE(EnterUntil(s, kMenuPrompt))
        << ReadHostFile(caller_ + "/peer.log") << "\nlog:\n" << ReadHostFile(door_ + "/brivo.log");
  }

  // A whole call: D, the scan, G, the packet received with rz into the caller's folder, Q.
  void DownloadPacket() {
    auto s = StartDoor();
    ASSERT_TRUE(s->ReadUntil(kMenuPrompt)) << s->transcript();
    s->Write("D\r");
    ASSERT_TRUE(s->ReadUntil("?=Help")) << s->transcript();
    s->Write("G\r");
    ASSERT_TRUE(s->ReadUntil("Press <G> to start transfer", 60s)) << s->transcript();
    s->Write("G");
    ASSERT_TRUE(s->ReadUntil("Starting download")) << s->transcript();
    ASSERT_EQ(s->RunPeer({"rz", "-b", "-y"}, caller_, caller_ + "/peer.log"), 0)
        << ReadHostFile(caller_ + "/peer.log");
    ASSERT_NO_FATAL_FAILURE(BackAtTheMenu(*s));
    s->Write("Q\r");
    ASSERT_EQ(s->Wait(), 0) << s->transcript();
  }

  // A whole call: U, the reply packet sent with sz, Q. What the door showed.
  std::string UploadReplies(const std::string& reply_file) {
    WriteHostFile(caller_ + "/DEMOBBS.MSG", reply_file);
    e2e::RunOptions z;
    z.cwd = caller_;
    z.args = {"-q", "-j", "DEMOBBS.REP", "DEMOBBS.MSG"};
    EXPECT_EQ(e2e::RunProgram("zip", z).exit_code, 0);
    auto s = StartDoor();
    EXPECT_TRUE(s->ReadUntil(kMenuPrompt)) << s->transcript();
    s->Write("U\r");
    EXPECT_TRUE(s->ReadUntil("Get ready to upload the file DEMOBBS.REP")) << s->transcript();
    EXPECT_EQ(s->RunPeer({"sz", "-b", caller_ + "/DEMOBBS.REP"}, caller_, caller_ + "/peer.log"), 0)
        << ReadHostFile(caller_ + "/peer.log");
    auto back = s->ReadUntil(kMenuPrompt, 20s);
    EXPECT_TRUE(back) << s->transcript();
    s->Write("Q\r");
    EXPECT_EQ(s->Wait(), 0) << s->transcript();
    return back.bytes;
  }

  TempDir dir_;
  testbbs::Installation inst_;
  std::string door_;
  std::string area_;
  std::string caller_;
  Tosser bbs_;
};

TEST_F(BrivoCrashmail, TossedEchomailReachesThePacketAsCrashmailStoredIt) {
  // The link's packet: kludges, a tear and origin line, code page 437 letters, a text of
  // 30 KB, an empty text, header fields as long as their fields allow, a letter to Anna.
  std::string long_text;
  for (int i = 0; long_text.size() < 30 * 1024; ++i) {
    char line[96];
    snprintf(line, sizeof line, "Line %04d of the big benchmark table: %08d bytes per second.\r",
             i, 1000 + i * 37);
    long_text += line;
  }
  const std::string name35 = std::string("Maximiliane Theodora von Hohenberger").substr(0, 35);
  const std::string subject71 =
      "About the kernel build: modules, initrd, firmware blobs, and what to do";
  ASSERT_EQ(subject71.size(), 71u);
  e2e::FtnPacket in;
  in.orig = kLink;
  in.dest = kBbs;
  in.year = 2026, in.month = 11, in.day = 6, in.hour = 9, in.minute = 30, in.second = 12;
  in.messages = {
      FromLink("05 Dec 26  18:04:31", "Frank Olsen", "All", "Kernel 6.12 on old boxes",
               "\x01MSGID: 1:234/100 5f3a1c02\r\x01REPLY: 1:234/5 00a1b2c3\r"
               "\x01PID: LinkMail 2.1\rHi all,\r\rGr\x81\xE1"
               "e aus M\x81nchen: it runs, \x84hnlich wie vorher.\r\r--- LinkMail 2.1\r"
               " * Origin: The link board (1:234/100)\r"),
      FromLink("05 Dec 26  19:10:02", "Frank Olsen", "All", "Benchmarks", long_text),
      FromLink("06 Dec 26  07:45:00", "Greta Hansen", "All", "Empty", ""),
      FromLink("06 Dec 26  08:00:59", name35, std::string(35, 'T'), subject71,
               "\x01MSGID: 1:234/100 5f3a1c03\rLong names.\r"),
      FromLink("06 Dec 26  09:12:00", "Frank Olsen", "Anna de Vries", "Your lilo question",
               "\x01MSGID: 1:234/100 5f3a1c04\rAnna, try lilo -v.\r"),
  };
  WriteHostFile(bbs_.Inbound() + "/5f3a1c00.pkt", e2e::WriteFtnPacket(in));

  e2e::RunResult toss = bbs_.Run({"TOSS"});
  ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.err;
  const std::string log = bbs_.Log();
  EXPECT_EQ(LoggedCount(log, "Imported messages:"), 5) << log;
  EXPECT_EQ(LoggedCount(log, "Bad messages:"), 0) << log;
  EXPECT_TRUE(MessageFiles(bbs_.BadDir()).empty()) << log;

  // What crashmail stored, read here by the message layout: the packet's messages in order,
  // as 2.msg, 3.msg, ...
  std::map<int, std::string> files = MessageFiles(area_);
  ASSERT_EQ(files.size(), in.messages.size()) << log;
  std::vector<e2e::StoredMessage> stored;
  int number = 2;
  for (const auto& [n, name] : files) {
    EXPECT_EQ(n, number);
    EXPECT_EQ(name, std::to_string(number) + ".msg");
    ++number;
    e2e::StoredMessage m;
    std::string error;
    ASSERT_TRUE(e2e::ReadStoredMessage(ReadHostFile(area_ + "/" + name), &m, &error)) << error;
    const e2e::PackedMessage& sent = in.messages[stored.size()];
    EXPECT_EQ(m.from, sent.from);
    EXPECT_EQ(m.to, sent.to);
    EXPECT_EQ(m.subject, sent.subject);
    EXPECT_EQ(m.date_time, sent.date_time);
    stored.push_back(m);
  }

  ASSERT_NO_FATAL_FAILURE(DownloadPacket());
  std::vector<std::string> got = FileNames(caller_);
  ASSERT_TRUE(std::find(got.begin(), got.end(), "DEMOBBS.qwk") != got.end())
      << ::testing::PrintToString(got);
  const std::string unpacked = dir_.Path("unpacked");
  e2e::RunOptions u;
  u.args = {"-o", "-qq", caller_ + "/DEMOBBS.qwk", "-d", unpacked};
  ASSERT_EQ(e2e::RunProgram("unzip", u).exit_code, 0);

  // The board's conference number, from CONTROL.DAT.
  const std::string control = ReadHostFile(unpacked + "/CONTROL.DAT");
  const size_t name_at = control.find("\r\nLinux and friends\r\n");
  ASSERT_NE(name_at, std::string::npos) << control;
  const size_t number_at = control.rfind("\r\n", name_at - 1) + 2;
  const int conference = std::atoi(control.c_str() + number_at);
  ASSERT_GT(conference, 0) << control;

  // MESSAGES.DAT: the banner, then each stored message, header and text, byte for byte.
  const std::string dat = ReadHostFile(unpacked + "/MESSAGES.DAT");
  ASSERT_GE(dat.size(), 128u);
  std::string want_ndx, want_personal;
  size_t at = 128;
  for (size_t i = 0; i < stored.size(); ++i) {
    const e2e::StoredMessage& m = stored[i];
    SCOPED_TRACE(m.subject);
    // A name or subject longer than the header's 25 characters is given whole in a line
    // at the top of the text (the QWKE extension), then an empty line.
    std::string lines;
    auto line = [&lines](const char* name, const std::string& value) {
      if (value.size() > 25) lines += name + value + "\xE3";
    };
    line("To: ", m.to);
    line("From: ", m.from);
    line("Subject: ", m.subject);
    if (!lines.empty()) lines += "\xE3";
    const std::string text = QwkText(m.text, lines);
    const size_t blocks = 1 + text.size() / 128;
    std::string header = " " + Padded(std::to_string(i + 1), 7) + QwkDateTime(m.date_time) +
                         Padded(m.to.substr(0, 25), 25) + Padded(m.from.substr(0, 25), 25) +
                         Padded(m.subject.substr(0, 25), 25) + std::string(12, ' ') +
                         Padded("0", 8) + Padded(std::to_string(blocks), 6) + "\xE1";
    header += static_cast<char>(conference & 0xFF);
    header += static_cast<char>(conference >> 8);
    header += "   ";
    ASSERT_LE(at + 128, dat.size());
    EXPECT_EQ(dat.substr(at, 128), header);
    EXPECT_TRUE(dat.substr(at + 128, text.size()) == text)
        << "got\n" << dat.substr(at + 128, text.size()) << "\nwanted\n" << text;
    const std::string record = Mbf(static_cast<uint32_t>(at / 128 + 1)) +
                               static_cast<char>(conference & 0xFF);
    want_ndx += record;
    if (m.to == "Anna de Vries") want_personal += record;
    at += blocks * 128;
  }
  EXPECT_EQ(dat.size(), at);
  // The empty text is the header block alone; the long one is whole.
  EXPECT_EQ(QwkText(stored[2].text), "");
  EXPECT_GT(QwkText(stored[1].text).size(), 30u * 1024);
  char ndx[16];
  snprintf(ndx, sizeof ndx, "/%03d.NDX", conference);
  EXPECT_EQ(ReadHostFile(unpacked + ndx), want_ndx);
  ASSERT_EQ(want_personal.size(), 5u);
  EXPECT_EQ(ReadHostFile(unpacked + "/personal.NDX"), want_personal);
}

TEST_F(BrivoCrashmail, RepliesLeaveThroughCrashmailOnceAndTheLinkImportsEach) {
  struct Reply {
    std::string to, subject, time, text;
  };
  // Two replies of the same minute; dashes inside a line and a reader's tear line; code page
  // 437 letters; every text's last block padded with blanks but the third's, which fills
  // its block exactly.
  std::string full = "This text fills its block to the last byte.\n";
  while (full.size() < 128) full.insert(full.size() - 1, ".");
  ASSERT_EQ(full.size(), 128u);
  const std::vector<Reply> replies = {
      {"All", "Match report", "20:15",
       "Score 3-1 --- a great match-up / well-known co-op, e-mail\n--- MyReader 2.0\n"},
      {"Frank Olsen", "Re: Kernel 6.12", "20:15",
       "Gr\x81\xE1"
       "e zur\x81""ck, Frank!\nIt boots on my 486 - slowly.\n"},
      {"All", "Full block", "20:16", full},
  };
  std::string file = Padded("DEMOBBS", 128);
  for (const Reply& r : replies)
    file += ReplyBlocks(kBoard, r.to, "ANNA DE VRIES", r.subject, "12-24-26", r.time, r.text);
  const std::string seen = UploadReplies(file);
  EXPECT_EQ(seen.find("Duplicate msg. detected"), std::string::npos) << seen;
  ASSERT_NE(seen.find("Unpacking message in area # 3"), std::string::npos) << seen;

  // The door's message files, in the spelling crashmail reads: 2.msg, 3.msg, 4.msg.
  std::vector<std::string> names;
  for (const auto& [n, name] : MessageFiles(area_)) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"2.msg", "3.msg", "4.msg"}));

  // The text each reply must leave with: the door's control lines, the reader's text with
  // its tear line made "...", the door's tear and origin lines; then crashmail's SEEN-BY
  // and PATH.
  auto body = [](std::string text) {
    for (char& c : text)
      if (c == '\n') c = '\r';
    if (text.compare(0, 4, "--- ") == 0) text.replace(0, 3, "...");
    for (size_t at = text.find("\r--- "); at != std::string::npos; at = text.find("\r--- ", at))
      text.replace(at + 1, 3, "...");
    return text;
  };
  const std::string closing =
      "\r--- Brivo/Z.I.R.  1.5b\r * Origin: " + kOrigin + " (" + Address(kBbs) + ")\r";
  ASSERT_EQ(body(replies[0].text),
            "Score 3-1 --- a great match-up / well-known co-op, e-mail\r... MyReader 2.0\r");

  // The sysop's scan: the areas the door named in its toss log, one line per reply.
  std::string toss_log;
  for (const auto& e : fs::recursive_directory_iterator(inst_.DriveRoot()))
    if (strcasecmp(e.path().filename().c_str(), "ECHOTOSS.LOG") == 0) toss_log = e.path().string();
  ASSERT_FALSE(toss_log.empty());
  EXPECT_EQ(ReadHostFile(toss_log), "LINUX\r\nLINUX\r\nLINUX\r\n");
  e2e::RunResult scan = bbs_.Run({"SCANLIST", toss_log});
  ASSERT_EQ(scan.exit_code, 0) << scan.out << scan.err;
  const std::vector<std::string> packets = bbs_.OutboundPackets();
  ASSERT_FALSE(packets.empty()) << bbs_.Log();
  std::vector<e2e::PackedMessage> out;
  for (const std::string& p : packets) {
    e2e::FtnPacket pkt;
    std::string error;
    ASSERT_TRUE(e2e::ReadFtnPacket(ReadHostFile(p), &pkt, &error)) << p << ": " << error;
    EXPECT_EQ(pkt.orig, kBbs);
    EXPECT_EQ(pkt.dest, kLink);
    for (auto& m : pkt.messages) out.push_back(m);
  }
  ASSERT_EQ(out.size(), replies.size()) << bbs_.Log();
  std::set<std::string> serials;
  for (const Reply& r : replies) {
    SCOPED_TRACE(r.subject);
    auto m = std::find_if(out.begin(), out.end(),
                          [&](const e2e::PackedMessage& p) { return p.subject == r.subject; });
    ASSERT_NE(m, out.end());
    EXPECT_EQ(std::count_if(out.begin(), out.end(),
                            [&](const e2e::PackedMessage& p) { return p.subject == r.subject; }),
              1);
    EXPECT_EQ(m->from, "ANNA DE VRIES");
    EXPECT_EQ(m->to, r.to);
    EXPECT_EQ(m->date_time, "24 Dec 26  " + r.time + ":00");
    EXPECT_EQ(m->attribute, 0);
    EXPECT_EQ(m->orig_net, kBbs.net);
    EXPECT_EQ(m->orig_node, kBbs.node);
    EXPECT_EQ(m->dest_net, kLink.net);
    EXPECT_EQ(m->dest_node, kLink.node);
    const std::string head = "AREA:LINUX\r\x01MSGID: " + Address(kBbs) + " ";
    ASSERT_EQ(m->text.compare(0, head.size(), head), 0) << m->text;
    const std::string serial = m->text.substr(head.size(), 8);
    EXPECT_EQ(serial.find_first_not_of("0123456789ABCDEF"), std::string::npos) << m->text;
    serials.insert(serial);
    const std::string want = head + serial + "\r\x01PID: Brivo 1.5b\r" + body(r.text) + closing +
                             "SEEN-BY: 234/5 100\r\x01PATH: 234/5\r";
    EXPECT_TRUE(m->text == want) << "got\n" << m->text << "\nwanted\n" << want;
  }
  EXPECT_EQ(serials.size(), replies.size()) << "MSGID serials repeat";
  // crashmail marks what it exported as sent in the message files.
  for (const auto& [n, name] : MessageFiles(area_)) {
    e2e::StoredMessage m;
    std::string error;
    ASSERT_TRUE(e2e::ReadStoredMessage(ReadHostFile(area_ + "/" + name), &m, &error)) << error;
    EXPECT_EQ(m.attribute, e2e::kAttrLocal | e2e::kAttrSent) << name;
  }

  // A second scan, of every area, finds nothing to send.
  const std::vector<std::string> packet_files = FileNames(bbs_.PacketDir());
  e2e::RunResult again = bbs_.Run({"SCAN"});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(FileNames(bbs_.PacketDir()), packet_files);
  EXPECT_EQ(bbs_.OutboundPackets(), packets);
  EXPECT_NE(again.out.find("No messages exported"), std::string::npos) << again.out;

  // The link tosses what it was sent, its duplicate checking on: every reply imported.
  Tosser link{dir_.Path("link"), kLink, kBbs, dir_.Path("link/linux")};
  link.WritePrefs();
  for (const std::string& p : packets) fs::copy_file(p, link.Inbound() + "/" + fs::path(p).filename().string());
  e2e::RunResult toss = link.Run({"TOSS"});
  ASSERT_EQ(toss.exit_code, 0) << toss.out << toss.err;
  const std::string log = link.Log();
  EXPECT_EQ(LoggedCount(log, "Imported messages:"), 3) << log;
  EXPECT_EQ(LoggedCount(log, "Duplicate messages:"), 0) << log;
  EXPECT_EQ(LoggedCount(log, "Bad messages:"), 0) << log;
  EXPECT_TRUE(MessageFiles(link.BadDir()).empty()) << log;
  std::multiset<std::string> subjects;
  for (const auto& [n, name] : MessageFiles(link.area_dir)) {
    e2e::StoredMessage m;
    std::string error;
    ASSERT_TRUE(e2e::ReadStoredMessage(ReadHostFile(link.area_dir + "/" + name), &m, &error));
    EXPECT_EQ(m.from, "ANNA DE VRIES");
    subjects.insert(m.subject);
  }
  EXPECT_EQ(subjects, (std::multiset<std::string>{"Match report", "Re: Kernel 6.12",
                                                  "Full block"}));
}

}  // namespace
}  // namespace brivo
