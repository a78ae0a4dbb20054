// MemEnv: the DOS world held in memory, for unit tests that need no disk. It keeps the
// name rules of the real Env (both separators, drive letters, components matched without
// regard to ASCII case with the exact spelling first and then the first variant in byte
// order, missing components created in the spelling given), its error numbers, and has its
// own current directory, environment variables and ManualClock, so that two sessions can
// run side by side in one test without touching the process's working directory.
//
// Drives: "C:" exists from the start and is the current directory's drive; MapDrive adds
// others. A name on an unmapped drive is kPathNotFound (3), as on the host. As on the host,
// a BRIVO_DRIVE_X variable (SetEnvVar) whose value is a host path of this Env
// ("mem:/C/BBS") maps X: to that folder, so that an installation written below a folder is
// seen on its own drive.
//
// Host paths are "mem:/C/DIR/FILE" in the stored spelling, for messages and comparisons;
// like a host path on the host, one names its file wherever a name is taken (a runner
// that a test installs gets them as the program's arguments).
// Open handles keep their file's bytes alive after a delete, as POSIX handles do. Locks are
// whole-file and exclusive between handles; with no other thread to release a lock, a held
// lock is kAccessDenied at once. Run starts nothing: it answers through the runner a test
// installs (SetRunner), else kFileNotFound.
//
// Link brivo_platform_testing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/env.h"

namespace brivo {

class MemEnv : public Env {
 public:
  explicit MemEnv(DateTime start = DateTime{2026, 1, 1, 12, 0, 0, 0, 4});
  ~MemEnv() override;

  // Makes drive `letter` (A-Z, either case) usable, with an empty root.
  void MapDrive(char letter);
  // Sets (or, with std::nullopt, removes) an environment variable seen by GetEnvVar.
  void SetEnvVar(std::string_view name, std::optional<std::string> value);
  // Answers Run; without one Run is kFileNotFound.
  void SetRunner(std::function<Result<ProcessResult>(const ProcessSpec&)> runner);
  // Marks an existing file read-only (opens for writing, deletes and creates over it are
  // then kAccessDenied), or writable again.
  Status SetReadOnly(std::string_view name, bool read_only);
  // Its own clock, which stamps files and which clock() hands out unless SetClock gave
  // another (a session's, so that the files and the session keep one time).
  ManualClock& manual_clock() { return clock_; }
  void SetClock(Clock* clock) { other_clock_ = clock; }

  // Shorthands for fixtures, as a host program writes and reads: the whole content of a
  // file in exactly the spelling given (beside any case variants; folders made on the way),
  // and the whole content of a file found by the name rules.
  Status WriteFile(std::string_view name, std::string_view bytes);
  Result<std::string> ReadFile(std::string_view name);
  using Env::ReadFile;

  // For fixtures that start many runs from one prepared world, and check it afterwards:
  // CopyFilesFrom replaces every drive with a copy of `other`'s (folders, files, stamps,
  // read-only marks; no locks, the current directory kept when it still exists, else the
  // root of C:); ForEachEntry visits every folder and file, drive by drive in byte order,
  // with its DOS name as stored ("C:\DIR\FILE") and, for a file, its bytes (valid during
  // the call).
  void CopyFilesFrom(const MemEnv& other);
  struct EntryView {
    std::string_view name;
    bool dir = false;
    uint32_t time = 0;
    std::string_view bytes;
  };
  void ForEachEntry(const std::function<void(const EntryView&)>& visit) const;

  // Env
  Result<std::string> HostPath(std::string_view dos_name, bool for_create = false) override;
  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override;
  Result<std::unique_ptr<File>> Create(std::string_view name) override;
  Result<std::unique_ptr<File>> CreateNew(std::string_view name) override;
  Status Delete(std::string_view name) override;
  Status Rename(std::string_view from, std::string_view to) override;
  Status MakeDir(std::string_view name) override;
  Status RemoveDir(std::string_view name) override;
  Result<uint32_t> GetFileTime(std::string_view name) override;
  Status SetFileTime(std::string_view name, uint32_t packed) override;
  bool FileExists(std::string_view name) override;
  bool DirExists(std::string_view name) override;
  bool SameFile(std::string_view a, std::string_view b) override;
  Status EmptyDirectory(std::string_view name) override;
  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override;
  std::optional<std::string> GetEnvVar(std::string_view name) override;
  Clock& clock() override { return other_clock_ ? *other_clock_ : clock_; }
  Result<ProcessResult> Run(const ProcessSpec& child) override;
  Status ChangeDir(std::string_view name) override;
  Result<std::string> CurrentDir() override;

  struct Node;

 private:
  struct Found;
  Result<Found> Resolve(std::string_view dos_name, bool for_create);
  Result<std::unique_ptr<File>> CreateFile(std::string_view name, bool exclusive);

  ManualClock clock_;
  Clock* other_clock_ = nullptr;
  std::map<char, std::shared_ptr<Node>> drives_;
  char current_drive_ = 'C';
  std::vector<std::string> current_path_;  // stored spellings below the drive's root
  std::map<std::string, std::string> vars_;
  std::function<Result<ProcessResult>(const ProcessSpec&)> runner_;
};

// A folder of a MemEnv with TempDir's shorthands, so that a fixture that names its files
// below a scratch folder runs in memory: path() is the folder's DOS name ("C:\\T" unless
// given; made on construction), and the names below it may use either separator. Writes
// that fail throw, as TempDir's do.
class MemDir {
 public:
  explicit MemDir(MemEnv& env, std::string path = "C:\\T");

  const std::string& path() const { return path_; }
  // path() + "\\" + rel.
  std::string Path(std::string_view rel) const;
  // The whole content of a file below the folder (folders made on the way), and back; a
  // file that cannot be read throws.
  void WriteFile(std::string_view rel, std::string_view bytes) const;
  std::string ReadFile(std::string_view rel) const;
  // A file or folder of that name.
  bool Exists(std::string_view rel) const;
  // The names (files and folders) directly in a subfolder ("" = the folder itself), as
  // stored, sorted.
  std::vector<std::string> List(std::string_view rel = {}) const;

 private:
  MemEnv* env_;
  std::string path_;
};

}  // namespace brivo
