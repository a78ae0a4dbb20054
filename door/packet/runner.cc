#include "door/packet/runner.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "door/session/screens.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "platform/line/line.h"
#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {
namespace {

constexpr std::string_view kBatchFile = "doit.sh";
constexpr size_t kProtocolCommandMax = 40;
// An upload whose file is in and closed, after which the protocol program has read and
// written nothing for this long, is complete: the program only waits for the sender's
// sign-off (lrzsz's rz waits 30 s for a closing "OO" that the sender's own terminal often
// flushes away), and is ended.
constexpr std::chrono::milliseconds kUploadCompleteQuiet{300};
constexpr std::string_view kTransferCancel =
    "\x18\x18\x18\x18\x18\x18\x18\x18\x18\x18\b\b\b\b\b\b\b\b\b\b";

// A host path that a program cannot take for an option.
std::string NotAnOption(std::string path) {
  if (!path.empty() && path[0] == '-') path.insert(0, "./");
  return path;
}

// The directory prefix ("WORK1\", "" for the current directory) without its separator.
std::string_view DirName(std::string_view prefix) {
  while (!prefix.empty() && (prefix.back() == '\\' || prefix.back() == '/'))
    prefix.remove_suffix(1);
  return prefix;
}

// What one run hands doit.sh, and how its files resolved.
struct Arguments {
  std::vector<std::string> words;
  Status status;  // the first name that could not be resolved
  void Add(std::string word) { words.push_back(std::move(word)); }
  void AddHostPath(Env& env, std::string_view dos_name) {
    Result<std::string> host = env.HostPath(dos_name, /*for_create=*/true);
    if (!host.ok()) {
      if (status.ok()) status = host.status();
      return;
    }
    Add(NotAnOption(*host));
  }
  void AddDirectory(Env& env, std::string_view prefix) {
    std::string_view dir = DirName(prefix);
    if (dir.empty() && !prefix.empty()) dir = prefix.substr(0, 1);  // the root itself
    if (dir.empty()) {
      Add(".");
      return;
    }
    if (dir.size() == 2 && dir[1] == ':') {  // a bare drive: its root
      AddHostPath(env, std::string(dir) + "\\");
      return;
    }
    AddHostPath(env, dir);
  }
  // Every plain file of the directory, sorted by name, but `except` (the archive itself,
  // which the archiver writes there).
  void AddDirectoryFiles(Env& env, std::string_view prefix, std::string_view except) {
    Result<std::vector<DirEntry>> found = env.Find(std::string(prefix) + "*.*", 0);
    if (!found.ok()) return;  // no files: the archiver reports it
    std::vector<std::string> names;
    for (const DirEntry& e : *found)
      if ((e.attr & dos_attr::kDirectory) == 0 && UpperAscii(e.name) != UpperAscii(except))
        names.push_back(e.name);
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) AddHostPath(env, std::string(prefix) + n);
  }
};

std::vector<std::string> CommandWords(std::string_view command) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < command.size()) {
    while (i < command.size() && command[i] == ' ') ++i;
    size_t j = i;
    while (j < command.size() && command[j] != ' ') ++j;
    if (j > i) words.emplace_back(command.substr(i, j - i));
    i = j;
  }
  return words;
}

// The port number in place of the first "%" and the character after it, cut to 40
// characters. A command without "%" stays as it is.
std::string SubstitutePort(std::string_view command, int port) {
  std::string out(command);
  size_t at = out.find('%');
  if (at != std::string::npos)
    out.replace(at, std::min<size_t>(2, out.size() - at), IntToStr(port));
  if (out.size() > kProtocolCommandMax) out.resize(kProtocolCommandMax);
  return out;
}

struct Outcome {
  Status start;  // not ok: the child could not be started
  int exit_code = 0;
  ProcessResult::Stop stopped = ProcessResult::Stop::kNone;
};

// Every run ends by the caller's time left plus the sysop's grace at the latest.
void BoundByTimeLeft(Session& s, ProcessSpec& child) {
  child.time_limit = std::chrono::milliseconds(s.term.MillisLeft()) +
                     std::chrono::duration_cast<std::chrono::milliseconds>(s.caller.limits.run_grace);
}

// The absolute host path of a directory prefix ("UPLD1\") for a watch of the run; empty
// (nothing watched) for the current directory itself or a name that does not resolve.
std::string HostDirectory(Env& env, std::string_view prefix) {
  std::string_view dir = DirName(prefix);
  if (dir.empty()) return {};
  Result<std::string> host = env.HostPath(dir);
  if (!host.ok()) return {};
  if (!host->empty() && host->front() == '/') return *host;
  Result<std::string> here = env.CurrentDir();
  return here.ok() ? *here + "/" + *host : std::string();
}

