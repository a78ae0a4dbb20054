// The DOS world the programs live in, as one interface passed to every component.
//
// Names given to Env are DOS names: "\" and "/" both separate components, "X:" selects a
// drive mapped by BRIVO_DRIVE_X, a name without a drive is relative to the current
// directory, and each component matches an existing host name case-insensitively when the
// exact spelling does not exist (an exact match wins; among several case variants the
// first in byte order wins). A missing component is created with the spelling given.
//
// PosixEnv (Env::Default()) is the only implementation that touches the host; tests run on
// MemEnv (platform/mem_env.h) or, when the disk is what they test, HostEnv
// (platform/host_env.h), and put FaultEnv (platform/fault_env.h) on either to fail chosen
// operations on demand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_time.h"
#include "platform/status.h"

namespace brivo {

// How an existing file is opened. DOS file-open modes map onto these with OpenModeFromDos:
// 0x40 (read only, deny none) -> kRead; 2 and 0x42 (read/write) -> kReadWrite.
enum class OpenMode { kRead, kReadWrite };
Result<OpenMode> OpenModeFromDos(int dos_mode);

// An open file with a file pointer, as a DOS handle. Bytes are kept in std::string.
class File {
 public:
  virtual ~File() = default;
  // Reads up to n bytes at the file pointer into *out (replacing it) and advances; fewer
  // bytes at end of file is not an error.
  virtual Status Read(size_t n, std::string* out) = 0;
  // Reads up to n bytes at pos into out[0..n) and leaves the file pointer after them; the
  // count read (fewer at end of file). For a reader that keeps a file's bytes in memory of
  // its own: no string to size and clear first. The default goes through Seek and Read.
  virtual Result<size_t> ReadAt(uint64_t pos, char* out, size_t n);
  // Writes all of data at the file pointer and advances; a short write is kDiskWrite (101).
  virtual Status Write(std::string_view data) = 0;
  virtual Status Seek(uint64_t pos) = 0;
  virtual uint64_t Tell() const = 0;
  virtual Result<uint64_t> Size() = 0;
  // Cuts (or extends with zeros) the file to size bytes.
  virtual Status Truncate(uint64_t size) = 0;
  virtual Status Sync() = 0;
  // The file's modification stamp as packed DOS date-time, local time.
  virtual Result<uint32_t> GetTime() = 0;
  virtual Status SetTime(uint32_t packed) = 0;
  // Advisory whole-file exclusive lock between processes (and between handles of one
  // process). Waits at most `timeout`; kAccessDenied (5) when the lock cannot be had.
  virtual Status Lock(std::chrono::milliseconds timeout) = 0;
  virtual Status Unlock() = 0;
  virtual Status Close() = 0;
  virtual bool read_only() const = 0;
  // The host path, for messages.
  virtual const std::string& host_path() const = 0;
};

// Attribute bits of directory entries and search masks.
namespace dos_attr {
inline constexpr uint8_t kReadOnly = 0x01;
inline constexpr uint8_t kHidden = 0x02;
inline constexpr uint8_t kSystem = 0x04;
inline constexpr uint8_t kVolume = 0x08;
inline constexpr uint8_t kDirectory = 0x10;
inline constexpr uint8_t kArchive = 0x20;
inline constexpr uint8_t kAnyFile = 0x3F;
}  // namespace dos_attr

struct DirEntry {
  std::string name;  // the host spelling
  uint8_t attr = 0;
  uint32_t time = 0;  // packed DOS date-time
  uint64_t size = 0;
};

// A child program to start. No shell interprets argv.
//
// The child runs in a process group of its own (made the foreground group of its standard
// input's terminal while it runs, when that terminal is ours), so that everything it
// starts (a command interpreter runs the real program as its child) is ended with it:
// every stop below sends SIGTERM to the whole group and, while any of it still runs
// kill_grace_ms later, SIGKILL. What is left of the group when the child ends by itself is
// ended the same way. No process of the run outlives Run.
struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH when it has no "/"
  std::string cwd;                // host directory; empty = the current directory
  // "NAME=value" entries added to (or replacing in) the child's environment.
  std::vector<std::string> env;
  // Descriptor that becomes the child's standard input and output (the caller's line);
  // -1 keeps the door's own standard input and output.
  int line_fd = -1;
  // Capture the child's standard output and error (for the local screen) instead; at most
  // kMaxCapturedOutput bytes are kept, the rest is read and dropped.
  bool capture_output = false;
  // Standard input from /dev/null (a child that must never read the caller's keys).
  bool null_input = false;
  // The caller's connection while the child uses it (-1: none; not with capture_output). When it hangs up, or when
  // `hung_up` says so after a signal interrupted the wait, the run is stopped: a program
  // blocked on a dead line may ignore SIGTERM.
  int watch_fd = -1;
  std::function<bool()> hung_up;
  int kill_grace_ms = 2000;

