// The whole door, in-process, on a fuzzed installation with a scripted caller's line.
//
// The installation is the demo's (testbbs/, ten boards of both storages, a few short messages
// each), written once into memory; every input starts from a fresh in-memory copy of it
// (MemEnv: no disk, no processes, a manual clock), with some of its files replaced by the
// input. The door runs as `brivo -DC:\TAG` from C:\BRIVO (or with -L1 or -M), the caller on
// port 1 a FakeLine that moves the clock on whenever the door waits, so that a script that
// runs out ends the session by the door's own inactivity watch within a few simulated
// minutes, and pauses cost nothing. The archiver and protocol runs are answered by the
// MemEnv runner.
//
// Input: parts separated by fuzz::kPartSeparator, an empty part meaning "the default":
//   0  the caller's keys (the first 160 bytes), all typed at the start; each NUL byte is
//      instead a pause of 100 seconds before the rest arrives (reaching the inactivity
//      warnings and time limits);
//   1  the run: byte 0 picks the options (low two bits 3: the holding run -M; 1: the
//      sysop's local session -L1, the keys typed at the local keyboard, where a NUL starts
//      an extended key, and the session ending when they run out; otherwise a remote
//      session; bit 2 adds -T, bit 3 -B, bit 4 -W with drive D: mapped, bit 5 -R2400);
//      byte 1, when not 0, drops the carrier after 128 times that many bytes sent to the
//      caller;
//   2  the answers of the archiver and protocol runs, one byte per run in order (past its
//      end every run succeeds): 0 the program succeeds and does its work (the archiver
//      leaves the packet, the upload leaves the reply archive, the unpack leaves the reply
//      file of part 3 when it is not empty), 1 it exits 0 but leaves nothing, any other
//      value is its exit code;
//   3  the reply file that a successful unpack leaves in the upload folder, named after the
//      archive (DEMOBBS.MSG with the installation's BRIVO.CTL); the programs write only
//      directly into the node's work or upload folder and fail on a name elsewhere;
//   4... replacements of the installation's files in the order of kFuzzedFiles; a part of
//      the single byte 0xFF removes the file.
// This reaches every main path at the cost of one in-memory installation per run: log-on
// (found, new, refused), the menus, area selection, the scan and packet build with a pack
// that succeeds or fails, the download, the upload and tossing of replies, the mail-holding
// menu and run, the last-read save on Q, and damaged TAG and door files on each of them.
//
// Properties checked after every run:
//  - the exit code is one the door defines (0, 40 to 44, or a run-time error number with
//    its report in BRIVOERR.LOG), never the code of a fault of the door itself;
//  - every file the door does not write is byte-identical afterwards, and exists still:
//    BRIVO.CTL, brivo.mnu, the drop file, STATUS.DAT, MBOARDS.DAT, names.lst, the help
//    screens, doit.sh; the message areas, USER.LST and BRIVO.DUP unless a reply file was
//    unpacked (the shared base also when it showed an append stopped half-way, which the
//    first reader has repaired); nothing is made outside the folders the door writes to;
//  - a message file of a *.MSG area that existed before is never changed or removed, even
//    when replies were posted (new messages get new numbers);
//  - the node's work and upload folders hold nothing once the door has ended;
//  - no other caller's OFLMSG.USR record changes, and at most the caller's is added.
// The session always ends by its own limits: a hang is reported by the fuzzer's -timeout.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/driver/driver.h"
#include "door/session/exit_report.h"
#include "door/session/fake_line.h"
#include "door/session/local_screen.h"
#include "door/session/serial.h"
#include "door/session/session_context.h"
#include "door/session/terminal.h"
#include "door/session/user_record.h"
#include "door/storage/message_base.h"
#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/codec.h"
#include "shared/text.h"
#include "shared/user_door_record.h"
#include "testbbs/bbs_builder.h"

