/*
 * Puts a test on the caller's side of a loopback TCP connection while a child program can have the
 * other end as its standard input and output. LoopbackPair owns both sockets; Caller and
 * LineProgram borrow a descriptor and do not close it, so the pair must outlive their use of it.
 * Incoming bytes go through Caller::Feed whether ReadUntil or RunTransfer read them, so parser
 * state and transcript carry over between the two.
 */
#include "tests/support/telnet_caller.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/host_process.h"

namespace brivo::e2e {

using namespace telnet;

std::string telnet::Cmd(unsigned char command, unsigned char option) {
  // The braces build a string of three characters, so option 0 (binary) stays a real byte instead
  // of ending the text. WILL with kTermType gives 255, 251, 24.
  return {char(IAC), char(command), char(option)};
}

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = send(fd, s.data(), s.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    // The send buffer of a non-blocking socket is full: wait up to a second for room, then try the
    // same bytes again.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      poll(&p, 1, 1000);
      continue;
    }
    if (n <= 0) return false;
    s.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

LoopbackPair::LoopbackPair() {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port; getsockname reads it back for connect.
  a.sin_port = 0;
  socklen_t len = sizeof a;
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listener, 1) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    error = std::strerror(errno);
  } else {
    // The listen backlog lets connect finish before accept4 is called, so one thread can set up
    // both ends in this order.
    caller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(caller, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
      error = std::strerror(errno);
    door = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (door < 0) error = std::strerror(errno);
  }
  if (listener >= 0) close(listener);
}

LoopbackPair::~LoopbackPair() {
  if (door >= 0) close(door);
  if (caller >= 0) close(caller);
}

void Caller::Open() {
  if (telnet_) WriteAll(fd_, Cmd(WILL, kTermType) + Cmd(WILL, kWindowSize));
}

bool Caller::Write(std::string_view data) {
  std::string out;
  for (char c : data) {
    out.push_back(c);
    // With telnet on, 41 FF 42 leaves as 41 FF FF 42; a single FF would be read as the start of a
    // command.
    if (telnet_ && static_cast<unsigned char>(c) == IAC) out.push_back(c);
  }
  return WriteAll(fd_, out);
}

void Caller::Feed(std::string_view in, std::string* data) {
  for (char ch : in) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (!telnet_) {
      data->push_back(ch);
      continue;
    }
    // States: 0 data, 1 after IAC, 2 waiting for the option byte, 3 inside a subnegotiation, 4
    // after an IAC in there. The state lives in the object, so a command split over two reads is
    // still decoded.
    switch (state_) {
      case 0:
        if (b == IAC)
          state_ = 1;
        else
          data->push_back(ch);
        break;
      case 1:
        if (b == IAC) {
          data->push_back(ch);
          state_ = 0;
        } else if (b >= WILL) {
          command_ = b;
          state_ = 2;
        } else {
          state_ = b == SB ? 3 : 0;
          commands_ += std::string{char(IAC), ch};
        }
        break;
      case 2: {
        commands_ += Cmd(command_, b);
        std::string key = Cmd(command_, b);
        // Answering each pair of command and option once keeps the two sides from acknowledging
        // each other without end. WONT and DONT are recorded but get no reply.
        if (!answered_.contains(key)) {
          answered_.insert(key);
          if (command_ == WILL) WriteAll(fd_, Cmd(DO, b));
          if (command_ == DO) WriteAll(fd_, Cmd(WILL, b));
        }
        state_ = 0;
        break;
      }
      case 3:
        if (b == IAC) state_ = 4;
        break;
      case 4:
        // IAC SE closes the subnegotiation; any other pair, a doubled 255 included, leaves it
        // open. The body is not kept.
        state_ = b == SE ? 0 : 3;
        break;
    }
  }
  transcript_.append(*data);
}

bool Caller::ReadUntil(std::string_view text, std::chrono::milliseconds timeout) {
  int64_t end = NowMs() + timeout.count();
  for (;;) {
    // Searching before looking at the clock or the socket finds text that has already arrived,
    // even with a zero timeout. The mark then moves past the match: "Name:" found at 10 sets it to
    // 15.
    if (transcript_.find(text, mark_) != std::string::npos) {
      mark_ = transcript_.find(text, mark_) + text.size();
      return true;
    }
    int64_t left = end - NowMs();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buf[4096];
    ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return transcript_.find(text, mark_) != std::string::npos;
    std::string data;
    Feed(std::string_view(buf, static_cast<size_t>(n)), &data);
  }
}

