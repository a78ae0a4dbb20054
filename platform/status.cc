/*
 * Formats a Status as text and, through Check, turns a failed one into a thrown RunError that
 * keeps the same code and context; a good status passes through silently.
 */
#include "platform/status.h"

namespace brivo {

std::string Status::ToString() const {
  // Code 5 with context "A.DAT" gives "error 5: A.DAT".
  if (ok()) return "OK";
  std::string s = "error " + std::to_string(code_);
  if (!context_.empty()) s += ": " + context_;
  return s;
}

static std::string RunErrorText(int code, const std::string& context) {
  std::string s = "run-time error " + std::to_string(code);
  if (!context.empty()) s += ": " + context;
  return s;
}

RunError::RunError(int code, const std::string& context)
    : std::runtime_error(RunErrorText(code, context)), code_(code) {}

void Check(const Status& s) {
  if (!s.ok()) throw RunError(s.code(), s.context());
}

}  // namespace brivo