  // Bounds of the run; 0 is none. Time is the monotonic clock's.
  // Stopped this long after it started.
  std::chrono::milliseconds time_limit{0};
  // Stopped once the bytes that the processes of the group read (kReads) or write
  // (kWrites), as the kernel counts them in /proc/<pid>/io, have not grown for this long.
  // Checked every eighth of it (at least every 50 ms, at most every second). Where the
  // system shows no counters (a restricted /proc), no run counts as stalled.
  enum class Progress : uint8_t { kReads, kWrites };
  std::chrono::milliseconds stall_timeout{0};
  Progress progress = Progress::kReads;
  // Stopped once the regular files in watch_dir and its subfolders (links not followed)
  // hold more than watch_dir_limit bytes: checked whenever a file of watch_dir itself
  // changes (inotify) and every kWatchDirIntervalMs, so that what the group writes after
  // the limit is about what it writes in the moment it takes to notice.
  std::string watch_dir;
  uint64_t watch_dir_limit = 0;
  // No file that the group writes grows past this many bytes (RLIMIT_FSIZE): a write past it
  // fails with EFBIG (SIGXFSZ is ignored, so the program sees the error and ends).
  uint64_t file_size_limit = 0;
  // A receiver that has its file: once a regular file of watch_dir has been closed after
  // writing, no process of the group holds a file of watch_dir open, the group has read
  // something since that close (the sender's last word after the file), and it has then
  // read and written nothing for this long, the run is ended as complete (Stop::kComplete).
  // It is then only waiting for a sign-off that may never come (lrzsz's rz waits 30 s for
  // the sender's closing "OO", which the sender's own terminal often flushes away). 0: never.
  std::chrono::milliseconds complete_quiet{0};
};

inline constexpr size_t kMaxCapturedOutput = 64 * 1024;
inline constexpr int kWatchDirIntervalMs = 20;

struct ProcessResult {
  int exit_code = 0;   // exit status, or 128 + signal number
  std::string output;  // what was captured
  // Why the run was stopped; kNone when the child ended by itself. kComplete is no failure:
  // the receiver had its file (see complete_quiet), whatever its exit code then says.
  enum class Stop : uint8_t { kNone, kHangUp, kTimeLimit, kStall, kDirLimit, kComplete };
  Stop stopped = Stop::kNone;
};

class Env {
 public:
  virtual ~Env() = default;
  static Env& Default();

  // The host path that a DOS name names. With for_create, missing components are spelled
  // as given; without it a missing file is kFileNotFound and a missing directory on the
  // way kPathNotFound. An unmapped drive is kPathNotFound.
  virtual Result<std::string> HostPath(std::string_view dos_name, bool for_create = false) = 0;