int Caller::RunTransfer(const std::vector<std::string>& argv, const std::string& cwd,
                        int64_t* ended_ms) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
  SpawnOptions o;
  o.argv = argv;
  o.cwd = cwd;
  o.stdin_fd = o.stdout_fd = sv[1];
  int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
  o.stderr_fd = devnull;
  Result<int> pid = SpawnChild(o);
  close(sv[1]);
  close(devnull);
  if (!pid.ok()) {
    close(sv[0]);
    return -1;
  }
  // Non-blocking, so a child that is slow to read does not stall the loop: what send does not take
  // stays in to_child, and POLLOUT tells when there is room.
  fcntl(sv[0], F_SETFL, O_NONBLOCK);
  // Its end wakes the loop at once (where the system has process descriptors).
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, *pid, 0));
  std::string to_child;
  int status = -1;
  int64_t end = NowMs() + 60000;
  bool exited = false;
  while (NowMs() < end) {
    pollfd p[3] = {{fd_, POLLIN, 0},
                   {sv[0], static_cast<short>(POLLIN | (to_child.empty() ? 0 : POLLOUT)), 0},
                   {pidfd, POLLIN, 0}};
    // The process descriptor of an ended child stays readable, so it is left out once the exit was
    // seen, and the last turn does not wait.
    poll(p, pidfd >= 0 && !exited ? 3 : 2, exited ? 0 : 100);
    char buf[8192];
    if (p[0].revents & POLLIN) {
      ssize_t n = read(fd_, buf, sizeof buf);
      if (n > 0) Feed(std::string_view(buf, static_cast<size_t>(n)), &to_child);
    }
    if (!to_child.empty()) {
      ssize_t n = send(sv[0], to_child.data(), to_child.size(), MSG_NOSIGNAL);
      if (n > 0)
        to_child.erase(0, static_cast<size_t>(n));
      else if (n < 0 && errno != EAGAIN)
        to_child.clear();
    }
    if (p[1].revents & POLLIN) {
      ssize_t n = read(sv[0], buf, sizeof buf);
      // Write doubles 0xFF again for telnet, as Feed undoubled it on the way in, so the child sees
      // plain bytes.
      if (n > 0) Write(std::string_view(buf, static_cast<size_t>(n)));
    }
    if (exited) break;
    int st = 0;
    if (waitpid(*pid, &st, WNOHANG) == *pid) {
      status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      exited = true;  // one more turn sends what it wrote last
      if (ended_ms != nullptr) *ended_ms = NowMs();
    }
  }
  if (pidfd >= 0) close(pidfd);
  // Out of time: status is still -1, and the waitpid after the kill keeps a zombie from being left
  // behind.
  if (!exited) {
    kill(*pid, SIGKILL);
    waitpid(*pid, nullptr, 0);
  }
  close(sv[0]);
  return status;
}

LineProgram::LineProgram(const std::string& path, std::vector<std::string> args,
                         std::string cwd, std::vector<std::string> env, int line_fd,
                         const std::string& stderr_path) {
  SpawnOptions o;
  o.argv = {path};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.cwd = std::move(cwd);
  o.env = std::move(env);
  o.stdin_fd = o.stdout_fd = line_fd;
  int err = open(stderr_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  o.stderr_fd = err;
  Result<int> pid = SpawnChild(o);
  if (err >= 0) close(err);
  if (pid.ok()) pid_ = *pid;
}

LineProgram::~LineProgram() {
  // A code of 0 or more means the child was already reaped and its process number may have been
  // reused, so no signal is sent then.
  if (pid_ > 0 && code_ < 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

// Checks every 20 ms. The code is kept, so a later call returns it at once; after a timeout the
// child runs on until the destructor kills it.
int LineProgram::Wait(std::chrono::milliseconds timeout) {
  int64_t end = NowMs() + timeout.count();
  while (code_ < 0 && NowMs() < end) {
    int st = 0;
    if (waitpid(pid_, &st, WNOHANG) == pid_) {
      code_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      break;
    }
    usleep(20000);
  }
  return code_;
}

}  // namespace brivo::e2e
