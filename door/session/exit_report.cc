/*
 * Ends a session: ExitProcedure writes the local messages and log lines that belong to an exit
 * code, or for a run-time error puts one block on the screen and in BRIVOERR.LOG, and calls
 * CleanUpSession for every end but a normal or unknown one. Session-log lines come before the
 * clean-up, because that closes the log. SysopStopLine turns the same code and context into one
 * line of advice and returns it. Both take the failing file or drive from the context with
 * FailureSubject; only the sysop's line adds its other name, found through the drive variables and
 * the current directory.
 */
#include "door/session/exit_report.h"

#include <cstdio>
#include <vector>

#include "door/session/session.h"
#include "door/session/user_record.h"
#include "shared/text.h"

namespace brivo {

// Hashes the context to 32 bits and splits the result: the upper half is the segment, the lower
// half the offset. An empty context gives the start value 0x811C9DC5, so 811C:9DC5.
ErrorAddress AddressOf(std::string_view context) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : context) {
    // Without the cast a char above 127 could be sign-extended where char is signed, and the same
    // context would report other numbers on another platform.
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return {static_cast<uint16_t>(h >> 16), static_cast<uint16_t>(h & 0xFFFF)};
}

// Zero, negative numbers and anything from 250 up fall through to the unknown prefix. The
// description may be just the number again, as in "DOS ERROR      :44".
std::string ErrorText(int code) {
  std::string prefix;
  if (code >= 1 && code <= 99)
    prefix = "DOS ERROR      :";
  else if (code >= 100 && code <= 149)
    prefix = "I/O ERROR      :";
  else if (code >= 150 && code <= 199)
    prefix = "CRITICAL ERROR :";
  else if (code >= 200 && code <= 249)
    prefix = "FATAL ERROR    :";
  else
    prefix = "UNKNOWN ERROR  :";
  return prefix + DosErrorText(code);
}

std::string Hex4(uint16_t v) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
  return buf;
}

std::vector<std::string> RunErrorLines(int code, ErrorAddress where) {
  return {"Run-time error occurred",
          "Exitcode = " + std::to_string(code),
          ErrorText(code),
          "Address of error:",
          "  Segment: " + Hex4(where.segment),
          "  Offset:  " + Hex4(where.offset)};
}

// RightAligned pads but does not cut: 3 becomes " 3", while 1993 keeps its four digits in a width
// of two.
std::string ErrorLogStamp(const DateTime& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) +
         " " + RightAligned(t.month, 2) + "/" + RightAligned(t.day, 2) + "/" +
         RightAligned(t.year, 2);
}

// Drops a leading "run-time error N: " and then everything from the next ": " on. "run-time error
// 5: /srv/USER.LST: Permission denied" gives "/srv/USER.LST"; a prefix with no ": " after it gives
// an empty subject.
std::string FailureSubject(std::string_view context) {
  constexpr std::string_view kPrefix = "run-time error ";
  if (context.substr(0, kPrefix.size()) == kPrefix) {
    size_t colon = context.find(": ");
    context = colon == std::string_view::npos ? std::string_view() : context.substr(colon + 2);
  }
  // A DOS name ("C:\DATA\USER.LST") may hold ": " only after its drive; a host path none.
  size_t from = context.size() >= 2 && context[1] == ':' ? 2 : 0;
  size_t cut = context.find(": ", from);
  return std::string(cut == std::string_view::npos ? context : context.substr(0, cut));
}

