// Test doubles on the disk: HostEnv, the POSIX Env seen with a current directory,
// environment variables and a clock of the test's own (the process's are never changed),
// and TempDir, a scratch directory removed with everything in it when the test ends.
// For the tests whose subject is the disk itself (locks between processes, file modes,
// inotify, child processes); a test that only needs files uses MemEnv.
//
// Link brivo_platform_testing.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env_wrapper.h"

namespace brivo {

class HostEnv : public EnvWrapper {
 public:
  HostEnv() : EnvWrapper(Env::Default()) {}

  // Environment variables seen through this Env (e.g. BRIVO_DRIVE_C, COMSPEC) without
  // touching the process environment; an empty optional hides a variable. Drive mappings
  // set here take part in every name this Env resolves.
  void SetEnvVar(std::string name, std::optional<std::string> value);
  // A clock to hand out instead of the system's.
  void SetClock(Clock* clock) { clock_ = clock; }
  // Answers Run instead of the host (given the child with its directory filled in), for a
  // test of what the caller does with a program's result; unset: the host runs the child.
  void SetRunner(std::function<Result<ProcessResult>(const ProcessSpec&)> runner) {
    runner_ = std::move(runner);
  }

  // The current directory is this Env's own: ChangeDir never changes the process's, and
  // from the first ChangeDir on, names without a drive or a leading separator are taken
  // relative to it (before that, relative to the process's). CurrentDir gives its host
  // path, and a child started by Run without a directory of its own starts there.
  Status ChangeDir(std::string_view name) override;
  Result<std::string> CurrentDir() override;

  Result<std::string> HostPath(std::string_view dos_name, bool for_create = false) override;
  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override;
  Status ReadFile(std::string_view name, std::string* out, size_t limit = SIZE_MAX) override {
    return Env::ReadFile(name, out, limit);
  }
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
  Result<std::vector<std::string>> FindNames(std::string_view pattern,
                                             uint8_t attr_mask) override {
    return Env::FindNames(pattern, attr_mask);
  }
  std::optional<std::string> GetEnvVar(std::string_view name) override;
  Clock& clock() override { return clock_ ? *clock_ : target().clock(); }
  Result<ProcessResult> Run(const ProcessSpec& child) override;

 private:
  // A name without a drive or a leading separator.
  static bool IsRelative(std::string_view name);
  // The host directory relative names are anchored to: cwd_, else the process's.
  std::string AnchorDir();
  // `name` as the POSIX Env is to see it: anchored to AnchorDir() when relative.
  std::string Anchored(std::string_view name);
  // The host path the POSIX Env is given for a DOS name: drive mappings of this Env
  // applied, relative names anchored.
  Result<std::string> Resolve(std::string_view dos_name, bool for_create);

  Clock* clock_ = nullptr;
  std::function<Result<ProcessResult>(const ProcessSpec&)> runner_;
  std::string cwd_;  // host path; empty = the process's current directory
  mutable std::mutex mu_;
  std::map<std::string, std::optional<std::string>> vars_;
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
