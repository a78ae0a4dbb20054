// FaultEnv, a decorator of any Env that fails chosen operations on demand (disk full on the
// Nth write, access denied on open, short reads, ...). This header also brings in the test
// doubles it sits on: HostEnv and TempDir (platform/host_env.h), MemEnv.
//
// Link brivo_platform_testing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env_wrapper.h"
#include "platform/host_env.h"
#include "platform/mem_env.h"

namespace brivo {

enum class FaultOp {
  kOpen,    // Open, and the opens of TypedFile/TextFile
  kCreate,  // Create and CreateNew
  kRead,
  kWrite,
  kSeek,
  kTruncate,
  kClose,
  kLock,
  kDelete,
  kRename,
  kMakeDir,
  kRemoveDir,
  kGetTime,  // Env::GetFileTime and File::GetTime
  kSetTime,
  kFind,
  kRun,
};

struct Fault {
  FaultOp op = FaultOp::kWrite;
  // The matching call (1 = the next) that fails; with `sticky`, it and every later one.
  int nth = 1;
  bool sticky = false;
  int code = dos_error::kDiskWrite;
  // Only calls whose DOS name (for Env calls) or host path (for File calls) contains this
  // text, ASCII case ignored, count and fail; empty = every call.
  std::string name_contains;
  // For kRead only: instead of failing, the read returns at most this many bytes (a short
  // read, as of a file cut short), without an error. -1 = fail with `code`.
  int64_t short_read = -1;
};

// The fault layer: every call passes through the armed faults and is counted, then goes on
// to the Env below unchanged; the files it hands out do the same. It sits on any Env: a
// MemEnv, a HostEnv, another FaultEnv (whose faults then go on below). Over the POSIX Env
// itself (Env::Default()) it first puts a HostEnv of its own between, so that a test's
// current directory, variables and clock are never the process's.
class FaultEnv : public EnvWrapper {
 public:
  explicit FaultEnv(Env& base);
  explicit FaultEnv(HostEnv& base);
  explicit FaultEnv(MemEnv& base);
  explicit FaultEnv(FaultEnv& base);

  void Inject(Fault f);
  // Shorthands.
  void FailNth(FaultOp op, int nth, int code, std::string name_contains = {});
  void FailFrom(FaultOp op, int nth, int code, std::string name_contains = {});
  // Free space: once this many more bytes have been written (through any file), writes
  // store what still fits and fail with kDiskWrite (101). Negative = unlimited.
  void SetDiskSpace(int64_t bytes);
  void ClearFaults();

  // How many calls of op have been made (whether or not they failed).
  int Count(FaultOp op) const;

  // Set on the Env below (a HostEnv, a MemEnv, or what the FaultEnv below sets them on):
  // environment variables (drive mappings, COMSPEC; an empty optional hides one) and the
  // clock it hands out. Over another kind of Env they throw std::logic_error.
  void SetEnvVar(std::string name, std::optional<std::string> value);
  void SetClock(Clock* clock);

  // Env: the calls that can fail.
  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override;
  // Through Open and the file's reads, so that their faults count.
  Status ReadFile(std::string_view name, std::string* out, size_t limit = SIZE_MAX) override {
    return Env::ReadFile(name, out, limit);
  }
  Result<std::unique_ptr<File>> Create(std::string_view name) override;
  Result<std::unique_ptr<File>> CreateNew(std::string_view name) override;
  Status Delete(std::string_view name) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status MakeDir(std::string_view name) override;
  Status RemoveDir(std::string_view name) override;
  Result<uint32_t> GetFileTime(std::string_view name) override;
  Status SetFileTime(std::string_view name, uint32_t packed) override;
  Status EmptyDirectory(std::string_view name) override;
  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override;
  // Through Find, so that its faults count.
  Result<std::vector<std::string>> FindNames(std::string_view pattern,
                                             uint8_t attr_mask) override {
    return Env::FindNames(pattern, attr_mask);
  }
  Result<ProcessResult> Run(const ProcessSpec& child) override;

  // Used by the files this Env hands out. Returns the failure, if any, of the next call of
  // op on `name`; *short_read is set for a short-read fault.
  Status Hit(FaultOp op, std::string_view name, int64_t* short_read = nullptr);
  // Accounts for n bytes about to be written; returns how many may be.
  size_t TakeSpace(size_t n);

 private:
  struct Armed {
    Fault fault;
    int seen = 0;
  };
  FaultEnv(std::unique_ptr<HostEnv> own, Env& base);

  std::unique_ptr<HostEnv> own_host_;
  // Where SetEnvVar and SetClock go (one of them; none over another kind of Env).
  HostEnv* host_ = nullptr;
  MemEnv* mem_ = nullptr;
  FaultEnv* faults_below_ = nullptr;
  mutable std::mutex mu_;
  std::vector<Armed> faults_;
  std::map<FaultOp, int> counts_;
  int64_t space_ = -1;
};

}  // namespace brivo