// Starts the command interpreter on doit.sh in the door's directory with the words, and
// waits for it.
Outcome RunBatch(Session& s, ProcessSpec child, const std::vector<std::string>& command,
                 const Arguments& files) {
  Outcome out;
  if (!files.status.ok()) {
    out.start = files.status;
    return out;
  }
  // A missing batch file is a program that cannot be started, not an exit code of the
  // interpreter's.
  Result<std::string> batch = s.env.HostPath(kBatchFile);
  if (!batch.ok() || !s.env.FileExists(*batch)) {
    out.start = Status::Error(dos_error::kFileNotFound, std::string(kBatchFile));
    return out;
  }
  std::optional<std::string> comspec = s.env.GetEnvVar("COMSPEC");
  child.argv.push_back(comspec && !comspec->empty() ? *comspec : std::string("/bin/sh"));
  child.argv.push_back(*batch);
  child.argv.insert(child.argv.end(), command.begin(), command.end());
  child.argv.insert(child.argv.end(), files.words.begin(), files.words.end());
  Result<std::string> here = s.env.CurrentDir();
  if (here.ok()) child.cwd = *here;
  s.term.screen().Refresh();
  Result<ProcessResult> r = s.env.Run(child);
  if (!r.ok()) {
    out.start = r.status();
    return out;
  }
  out.exit_code = r->exit_code;
  out.stopped = r->stopped;
  if (!r->output.empty()) {
    std::string shown;
    for (char c : r->output) {
      if (c == '\n') shown += '\r';
      shown += c;
    }
    s.term.screen().Write(shown);
  }
  return out;
}

void LocalLine(Session& s, std::string_view text) {
  std::string line(text);
  line += "\r\n";
  s.term.screen().Write(line);
}

// Why the door stopped a run, on the local screen and in the session log (nothing for a
// run that ended by itself, or for a hang-up, which ends the session anyway).
void ReportStop(Session& s, ProcessResult::Stop stopped, uint64_t size_limit) {
  std::string why;
  switch (stopped) {
    case ProcessResult::Stop::kNone:
    case ProcessResult::Stop::kHangUp:
      return;
    case ProcessResult::Stop::kComplete:
      why = " # Transfer complete: the protocol was ended in its wait for the sender's sign-off";
      break;
    case ProcessResult::Stop::kTimeLimit:
      why = " # Program stopped: the caller's time is up";
      break;
    case ProcessResult::Stop::kStall:
      why = " # Transfer stopped: no byte moved for " +
            std::to_string(s.caller.limits.stall_timeout.count()) + " seconds";
      break;
    case ProcessResult::Stop::kDirLimit:
      why = " # Program stopped: its files passed " + std::to_string(size_limit) + " bytes";
      break;
  }
  LocalLine(s, why);
  s.LogLine(why);
}

// A hang-up or a termination signal (the system going down, the sysop's kill) during an
// archiver run stopped the run: the session ends as it would at its next look at the line,
// rather than go on to the next step or user.
void EndOnHangUp(Session& s, const Outcome& r) {
  if (r.stopped == ProcessResult::Stop::kHangUp || HangupSignalled()) s.term.port().CheckCarrier();
}

}  // namespace

bool RunArchiver(Session& s, std::string_view compress_command, std::string_view work_dir,
                 std::string_view packet_name) {
  s.term.screen().ClearWindow();
  const std::string archive = std::string(packet_name) + ".qwk";
  Arguments files;
  files.AddHostPath(s.env, std::string(work_dir) + archive);
  files.AddDirectoryFiles(s.env, work_dir, archive);
  ProcessSpec child;
  child.null_input = true;
  child.capture_output = true;
  BoundByTimeLeft(s, child);
  child.hung_up = [] { return HangupSignalled(); };
  Outcome r = RunBatch(s, child, CommandWords(compress_command), files);
  EndOnHangUp(s, r);
  ReportStop(s, r.stopped, 0);
  if (!r.start.ok()) {
    LocalLine(s, "Dos error #" + IntToStr(r.start.code()));
    s.LogLine(" *** Error swapping to archive prg. : " + IntToStr(r.start.code()));
    ShowError(s.term, " Creating QWK packet");
    return false;
  }
  s.term.screen().ClearWindow();
  LocalLine(s, "process exit code = " + IntToStr(r.exit_code));
  s.LogLine(" # Exit archive prg. at level : " + IntToStr(r.exit_code));
  if (r.exit_code != 0) {
    ShowError(s.term, " Creating QWK packet");
    return false;
  }
  return true;
}

