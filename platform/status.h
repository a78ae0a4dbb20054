// Results of platform and codec operations, and the run-time error that ends a program.
//
// Every failure carries the number DOS or the run-time library would give it (2 file not
// found, 100 read past end of a typed file, ...). Code that may fail returns a Status or a
// Result<T>; code that must end the program on failure calls Check(), which throws
// RunError. Each program catches RunError at its edge and ends through its own exit path.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace brivo {

// DOS and run-time error numbers used by the programs.
namespace dos_error {
inline constexpr int kNone = 0;
inline constexpr int kFileNotFound = 2;
inline constexpr int kPathNotFound = 3;
inline constexpr int kTooManyOpenFiles = 4;
inline constexpr int kAccessDenied = 5;
inline constexpr int kBadHandle = 6;
inline constexpr int kNotEnoughMemory = 8;
inline constexpr int kBadEnvironment = 10;
inline constexpr int kBadFormat = 11;
inline constexpr int kBadAccessCode = 12;
inline constexpr int kBadDrive = 15;
inline constexpr int kCantRemoveCurrentDir = 16;
inline constexpr int kNotSameDevice = 17;
inline constexpr int kNoMoreFiles = 18;
inline constexpr int kReadPastEof = 100;
inline constexpr int kDiskWrite = 101;
inline constexpr int kFileNotAssigned = 102;
inline constexpr int kFileNotOpen = 103;
inline constexpr int kNotOpenForInput = 104;
inline constexpr int kNotOpenForOutput = 105;
inline constexpr int kBadNumericFormat = 106;
inline constexpr int kWriteProtected = 150;
inline constexpr int kDriveNotReady = 152;
inline constexpr int kDeviceWriteFault = 160;
inline constexpr int kDeviceReadFault = 161;
inline constexpr int kHardwareFailure = 162;
inline constexpr int kDivisionByZero = 200;
inline constexpr int kRangeCheck = 201;
inline constexpr int kStackOverflow = 202;
inline constexpr int kHeapOverflow = 203;
inline constexpr int kInvalidPointer = 204;
inline constexpr int kFloatingOverflow = 205;
inline constexpr int kFloatingUnderflow = 206;
inline constexpr int kInvalidFloatOp = 207;
}  // namespace dos_error

// The DOS / run-time library's description of an error number ("File not found",
// "Disk write error", ...); the decimal number itself for numbers without one.
std::string DosErrorText(int code);

class [[nodiscard]] Status {
 public:
  Status() = default;
  static Status Ok() { return Status(); }
  static Status Error(int code, std::string context = {}) {
    return Status(code, std::move(context));
  }

  bool ok() const { return code_ == 0; }
  // The DOS / run-time error number; 0 when ok.
  int code() const { return code_; }
  // What was being done, e.g. the host path; for messages and logs, never for decisions.
  const std::string& context() const { return context_; }
  std::string ToString() const;

 private:
  Status(int code, std::string context) : code_(code), context_(std::move(context)) {}
  int code_ = 0;
  std::string context_;
};

// Ends the program at once with the status on standard error: the value of a failed Result
// was asked for, a fault of the program, not of its input.
[[noreturn]] void ValueOfFailedResult(const Status& status);

// A value or the Status of why there is none. Asking a failed Result for its value (value(),
// * or ->) ends the program in every build, naming the status; test ok() first.
template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
  // A Result made from an ok Status has no value: it reports error 204 rather than pretend.
  Result(Status status)  // NOLINT
      : status_(status.ok() ? Status::Error(dos_error::kInvalidPointer, "result without a value")
                            : std::move(status)) {}
  bool ok() const { return value_.has_value(); }
  const Status& status() const { return status_; }
  T& value() & { return Held(); }
  const T& value() const& { return Held(); }
  T&& value() && { return std::move(Held()); }
  T* operator->() { return &Held(); }
  const T* operator->() const { return &Held(); }
  T& operator*() & { return Held(); }
  const T& operator*() const& { return Held(); }
  T operator*() && { return std::move(Held()); }  // a temporary's value, moved out

 private:
  T& Held() {
    if (!value_.has_value()) ValueOfFailedResult(status_);
    return *value_;
  }
  const T& Held() const {
    if (!value_.has_value()) ValueOfFailedResult(status_);
    return *value_;
  }
  std::optional<T> value_;
  Status status_;
};

// The Status of a Status or of a Result<T>, for BRIVO_RETURN_IF_ERROR.
inline Status StatusOf(Status s) {
  return s;
}
template <typename T>
Status StatusOf(const Result<T>& r) {
  return r.status();
}

// Evaluates `expr` (a Status or a Result<T>) once and, when it is not ok, returns its
// Status from the calling function (which returns a Status or a Result<U>).
#define BRIVO_RETURN_IF_ERROR(expr)                                                   \
  do {                                                                                \
    if (::brivo::Status brivo_status_ = ::brivo::StatusOf(expr); !brivo_status_.ok()) \
      return brivo_status_;                                                           \
  } while (0)

// Runs `body` on the open `file` and then closes it; the first error wins: the body's, else
// the close's. `body` takes the file and returns a Status or a Result<T>, and so does this.
template <typename F, typename Body>
auto CloseAfter(F& file, Body&& body) -> decltype(body(file)) {
  auto answer = body(file);
  Status closed = file.Close();
  if (StatusOf(answer).ok() && !closed.ok()) return closed;
  return answer;
}

// Thrown to end the program through its run-time error report.
class RunError : public std::runtime_error {
 public:
  explicit RunError(int code, const std::string& context = {});
  int code() const { return code_; }

 private:
  int code_;
};

// Throws RunError when `s` is not ok.
void Check(const Status& s);
template <typename T>
T Check(Result<T> r) {
  if (!r.ok()) Check(r.status());
  return std::move(r).value();
}

}  // namespace brivo
