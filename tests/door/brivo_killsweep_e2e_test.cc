// The real door killed (SIGKILL, through strace's fault injection) at every write-type
// system call of a toss in turn, each kill followed by a new session that uploads the same
// packet; then the installation is checked with readers of this file's own, not the
// storage code under test: every reply stored exactly once in its board, the shared base
// consistent, every *.MSG file whole, BRIVO.DUP whole, no temporary file left, and the
// second upload working.
//
// The toss: six replies of the sysop's, in a local session, three to a *.MSG board and
// three to a board of the shared base. An unkilled run under `strace -o` lists the door's
// own calls (its children, the archiver, are not traced); the kill points are every
// write, pwrite64, fdatasync, fsync, rename/renameat2, unlink/unlinkat, ftruncate and
// openat with O_CREAT, O_TRUNC or write access that the door makes between showing
// "Processing messages" and showing the main menu again. Each is the N-th call of its kind
// since the door started, which `-e inject=CALL:signal=SIGKILL:when=N` kills.
//
// A CI run takes a spread sample of the kill points (kSampled, and three inside the last
// append to the shared base); BRIVO_KILL_SWEEP=all runs every one (docs/architecture.md,
// "Kill sweep").
#include <gtest/gtest.h>
#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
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
#include "tests/support/kill_sweep.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

namespace fs = std::filesystem;
using e2e::KillPoint;
using e2e::PtySession;
using namespace std::chrono_literals;

constexpr size_t kSampled = 5;

using e2e::ReadHostFile;
using e2e::WriteHostFile;

uint16_t U16(const std::string& b, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(b[at]) | static_cast<uint8_t>(b[at + 1]) << 8);
}
int16_t I16(const std::string& b, size_t at) { return static_cast<int16_t>(U16(b, at)); }

// A reply as an offline reader writes it: header block and text blocks, 0xE3 line ends.
std::string ReplyBlocks(int conference, const std::string& subject, const std::string& time,
                        const std::string& text) {
  return e2e::QwkReplyBlocks(' ', conference, "12-24-26", time, "ALL", "PETER JANSEN", subject,
                             text);
}

// One reply of the packet: its board and the line that marks its text.
struct Reply {
  int board;
  std::string marker;
};

class KillSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    testbbs::BuildOptions o;
    o.messages_per_board = 2;
    o.long_message_size = 0;
    inst_ = testbbs::MakeDemoInstallation(dir_.path(), o);
    const testbbs::BoardSpec* msg_board = nullptr;
    const testbbs::BoardSpec* base_board = nullptr;
    for (const testbbs::BoardSpec& b : inst_.boards) {
      if (b.password.empty() && b.kind != 3) {
        if (b.storage == 1 && !msg_board) msg_board = &b;
        if (b.storage == 2 && !base_board) base_board = &b;
      }
    }
    ASSERT_TRUE(msg_board && base_board);
    msg_board_ = *msg_board;
    base_board_ = *base_board;
    testbbs::DoorUserSpec peter;
    peter.user_number = inst_.users[0].user_number;
    peter.boards = {msg_board_.number, base_board_.number};
    peter.last_logon = inst_.boards_stamp;
    peter.last_logon.year += 1;
    inst_.door_users.push_back(peter);
    FaultEnv env(Env::Default());
    env.SetEnvVar(inst_.DriveVariable(), inst_.DriveRoot());
    ASSERT_TRUE(testbbs::WriteInstallation(env, inst_).ok());
    door_ = inst_.HostPath(inst_.DoorDir());
    msg_dir_ = inst_.HostPath(msg_board_.path);
    base_dir_ = inst_.HostPath(base_board_.path);

    std::string file(128, ' ');
    file.replace(0, 7, "DEMOBBS");
    for (int i = 0; i < 6; ++i) {
      Reply r{i < 3 ? msg_board_.number : base_board_.number,
              "Sweep reply " + std::to_string(i + 1) + " of six, kept whole."};
      char time[6];
      std::snprintf(time, sizeof time, "20:%02d", 10 + i);
      file += ReplyBlocks(r.board, "Sweep " + std::to_string(i + 1), time,
                          r.marker + "\n" + std::string(300 + 200 * i, 'x') + "\nEnd of " +
                              r.marker + "\n");
      replies_.push_back(r);
    }
    const std::string out = dir_.Path("caller");
    WriteHostFile(out + "/DEMOBBS.MSG", file);
    e2e::RunOptions zo;
    zo.cwd = out;
    zo.args = {"-q", "-j", "DEMOBBS.REP", "DEMOBBS.MSG"};
    ASSERT_EQ(e2e::RunProgram("zip", zo).exit_code, 0);
    fs::create_directories(inst_.HostPath("C:\\DOWNLOAD"));
    fs::copy_file(out + "/DEMOBBS.REP", inst_.HostPath("C:\\DOWNLOAD") + "/DEMOBBS.REP",
                  fs::copy_options::overwrite_existing);

    initial_high_ = U16(ReadHostFile(base_dir_ + "/MSGINFO.BBS"), 2);
  }

  // The sysop's local session on node 1, under `wrapper` when given: U, the packet copied
  // from C:\DOWNLOAD, the toss, Q. The exit code (128 + signal for a killed door) and what
  // the screen showed.
  struct Run {
    int code = -1;
    std::string seen;
  };
  Run Session(std::vector<std::string> wrapper = {}) {
    PtySession::Options o;
    o.cwd = door_;
    o.env = {inst_.DriveSetting(), "BRIVO_CONSOLE", "BRIVO_COM1", "BRIVO_COM2", "COMSPEC",
             "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
    std::vector<std::string> args{"-L1", "-DC:\\TAG"};
    std::string program = e2e::ProgramPath("brivo");
    if (!wrapper.empty()) {
      args.insert(args.begin(), program);
      args.insert(args.begin(), wrapper.begin() + 1, wrapper.end());
      program = wrapper[0];
    }
    PtySession s(program, args, o);
    Run r;
    if (!s.started()) {
      r.seen = s.error();
      return r;
    }
    if (s.ReadUntil("Your choice --->", 60s)) {
      s.Write("U\r");
      if (s.ReadUntil("Load a QWK packet")) {
        s.Write("Y\r");
        if (s.ReadUntil("Enter Pathname")) {
          s.Write("\r");
          // The local screen draws only what changed by the time it is refreshed, so the
          // toss shows in the upload folder instead: the packet is copied there, and the
          // door empties the folder once the toss is over and waits at the main menu.
          const std::string archive = door_ + "/upld1/DEMOBBS.REP";
          const auto deadline = std::chrono::steady_clock::now() + 120s;
          bool copied = false;
          while (!s.Exited() && std::chrono::steady_clock::now() < deadline) {
            const bool there = fs::exists(archive);
            if (copied && !there) break;
            copied = copied || there;
            s.ReadFor(20ms, 50ms);
          }
          // Q at the main menu; the menu may not be redrawn where nothing changed, so Q is
          // typed again until the door ends.
          for (int i = 0; i < 20 && !s.Exited(); ++i) {
            (void)s.ReadUntil("Your choice --->", 3s);
            s.Write("Q\r");
            s.ReadFor(500ms, 1s);
          }
        }
      }
    }
    r.code = s.Wait(60s);
    r.seen = s.transcript();
    return r;
  }

  // Every write-type call of the toss, from an unkilled run under strace: from the log
  // line of the unpacked archive to the reply file's removal from the upload folder.
  std::vector<KillPoint> CountKillPoints() {
    const std::string trace = dir_.Path("trace.txt");
    Run r = Session(e2e::TraceWrapper(trace));
    EXPECT_EQ(r.code, 0) << r.seen;
    return e2e::KillPoints(trace, " # Exit archive prg.", "/DEMOBBS.MSG\")");
  }

  // What the board folders and the base hold of the replies, the files' wholeness and
  // the base's consistency; "" when all is well.
  std::string CheckInstallation() {
    std::string problems;
    auto problem = [&](const std::string& p) { problems += p + "\n"; };
    std::map<std::string, int> in_msg_board, in_base;

    // Every *.MSG file of every folder below the installation: a header and a text that
    // ends as the door ends a message (NUL padding after its closing block) when it is one
    // of ours. No temporary message anywhere.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (!e.is_regular_file()) continue;
      const std::string name = e.path().filename().string();
      const std::string upper = [&] {
        std::string u = name;
        for (char& c : u) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
        return u;
      }();
      if (upper.size() == 12 && upper.rfind("BRV", 0) == 0 && upper.substr(8) == ".TMP")
        problem("temporary message left: " + e.path().string());
      if (upper.rfind("KEPT", 0) == 0) problem("reply kept after a failed store: " + name);
      if (e.path().parent_path() == fs::path(door_) &&
          (upper == "TMP1.MSG" || upper.ends_with(".TMP") || upper.ends_with(".NEW")))
        problem("left in the door's directory: " + name);
      if (upper.size() < 5 || upper.substr(upper.size() - 4) != ".MSG") continue;
      if (e.path().parent_path().string().find("caller") != std::string::npos) continue;
      const std::string bytes = ReadHostFile(e.path().string());
      for (const Reply& r : replies_) {
        const size_t at = bytes.find(r.marker + "\r");
        if (at == std::string::npos) continue;
        if (e.path().parent_path() != fs::path(msg_dir_)) {
          problem("reply '" + r.marker + "' in " + e.path().string());
          continue;
        }
        ++in_msg_board[r.marker];
        const std::string tail = "End of " + r.marker + "\r\r--- Brivo/Z.I.R.  1.5b\r";
        if (bytes.size() < 190 || bytes.find(tail, at) == std::string::npos || bytes.back() != '\0')
          problem("torn message file " + name + " (" + std::to_string(bytes.size()) + " bytes)");
      }
    }

    // The shared base, read here record by record.
    const std::string info = ReadHostFile(base_dir_ + "/MSGINFO.BBS");
    const std::string idx = ReadHostFile(base_dir_ + "/MSGIDX.BBS");
    const std::string toidx = ReadHostFile(base_dir_ + "/MSGTOIDX.BBS");
    const std::string hdr = ReadHostFile(base_dir_ + "/MSGHDR.BBS");
    const std::string txt = ReadHostFile(base_dir_ + "/MSGTXT.BBS");
    const std::string echo = ReadHostFile(base_dir_ + "/ECHOMAIL.BBS");
    if (info.size() != 406) problem("MSGINFO.BBS of " + std::to_string(info.size()) + " bytes");
    if (idx.size() % 3 || toidx.size() % 36 || hdr.size() % 187 || txt.size() % 256 ||
        echo.size() % 2)
      problem("a partial record: MSGIDX " + std::to_string(idx.size()) + ", MSGTOIDX " +
              std::to_string(toidx.size()) + ", MSGHDR " + std::to_string(hdr.size()) +
              ", MSGTXT " + std::to_string(txt.size()) + ", ECHOMAIL " +
              std::to_string(echo.size()) + " bytes");
    const size_t records = idx.size() / 3;
    if (toidx.size() / 36 != records || hdr.size() / 187 != records)
      problem("MSGIDX, MSGTOIDX and MSGHDR hold " + std::to_string(records) + ", " +
              std::to_string(toidx.size() / 36) + " and " + std::to_string(hdr.size() / 187) +
              " records");
    if (!problems.empty() || info.size() != 406) return problems;
    std::map<int, int> on_board;
    int active = 0, highest = 0;
    std::multiset<int> numbers;
    for (size_t p = 0; p < records; ++p) {
      const std::string h = hdr.substr(p * 187, 187);
      const int num = I16(idx, p * 3);
      const int board = static_cast<uint8_t>(idx[p * 3 + 2]);
      if (I16(h, 0) != num || static_cast<uint8_t>(h[26]) != board)
        problem("MSGIDX and MSGHDR disagree at record " + std::to_string(p));
      if (toidx.compare(p * 36, 36, h, 42, 36) != 0)
        problem("MSGTOIDX and WhoTo disagree at record " + std::to_string(p));
      if (num <= 0) continue;
      ++active;
      ++on_board[board];
      highest = std::max(highest, num);
      numbers.insert(num);
      const size_t start = U16(h, 8);
      const int blocks = I16(h, 10);
      if (blocks < 0 || (start + static_cast<size_t>(blocks)) * 256 > txt.size()) {
        problem("message " + std::to_string(num) + " has its text outside MSGTXT.BBS");
        continue;
      }
      std::string text;
      for (int b = 0; b < blocks; ++b) {
        const size_t rec = (start + static_cast<size_t>(b)) * 256;
        text += txt.substr(rec + 1, static_cast<uint8_t>(txt[rec]));
      }
      for (const Reply& r : replies_) {
        if (text.find(r.marker + "\r") == std::string::npos) continue;
        if (board != base_board_.base_board) {
          problem("reply '" + r.marker + "' on base board " + std::to_string(board));
          continue;
        }
        ++in_base[r.marker];
        if (text.find("End of " + r.marker + "\r\r--- Brivo/Z.I.R.  1.5b\r") == std::string::npos)
          problem("message " + std::to_string(num) + " holds part of its reply");
      }
    }
    if (U16(info, 4) != active)
      problem("MSGINFO.BBS counts " + std::to_string(U16(info, 4)) + " messages, " +
              std::to_string(active) + " are active");
    if (U16(info, 2) != highest)
      problem("HighMsg " + std::to_string(U16(info, 2)) + ", highest number " +
              std::to_string(highest));
    for (int b = 1; b <= 200; ++b) {
      if (U16(info, 4 + 2 * static_cast<size_t>(b)) != on_board[b])
        problem("board " + std::to_string(b) + " counted " +
                std::to_string(U16(info, 4 + 2 * static_cast<size_t>(b))) + ", holds " +
                std::to_string(on_board[b]));
    }
    for (int n : numbers) {
      if (numbers.count(n) > 1) problem("message number " + std::to_string(n) + " twice");
    }
    // ECHOMAIL.BBS: m - 1 once for every message the toss added.
    std::multiset<int> words;
    for (size_t p = 0; p + 1 < echo.size(); p += 2) words.insert(U16(echo, p));
    for (int n : numbers) {
      if (n > initial_high_ && words.count(n - 1) != 1)
        problem("ECHOMAIL.BBS names message " + std::to_string(n) + " " +
                std::to_string(words.count(n - 1)) + " times");
    }

    for (const Reply& r : replies_) {
      const bool msg = r.board == msg_board_.number;
      const int count = msg ? in_msg_board[r.marker] : in_base[r.marker];
      if (count != 1) problem("reply '" + r.marker + "' stored " + std::to_string(count) + " times");
      if (!msg && in_msg_board[r.marker]) problem("reply '" + r.marker + "' in the *.MSG board");
    }
    const uintmax_t dup = fs::exists(door_ + "/BRIVO.DUP") ? fs::file_size(door_ + "/BRIVO.DUP") : 0;
    if (dup % 24) problem("BRIVO.DUP of " + std::to_string(dup) + " bytes");
    return problems;
  }

  TempDir dir_;
  testbbs::Installation inst_;
  testbbs::BoardSpec msg_board_, base_board_;
  std::string door_, msg_dir_, base_dir_;
  std::vector<Reply> replies_;
  int initial_high_ = 0;
};

