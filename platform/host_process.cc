#include "platform/host_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <mutex>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/env.h"
#include "platform/posix_internal.h"

extern char** environ;

namespace brivo {
namespace {

// A directory can carry the execute bit as well, so the regular-file test is needed besides
// access().
bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// What the child reports through the status pipe when it cannot start the program.
struct ChildFailure {
  int stage;  // 0 chdir, 1 exec, 2 set-up
  int err;
};

// Runs in the forked child. It uses _exit, so that the parent's exit handlers and buffered stdio
// output are not run a second time.
void ChildReport(int fd, int stage, int err) {
  ChildFailure f{stage, err};
  ssize_t ignored = ::write(fd, &f, sizeof f);
  (void)ignored;
  ::_exit(127);
}

// Changes apply in order, so the last one for a name wins. "A=1" drops an inherited "A=0" and
// appends itself; a bare "A" only drops it.
std::vector<std::string> BuildEnvironment(const std::vector<std::string>& changes) {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  for (const std::string& c : changes) {
    size_t eq = c.find('=');
    // The key includes the "=", so that a change to TERM leaves TERMCAP alone.
    std::string key = c.substr(0, eq == std::string::npos ? c.size() : eq) + "=";
    std::erase_if(out, [&](const std::string& s) { return s.compare(0, key.size(), key) == 0; });
    if (eq != std::string::npos) out.push_back(c);
  }
  return out;
}

// If this process runs with one of 0 to 2 closed, a new pipe may get that number, and the child's
// dup2 calls would then overwrite it.
int MoveAbove2(int fd) {
  if (fd > 2) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  ::close(fd);
  return moved;
}

}  // namespace

std::string FindProgramOnPath(const std::string& argv0) {
  if (argv0.empty()) return {};
  if (argv0.find('/') != std::string::npos) return argv0;
  const char* p = std::getenv("PATH");
  const std::string path(p != nullptr ? p : "/usr/local/bin:/usr/bin:/bin");
  size_t i = 0;
  // Using <= keeps an empty last entry, which means the current directory. For "/bin:" (size 5)
  // the second round has i = j = 5 and tries ".".
  while (i <= path.size()) {
    size_t j = path.find(':', i);
    if (j == std::string::npos) j = path.size();
    std::string dir = j > i ? path.substr(i, j - i) : std::string(".");
    std::string candidate = dir;
    candidate.append(1, '/').append(argv0);
    if (IsExecutableFile(candidate)) return candidate;
    i = j + 1;
  }
  return {};
}

Result<int> SpawnChild(const SpawnOptions& o) {
  if (o.argv.empty()) return Status::Error(dos_error::kFileNotFound, "no program");
  std::string program = FindProgramOnPath(o.argv[0]);
  if (program.empty()) return Status::Error(dos_error::kFileNotFound, o.argv[0] + ": not found");

  // Everything the child needs is prepared here: after fork it may only make system calls.
  std::vector<char*> argv;
  for (const std::string& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = BuildEnvironment(o.env);
  std::vector<char*> envp;
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  struct rlimit rl;
  int max_fd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
                rl.rlim_cur < 1048576)
                   ? static_cast<int>(rl.rlim_cur)
                   : 65536;

  int status_pipe[2];
  if (::pipe2(status_pipe, O_CLOEXEC) != 0) return PosixError("pipe", errno);
  status_pipe[0] = MoveAbove2(status_pipe[0]);
  status_pipe[1] = MoveAbove2(status_pipe[1]);
  const int report = status_pipe[1];
  const int sources[3] = {o.stdin_fd, o.stdout_fd, o.stderr_fd};

  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(status_pipe[0]);
    ::close(status_pipe[1]);
    return PosixError("fork", err);
  }
  if (pid == 0) {
    if (o.new_process_group) {
      if (::setpgid(0, 0) != 0) ChildReport(report, 2, errno);
      if (o.foreground_tty >= 0) {
        // Still in the background of the terminal here: SIGTTOU is held off for the call.
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        (void)::tcsetpgrp(o.foreground_tty, ::getpid());
      }
    }
    if (o.file_size_limit > 0) {
      struct rlimit fsize;
      if (::getrlimit(RLIMIT_FSIZE, &fsize) != 0) ChildReport(report, 2, errno);
      rlim_t want = static_cast<rlim_t>(o.file_size_limit);
      // Soft and hard: a script of the sysop's cannot raise it for the programs it runs.
      if (fsize.rlim_max != RLIM_INFINITY && fsize.rlim_max < want) want = fsize.rlim_max;
      fsize.rlim_cur = fsize.rlim_max = want;
      if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0) ChildReport(report, 2, errno);
    }
    if (o.new_session) {
      if (::setsid() < 0) ChildReport(report, 2, errno);
      if (o.stdin_fd >= 0 && ::ioctl(o.stdin_fd, TIOCSCTTY, 0) != 0) ChildReport(report, 2, errno);
    }
    // Copy the sources out of the way first, so that one may be another's target.
    int moved[3] = {-1, -1, -1};
    for (int t = 0; t < 3; ++t) {
      if (sources[t] < 0) continue;
      moved[t] = ::fcntl(sources[t], F_DUPFD_CLOEXEC, 3);
      if (moved[t] < 0) ChildReport(report, 2, errno);
    }
    for (int t = 0; t < 3; ++t) {
      if (moved[t] >= 0 && ::dup2(moved[t], t) < 0) ChildReport(report, 2, errno);
    }
    // Close every other descriptor but the status pipe (which closes itself on exec).
    bool closed = false;
#ifdef SYS_close_range
    closed = ::syscall(SYS_close_range, 3u, static_cast<unsigned>(report - 1), 0u) == 0 &&
             ::syscall(SYS_close_range, static_cast<unsigned>(report + 1), ~0u, 0u) == 0;
#endif
    if (!closed) {
      for (int fd = 3; fd < max_fd; ++fd) {
        if (fd != report) ::close(fd);
      }
    }
    sigset_t all;
    sigemptyset(&all);
    ::sigprocmask(SIG_SETMASK, &all, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (o.file_size_limit > 0) ::signal(SIGXFSZ, SIG_IGN);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ChildReport(report, 0, errno);
    ::execve(program.c_str(), argv.data(), envp.data());
    ChildReport(report, 1, errno);
  }
  ::close(status_pipe[1]);
  if (o.new_process_group) {
    // Both sides set the group, so that it exists whichever runs first; after the exec
    // this one fails harmlessly.
    (void)::setpgid(pid, pid);
    if (o.foreground_tty >= 0) (void)::tcsetpgrp(o.foreground_tty, pid);
  }
  ChildFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    ssize_t r =
        ::read(status_pipe[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(status_pipe[0]);
  if (got == sizeof failure) {
    int ws;
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    int code = DosErrorFromErrno(failure.err);
    if (failure.stage == 0 && (failure.err == ENOENT || failure.err == ENOTDIR)) {
      code = dos_error::kPathNotFound;
    }
    return Status::Error(code, o.argv[0] + ": " + std::strerror(failure.err));
  }
  return static_cast<int>(pid);
}

Result<int> WaitChild(int pid) {
  int ws = 0;
  for (;;) {
    if (::waitpid(pid, &ws, 0) >= 0) break;
    if (errno != EINTR) return PosixError("waitpid", errno);
  }
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  // For example, a child killed by SIGKILL (9) gives 137.
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return 255;
}

namespace {

int64_t MonotonicMs() {
  struct timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int StatusCode(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return 255;
}

// The whole of a small file under /proc (empty when it cannot be read).
std::string ReadProcFile(const std::string& path) {
  std::string out;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (;;) {
    ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    out.append(buf, static_cast<size_t>(r));
  }
  ::close(fd);
  return out;
}

inline constexpr uint64_t kUnknownCount = UINT64_MAX;

// The bytes a process has read and written, as /proc/<pid>/io counts them (kUnknownCount
// each when that cannot be read).
struct IoCounts {
  uint64_t reads = kUnknownCount;
  uint64_t writes = kUnknownCount;
  uint64_t of(ProcessSpec::Progress p) const {
    return p == ProcessSpec::Progress::kReads ? reads : writes;
  }
};

uint64_t IoField(const std::string& io, std::string_view key) {
  size_t at = io.find(key);
  return at == std::string::npos ? kUnknownCount
                                 : std::strtoull(io.c_str() + at + key.size(), nullptr, 10);
}

// The live (not yet ended) processes of process group `pgid`, each with its counts.
std::map<int, IoCounts> GroupMembers(int pgid) {
  std::map<int, IoCounts> members;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return members;
  while (struct dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string dir = std::string("/proc/") + e->d_name;
    // "pid (name) state ppid pgrp ...": the name may hold anything, so fields count from
    // the last ')'.
    std::string stat = ReadProcFile(dir + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d %d", &state, &ppid, &pgrp) != 3)
      continue;
    if (pgrp != pgid || state == 'Z' || state == 'X') continue;
    const std::string io = ReadProcFile(dir + "/io");
    members[std::atoi(e->d_name)] = {IoField(io, "rchar: "), IoField(io, "wchar: ")};
  }
  ::closedir(proc);
  return members;
}

// While a run is under way this process is a child subreaper: what a run's program leaves
// running when it ends (a command interpreter's background program) becomes our child
// instead of init's. Runs in several threads share the one setting; it is given back when
// the last ends, unless the process had it before. The orphans of a run's group are ended
// and reaped by the run; one that left the group (a daemon in a session of its own) stays
// our child and, once it ends, unreaped until this process ends.
class OrphanReaper {
 public:
  OrphanReaper() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (runs_++ > 0) return;
    int before = 0;
    active_ = ::prctl(PR_GET_CHILD_SUBREAPER, &before) == 0 &&
              (before != 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0);
    set_here_ = active_ && before == 0;
  }
  ~OrphanReaper() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (--runs_ > 0) return;
    if (set_here_) ::prctl(PR_SET_CHILD_SUBREAPER, 0);
    active_ = set_here_ = false;
  }
  OrphanReaper(const OrphanReaper&) = delete;
  OrphanReaper& operator=(const OrphanReaper&) = delete;

  static bool Active() {
    std::lock_guard<std::mutex> hold(mutex_);
    return active_;
  }

 private:
  static inline std::mutex mutex_;
  static inline int runs_ = 0;
  static inline bool active_ = false;
  static inline bool set_here_ = false;
};

// Whether this process may have a child other than `pid` (an ended child not yet reaped is
// still listed): true when a thread's list of children names another, or when no list names
// `pid` (the lists cannot be read).
bool HasChildOtherThan(int pid) {
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return true;
  bool listed = false, other = false;
  while (struct dirent* e = ::readdir(tasks)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    const std::string list = ReadProcFile(std::string("/proc/self/task/") + e->d_name + "/children");
    for (const char* at = list.c_str(); *at != '\0';) {
      char* end = nullptr;
      const long child = std::strtol(at, &end, 10);
      if (end == at) break;
      (child == pid ? listed : other) = true;
      at = end;
    }
    if (other) break;
  }
  ::closedir(tasks);
  return other || !listed;
}

// Bytes in the regular files of dir_fd and its subfolders (links not followed).
uint64_t FolderBytes(int dir_fd, int depth) {
  DIR* d = ::fdopendir(dir_fd);
  if (d == nullptr) {
    ::close(dir_fd);
    return 0;
  }
  uint64_t total = 0;
  while (struct dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode) && depth > 0) {
      int sub = ::openat(::dirfd(d), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub >= 0) total += FolderBytes(sub, depth - 1);
    }
  }
  ::closedir(d);
  return total;
}

uint64_t FolderBytes(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  return fd < 0 ? 0 : FolderBytes(fd, 16);
}

// True when process `pid` holds a descriptor of something inside `dir` (a canonical path
// without its final "/"), the folder itself not counted.
bool HoldsFileIn(int pid, const std::string& dir) {
  const std::string fd_dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(fd_dir.c_str());
  if (d == nullptr) return false;
  bool holds = false;
  char target[4096];
  while (struct dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(::dirfd(d), e->d_name, target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view t(target, static_cast<size_t>(n));
    if (t.size() > dir.size() + 1 && t.substr(0, dir.size()) == dir && t[dir.size()] == '/') {
      holds = true;
      break;
    }
  }
  ::closedir(d);
  return holds;
}

// Waits for one child of a run, watching its bounds, and ends its process group.
class RunWatch {
 public:
  // `inotify_fd` watches the run's watch_dir (-1: none), set up before the child started
  // so that nothing it writes there goes unseen.
  RunWatch(int pid, const ProcessSpec& run, int output_fd, int inotify_fd, ProcessResult* result)
      : pid_(pid), spec_(run), output_fd_(output_fd), result_(result), inotify_fd_(inotify_fd) {}
  ~RunWatch() {
    for (int fd : {pidfd_, inotify_fd_, output_fd_})
      if (fd >= 0) ::close(fd);
  }

  Result<int> Wait() {
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    start_ms_ = MonotonicMs();
    last_progress_ms_ = start_ms_;
    const int64_t stall_ms = spec_.stall_timeout.count();
    stall_check_ms_ = std::clamp<int64_t>(stall_ms / 8, 50, 1000);
    next_stall_check_ms_ = start_ms_ + stall_check_ms_;
    if (!spec_.watch_dir.empty()) {
      dir_changed_ = true;
      if (char* real = ::realpath(spec_.watch_dir.c_str(), nullptr)) {
        real_watch_dir_ = real;
        std::free(real);
      }
    }
    for (;;) {
      siginfo_t info{};
      int w = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT);
      if (w < 0 && errno != EINTR) return PosixError("waitid", errno);
      if (w == 0 && info.si_pid == pid_) break;
      const int64_t now = MonotonicMs();
      if (result_->stopped == ProcessResult::Stop::kNone) {
        ProcessResult::Stop why = Check(now);
        if (why != ProcessResult::Stop::kNone) {
          result_->stopped = why;
          Signal(SIGTERM);
          term_ms_ = now;
        }
      } else if (!kill_sent_ && now - term_ms_ >= spec_.kill_grace_ms) {
        Signal(SIGKILL);
        kill_sent_ = true;
      }
      Sleep(now);
    }
    const bool adopted = EndTheRest();
    int ws = 0;
    while (::waitpid(pid_, &ws, 0) < 0) {
      if (errno != EINTR) return PosixError("waitpid", errno);
    }
    // The group's orphans that became ours and have ended; while one is left the group's id
    // stays taken, so this reaps nothing of another group.
    siginfo_t info{};
    while (adopted && ::waitid(P_PGID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG) == 0 &&
           info.si_pid != 0) {
    }
    // What the group wrote last; every writer has ended.
    while (output_fd_ >= 0 && ReadOutput()) {
    }
    return StatusCode(ws);
  }

 private:
  bool Limited() const { return result_->stopped != ProcessResult::Stop::kNone; }

  ProcessResult::Stop Check(int64_t now) {
    using Stop = ProcessResult::Stop;
    if (line_gone_ || (spec_.hung_up && spec_.hung_up())) return Stop::kHangUp;
    if (spec_.time_limit.count() > 0 && now - start_ms_ >= spec_.time_limit.count())
      return Stop::kTimeLimit;
    if (spec_.stall_timeout.count() > 0 && now >= next_stall_check_ms_) {
      std::map<int, uint64_t> members;
      for (const auto& [pid, c] : GroupMembers(pid_)) members[pid] = c.of(spec_.progress);
      bool known = false;
      for (const auto& [pid, count] : members) {
        if (count == kUnknownCount) continue;
        known = true;
        auto seen = counts_.find(pid);
        if (seen == counts_.end() || seen->second == kUnknownCount ? count > 0
                                                                   : count > seen->second)
          last_progress_ms_ = now;
      }
      // Counters the system does not show (a restricted /proc) cannot tell a stall: the run
      // is then bounded by its time limit only.
      if (!known) last_progress_ms_ = now;
      counts_ = std::move(members);
      next_stall_check_ms_ = now + stall_check_ms_;
      if (now - last_progress_ms_ >= spec_.stall_timeout.count()) return Stop::kStall;
    }
    if (!spec_.watch_dir.empty() && (dir_changed_ || now >= next_dir_check_ms_)) {
      dir_changed_ = false;
      next_dir_check_ms_ = now + kWatchDirIntervalMs;
      if (FolderBytes(spec_.watch_dir) > spec_.watch_dir_limit) return Stop::kDirLimit;
    }
    if (Complete(now)) return Stop::kComplete;
    return Stop::kNone;
  }

  bool Completing() const {
    return spec_.complete_quiet.count() > 0 && inotify_fd_ >= 0 && !real_watch_dir_.empty();
  }
  int64_t CompleteCheckMs() const {
    return std::clamp<int64_t>(spec_.complete_quiet.count() / 4, 10, 250);
  }

  // A file of watch_dir closed after writing, and since then the group quiet (its read and
  // write counts unchanged) for complete_quiet with nothing of watch_dir open (see
  // ProcessSpec). Looked at every quarter of complete_quiet while a closed file waits; the
  // first look after a close only takes the counts.
  bool Complete(int64_t now) {
    if (!Completing() || !file_closed_ || now < next_complete_check_ms_) return false;
    next_complete_check_ms_ = now + CompleteCheckMs();
    std::map<int, IoCounts> members = GroupMembers(pid_);
    bool known = false, moved = close_pending_;
    for (const auto& [pid, c] : members) {
      if (c.reads == kUnknownCount || c.writes == kUnknownCount) continue;
      known = true;
      auto before = quiet_counts_.find(pid);
      if (before == quiet_counts_.end() || before->second.reads != c.reads ||
          before->second.writes != c.writes)
        moved = true;
    }
    close_pending_ = false;
    quiet_counts_ = std::move(members);
    if (moved) quiet_since_ms_ = now;
    // Without the counters a receiver's wait cannot be told from a slow sender's pause.
    if (!known || now - quiet_since_ms_ < spec_.complete_quiet.count()) return false;
    for (const auto& [pid, c] : quiet_counts_)
      if (HoldsFileIn(pid, real_watch_dir_)) return false;
    return true;
  }

  // The events of the watched folder: the last file event says whether a written file
  // stands closed (a new one created or written to since is not).
  void ReadDirEvents() {
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      ssize_t r = ::read(inotify_fd_, buf, sizeof buf);
      if (r <= 0) break;
      for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(struct inotify_event)) <= r;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + e->len);
        if ((e->mask & IN_ISDIR) != 0) continue;
        if ((e->mask & IN_CLOSE_WRITE) != 0) {
          file_closed_ = true;
          close_pending_ = true;
        } else if ((e->mask & (IN_CREATE | IN_MODIFY | IN_MOVED_TO)) != 0) {
          file_closed_ = false;
        }
      }
    }
    dir_changed_ = true;
  }

  // The group as a whole: the child's id is the group's, and the child is not reaped
  // before the end, so the id cannot pass to another group meanwhile.
  void Signal(int sig) {
    if (::kill(-pid_, sig) != 0) ::kill(pid_, sig);
  }

  // Sleeps until the child ends, the line hangs up, output or a change of the watched folder
  // arrives, or the next check is due.
  void Sleep(int64_t now) {
    int64_t wake = now + (pidfd_ >= 0 ? 1000 : 100);
    auto sooner = [&](int64_t t) { wake = std::min(wake, t); };
    if (Limited()) {
      if (!kill_sent_) sooner(term_ms_ + spec_.kill_grace_ms);
    } else {
      if (spec_.time_limit.count() > 0) sooner(start_ms_ + spec_.time_limit.count());
      if (spec_.stall_timeout.count() > 0) sooner(next_stall_check_ms_);
      if (!spec_.watch_dir.empty()) sooner(next_dir_check_ms_);
      if (Completing() && file_closed_) sooner(next_complete_check_ms_);
    }
    struct pollfd fds[4];
    nfds_t n = 0;
    int line_slot = -1, output_slot = -1, inotify_slot = -1;
    if (pidfd_ >= 0) fds[n++] = {pidfd_, POLLIN, 0};
    if (spec_.watch_fd >= 0 && !Limited()) {
      line_slot = static_cast<int>(n);
      fds[n++] = {spec_.watch_fd, POLLRDHUP, 0};
    }
    if (output_fd_ >= 0) {
      output_slot = static_cast<int>(n);
      fds[n++] = {output_fd_, POLLIN, 0};
    }
    if (inotify_fd_ >= 0 && !Limited()) {
      inotify_slot = static_cast<int>(n);
      fds[n++] = {inotify_fd_, POLLIN, 0};
    }
    int timeout = static_cast<int>(std::max<int64_t>(0, wake - now));
    int pr = ::poll(fds, n, timeout);
    if (pr <= 0) return;  // the time, or a signal: the caller looks again
    if (line_slot >= 0 &&
        (fds[line_slot].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0)
      line_gone_ = true;
    if (output_slot >= 0 && fds[output_slot].revents != 0) ReadOutput();
    if (inotify_slot >= 0 && fds[inotify_slot].revents != 0) ReadDirEvents();
  }

  // One read of the captured output; false at its end.
  bool ReadOutput() {
    char buf[4096];
    ssize_t r = ::read(output_fd_, buf, sizeof buf);
    if (r < 0 && (errno == EINTR || errno == EAGAIN)) return errno == EINTR;
    if (r <= 0) {
      ::close(output_fd_);
      output_fd_ = -1;
      return false;
    }
    size_t room = kMaxCapturedOutput - std::min(kMaxCapturedOutput, result_->output.size());
    result_->output.append(buf, std::min(room, static_cast<size_t>(r)));
    return true;
  }

  // The child has ended (and is not reaped yet): whatever of its group still runs (a
  // program it left in the background) is ended as a stopped run is. While we are the
  // subreaper, a process the child started that outlives it is our child or under one (its
  // parents up to us have ended, or live on as such a process), so with no child but this
  // one there is nothing left and the system's processes need not be looked through. False
  // when that was so.
  bool EndTheRest() {
    if (OrphanReaper::Active() && !HasChildOtherThan(pid_)) return false;
    auto others = [&] {
      std::map<int, IoCounts> m = GroupMembers(pid_);
      m.erase(pid_);
      return !m.empty();
    };
    if (!others()) return true;
    Signal(SIGTERM);
    const int64_t term = MonotonicMs();
    bool killed = false;
    for (;;) {
      // Output still comes while they run; the pipe must not fill and hold them.
      struct pollfd p = {output_fd_, POLLIN, 0};
      if (::poll(&p, output_fd_ >= 0 ? 1 : 0, 50) > 0) ReadOutput();
      if (!others()) return true;
      const int64_t now = MonotonicMs();
      if (!killed && now - term >= spec_.kill_grace_ms) {
        Signal(SIGKILL);
        killed = true;
      }
      if (killed && now - term >= spec_.kill_grace_ms + 2000) return true;  // unkillable: give up
    }
  }

  const int pid_;
  const ProcessSpec& spec_;
  int output_fd_;
  ProcessResult* result_;
  int pidfd_ = -1;
  int inotify_fd_ = -1;
  int64_t start_ms_ = 0;
  int64_t term_ms_ = 0;
  bool kill_sent_ = false;
  bool line_gone_ = false;
  int64_t stall_check_ms_ = 1000;
  int64_t next_stall_check_ms_ = 0;
  int64_t last_progress_ms_ = 0;
  std::map<int, uint64_t> counts_;
  bool dir_changed_ = false;
  int64_t next_dir_check_ms_ = 0;
  std::string real_watch_dir_;  // watch_dir as /proc/<pid>/fd names it
  bool file_closed_ = false;
  bool close_pending_ = false;
  int64_t next_complete_check_ms_ = 0;
  int64_t quiet_since_ms_ = 0;
  std::map<int, IoCounts> quiet_counts_;
};

