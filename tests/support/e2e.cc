/*
 * Runs programs for the tests and talks to them in three ways: through pipes, on a
 * pseudo-terminal, or on the screen of a private tmux server. RunProgram feeds and drains the
 * pipes until both outputs close, then collects the exit code; the tmux and mount helpers are
 * built on it. PtySession holds the master side of the terminal: Pump adds what arrives to
 * pending_, which the reads use up, and to transcript_, while Reap collects the exit status once.
 * TmuxSession polls screen captures instead and learns the exit status from a file written by a
 * small shell around the program.
 */
#include "tests/support/e2e.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/host_process.h"
#include "platform/test_pty.h"

namespace brivo::e2e {
namespace {

// Uses the monotonic clock, so setting the system time during a test neither shortens nor
// stretches a deadline. 2 s and 345678901 ns give 2345.
int64_t NowMs() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void SleepMs(int ms) {
  // The nanosecond field must stay below one second, hence the split: 1500 ms becomes 1 s and
  // 500000000 ns.
  struct timespec req = {ms / 1000, static_cast<long>(ms % 1000) * 1000000};
  // nanosleep stores the time still left in its second argument, so after a signal the loop sleeps
  // only the remainder.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

bool FileIsThere(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

std::string DirOfSelf() {
  char buf[4096];
  // readlink does not end the text with a NUL, so the returned length is what bounds the string.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  size_t cut = p.rfind('/');
  // A program directly in the root directory gives an empty string, which still works when the
  // caller adds "/" and a name.
  return cut == std::string::npos ? "." : p.substr(0, cut);
}

// Waits for pid until deadline (ms on NowMs), polling; kills it when the deadline passes.
int WaitUntil(int pid, int64_t deadline, bool* timed_out) {
  int ws = 0;
  for (;;) {
    // The child is asked for before the clock is looked at. A program that has already ended
    // therefore keeps its real exit code, even when the deadline passed to this function is the
    // present moment.
    pid_t r = ::waitpid(pid, &ws, WNOHANG);
    if (r == pid) break;
    if (r < 0 && errno != EINTR) return -1;
    if (NowMs() >= deadline) {
      ::kill(pid, SIGKILL);
      // Collects the killed child, so that no zombie is left behind.
      while (::waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
      }
      if (timed_out) *timed_out = true;
      return -1;
    }
    SleepMs(5);
  }
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  // Follows the shell's convention, so death by a signal can be told from an ordinary exit:
  // SIGKILL, number 9, gives 137.
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

}  // namespace

// A file that cannot be opened reads as empty, the same as a file with no bytes.
std::string ReadHostFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const std::string& path, const std::string& data) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

std::string QwkReplyBlocks(char status, int conference, const std::string& date,
                           const std::string& time, const std::string& to,
                           const std::string& from, const std::string& subject, std::string text) {
  // Pads with spaces up to the width and cuts what is longer, so a long name cannot shift the
  // fields behind it. The date and time do not pass through here: they must come in as exactly 8
  // and 5 characters for the header to be 128 bytes long.
  auto field = [](std::string v, size_t w) {
    v.resize(w, ' ');
    return v;
  };
  for (char& ch : text)
    if (ch == '\n') ch = '\xE3';
  // Fills the last block: 200 bytes get 56 spaces and become 256, while a text of exactly 128 gets
  // none.
  if (text.size() % 128) text.append(128 - text.size() % 128, ' ');
  std::string h(1, status);
  // The block count includes the header itself, so 256 bytes of text give 3.
  h += field(std::to_string(conference), 7) + date + time + field(to, 25) + field(from, 25) +
       field(subject, 25) + std::string(12, ' ') + field("0", 8) +
       field(std::to_string(1 + text.size() / 128), 6) + "\xE1";
  // The conference number again, in binary with the low byte first. The next four bytes begin with
  // a NUL as the high byte, so this fits numbers up to 255.
  h += static_cast<char>(conference);
  // The length is given explicitly because the string starts with a NUL and would otherwise be
  // taken as empty.
  h += std::string("\0   ", 4);
  return h + text;
}

std::string ProgramPath(std::string_view name) {
  // A variable that is set but empty counts as not set; the programs are then looked for beside
  // the running test.
  const char* bin = std::getenv("BRIVO_BIN_DIR");
  std::string dir = bin && *bin ? bin : DirOfSelf();
  std::string p = dir + "/" + std::string(name);
  // An empty result tells the caller that the program has not been built.
  return FileIsThere(p) ? p : std::string();
}

std::string SourcePath(std::string_view rel) {
  const char* src = std::getenv("BRIVO_SOURCE_DIR");
  return std::string(src && *src ? src : ".") + "/" + std::string(rel);
}

// ---------------------------------------------------------------------------------------

RunResult RunProgram(const std::string& program, const RunOptions& o) {
  RunResult result;
  int in[2], out[2], err[2];
  // Close-on-exec keeps the test's own pipe ends out of the child. If the child held a copy of
  // in[1], its standard input would never reach end of file.
  if (::pipe2(in, O_CLOEXEC) != 0) return result;
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    result.err = "pipe failed";
    return result;
  }
  SpawnOptions so;
  so.argv.push_back(program);
  so.argv.insert(so.argv.end(), o.args.begin(), o.args.end());
  so.cwd = o.cwd;
  so.env = o.env;
  so.stdin_fd = in[0];
  so.stdout_fd = out[1];
  so.stderr_fd = err[1];
  // The child's ends are closed here right after the spawn, whether it worked or not. While this
  // process still held out[1] or err[1], the loop below would never see end of file.
  Result<int> pid = SpawnChild(so);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  if (!pid.ok()) {
    ::close(in[1]);
    ::close(out[0]);
    ::close(err[0]);
    result.err = pid.status().ToString();
    return result;
  }
  // One deadline covers both the transfer of data and the wait for the exit.
  const int64_t deadline = NowMs() + o.timeout.count();
  int in_fd = in[1];
  size_t written = 0;
  // With nothing to send, the program sees end of file at once. Otherwise the pipe is made
  // non-blocking, because a blocking write could hang while the program itself waits for its full
  // output pipe to be read.
  if (o.stdin_data.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int fds[2] = {out[0], err[0]};
  std::string* sinks[2] = {&result.out, &result.err};
  // SIGPIPE on a program that stops reading its input must not end the test.
  struct sigaction ign {
  }, old{};
  // Set only after the spawn, because an ignored signal stays ignored across exec and the program
  // would inherit it. The setting holds for the whole process, so the old one is put back after
  // the loop.
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);
  // Runs until both outputs are at end of file, which may be later than the exit of the program if
  // a child of its own still holds them open.
  while (fds[0] >= 0 || fds[1] >= 0) {
    struct pollfd p[3];
    int n = 0;
    // Tells which stream each poll slot stands for: 0 output, 1 errors, 2 input. Closed streams
    // take no slot, so with output closed and the other two open, slots 0 and 1 map to 1 and 2.
    int map[3];
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) {
        p[n] = {fds[i], POLLIN, 0};
        map[n++] = i;
      }
    }
    if (in_fd >= 0) {
      p[n] = {in_fd, POLLOUT, 0};
      map[n++] = 2;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0) {
      result.timed_out = true;
      break;
    }
    int r = ::poll(p, static_cast<nfds_t>(n), static_cast<int>(std::min<int64_t>(left, 1000)));
    if (r < 0 && errno != EINTR) break;
    for (int k = 0; k < n && r > 0; ++k) {
      // poll also reports hang-ups and errors that were not asked for. The read or write below
      // turns them into end of file or an error and closes the stream.
      if (p[k].revents == 0) continue;
      if (map[k] == 2) {
        ssize_t w = ::write(in_fd, o.stdin_data.data() + written, o.stdin_data.size() - written);
        if (w > 0) written += static_cast<size_t>(w);
        // The program no longer reads its input (EPIPE, for example). The rest is counted as
        // written so that the pipe gets closed just below.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = o.stdin_data.size();
        if (written >= o.stdin_data.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      int i = map[k];
      char buf[8192];
      ssize_t got = ::read(fds[i], buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  if (in_fd >= 0) ::close(in_fd);
  for (int fd : fds) {
    if (fd >= 0) ::close(fd);
  }
  bool timed_out = false;
  // After a timeout in the loop the deadline is now, so a program that is still running is killed
  // at once instead of being waited for again.
  result.exit_code = WaitUntil(*pid, result.timed_out ? NowMs() : deadline, &timed_out);
  result.timed_out = result.timed_out || timed_out;
  return result;
}

// ---------------------------------------------------------------------------------------
// PtySession

PtySession::PtySession(const std::string& program, std::vector<std::string> args)
    : PtySession(program, std::move(args), Options()) {}

PtySession::PtySession(const std::string& program, std::vector<std::string> args, Options o) {
  TestPty pty;
  if (!pty.ok()) {
    error_ = pty.error();
    return;
  }
  // The size is set before the program starts, so its first look at the terminal already finds it.
  if (!pty.SetSize(o.rows, o.cols)) {
    error_ = std::string("pseudo-terminal size: ") + std::strerror(errno);
    return;
  }
  int slave = pty.OpenSlave();
  if (slave < 0) {
    error_ = pty.slave_path() + ": " + std::strerror(errno);
    return;
  }
  // Raw mode has to be in place before the program runs; otherwise the terminal could echo or
  // translate the first bytes.
  if (o.raw) {
    struct termios t;
    if (::tcgetattr(slave, &t) == 0) {
      ::cfmakeraw(&t);
      ::tcsetattr(slave, TCSANOW, &t);
    }
  }
  SpawnOptions so;
  so.argv.push_back(program);
  so.argv.insert(so.argv.end(), args.begin(), args.end());
  so.cwd = o.cwd;
  so.env = o.env;
  so.stdin_fd = slave;
  so.stdout_fd = slave;
  so.stderr_fd = slave;
  so.new_session = true;
  // Our copy of the slave is closed straight after the spawn. As long as it stayed open, reading
  // the master would not fail when the program ends, and Pump could not tell that the session is
  // over.
  Result<int> pid = SpawnChild(so);
  ::close(slave);
  if (!pid.ok()) {
    error_ = pid.status().ToString();
    return;
  }
  // Set only once the program runs. Every earlier return leaves a message in error_ instead.
  master_ = pty.ReleaseMaster();
  pid_ = *pid;
}

PtySession::~PtySession() {
  if (pid_ <= 0) return;
  HangUp();
  if (!Reap(false)) {
    // Give the program a moment to end on the hang-up, then make sure it does.
    int64_t deadline = NowMs() + 2000;
    while (!Reap(false) && NowMs() < deadline) SleepMs(5);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      // Blocking is fine here because SIGKILL cannot be caught, and it makes sure that the child
      // is collected.
      Reap(true);
    }
  }
}

bool PtySession::Write(std::string_view bytes) {
  if (master_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t w = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // The terminal's buffer is full. What Pump reads meanwhile is not lost: it waits in pending_
      // for the next read.
      if (errno == EAGAIN) {
        Pump(10);  // the program may be waiting for us to read before it reads
        continue;
      }
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

// The result says whether the session can still deliver, not whether bytes came: true also stands
// for a quiet timeout or an interrupted call. Callers that need to know about new data compare the
// size of pending_.
bool PtySession::Pump(int timeout_ms) {
  if (master_ < 0) return false;
  struct pollfd p = {master_, POLLIN, 0};
  int r = ::poll(&p, 1, timeout_ms);
  if (r < 0) return errno == EINTR;
  if (r == 0) return true;
  char buf[8192];
  ssize_t got = ::read(master_, buf, sizeof buf);
  if (got > 0) {
    pending_.append(buf, static_cast<size_t>(got));
    transcript_.append(buf, static_cast<size_t>(got));
    return true;
  }
  if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
  return false;  // EOF, or EIO once the program has closed its side
}

// Returns everything up to and including the text and leaves the rest for the next read. With
// "Name: Bob> " pending, waiting for "Name: " returns that and keeps "Bob> ". The search comes
// before the clock, so text that has already arrived is found even with a timeout of zero.
ReadResult PtySession::ReadUntil(std::string_view text, std::chrono::milliseconds timeout) {
  ReadResult r;
  const int64_t deadline = NowMs() + timeout.count();
  for (;;) {
    size_t at = pending_.find(text);
    if (at != std::string::npos) {
      r.found = true;
      r.bytes = pending_.substr(0, at + text.size());
      pending_.erase(0, at + text.size());
      return r;
    }
    int64_t left = deadline - NowMs();
    if (left <= 0 || !Pump(static_cast<int>(std::min<int64_t>(left, 1000)))) break;
  }
  // On failure the caller gets all that had arrived, and the next read starts with nothing
  // pending.
  r.bytes = std::move(pending_);
  pending_.clear();
  return r;
}

std::string PtySession::ReadFor(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
  const int64_t deadline = NowMs() + limit.count();
  for (;;) {
    size_t before = pending_.size();
    int64_t left = deadline - NowMs();
    if (left <= 0) break;
    // Each arrival starts a new pause, so a program that keeps writing is stopped only by the
    // overall limit.
    if (!Pump(static_cast<int>(std::min<int64_t>(left, quiet.count())))) break;
    if (pending_.size() == before) break;  // quiet for the whole pause
  }
  std::string out = std::move(pending_);
  pending_.clear();
  return out;
}

void PtySession::HangUp() {
  if (master_ < 0) return;
  ::close(master_);
  // Makes a second call do nothing and tells Pump, Write and StartPeer that the terminal is gone.
  // Text already in pending_ can still be read.
  master_ = -1;
}

bool PtySession::Reap(bool block) {
  // The status can be fetched from the system only once, and the process number may be reused
  // afterwards, so it is kept and waitpid is not called again.
  if (reaped_) return true;
  if (pid_ <= 0) return false;
  int ws = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &ws, block ? 0 : WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r != pid_) return false;
  reaped_ = true;
  exit_code_ = WIFEXITED(ws) ? WEXITSTATUS(ws) : WIFSIGNALED(ws) ? 128 + WTERMSIG(ws) : -1;
  return true;
}

bool PtySession::Exited() {
  return Reap(false);
}

int PtySession::Wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  const int64_t deadline = NowMs() + timeout.count();
  while (!Reap(false)) {
    int64_t left = deadline - NowMs();
    // Out of time: the program is killed and collected, and the result is -1 even though
    // exit_code_ now holds the status of the kill.
    if (left <= 0) {
      ::kill(pid_, SIGKILL);
      Reap(true);
      return -1;
    }
    // Keep reading, so that a program blocked on a full terminal can finish.
    if (master_ < 0 || !Pump(static_cast<int>(std::min<int64_t>(left, 10)))) SleepMs(5);
  }
  // Collect what it wrote just before ending.
  while (master_ >= 0 && Pump(0)) {
    // Pump also returns true when nothing is there, so this look decides whether to go round
    // again. Without it the loop would spin as long as another process kept the terminal open.
    struct pollfd p = {master_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) break;
  }
  return exit_code_;
}

std::string FakeTimeLibrary() {
  for (const char* p :
       {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
        "/usr/lib/i386-linux-gnu/faketime/libfaketime.so.1", "/usr/lib/faketime/libfaketime.so.1"})
    if (::access(p, R_OK) == 0) return p;
  // A name without a slash leaves the search to the dynamic linker.
  return "libfaketime.so.1";
}

int PtySession::RunPeer(const std::vector<std::string>& argv, const std::string& cwd,
                        const std::string& err_file, std::chrono::milliseconds timeout) {
  int pid = StartPeer(argv, cwd, err_file);
  return pid < 0 ? -1 : WaitPeer(pid, timeout);
}

// Starts a second program on the master side, where it plays the other end of the line. The
// session does not remember its process number, so the caller has to pass it to WaitPeer. Until
// the peer ends, the test should not read from the session, because both would take bytes from the
// same descriptor.
int PtySession::StartPeer(const std::vector<std::string>& argv, const std::string& cwd,
                          const std::string& err_file) {
  if (master_ < 0) return -1;
  std::string err_path = err_file.empty() ? std::string("/dev/null") : err_file;
  // Opened for appending, so several peers can write to one file in turn without erasing each
  // other's messages.
  int err_fd = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (err_fd < 0) return -1;
  SpawnOptions so;
  so.argv = argv;
  so.cwd = cwd;
  so.stdin_fd = master_;
  so.stdout_fd = master_;
  so.stderr_fd = err_fd;
  Result<int> pid = SpawnChild(so);
  ::close(err_fd);
  return pid.ok() ? *pid : -1;
}

int PtySession::WaitPeer(int pid, std::chrono::milliseconds timeout) {
  const int64_t deadline = NowMs() + timeout.count();
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    // Without WUNTRACED, waitpid reports only children that have ended, so what is not an exit is
    // a signal.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0 && errno != EINTR) return -1;
    if (NowMs() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    SleepMs(10);
  }
}

// ---------------------------------------------------------------------------------------
// TmuxSession

namespace {
std::atomic<int> tmux_counter{0};
}

TmuxSession::TmuxSession(const std::string& program, std::vector<std::string> args)
    : TmuxSession(program, std::move(args), Options()) {}

TmuxSession::TmuxSession(const std::string& program, std::vector<std::string> args, Options o) {
  // The process number separates tests that run side by side, the counter separates sessions
  // within one test, and the time helps when a process number comes round again.
  socket_ = "brivo-" + std::to_string(::getpid()) + "-" + std::to_string(tmux_counter++) + "-" +
            std::to_string(NowMs() % 100000);
  const char* tmp = std::getenv("TMPDIR");
  config_ = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + socket_ + ".conf";
  // A socket of our own beside the configuration, removed with it (a server that is killed
  // leaves its socket file behind).
  socket_ = config_.substr(0, config_.size() - 5) + ".sock";
  {
    std::ofstream c(config_);
    // Turning the status line off leaves all rows to the program, and remain-on-exit keeps its
    // last screen for Capture after it has ended. An escape time of 0 passes the Escape key on
    // without waiting to see whether a sequence follows.
    c << "set -g default-terminal screen\n"
         "set -g status off\n"
         "set -g remain-on-exit on\n"
         "set -g history-limit 0\n"
         "set -g escape-time 0\n"
         "set -g default-size "
      << o.cols << "x" << o.rows << "\n";
  }
  std::vector<std::string> a = {
      "-f",   config_, "new-session",          "-d", "-s",
      "main", "-x",    std::to_string(o.cols), "-y", std::to_string(o.rows)};
  if (!o.cwd.empty()) {
    a.push_back("-c");
    a.push_back(o.cwd);
  }
  for (const std::string& e : o.env) {
    a.push_back("-e");
    a.push_back(e);
  }
  status_file_ = config_ + ".status";
  // The shell takes the status file as $1 and shifts it away, so "$@" is the program with its
  // arguments, spaces intact. The status goes to a second file that is then renamed, so Exited
  // finds either no file or a complete one.
  a.insert(a.end(),
           {"/bin/sh", "-c", "f=$1; shift; \"$@\"; echo $? > \"$f.new\"; mv \"$f.new\" \"$f\"",
            "sh", status_file_, program});
  a.insert(a.end(), args.begin(), args.end());
  RunResult r = Tmux(a);
  if (r.exit_code != 0) {
    error_ = "tmux new-session failed: " + r.err;
    return;
  }
  started_ = true;
}

TmuxSession::~TmuxSession() {
  // Has to come before the socket is removed, since tmux reaches the server through it.
  if (started_) Tmux({"kill-server"});
  ::unlink(socket_.c_str());
  ::unlink(config_.c_str());
  ::unlink(status_file_.c_str());
  ::unlink((status_file_ + ".new").c_str());
}

RunResult TmuxSession::Tmux(std::vector<std::string> args) {
  RunOptions o;
  // Naming the socket in every call keeps the tests away from the tmux server of the person
  // running them.
  o.args = {"-S", socket_};
  o.args.insert(o.args.end(), args.begin(), args.end());
  o.timeout = 20s;
  // The server must not inherit a TMUX of an enclosing session.
  o.env = {"TMUX"};
  return RunProgram("tmux", o);
}

// tmux looks up each item as a key name first, so "Enter" or "Escape" presses that key; SendText
// sends the same word letter by letter.
void TmuxSession::SendKeys(const std::vector<std::string>& keys) {
  std::vector<std::string> a = {"send-keys", "-t", "main"};
  a.insert(a.end(), keys.begin(), keys.end());
  Tmux(a);
}

void TmuxSession::SendText(std::string_view text) {
  // The -l turns off the lookup of key names, and the -- lets the text start with a dash.
  Tmux({"send-keys", "-t", "main", "-l", "--", std::string(text)});
}

std::string TmuxSession::Capture(bool escapes) {
  std::vector<std::string> a = {"capture-pane", "-p", "-t", "main"};
  // With -e, tmux includes the escape sequences for colours and attributes, which would break up a
  // plain text search.
  if (escapes) a.push_back("-e");
  last_screen_ = Tmux(a).out;
  return last_screen_;
}

std::vector<std::string> TmuxSession::ScreenLines() {
  std::vector<std::string> lines;
  std::istringstream in(Capture());
  std::string l;
  while (std::getline(in, l)) lines.push_back(l);
  return lines;
}

bool TmuxSession::WaitForText(std::string_view text, std::chrono::milliseconds timeout) {
  const int64_t deadline = NowMs() + timeout.count();
  for (;;) {
    // The screen is looked at before the clock, so even a timeout of zero gets one look.
    if (Capture().find(text) != std::string::npos) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(20);
  }
}

bool TmuxSession::WaitForNoText(std::string_view text, std::chrono::milliseconds timeout) {
  const int64_t deadline = NowMs() + timeout.count();
  for (;;) {
    if (Capture().find(text) == std::string::npos) return true;
    if (NowMs() >= deadline) return false;
    SleepMs(20);
  }
}

std::pair<int, int> TmuxSession::Cursor() {
  RunResult r = Tmux({"display-message", "-p", "-t", "main", "#{cursor_x} #{cursor_y}"});
  // Column and row count from 0. If tmux prints nothing, both stay at -1, which is no valid
  // position.
  int x = -1, y = -1;
  std::istringstream in(r.out);
  in >> x >> y;
  return {x, y};
}

// The program runs under a small shell that writes its exit status to a file when it ends
// (tmux reports a dead pane's status only some of the time under load).
bool TmuxSession::Exited() {
  if (exit_code_ >= 0) return true;
  std::ifstream in(status_file_);
  int code = -1;
  // Fails while the program runs, because the file gets its final name only after the end.
  if (!(in >> code)) return false;
  exit_code_ = code;
  return true;
}

int TmuxSession::exit_code() {
  // Looks at the status file first, so the caller need not have called Exited or Wait.
  Exited();
  return exit_code_;
}

int TmuxSession::Wait(std::chrono::milliseconds timeout) {
  const int64_t deadline = NowMs() + timeout.count();
  while (!Exited()) {
    // Unlike PtySession::Wait, running out of time leaves the program running; the destructor ends
    // it together with the server.
    if (NowMs() >= deadline) return -1;
    SleepMs(20);
  }
  return exit_code_;
}

// ---------------------------------------------------------------------------------------
// BindMount

BindMount::BindMount(const std::string& backing, const std::string& mountpoint)
    : mountpoint_(mountpoint) {
  int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    // Kept apart from error_, so a test can tell a machine without FUSE from a mount that failed.
    unavailable_ = std::string("FUSE is not available here: /dev/fuse: ") + std::strerror(errno);
    return;
  }
  ::close(fd);
  RunOptions o;
  // Attributes and names as FUSE caches them by default: a second apart, like a network
  // drive's client.
  o.args = {backing, mountpoint};
  // bindfs goes into the background once the mount stands, so the exit code of this call tells
  // whether it worked.
  RunResult r = RunProgram("bindfs", o);
  mounted_ = r.exit_code == 0;
  if (!mounted_) error_ = "bindfs " + backing + " " + mountpoint + ": " + r.err;
}

BindMount::~BindMount() {
  if (!mounted_) return;
  RunOptions o;
  o.args = {"-u", mountpoint_};
  if (RunProgram("fusermount3", o).exit_code == 0) return;
  o.args = {"-z", "-u", mountpoint_};  // lazily, when a program still holds it
  (void)RunProgram("fusermount3", o);
}

bool EnterUntil(PtySession& s, std::string_view prompt, int tries,
                std::chrono::milliseconds each) {
  for (int i = 0; i < tries; ++i) {
    if (!s.Write("\r")) return false;
    // A failed try drops the text that had arrived, since ReadUntil hands it over and it is not
    // kept here; transcript_ still has it. The program may get several returns before the prompt
    // shows, so extra ones can still be waiting for it afterwards.
    if (s.ReadUntil(prompt, each)) return true;
  }
  return false;
}

}  // namespace brivo::e2e