namespace brivo {
namespace {

// The files an input may replace, in the order of their parts (from part 4 on).
constexpr std::string_view kFuzzedFiles[] = {
    "C:\\BRIVO\\BRIVO.CTL",           "C:\\BRIVO\\brivo.mnu",
    "C:\\TAG\\Dorinfo1.def",          "C:\\TAG\\STATUS.DAT",
    "C:\\TAG\\DATA\\mboards.DAT",     "C:\\TAG\\DATA\\USER.LST",
    "C:\\TAG\\DATA\\names.lst",       "C:\\TAG\\DATA\\oflmsg.usr",
    "C:\\BRIVO\\BRIVOHOL.DAT",        "C:\\TAG\\MSGS\\LINUX\\2.MSG",
    "C:\\TAG\\MSGS\\LINUX\\lastread", "C:\\TAG\\HUDSON\\MSGINFO.BBS",
    "C:\\TAG\\HUDSON\\MSGIDX.BBS",    "C:\\TAG\\HUDSON\\MSGHDR.BBS",
    "C:\\TAG\\HUDSON\\MSGTXT.BBS",    "C:\\TAG\\HUDSON\\LASTREAD.BBS",
    "C:\\TAG\\HUDSON\\MSGTOIDX.BBS",
};
constexpr size_t kFirstFilePart = 4;
constexpr size_t kParts = kFirstFilePart + std::size(kFuzzedFiles);
constexpr int64_t kPauseMs = 100'000;
// Keys past these are not typed: a session of a few downloads, uploads and menus needs far
// fewer, and the fuzzer's inputs that repeat commands by the hundred would cost a packet
// build each.
constexpr size_t kMaxKeys = 160;

std::string Upper(std::string_view s) {
  return UpperAscii(std::string(s));
}

// The demo installation, small, on drive C: of an Env that never changes afterwards.
const MemEnv& Installation() {
  static const MemEnv* world = [] {
    testbbs::BuildOptions o;
    o.messages_per_board = 2;
    o.message_size = 200;
    o.long_message_size = 0;
    o.nodes = 1;
    testbbs::Installation inst = testbbs::MakeDemoInstallation("", o);
    // The sysop calls back too, so that his local session reaches the main menu at once.
    testbbs::DoorUserSpec sysop = inst.door_users.front();
    sysop.user_number = 1;
    sysop.boards = {1, 2, 3, 4, 5, 6, 8, 9, 10};
    inst.door_users.push_back(sysop);
    // The builder's host paths are "c/TAG/...": written below C:\, then moved up.
    MemEnv below(DateTime{2026, 12, 1, 8, 0, 0});
    Status written = testbbs::WriteInstallation(below, inst);
    FUZZ_CHECK(written.ok(), written.ToString());
    auto* env = new MemEnv(DateTime{2026, 12, 1, 8, 0, 0});
    constexpr std::string_view kBelow = "C:\\c\\";
    below.ForEachEntry([&](const MemEnv::EntryView& e) {
      if (e.name.substr(0, kBelow.size()) != kBelow) return;
      const std::string name = "C:\\" + std::string(e.name.substr(kBelow.size()));
      if (e.dir) {
        FUZZ_CHECK(env->MakeDir(name).ok(), name);
      } else {
        FUZZ_CHECK(env->WriteFile(name, e.bytes).ok(), name);
      }
      FUZZ_CHECK(env->SetFileTime(name, e.time).ok(), name);
    });
    // A reply archive in the sysop's local path, for the local session's upload.
    FUZZ_CHECK(env->WriteFile("C:\\DOWNLOAD\\DEMOBBS.REP", "PK reply").ok());
    return env;
  }();
  return *world;
}

// What a file or folder held before the run.
struct Before {
  bool dir = false;
  std::string_view bytes;
};

// The installation as the run began: the installation's entries with the input's files
// put in place (or taken away).
class BeforeRun {
 public:
  explicit BeforeRun(const std::vector<std::string>& parts) {
    static const std::map<std::string, Before, std::less<>> installed = [] {
      std::map<std::string, Before, std::less<>> m;
      Installation().ForEachEntry([&](const MemEnv::EntryView& e) {
        m[std::string(e.name)] = {e.dir, e.bytes};
      });
      return m;
    }();
    installed_ = &installed;
    count_ = installed.size();
    for (size_t i = 0; i < std::size(kFuzzedFiles); ++i) {
      const std::string& part = parts[kFirstFilePart + i];
      replaced_[i] = part.empty() ? nullptr : &part;
      if (!replaced_[i]) continue;
      const bool was = installed.count(std::string(kFuzzedFiles[i])) != 0;
      const bool is = part != "\xFF";
      count_ += static_cast<size_t>(is) - static_cast<size_t>(was);
    }
  }