// The terminal the child reads from, when we are its foreground group: the child's group
// takes it over while it runs.
int ForegroundTerminal(const ProcessSpec& child) {
  if (child.null_input) return -1;
  int in = child.line_fd >= 0 ? child.line_fd : 0;
  if (!::isatty(in)) return -1;
  pid_t fg = ::tcgetpgrp(in);
  return fg >= 0 && fg == ::getpgrp() ? in : -1;
}

// Gives the terminal back to our group; we are in the background of it just now.
void TakeTerminalBack(int tty) {
  if (tty < 0) return;
  sigset_t ttou, old;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::pthread_sigmask(SIG_BLOCK, &ttou, &old);
  (void)::tcsetpgrp(tty, ::getpgrp());
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

Result<ProcessResult> RunProcess(const ProcessSpec& child) {
  SpawnOptions o;
  o.argv = child.argv;
  o.cwd = child.cwd;
  o.env = child.env;
  o.new_process_group = true;
  o.file_size_limit = child.file_size_limit;
  int pipe_fds[2] = {-1, -1};
  int null_fd = -1;
  if (child.line_fd >= 0) {
    o.stdin_fd = child.line_fd;
    o.stdout_fd = child.line_fd;
  }
  if (child.null_input) {
    null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_fd < 0) return PosixError("/dev/null", errno);
    o.stdin_fd = null_fd;
  }
  if (child.capture_output) {
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return PosixError("pipe", errno);
    o.stdout_fd = pipe_fds[1];
    o.stderr_fd = pipe_fds[1];
  }
  o.foreground_tty = ForegroundTerminal(child);
  OrphanReaper reaping;
  // The watched folder's events from before the child's first write.
  int inotify_fd = -1;
  if (!child.watch_dir.empty()) {
    inotify_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_fd >= 0 &&
        ::inotify_add_watch(inotify_fd, child.watch_dir.c_str(),
                            IN_MODIFY | IN_CREATE | IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
      ::close(inotify_fd);
      inotify_fd = -1;
    }
  }
  Result<int> pid = SpawnChild(o);
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (!pid.ok()) {
    TakeTerminalBack(o.foreground_tty);
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    if (inotify_fd >= 0) ::close(inotify_fd);
    return pid.status();
  }
  if (pipe_fds[0] >= 0) ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  ProcessResult result;
  Result<int> code = RunWatch(*pid, child, pipe_fds[0], inotify_fd, &result).Wait();
  TakeTerminalBack(o.foreground_tty);
  if (!code.ok()) return code.status();
  result.exit_code = *code;
  return result;
}

}  // namespace brivo
