/*
 * Turns error numbers into text and failed statuses into the end of a program. Callers pass a
 * Status up until Check() turns it into a thrown RunError, which a handler can still catch.
 * ValueOfFailedResult() is the harder stop: it prints the status and aborts, so no handler gets a
 * turn.
 */
#include "platform/status.h"

#include <cstdio>
#include <cstdlib>

namespace brivo {

// A number without a case comes back as its decimal digits, so 18 gives "18" and the result is
// never empty.
std::string DosErrorText(int code) {
  switch (code) {
    case 2:
      return "File not found";
    case 3:
      return "Path not found";
    case 4:
      return "Too many open files";
    case 5:
      return "File access denied";
    case 6:
      return "Bad file handle";
    case 12:
      return "Bad file access code";
    case 15:
      return "Bad drive number";
    case 16:
      return "Can't remove current dir";
    case 17:
      return "Can't rename across drives";
    case 100:
      return "Disk read error, read past eof on Typed File";
    case 101:
      return "Disk write error";
    case 102:
      return "File not assigned";
    case 103:
      return "File not open";
    case 104:
      return "File not open for input";
    case 105:
      return "File not open for output";
    case 106:
      return "Bad numeric format";
    case 150:
      return "Disk is write-protected";
    case 151:
      return "Unknown diskette unit";
    case 152:
      return "Drive not ready";
    case 153:
      return "Unknown command";
    case 154:
      return "CRC error in data";
    case 155:
      return "Bad drive request structure length";
    case 156:
      return "Disk seek error";
    case 157:
      return "Unknown diskette type";
    case 158:
      return "Sector not found";
    case 159:
      return "Printer out of paper";
    case 160:
      return "Device write fault";
    case 161:
      return "Device read fault";
    case 162:
      return "Hardware failure";
    case 200:
      return "Division by zero";
    case 201:
      return "Range check";
    case 202:
      return "Stack overflow";
    case 203:
      return "Heap overflow (Not enough memory to run)";
    case 204:
      return "Bad pointer operation";
    case 205:
      return "Floating point overflow";
    case 206:
      return "Floating point underflow";
    case 207:
      return "Bad floating point operation";
    default:
      return std::to_string(code);
  }
}

// Code 2 with context "x.dat" gives "error 2: x.dat"; an empty context drops the colon too.
std::string Status::ToString() const {
  if (ok()) return "OK";
  std::string s = "error " + std::to_string(code_);
  if (!context_.empty()) s += ": " + context_;
  return s;
}

// The base class takes its whole message in the initializer list, so the text is built here first.
// RunError also keeps the number itself, which spares handlers from parsing what().
static std::string RunErrorText(int code, const std::string& context) {
  std::string s = "run-time error " + std::to_string(code);
  if (!context.empty()) s += ": " + context;
  return s;
}

RunError::RunError(int code, const std::string& context)
    : std::runtime_error(RunErrorText(code, context)), code_(code) {}

// The Result overload hands its failed status to this one, so both throw the same error.
void Check(const Status& s) {
  if (!s.ok()) throw RunError(s.code(), s.context());
}

void ValueOfFailedResult(const Status& status) {
  std::fprintf(stderr, "value of a failed Result: %s\n", status.ToString().c_str());
  // abort() does not unwind the stack: destructors of live objects do not run.
  std::abort();
}

}  // namespace brivo