  virtual Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) = 0;
  // The whole of an existing file, at most `limit` bytes of it, into *out (replacing what
  // it held and reusing its storage): Open, Read and Close in one call, so that a reader of
  // many small files pays for nothing else. Errors as for Open and Read.
  virtual Status ReadFile(std::string_view name, std::string* out, size_t limit = SIZE_MAX);
  // Creates or truncates (DOS create / Pascal Rewrite); opened read/write.
  virtual Result<std::unique_ptr<File>> Create(std::string_view name) = 0;
  // Creates only when no file of that name (in any case) exists; kAccessDenied otherwise.
  virtual Result<std::unique_ptr<File>> CreateNew(std::string_view name) = 0;

  virtual Status Delete(std::string_view name) = 0;
  virtual Status Rename(std::string_view from, std::string_view to) = 0;
  // Makes the names in an existing directory (files created, renamed or removed there)
  // reach the disk, as Sync does for a file's bytes. Envs that keep no disk have nothing to
  // do.
  virtual Status SyncDirectory(std::string_view name) {
    (void)name;
    return Status::Ok();
  }
  virtual Status MakeDir(std::string_view name) = 0;
  virtual Status RemoveDir(std::string_view name) = 0;
  virtual Result<uint32_t> GetFileTime(std::string_view name) = 0;
  virtual Status SetFileTime(std::string_view name, uint32_t packed) = 0;
  virtual bool FileExists(std::string_view name) = 0;
  virtual bool DirExists(std::string_view name) = 0;
  virtual bool SameFile(std::string_view a, std::string_view b) = 0;
  // True when the name is a regular file in its own right: not a symbolic link (whatever
  // it points at), a directory, a device or a pipe. For files that outside input put in
  // place (an unpacked archive), which must never lead the door out of their directory.
  virtual bool IsPlainFile(std::string_view name) { return FileExists(name); }
  // Removes everything inside the directory - files, symbolic links (never what they point
  // at), subdirectories with their contents - and keeps the directory itself. The first
  // failure is returned after the rest has been tried.
  virtual Status EmptyDirectory(std::string_view name) {
    return Status::Error(dos_error::kAccessDenied, std::string(name));
  }

  // Directory search (find first / next) with a DOS pattern ("dir\*.msg", "0012*.qw*").
  // Entries come in the host's directory order, stable within one call. Plain files match
  // every mask; directories only with kDirectory in the mask. kNoMoreFiles when none match.
  virtual Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) = 0;
  // The names Find gives (same pattern, mask, order and errors), without each entry's
  // attributes, time and size: where the directory itself tells a file from a directory,
  // no entry is looked at one by one.
  virtual Result<std::vector<std::string>> FindNames(std::string_view pattern,
                                                     uint8_t attr_mask);

  virtual std::optional<std::string> GetEnvVar(std::string_view name) = 0;
  virtual Clock& clock() = 0;
  virtual Result<ProcessResult> Run(const ProcessSpec& child) = 0;

  // Whether DOS file sharing is available. On the host files are always shared, so the
  // POSIX Env answers "loaded".
  virtual bool DetectShare() { return true; }
  // The current directory that names without a drive or leading separator are relative
  // to. PosixEnv changes the process's own current directory.
  virtual Status ChangeDir(std::string_view name) {
    return Status::Error(dos_error::kPathNotFound, std::string(name));
  }
  virtual Result<std::string> CurrentDir() { return std::string("."); }
};

// True when DOS would match name against pattern: case-insensitive, "*" and "?" within the
// base name and the extension, "*.*" also matching names without a dot.
bool MatchDosPattern(std::string_view pattern, std::string_view name);

// A search pattern split at its last component: the folder part keeps its closing separator
// ("C:\\MSGS\\" of "C:\\MSGS\\*.MSG"; "C:" of "C:*.*"; empty for a bare "*.MSG"), the
// pattern part is what follows.
struct SearchPattern {
  std::string_view folder;
  std::string_view pattern;
};
SearchPattern SplitSearchPattern(std::string_view pattern);

// Whether the program's standard output is a terminal (full-screen output makes sense).
bool StdoutIsTerminal();
// Whether the standard input is a terminal (keys can be read from it).
bool StdinIsTerminal();

// Errno -> DOS error number; the one place where host errors are translated.
int DosErrorFromErrno(int err);

}  // namespace brivo