namespace {

// The phrase stands between ": " and "; the full report" in SysopStopLine, so it has no capital
// and no full stop.
std::string RunErrorHint(int code) {
  switch (code) {
    case dos_error::kFileNotFound:
      return "check that the file is there and readable";
    case dos_error::kPathNotFound:
      return "check that the directory is there and the drive letter is mapped";
    case dos_error::kAccessDenied:
      return "check the file's permissions";
    case dos_error::kReadPastEof:
      return "the file is shorter than its records: restore it or write it anew";
    case dos_error::kDiskWrite:
      return "check the free space of its disk";
    default:
      return "the door stopped";
  }
}

// A host path made absolute against the current directory.
std::string Absolute(Env& env, std::string path) {
  if (!path.empty() && path[0] == '/') return path;
  Result<std::string> here = env.CurrentDir();
  // With no usable current directory the path is returned as it came, still relative.
  if (!here.ok() || here->empty() || (*here)[0] != '/') return path;
  if (path.substr(0, 2) == "./") path.erase(0, 2);
  return *here + (here->back() == '/' ? "" : "/") + path;
}

// The host directory BRIVO_DRIVE_X (or _x) maps drive X: to; empty when none.
std::string DriveRoot(Env& env, char letter) {
  // The upper-case variable is asked first and wins when both are set; one that is set but empty
  // counts as unset.
  for (char c : {UpperAscii(letter), static_cast<char>(UpperAscii(letter) - 'A' + 'a')}) {
    std::optional<std::string> root = env.GetEnvVar(std::string("BRIVO_DRIVE_") + c);
    if (root && !root->empty()) return *root;
  }
  return {};
}

// Where a DOS name is on the host: the file itself when it is there, else where the
// door looked for it (the drive's directory, or the current one, and the name's parts).
std::string HostPathOf(Env& env, const std::string& dos) {
  Result<std::string> found = env.HostPath(dos);
  if (found.ok()) return Absolute(env, *found);
  std::string rest = dos;
  std::string base;
  if (rest.size() >= 2 && rest[1] == ':') {
    base = DriveRoot(env, rest[0]);
    // An unmapped drive has no host place to show; the empty result makes DosAndHostName print the
    // DOS name alone.
    if (base.empty()) return {};
    rest.erase(0, 2);
  }
  for (char& ch : rest)
    if (ch == '\\') ch = '/';
  if (base.empty()) return Absolute(env, rest);
  // Avoids a double slash: "/srv/tag/" and "\A.DAT" join to "/srv/tag/A.DAT". A base of "/"
  // becomes empty here and the slash of the name takes its place.
  if (base.back() == '/') base.pop_back();
  return base + (rest.empty() || rest[0] != '/' ? "/" : "") + rest;
}

// The DOS name of a host path under a mapped drive (the drive whose directory holds it
// most closely), else under the current directory; empty when neither holds it.
std::string DosNameOf(Env& env, const std::string& host) {
  std::string best;
  size_t best_root = 0;
  auto consider = [&](std::string root, std::string prefix) {
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Roots that hold the host path are all prefixes of it, so the longest is the closest.
    if (root.empty() || root.size() < best_root || host.compare(0, root.size(), root) != 0)
      return;
    // A prefix must end at a path separator: "/srv/tag" does not hold "/srv/tagged/X".
    if (host.size() > root.size() && host[root.size()] != '/' && root != "/") return;
    std::string rest = host.substr(root.size());
    if (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
    for (char& ch : rest)
      if (ch == '/') ch = '\\';
    best = prefix + rest;
    // The extra one makes a later root win only when it is strictly longer. On a tie the earlier
    // stays: the current directory, tried first, then the lower drive letter.
    best_root = root.size() + 1;
  };
  Result<std::string> here = env.CurrentDir();
  if (here.ok() && !here->empty() && (*here)[0] == '/') consider(*here, "");
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string root = DriveRoot(env, letter);
    if (!root.empty() && root[0] == '/') consider(root, std::string(1, letter) + ":\\");
  }
  return best;
}

}  // namespace

std::string DosAndHostName(Env& env, const std::string& subject) {
  // A space marks a description such as "short record", so a file name containing one is also
  // returned unchanged.
  if (subject.empty() || subject.find(' ') != std::string::npos) return subject;
  // A bare word ("getcwd") names no file.
  if (subject.find_first_of(".\\/:") == std::string::npos) return subject;
  if (subject[0] == '/') {
    std::string dos = DosNameOf(env, subject);
    return dos.empty() ? subject : dos + " (" + subject + ")";
  }
  std::string host = HostPathOf(env, subject);
  return host.empty() ? subject : subject + " (" + host + ")";
}