  // The entry before the run, if there was one.
  std::optional<Before> Find(std::string_view name) const {
    for (size_t i = 0; i < std::size(kFuzzedFiles); ++i) {
      if (replaced_[i] && name == kFuzzedFiles[i]) {
        if (*replaced_[i] == "\xFF") return std::nullopt;
        return Before{false, *replaced_[i]};
      }
    }
    auto it = installed_->find(name);
    if (it == installed_->end()) return std::nullopt;
    return it->second;
  }
  // Every entry name before the run.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& [name, entry] : *installed_)
      if (Find(name)) out.push_back(name);
    for (size_t i = 0; i < std::size(kFuzzedFiles); ++i)
      if (replaced_[i] && installed_->count(std::string(kFuzzedFiles[i])) == 0 &&
          Find(kFuzzedFiles[i]))
        out.emplace_back(kFuzzedFiles[i]);
    return out;
  }
  size_t count() const { return count_; }

  // Puts the input's files in place in `env`, a copy of the installation.
  void Plant(MemEnv& env) const {
    for (size_t i = 0; i < std::size(kFuzzedFiles); ++i) {
      if (!replaced_[i]) continue;
      if (*replaced_[i] == "\xFF") {
        (void)env.Delete(kFuzzedFiles[i]);
      } else {
        // Keeps the installation's stamp: a file the input gives is not, by that alone,
        // newer than the caller's last call.
        Result<uint32_t> stamp = env.GetFileTime(kFuzzedFiles[i]);
        FUZZ_CHECK(env.WriteFile(kFuzzedFiles[i], *replaced_[i]).ok());
        if (stamp.ok()) (void)env.SetFileTime(kFuzzedFiles[i], *stamp);
      }
    }
  }

