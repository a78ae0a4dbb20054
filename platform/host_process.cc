/*
 * Starts host programs and collects their exit status and, on request, their output. RunProcess
 * turns a ProcessSpec into descriptors and options, and SpawnChild forks, rearranges the child's
 * descriptors and calls exec. A close-on-exec pipe tells the parent whether exec took place. After
 * any captured output has been read to its end, the child is reaped by WaitChild, or by
 * WaitWatchingLine when the caller's connection is to be watched too.
 */
#include "platform/host_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
  // These pointers reach into env_strings, which must stay unchanged until exec.
  for (const std::string& e : env_strings) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  struct rlimit rl;
  // Upper bound for the loop that closes descriptors one by one. An unlimited or huge limit is
  // replaced by 65536 to keep that loop short.
  int max_fd = (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY &&
                rl.rlim_cur < 1048576)
                   ? static_cast<int>(rl.rlim_cur)
                   : 65536;

  int status_pipe[2];
  // Close-on-exec is what signals success: a successful exec closes the write end, and the parent
  // reads end of file instead of a ChildFailure.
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
    if (o.new_session) {
      // Only a session leader can acquire a controlling terminal, so setsid must come before
      // TIOCSCTTY.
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
    // dup2 clears close-on-exec on its target, so 0 to 2 survive exec. Going through the copies
    // makes this hold even when a source already has its target's number.
    for (int t = 0; t < 3; ++t) {
      if (moved[t] >= 0 && ::dup2(moved[t], t) < 0) ChildReport(report, 2, errno);
    }
    // Close every other descriptor but the status pipe (which closes itself on exec).
    bool closed = false;
#ifdef SYS_close_range
    // Two ranges leave out the report descriptor. If report is 3, the first range would be 3 to 2,
    // which the kernel refuses, and the loop below does the work.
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
    // Ignored signals stay ignored across exec, so they are reset here. The calls for SIGKILL and
    // SIGSTOP fail harmlessly.
    for (int sig = 1; sig < NSIG; ++sig) ::signal(sig, SIG_DFL);
    if (!o.cwd.empty() && ::chdir(o.cwd.c_str()) != 0) ChildReport(report, 0, errno);
    ::execve(program.c_str(), argv.data(), envp.data());
    ChildReport(report, 1, errno);
  }
  ::close(status_pipe[1]);
  ChildFailure failure{};
  size_t got = 0;
  // Blocks until the child has either called exec or reported a failure. The parent's own write
  // end must be closed by now, or end of file would never come.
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
    // The failed child is reaped here, since the caller gets no process id to wait for.
    while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    int code = DosErrorFromErrno(failure.err);
    // A missing working directory must be told apart from a missing program, though both give
    // ENOENT.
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

bool Watched(const ProcessSpec& child) {
  return child.watch_fd >= 0 || static_cast<bool>(child.hung_up);
}

// Waits for the child while watching the caller's connection: once it hangs up (or a
// hang-up signal is reported), SIGTERM, then SIGKILL after the grace time. The wait sleeps
// in poll on the child's pidfd and the connection; a signal wakes it at once, and a
// one-second tick covers a signal that came just before poll started.
Result<int> WaitWatchingLine(int pid, const ProcessSpec& child) {
  // Where pidfd_open fails, pidfd is negative and the loop falls back to checking every 100 ms.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  bool term_sent = false;
  bool kill_sent = false;
  int waited_after_term_ms = 0;
  for (;;) {
    int ws = 0;
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) {
      if (pidfd >= 0) ::close(pidfd);
      if (WIFEXITED(ws)) return WEXITSTATUS(ws);
      if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
      return 255;
    }
    if (r < 0 && errno != EINTR) {
      int err = errno;
      if (pidfd >= 0) ::close(pidfd);
      return PosixError("waitpid", err);
    }
    struct pollfd fds[2];
    nfds_t n = 0;
    if (pidfd >= 0) fds[n++] = {pidfd, POLLIN, 0};
    int line_slot = -1;
    // After SIGTERM the connection is no longer polled: a hung-up descriptor is always ready, so
    // poll would return at once and the grace time would not be counted.
    if (child.watch_fd >= 0 && !term_sent) {
      line_slot = static_cast<int>(n);
      // POLLIN is not requested, so input meant for the child does not wake this loop.
      fds[n++] = {child.watch_fd, POLLRDHUP, 0};
    }
    const int tick_ms = term_sent ? 100 : (pidfd >= 0 ? 1000 : 100);
    int pr = ::poll(fds, n, tick_ms);
    bool gone = false;
    if (line_slot >= 0 && pr > 0 &&
        (fds[line_slot].revents & (POLLHUP | POLLERR | POLLNVAL | POLLRDHUP)) != 0) {
      gone = true;
    }
    if (child.hung_up && child.hung_up()) gone = true;
    if (term_sent) {
      // The grace time is counted in ticks. With kill_grace_ms at 250, SIGKILL follows the third
      // 100 ms tick, when the count reaches 300.
      if (pr == 0 || pr < 0) waited_after_term_ms += tick_ms;
      if (!kill_sent && waited_after_term_ms >= child.kill_grace_ms) {
        ::kill(pid, SIGKILL);
        kill_sent = true;
      }
    } else if (gone) {
      ::kill(pid, SIGTERM);
      term_sent = true;
    }
  }
}

}  // namespace

// Later settings override earlier ones: null_input replaces the line as stdin, and capture_output
// replaces it as stdout. Without capture, stderr is inherited.
Result<ProcessResult> RunProcess(const ProcessSpec& child) {
  SpawnOptions o;
  o.argv = child.argv;
  o.cwd = child.cwd;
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
  Result<int> pid = SpawnChild(o);
  // Our write end must go before the read loop, which ends only when no process holds one.
  if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
  if (null_fd >= 0) ::close(null_fd);
  if (!pid.ok()) {
    if (pipe_fds[0] >= 0) ::close(pipe_fds[0]);
    return pid.status();
  }
  ProcessResult result;
  // Output is read before waiting: a child that fills the pipe would block, and a wait for its
  // exit would never end.
  if (pipe_fds[0] >= 0) {
    char buf[4096];
    for (;;) {
      ssize_t r = ::read(pipe_fds[0], buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      result.output.append(buf, static_cast<size_t>(r));
    }
    ::close(pipe_fds[0]);
  }
  Result<int> code = Watched(child) ? WaitWatchingLine(*pid, child) : WaitChild(*pid);
  if (!code.ok()) return code.status();
  result.exit_code = *code;
  return result;
}

}  // namespace brivo
