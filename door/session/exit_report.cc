/*
 * Turns the way the door ended into messages and log lines, then releases what the session holds.
 * ExitProcedure branches on whether an error address was given: with one, it writes the same block
 * to the local screen and to BRIVOERR.LOG; without one, it goes by the low byte of the exit code.
 * SysopStopLine builds a separate one-line text from the same kind of code and context and writes
 * nothing itself. Session log lines have to come before CleanUpSession, which closes that log and
 * the port.
 */
#include "door/session/exit_report.h"

#include <cstdio>
#include <vector>

#include "door/session/session.h"
#include "door/session/user_record.h"
#include "shared/text.h"

namespace brivo {

// Splits a 32-bit hash of the text into two halves; no memory address is involved. An empty
// context leaves the start value 2166136261 (hex 811C9DC5), giving segment 811C and offset 9DC5.
ErrorAddress AddressOf(std::string_view context) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : context) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return {static_cast<uint16_t>(h >> 16), static_cast<uint16_t>(h & 0xFFFF)};
}

// Both ends of a range belong to it: 149 is still an I/O error, 150 a critical one. Zero, negative
// numbers and 250 upward get the unknown prefix.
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
  // Short values are padded with zeros, so 0x2A gives "002A".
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

std::string ErrorLogStamp(const DateTime& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) +
         " " + RightAligned(t.month, 2) + "/" + RightAligned(t.day, 2) + "/" +
         RightAligned(t.year, 2);
}

std::string FailureSubject(std::string_view context) {
  constexpr std::string_view kPrefix = "run-time error ";
  // The leading error number is cut off first, or the drive test below would look at the wrong
  // characters: "run-time error 2: C:\DATA\USER.LST: open" becomes "C:\DATA\USER.LST: open" and
  // ends as "C:\DATA\USER.LST". With this prefix but no ": " after it, the subject is empty.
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

}  // namespace

std::string SysopStopLine(const Session& s, int code, bool run_error, std::string_view context) {
  if (run_error) {
    std::string subject = FailureSubject(context);
    // The advice names a variable by drive letter, so the subject must start with one; otherwise
    // the general line below is used.
    if (context.find("drive not mapped") != std::string_view::npos && subject.size() >= 2 &&
        subject[1] == ':') {
      const char d = UpperAscii(subject[0]);
      return std::string("brivo: drive ") + d + ": is not mapped (needed for " + subject +
             "): set BRIVO_DRIVE_" + d + " to the host directory of drive " + d + ":";
    }
    std::string line = "brivo: run-time error " + std::to_string(code);
    std::string text = DosErrorText(code);
    // When DosErrorText returns nothing but the number, the brackets would only repeat it and are
    // left out.
    if (text != std::to_string(code)) line += " (" + text + ")";
    if (!subject.empty()) line += " on " + subject;
    return line + ": " + RunErrorHint(code) + "; the report is in BRIVOERR.LOG";
  }
  // Only the low byte counts: 300 (256 + 44) is treated as 44.
  switch (code & 0xFF) {
    case kExitBadUserFile:
      return "brivo: OFLMSG.USR in " + s.ctx.UserDir +
             " has the wrong format (no whole number of 134-byte records): convert it with "
             "usrlift or delete it";
    case kExitMajorFileMissing:
      return "brivo: an area change list of brivomnt is missing for node " + s.ctx.NodeNumber +
             ": run brivomnt with the TAG start-up directory";
    default:
      return {};
  }
}

// RunError from the directories is caught so that the files and the port are still closed.
void CleanUpSession(Session& s) {
  try {
    CleanWorkDirs(s);
  } catch (const RunError&) {
    // A directory that cannot be removed is left; the door is ending anyway.
  }
  (void)s.user_file.Close();
  (void)s.boards.file.Close();
  (void)s.log.Close();
  s.term.port().ClosePort(s.ctx.PortNumber);
}

namespace {

void Local(Session& s, std::string_view line) {
  s.term.screen().Write(line);
  s.term.screen().Write("\r\n");
}

void Log(Session& s, std::string_view line) {
  // A session log that cannot be written must not keep the exit procedure from reaching its
  // clean-up.
  try {
    s.LogLine(line);
  } catch (const RunError&) {
  }
}

}  // namespace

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
    // Only a missing file leads to Create. After any other failure st stays bad, and the block
    // appears on the local screen alone.
    if (st.code() == dos_error::kFileNotFound) st = log.Create(kErrorLogName);
    for (const std::string& l : lines) Local(s, l);
    if (st.ok()) {
      (void)log.WriteLine(ErrorLogStamp(s.env.clock().Now()));
      for (const std::string& l : lines) (void)log.WriteLine(l);
      (void)log.Close();
    }
    CleanUpSession(s);
  } else {
    // The normal end and unlisted codes do not call CleanUpSession here; the other cases do.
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
        // Local writes to the sysop's screen and not to the port, so this message can follow the
        // clean-up.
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
  // No wait for a key follows that would refresh the screen, so the last messages are brought to
  // an attached terminal here.
  s.term.screen().Refresh();
}

}  // namespace brivo