 private:
  const std::map<std::string, Before, std::less<>>* installed_ = nullptr;
  const std::string* replaced_[std::size(kFuzzedFiles)] = {};
  size_t count_ = 0;
};

bool Under(std::string_view name, std::string_view dir) {
  const std::string n = Upper(name), d = Upper(dir) + "\\";
  return n.size() > d.size() && n.compare(0, d.size(), d) == 0;
}
bool Is(std::string_view name, std::string_view other) {
  return Upper(name) == Upper(other);
}
bool BaseNameIs(std::string_view name, std::string_view base) {
  size_t cut = name.rfind('\\');
  return Is(cut == std::string_view::npos ? name : name.substr(cut + 1), base);
}

// The node's work and upload folders: in the door's folder, or at the root of the work
// drive of -W (C: as BRIVO.CTL has it, or D: when the input names it); and the holding
// run's own work folder (the first slot: one run at a time here).
constexpr std::string_view kNodeFolders[] = {"C:\\BRIVO\\WORK1", "C:\\BRIVO\\UPLD1", "C:\\WORK1",
                                             "C:\\UPLD1",        "D:\\WORK1",        "D:\\UPLD1",
                                             "C:\\BRIVO\\WORKH1"};
bool IsNodeFolder(std::string_view name) {
  for (std::string_view f : kNodeFolders)
    if (Is(name, f)) return true;
  return false;
}
bool InNodeFolder(std::string_view name) {
  for (std::string_view f : kNodeFolders)
    if (Under(name, f)) return true;
  return false;
}

// What the door may write in any session.
bool DoorWrites(std::string_view name) {
  return Is(name, "C:\\TAG\\DATA\\oflmsg.usr") || Is(name, "C:\\BRIVO\\brivo.log") ||
         Is(name, "C:\\BRIVO\\BRIVOERR.LOG") || Is(name, "C:\\BRIVO\\scren1.sav") ||
         Is(name, "C:\\BRIVO\\BRIVOHOL.DAT") || Is(name, "C:\\BRIVO\\BRIVOHOL.LCK") ||
         Is(name, "C:\\BRIVO\\WORKH1.LCK") || Is(name, "C:\\BRIVO\\NODE1.LCK") ||
         Is(name, "C:\\BRIVO\\packet") ||
         Under(name, "C:\\BRIVO\\packet") || Under(name, "C:\\DOWNLOAD") || IsNodeFolder(name) ||
         InNodeFolder(name) ||
         // the last-read pointers, saved on Q
         (Under(name, "C:\\TAG\\MSGS") && BaseNameIs(name, "lastread")) ||
         Is(name, "C:\\TAG\\HUDSON\\LASTREAD.BBS");
}

// What posting replies may write besides.
bool TosserWrites(std::string_view name) {
  return Under(name, "C:\\TAG\\MSGS") || Under(name, "C:\\TAG\\HUDSON") ||
         Is(name, "C:\\TAG\\DATA\\USER.LST") || Is(name, "C:\\BRIVO\\BRIVO.DUP") ||
         Is(name, "C:\\TAG\\DATA\\ECHOTOSS.LOG") || Is(name, "C:\\TAG\\DATA\\NETTOSS.LOG");
}

bool IsMessageFile(std::string_view name) {
  const std::string n = Upper(name);
  return Under(name, "C:\\TAG\\MSGS") && n.size() > 4 && n.compare(n.size() - 4, 4, ".MSG") == 0;
}

bool DefinedExitCode(int code) {
  if (code == kExitNormal || (code >= kExitBadUserFile && code <= kExitMajorFileMissing))
    return true;
  // A run-time error number the run-time library names (255 is a fault of the door itself;
  // a heap overflow on an input this small would be one too).
  return code != 255 && code != dos_error::kHeapOverflow &&
         DosErrorText(code) != std::to_string(code);
}

struct Programs {
  std::string answers;
  size_t next = 0;
  std::string reply_file;
  bool reply_unpacked = false;
};

// The host path argument that ends in `suffix` (no case), or "".
std::string ArgumentEnding(const ProcessSpec& p, std::string_view suffix) {
  for (size_t i = 2; i < p.argv.size(); ++i) {
    const std::string a = Upper(p.argv[i]);
    if (a.size() >= suffix.size() &&
        a.compare(a.size() - suffix.size(), suffix.size(), Upper(suffix)) == 0)
      return p.argv[i];
  }
  return {};
}

// Whether a program can write the file at `host_path`: only directly inside the node's work
// or upload folder. A packet name with folder parts (BRIVO.CTL is the sysop's) leads
// elsewhere; the programs then fail, as zip or rz do on a folder that is not there.
bool WritableByPrograms(std::string_view host_path) {
  const size_t cut = host_path.rfind('/');
  if (cut == std::string_view::npos) return false;
  const std::string parent = Upper(host_path.substr(0, cut));
  auto ends = [&](std::string_view tail) {
    return parent.size() >= tail.size() &&
           parent.compare(parent.size() - tail.size(), tail.size(), tail) == 0;
  };
  return ends("/WORK1") || ends("/UPLD1");
}

Result<ProcessResult> AnswerRun(MemEnv& env, Programs& programs, const ProcessSpec& p) {
  uint8_t answer = 0;
  if (programs.next < programs.answers.size())
    answer = static_cast<uint8_t>(programs.answers[programs.next]);
  ++programs.next;
  if (answer > 1) return ProcessResult{answer, ""};
  if (answer == 1) return ProcessResult{0, ""};
  const bool archiver = p.capture_output;
  const std::string packet = ArgumentEnding(p, ".qwk");
  const std::string reply = ArgumentEnding(p, ".REP");
  if (archiver && !packet.empty()) {
    if (!WritableByPrograms(packet)) return ProcessResult{2, ""};
    // The packet: its files' names, for something to send.
    std::string bytes = "PK";
    for (size_t i = 2; i < p.argv.size(); ++i) bytes += p.argv[i] + "\n";
    FUZZ_CHECK(env.WriteFile(packet, bytes).ok(), packet);
  } else if (archiver && !reply.empty()) {
    if (!WritableByPrograms(reply)) return ProcessResult{2, ""};
    if (!programs.reply_file.empty()) {
      // doit.sh's last argument is the folder to unpack into; the reply file is named
      // after the archive.
      const std::string base = reply.substr(reply.rfind('/') + 1);
      const std::string file = p.argv.back() + "/" + base.substr(0, base.size() - 4) + ".MSG";
      FUZZ_CHECK(env.WriteFile(file, programs.reply_file).ok(), file);
      programs.reply_unpacked = true;
    }
  } else if (!archiver && !reply.empty()) {
    if (!WritableByPrograms(reply)) return ProcessResult{2, ""};
    FUZZ_CHECK(env.WriteFile(reply, "PK reply").ok(), reply);
  }
  return ProcessResult{0, ""};
}

// A session changes no other caller's OFLMSG.USR record: the records that differ hold the
// caller's number, and at most one record (his, for a new caller) is added.
void CheckCallerRecordOnly(MemEnv& env, const BeforeRun& before, uint16_t caller) {
  constexpr std::string_view kName = "C:\\TAG\\DATA\\oflmsg.usr";
  constexpr size_t kSize = UserDoorRecord::kSize;
  std::optional<Before> was = before.Find(kName);
  Result<std::string> now = env.ReadFile(kName);
  if (!now.ok()) {
    FUZZ_CHECK(!was, "OFLMSG.USR removed");
    return;
  }
  const std::string_view old = was ? was->bytes : std::string_view();
  if (old == *now) return;
  // With a partial record at the end the door only writes back a record of the caller's
  // that it found before it (with none, it refuses the file): the tail stays as it was.
  if (old.size() % kSize != 0)
    FUZZ_CHECK(now->size() == old.size(), "OFLMSG.USR with a partial record resized");
  FUZZ_CHECK(now->size() == old.size() || now->size() == old.size() + kSize,
             "OFLMSG.USR grew by " + std::to_string(now->size() - old.size()) + " bytes");
  for (size_t at = 0; at < now->size(); at += kSize) {
    const std::string_view rec = std::string_view(*now).substr(at, kSize);
    if (at < old.size() && old.substr(at, kSize) == rec) continue;
    FUZZ_CHECK(GetU16(rec, 0) == caller, "OFLMSG.USR record " + std::to_string(at / kSize) +
                                             " of user " + std::to_string(GetU16(rec, 0)) +
                                             " written for user " + std::to_string(caller));
  }
}

// The sysop's keyboard in a local session (-L): the script's keys, then nobody. When they
// run out, the session ends as the door's inactivity watch would end it minutes later (the
// wait without a line would take real time).
class LocalKeyboard : public NoLocalScreen {
 public:
  // Without `in_use` (a remote session) nobody is at the keyboard and nothing ends.
  LocalKeyboard(bool in_use, std::string_view keys, bool keep_shown)
      : in_use_(in_use), keys_(keys), keep_shown_(keep_shown) {}
  void Write(std::string_view text) override {
    if (keep_shown_) shown_ += text;
  }
  const std::string& shown() const { return shown_; }
  bool KeyPressed() override {
    if (keys_.empty() && in_use_) throw SessionEnd(kExitInactive);
    return !keys_.empty();
  }
  int ReadKey() override {
    if (keys_.empty()) return 0;
    const int k = static_cast<unsigned char>(keys_.front());
    keys_.remove_prefix(1);
    return k;
  }

