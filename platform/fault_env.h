// Test doubles for Env: FaultEnv, a decorator that fails chosen operations on demand
// (disk full on the Nth write, access denied on open, short reads, ...) and keeps a current
// directory of its own, and TempDir, a scratch directory removed with everything in it
// when the test ends.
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

#include "platform/env.h"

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

class FaultEnv : public Env {
 public:
  explicit FaultEnv(Env& base) : base_(&base) {}
  // Wraps another FaultEnv (not a copy of it): its faults and directory go on below.
  explicit FaultEnv(FaultEnv& base) : base_(&base) {}
  FaultEnv(const FaultEnv&) = delete;
  FaultEnv& operator=(const FaultEnv&) = delete;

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

  // Env
  Result<std::string> HostPath(std::string_view dos_name, bool for_create = false) override;
  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override;
  Result<std::unique_ptr<File>> Create(std::string_view name) override;
  Result<std::unique_ptr<File>> CreateNew(std::string_view name) override;
  Status Delete(std::string_view name) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status SyncDirectory(std::string_view name) override;
  Status MakeDir(std::string_view name) override;
  Status RemoveDir(std::string_view name) override;
  Result<uint32_t> GetFileTime(std::string_view name) override;
  Status SetFileTime(std::string_view name, uint32_t packed) override;
  bool FileExists(std::string_view name) override;
  bool DirExists(std::string_view name) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  bool IsPlainFile(std::string_view name) override;
  Status EmptyDirectory(std::string_view name) override;
  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override;
  std::optional<std::string> GetEnvVar(std::string_view name) override;
  Clock& clock() override { return clock_ ? *clock_ : base_->clock(); }
  Result<ProcessResult> Run(const ProcessSpec& child) override;
  bool DetectShare() override { return base_->DetectShare(); }
  // The current directory is this Env's own: ChangeDir never changes the process's, and
  // from the first ChangeDir on, names without a drive or a leading separator are taken
  // relative to it (before that, relative to the base Env's current directory, so that a
  // FaultEnv wrapping one with a directory of its own works in that). CurrentDir gives its host
  // path, and a child started by Run without a directory of its own starts there.
  Status ChangeDir(std::string_view name) override;
  Result<std::string> CurrentDir() override;

  // Environment variables seen through this Env (e.g. BRIVO_DRIVE_C, COMSPEC) without
  // touching the process environment; an empty optional hides a variable.
  void SetEnvVar(std::string name, std::optional<std::string> value);
  // A clock to hand out instead of the base Env's.
  void SetClock(Clock* clock) { clock_ = clock; }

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
  // A name without a drive or a leading separator.
  static bool IsRelative(std::string_view name);
  // The host directory relative names are anchored to: cwd_, else the base's current
  // directory when that is a host path, else "" (left to the base).
  std::string AnchorDir();
  // `name` as the base Env is to see it: anchored to AnchorDir() when relative.
  std::string Anchored(std::string_view name);
  // The host path the base is given for a DOS name: drive mappings of this Env applied,
  // relative names anchored.
  Result<std::string> Resolve(std::string_view dos_name, bool for_create);

  Env* base_;
  Clock* clock_ = nullptr;
  std::string cwd_;  // host path; empty = the base Env's current directory
  mutable std::mutex mu_;
  std::vector<Armed> faults_;
  std::map<FaultOp, int> counts_;
  int64_t space_ = -1;
  std::map<std::string, std::optional<std::string>> env_;
};

// A fresh directory under $TMPDIR (or /tmp), removed with its contents on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Host path of the directory (no trailing "/").
  const std::string& path() const { return path_; }
  // path() + "/" + rel.
  std::string Path(std::string_view rel) const;
  // Writes (creating directories on the way) and reads host files below the directory.
  void WriteFile(std::string_view rel, std::string_view bytes) const;
  std::string ReadFile(std::string_view rel) const;
  bool Exists(std::string_view rel) const;
  // The names directly in a subdirectory ("" = the directory itself), sorted.
  std::vector<std::string> List(std::string_view rel = {}) const;

 private:
  std::string path_;
};

}  // namespace brivo
