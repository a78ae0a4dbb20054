// How the door ends: the exit procedure that runs once for every way out, with the log
// lines, the local messages, BRIVOERR.LOG for run-time errors, and the clean-up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/session/session_context.h"

namespace brivo {

inline constexpr int kExitNormal = 0;
inline constexpr int kExitMajorFileMissing = 44;
inline constexpr std::string_view kErrorLogName = "BRIVOERR.LOG";

// The location reported with a run-time error: four hexadecimal digits each.
struct ErrorAddress {
  uint16_t segment = 0;
  uint16_t offset = 0;
};
// A location for the failure described by `context`: the same failing operation always
// reports the same numbers.
ErrorAddress AddressOf(std::string_view context);

// Prefix by range ("DOS ERROR      :" ...) plus the description of the error number.
std::string ErrorText(int code);
// Four upper-case hexadecimal digits, most significant first.
std::string Hex4(uint16_t v);
// The six lines of a run-time error block, as shown and as logged.
std::vector<std::string> RunErrorLines(int code, ErrorAddress where);
// The time-and-date line heading a block of BRIVOERR.LOG: "h:m:s mm/dd/yyyy" with the
// time unpadded and month and day right-aligned in two places.
std::string ErrorLogStamp(const DateTime& t);

// The one line that tells a sysop without a local screen why the door stopped, and what to
// do: for a run-time error (its number, what it means, the file or drive of the failing
// operation from `context` by both its names, a hint, and where the full report is), for
// the wrong OFLMSG.USR layout (40), a missing area change list (44), and a holding run
// ended by a signal (42). Empty for the other ends (a normal end, or the caller's time,
// inactivity or carrier).
std::string SysopStopLine(const Session& s, int code, bool run_error, std::string_view context);
// The file or drive a failure's context names (its first part, before ": ").
std::string FailureSubject(std::string_view context);
// A failure's subject with both its names: a DOS name followed by its host path in
// parentheses ("C:\TAG\STATUS.DAT (/srv/tag/TAG/STATUS.DAT)"), or a host path preceded by
// its DOS name under a mapped drive or the current directory. The subject alone when it
// is no file name or the other name cannot be told.
std::string DosAndHostName(Env& env, const std::string& subject);

// Work directories emptied and removed, OFLMSG.USR, MBOARDS.DAT and the session log
// closed (errors ignored), the port closed.
void CleanUpSession(Session& s);
// Runs once at the end with the exit code; `where` is set for a run-time error, and then
// `context` (what the failing operation worked on) also goes into the session log.
void ExitProcedure(Session& s, int code, std::optional<ErrorAddress> where,
                   std::string_view context = {});

}  // namespace brivo