bool RunExpander(Session& s, std::string_view expand_command, std::string_view upload_dir,
                 std::string_view packet_name) {
  s.term.screen().ClearWindow();
  const std::string archive = std::string(upload_dir) + std::string(packet_name) + ".REP";
  Arguments files;
  files.AddHostPath(s.env, archive);
  files.AddDirectory(s.env, upload_dir);
  ProcessSpec child;
  child.null_input = true;
  child.capture_output = true;
  BoundByTimeLeft(s, child);
  // What the archive may unpack to: no file past it (the archiver's writes fail), and the
  // run stopped once the folder holds more than the archive and that much.
  const uint64_t unpacked = s.caller.limits.unpacked_bytes;
  child.env.push_back("BRIVO_MAX_UNPACKED=" + std::to_string(unpacked));
  child.file_size_limit = unpacked + 1;
  child.watch_dir = HostDirectory(s.env, upload_dir);
  uint64_t archive_bytes = 0;
  if (Result<std::vector<DirEntry>> a = s.env.Find(archive, 0); a.ok() && a->size() == 1)
    archive_bytes = (*a)[0].size;
  child.watch_dir_limit = archive_bytes + unpacked;
  child.hung_up = [] { return HangupSignalled(); };
  Outcome r = RunBatch(s, child, CommandWords(expand_command), files);
  EndOnHangUp(s, r);
  ReportStop(s, r.stopped, unpacked);
  bool ok = false;
  if (!r.start.ok()) {
    LocalLine(s, "Dos error #" + IntToStr(r.start.code()));
    s.LogLine("*** Error swaping to archive prg.: " + IntToStr(r.start.code()));
  } else {
    LocalLine(s, "process exit code = " + IntToStr(r.exit_code));
    s.LogLine(" # Exit archive prg. at level : " + IntToStr(r.exit_code));
    ok = r.exit_code == 0;
  }
  s.term.Pause(2000);
  return ok;
}

bool RunProtocol(Session& s, TransferDirection direction, std::string_view command,
                 std::string_view dir, std::string_view file_name) {
  (void)direction;  // every direction runs the same way; the command and file differ
  s.term.screen().ClearWindow();
  SerialPort& port = s.term.port();
  Arguments files;
  files.AddHostPath(s.env, std::string(dir) + std::string(file_name));
  ProcessSpec child;
  BoundByTimeLeft(s, child);
  // A transfer moves the file's bytes: the caller's towards the door for an upload, the
  // door's towards the caller otherwise. Without them for the stall timeout, it is stopped.
  child.stall_timeout =
      std::chrono::duration_cast<std::chrono::milliseconds>(s.caller.limits.stall_timeout);
  child.progress = direction == TransferDirection::kUpload ? ProcessSpec::Progress::kReads
                                                           : ProcessSpec::Progress::kWrites;
  const uint64_t packet_limit = s.caller.limits.reply_packet_bytes;
  if (direction == TransferDirection::kUpload) {
    // The reply packet: no file grows past the limit by one byte, and the transfer is
    // stopped as soon as the folder holds more than the limit.
    child.file_size_limit = packet_limit + 1;
    child.watch_dir = HostDirectory(s.env, dir);
    child.watch_dir_limit = packet_limit;
    child.complete_quiet = kUploadCompleteQuiet;
  }
  // The door reads nothing from the line while the child has it.
  child.line_fd = port.HandOverLine();
  if (port.RemoteActive()) child.watch_fd = child.line_fd >= 0 ? child.line_fd : 0;
  child.hung_up = [] { return HangupSignalled(); };
  Outcome r = RunBatch(
      s, child, CommandWords(SubstitutePort(command, port.RemoteActive() ? port.port_number() : 0)),
      files);
  // Initialise the port again: the protocol program had it.
  port.TakeBackLine();
  const bool complete = r.stopped == ProcessResult::Stop::kComplete;
  // The door ended a complete transfer itself: whatever the program's exit code says of
  // that, the file is in.
  if (complete) r.exit_code = 0;
  if (r.stopped != ProcessResult::Stop::kNone && r.stopped != ProcessResult::Stop::kHangUp &&
      !complete && port.RemoteActive()) {
    // The caller's program still runs: the abort of XMODEM, YMODEM and ZMODEM (CAN bytes,
    // then backspaces over them for a terminal) ends it rather than leave it sending into
    // the menu.
    port.SendChars(kTransferCancel);
    port.Flush();
  }
  ReportStop(s, r.stopped, packet_limit);
  s.term.screen().Write("[Sysop ");
  if (!r.start.ok()) {
    LocalLine(s, "Dos error");
    s.LogLine("*** Error swapping to DSZ : " + IntToStr(r.start.code()));
    ShowError(s.term, " during the transfer");
    s.term.Pause(2000);
    return false;
  }
  LocalLine(s, "process exit code =" + IntToStr(r.exit_code));
  s.LogLine(" # Exit DSZ with an exitcode of : " + IntToStr(r.exit_code));
  if (r.exit_code != 0) {
    ShowError(s.term, " during the transfer");
    return false;
  }
  s.term.screen().Write("Transfer succesfull ]");
  s.term.Pause(1000);
  return true;
}

}  // namespace brivo