// How often `text` stands in `seen`.
int Count(const std::string& seen, const std::string& text) {
  int n = 0;
  for (size_t at = seen.find(text); at != std::string::npos; at = seen.find(text, at + 1)) ++n;
  return n;
}

TEST_F(KillSweep, TossSurvivesAKillAtEveryWriteTypeCall) {
  ASSERT_TRUE(fs::exists(e2e::kStrace)) << "scripts/deps installs strace";
  const auto started = std::chrono::steady_clock::now();
  // The installation as it is before any session, kept to start every kill afresh.
  const fs::path here(dir_.path());
  const std::string pristine = (here.parent_path() / (here.filename().string() + ".pristine")).string();
  constexpr auto kCopy = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  fs::copy(dir_.path(), pristine, kCopy);
  auto restore = [&] {
    fs::remove_all(dir_.path());
    fs::copy(pristine, dir_.path(), kCopy);
  };

  std::vector<KillPoint> points = CountKillPoints();
  if (std::getenv("BRIVO_KILL_SWEEP_LIST")) {
    for (const KillPoint& k : points) std::printf("%s #%d %s\n", k.call.c_str(), k.n, k.line.c_str());
  }
  ASSERT_GT(points.size(), 20u);
  ASSERT_EQ(CheckInstallation(), "") << "the unkilled run";
  std::map<std::string, int> kinds;
  for (const KillPoint& k : points) ++kinds[k.call];
  std::string summary;
  for (const auto& [call, n] : kinds) summary += " " + call + " " + std::to_string(n);
  std::printf("[ sweep    ] %zu kill points:%s\n", points.size(), summary.c_str());

  std::vector<KillPoint> chosen = points;
  if (!e2e::WholeSweep()) {
    // A spread sample, and the kills inside the last append to the shared base that leave
    // it wrong for its readers until it is repaired: its To index written (MSGIDX.BBS one
    // record longer than MSGTOIDX.BBS and MSGHDR.BBS), ECHOMAIL.BBS flushed, MSGINFO.BBS
    // written. That append makes the last five fdatasync calls of the toss (text, the three
    // parallel files, ECHOMAIL.BBS), each followed by the next write.
    chosen = e2e::Spread(points, kSampled);
    std::vector<size_t> syncs;
    for (size_t i = 0; i < points.size(); ++i) {
      if (points[i].call == "fdatasync") syncs.push_back(i);
    }
    EXPECT_GE(syncs.size(), 5u);
    if (syncs.size() >= 5) {
      const size_t text_synced = syncs[syncs.size() - 5];
      const size_t echo_synced = syncs.back();
      for (size_t i : {text_synced + 2, echo_synced, echo_synced + 1}) {
        if (i < points.size()) chosen.push_back(points[i]);
      }
    }
  }

  int killed = 0;
  for (const KillPoint& k : chosen) {
    SCOPED_TRACE(k.call + " #" + std::to_string(k.n) + ": " + k.line);
    restore();
    Run first = Session(e2e::KillWrapper(k));
    EXPECT_TRUE(e2e::Killed(first.code) || first.code == 0) << first.seen;
    if (e2e::Killed(first.code)) ++killed;
    const size_t log_before = ReadHostFile(door_ + "/brivo.log").size();
    Run next = Session();
    EXPECT_EQ(next.code, 0) << next.seen;
    // The upload worked: its replies were read and posted (or found posted already).
    const std::string log = ReadHostFile(door_ + "/brivo.log").substr(log_before);
    EXPECT_LE(Count(log, " - Uploaded a msg. in TAG area "), 6) << log;
    EXPECT_EQ(Count(log, "rror"), 0) << log;
    const std::string problems = CheckInstallation();
    EXPECT_EQ(problems, "");
    if (!problems.empty()) std::printf("[ sweep    ] %s #%d: %s", k.call.c_str(), k.n, problems.c_str());
  }
  fs::remove_all(pristine);
  EXPECT_TRUE(e2e::EnoughKilled(static_cast<size_t>(killed), chosen.size()));
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - started);
  std::printf("[ sweep    ] %d of %zu kill points killed the door, %lld s\n", killed,
              chosen.size(), static_cast<long long>(took.count()));
}

}  // namespace
}  // namespace brivo