 private:
  bool in_use_;
  std::string_view keys_;
  bool keep_shown_;
  std::string shown_;
};

void RunOne(const std::vector<std::string>& parts) {
  MemEnv env(DateTime{2026, 12, 24, 20, 15, 0});
  env.CopyFilesFrom(Installation());
  const BeforeRun before(parts);
  before.Plant(env);
  const bool base_repairable = storage::BaseShowsStoppedAppend(env, "C:\\TAG\\HUDSON");
  FUZZ_CHECK(env.ChangeDir("C:\\BRIVO").ok());

  const std::string& run = parts[1];
  const uint8_t mode = run.empty() ? 0 : static_cast<uint8_t>(run[0]);
  const uint8_t hangup = run.size() < 2 ? 0 : static_cast<uint8_t>(run[1]);
  const std::string_view keys = std::string_view(parts[0]).substr(0, kMaxKeys);
  const bool local = (mode & 3) == 1;
  const bool holding_run = (mode & 3) == 3;
  std::vector<std::string> args;
  if (holding_run) {
    args = {"-M", "-DC:\\TAG"};
  } else if (local) {
    args = {"-L1", "-DC:\\TAG"};
  } else {
    args = {"-DC:\\TAG"};
    if (mode & 4) args.push_back("-T");
    if (mode & 8) args.push_back("-B");
    if (mode & 16) {
      env.MapDrive('D');
      args.push_back("-W");
    }
    if (mode & 32) args.push_back("-R2400");
  }

  Programs programs{parts[2], 0, parts[3], false};
  env.SetRunner([&](const ProcessSpec& p) { return AnswerRun(env, programs, p); });

  // For writing seeds: DOOR_FUZZ_TRACE=1 shows what the caller saw, the exit code and the
  // files that changed.
  static const bool trace = std::getenv("DOOR_FUZZ_TRACE") != nullptr;
  ManualClock& clock = env.manual_clock();
  LocalKeyboard screen(local, local ? keys : std::string_view(), trace && local);
  FakeLine* caller_line = nullptr;
  SerialPort port(env, screen, [&](int) {
    auto line = std::make_unique<FakeLine>(clock);
    line->set_keep_written(trace);
    caller_line = line.get();
    int64_t at = clock.MonotonicMillis();
    std::string_view rest = local ? std::string_view() : keys;
    for (size_t pause; (pause = rest.find('\0')) != std::string_view::npos;) {
      if (pause > 0) line->TypeAt(at, std::string(rest.substr(0, pause)));
      rest.remove_prefix(pause + 1);
      at += kPauseMs;
    }
    if (!rest.empty()) line->TypeAt(at, std::string(rest));
    if (hangup) line->HangUpAfterBytes(static_cast<size_t>(hangup) * 128);
    return line;
  });
  Terminal term(clock, port, screen);
  Session session(env, term);
  const int code = RunDoor(session, args);

  if (trace) {
    std::fprintf(stderr, "%s\n--- exit code %d, %zu program runs, %lld s\n",
                 caller_line ? caller_line->written().c_str() : screen.shown().c_str(), code,
                 programs.next, static_cast<long long>(clock.MonotonicMillis() / 1000));
  }

  FUZZ_CHECK(DefinedExitCode(code), "exit code " + std::to_string(code));
  const bool run_error =
      code != kExitNormal && (code < kExitBadUserFile || code > kExitMajorFileMissing);
  if (run_error) {
    Result<std::string> report = env.ReadFile("C:\\BRIVO\\BRIVOERR.LOG");
    FUZZ_CHECK(report.ok() && !report->empty(),
               "exit code " + std::to_string(code) + " without its report");
  }

  if (!holding_run) CheckCallerRecordOnly(env, before, session.caller.UserNumber);

  const bool replies = programs.reply_unpacked;
  // The sysop at the local keyboard copies the packet into any folder he types.
  const std::string local_copy = session.config.control.PacketName() + ".qwk";
  auto may_write = [&](std::string_view name) {
    return DoorWrites(name) || (replies && TosserWrites(name)) ||
           (base_repairable && Under(name, "C:\\TAG\\HUDSON")) ||
           (local && BaseNameIs(name, local_copy));
  };
  size_t kept = 0;  // entries of before the run that are still there
  env.ForEachEntry([&](const MemEnv::EntryView& e) {
    std::optional<Before> was = before.Find(e.name);
    if (was) ++kept;
    if (was && was->dir == e.dir && (e.dir || was->bytes == e.bytes)) return;
    const std::string name(e.name);
    if (was && IsMessageFile(name)) FUZZ_CHECK(false, name + " changed");
    FUZZ_CHECK(may_write(name), name + (was ? " changed" : " made"));
    if (!was && InNodeFolder(name)) FUZZ_CHECK(false, name + " left behind");
    if (trace) std::fprintf(stderr, "%s %s\n", was ? "changed" : "made", name.c_str());
  });
  if (kept != before.count()) {
    for (const std::string& name : before.Names()) {
      if (env.FileExists(name) || env.DirExists(name)) continue;
      FUZZ_CHECK(!IsMessageFile(name), name + " removed");
      FUZZ_CHECK(may_write(name), name + " removed");
      if (trace) std::fprintf(stderr, "removed %s\n", name.c_str());
    }
  }
}

}  // namespace
}  // namespace brivo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brivo::RunOne(brivo::fuzz::SplitParts(data, size, brivo::kParts));
  return 0;
}
