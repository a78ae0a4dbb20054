#include "door/session/exit_report.h"

#include <cstdio>
#include <vector>

#include "door/session/file_utils.h"
#include "door/session/session.h"
#include "door/session/user_record.h"

namespace brivo {

ErrorAddress AddressOf(std::string_view context) {
  uint32_t h = 2166136261u;  // FNV-1a
  for (char c : context) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return {static_cast<uint16_t>(h >> 16), static_cast<uint16_t>(h & 0xFFFF)};
}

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

std::string ErrorLogStamp(const DateTime& t) {
  return std::to_string(t.hour) + ":" + std::to_string(t.minute) + ":" + std::to_string(t.second) +
         " " + RightAligned(t.month, 2) + "/" + RightAligned(t.day, 2) + "/" +
         RightAligned(t.year, 2);
}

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
  try {
    s.LogLine(line);
  } catch (const RunError&) {
  }
}

}  // namespace

void ExitProcedure(Session& s, int code, std::optional<ErrorAddress> where) {
  s.term.screen().SetTextColour(15);
  if (where) {
    std::vector<std::string> lines = RunErrorLines(code, *where);
    TextFile log(s.env);
    Status st = log.Append(kErrorLogName);
    if (st.code() == dos_error::kFileNotFound) st = log.Create(kErrorLogName);
    for (const std::string& l : lines) Local(s, l);
    if (st.ok()) {
      (void)log.WriteLine(ErrorLogStamp(s.env.clock().Now()));
      for (const std::string& l : lines) (void)log.WriteLine(l);
      (void)log.Close();
    }
    CleanUpSession(s);
  } else {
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
  s.term.screen().Refresh();
}

}  // namespace brivo