std::string SysopStopLine(const Session& s, int code, bool run_error, std::string_view context) {
  if (run_error) {
    std::string subject = FailureSubject(context);
    // The drive message needs both the words in the context and a subject that starts with a
    // drive, since the variable to set is named after that letter; "d:" is reported as D.
    if (context.find("drive not mapped") != std::string_view::npos && subject.size() >= 2 &&
        subject[1] == ':') {
      const char d = UpperAscii(subject[0]);
      return std::string("brivo: drive ") + d + ": is not mapped (needed for " + subject +
             "): set BRIVO_DRIVE_" + d + " to the host directory of drive " + d + ":";
    }
    std::string line = "brivo: run-time error " + std::to_string(code);
    std::string text = DosErrorText(code);
    // DosErrorText gives the bare number when it has no description; the test keeps "error 255
    // (255)" out of the line.
    if (text != std::to_string(code)) line += " (" + text + ")";
    if (!subject.empty()) line += " on " + DosAndHostName(s.env, subject);
    return line + ": " + RunErrorHint(code) + "; the full report is in BRIVOERR.LOG";
  }
  // Only the low byte counts, as in ExitProcedure, so both choose the same case for a code.
  switch (code & 0xFF) {
    case kExitBadUserFile:
      return "brivo: OFLMSG.USR in " + s.config.UserDir +
             " has the wrong format (no whole number of 134-byte records): convert it with "
             "usrlift or delete it";
    case kExitMajorFileMissing:
      return "brivo: an area change list of brivomnt is missing for node " + s.node.NodeNumber +
             ": run brivomnt with the TAG start-up directory";
    case kExitCarrierLost:
      // Nobody is on line in a holding run: only a hang-up or termination signal ends one
      // this way.
      if (!s.node.HoldRunMode) return {};
      return "brivo: the holding run was stopped by a hang-up or termination signal: the "
             "users it did not reach get their packets on the next run";
    default:
      return {};
  }
}

// Failures are swallowed throughout, so that one step going wrong does not keep the later files
// and the port from being closed.
void CleanUpSession(Session& s) {
  try {
    CleanWorkDirs(s.env, s.node);
  } catch (const RunError&) {
    // A directory that cannot be removed is left; the door is ending anyway.
  }
  (void)s.user_file.Close();
  (void)s.boards.file.Close();
  (void)s.log.Close();
  s.term.port().ClosePort(s.node.PortNumber);
}

namespace {

void Local(Session& s, std::string_view line) {
  s.term.screen().Write(line);
  s.term.screen().Write("\r\n");
}

// A session log that cannot be written must not raise a second run-time error inside the exit
// procedure, which would skip the clean-up.
void Log(Session& s, std::string_view line) {
  try {
    s.LogLine(line);
  } catch (const RunError&) {
  }
}

}  // namespace

// The presence of `where`, not the code, selects the run-time error path: code 44 with an address
// is reported as an error block.
void ExitProcedure(Session& s, int code, std::optional<ErrorAddress> where,
                   std::string_view context) {
  s.term.screen().SetTextColour(15);
  if (where) {
    std::string subject = FailureSubject(context);
    if (!subject.empty()) {
      Log(s, "Run-time error " + std::to_string(code) + " (" + DosErrorText(code) + ") on " +
                 subject);
    }
    std::vector<std::string> lines = RunErrorLines(code, *where);
    TextFile log(s.env);
    Status st = log.Append(kErrorLogName);
    // Append needs an existing log, so the first error ever reported creates it. Any other failure
    // leaves `st` bad and the block goes to the screen only.
    if (st.code() == dos_error::kFileNotFound) st = log.Create(kErrorLogName);
    for (const std::string& l : lines) Local(s, l);
    if (st.ok()) {
      (void)log.WriteLine(ErrorLogStamp(s.env.clock().Now()));
      for (const std::string& l : lines) (void)log.WriteLine(l);
      (void)log.Close();
    }
    CleanUpSession(s);
  } else {
    // An unlisted code, such as 99, writes nothing and cleans nothing up; only the colour set
    // above and the refresh below happen.
    switch (code & 0xFF) {
      case kExitNormal:
        Local(s, "Normal termination");
        Local(s, "");
        Local(s, "");
        break;
      case kExitBadUserFile:
        Local(s, "Terminating Brivo");
        Log(s, "OFLMSG.USR as the wrong format");
        CleanUpSession(s);
        break;
      case kExitOutOfTime:
        Log(s, "Out of time BYE...");
        CleanUpSession(s);
        break;
      case kExitCarrierLost:
        CleanUpSession(s);
        Local(s, "Carrier lost");
        break;
      case kExitInactive:
        Local(s, "User inactivity timeout");
        Log(s, " User sleeping while on the keyboard EXIT");
        CleanUpSession(s);
        break;
      case kExitMajorFileMissing:
        Log(s, "BRIVO major file missing.");
        Log(s, "READ the DOC");
        CleanUpSession(s);
        break;
      default:
        break;
    }
  }
  // A console screen keeps writes in its model until it is rendered; this draws the last lines
  // now.
  s.term.screen().Refresh();
}

}  // namespace brivo
