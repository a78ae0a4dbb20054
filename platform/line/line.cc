#include "platform/line/line.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/line/telnet.h"

namespace brivo {
namespace {

// ---- hang-up signals

volatile sig_atomic_t g_hangup = 0;
// Read end and write end of the pipe that turns a signal into something poll can see; -1 until
// InstallLineSignals has made it.
int g_signal_pipe[2] = {-1, -1};

// Does only what a signal handler may. errno is restored because the handler can run between a
// failed call and the test of its errno. The write end is non-blocking, so a full pipe cannot
// stall the handler.
void OnHangupSignal(int) {
  int saved = errno;
  g_hangup = 1;
  if (g_signal_pipe[1] >= 0) {
    char c = 1;
    [[maybe_unused]] ssize_t n = write(g_signal_pipe[1], &c, 1);
  }
  errno = saved;
}

// Ends when the empty pipe gives EAGAIN, so it depends on the read end being non-blocking.
void DrainSignalPipe() {
  char buf[64];
  while (g_signal_pipe[0] >= 0 && read(g_signal_pipe[0], buf, sizeof buf) > 0) {
  }
}

// Waits on up to two descriptors plus the signal pipe. Returns which woke.
LineReady PollFor(int line_fd, int other_fd, int64_t timeout_ms, bool* line_hup) {
  LineReady r;
  if (line_hup) *line_hup = false;
  // The flag stays set until ResetHangupSignal, so from the signal on each wait returns at once.
  if (g_hangup) {
    r.signal = true;
    return r;
  }
  pollfd fds[3];
  int n = 0, li = -1, oi = -1, si = -1;
  if (line_fd >= 0) {
    li = n;
    fds[n++] = {line_fd, POLLIN, 0};
  }
  if (other_fd >= 0) {
    oi = n;
    fds[n++] = {other_fd, POLLIN, 0};
  }
  if (g_signal_pipe[0] >= 0) {
    si = n;
    fds[n++] = {g_signal_pipe[0], POLLIN, 0};
  }
  // A negative timeout becomes a plain check; passed on as it is, poll would wait without limit.
  if (timeout_ms < 0) timeout_ms = 0;
  int t = timeout_ms > INT_MAX ? INT_MAX : static_cast<int>(timeout_ms);
  int rc = poll(fds, n, t);
  if (rc <= 0) {
    if (g_hangup) r.signal = true;
    return r;  // timeout or EINTR: the caller looks again
  }
  if (li >= 0 && fds[li].revents) {
    r.line = true;
    // A hang-up that comes together with POLLIN still has bytes to read, so the line counts as
    // hung up only once no input is left.
    if ((fds[li].revents & (POLLHUP | POLLERR | POLLNVAL)) && !(fds[li].revents & POLLIN) &&
        line_hup)
      *line_hup = true;
  }
  if (oi >= 0 && fds[oi].revents) r.key = true;
  if (si >= 0 && fds[si].revents) {
    DrainSignalPipe();
    if (g_hangup) r.signal = true;
  }
  return r;
}

// The caller must test ok before using the result: B0 is a valid setting that tells a modem line
// to hang up.
speed_t SpeedConstant(int bps, bool* ok) {
  *ok = true;
  switch (bps) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 921600: return B921600;
    default: *ok = false; return B0;
  }
}

// ---- the back ends

constexpr size_t kSendQueue = 4096;
constexpr int kLeftoverQuietMs = 200;
constexpr int kLeftoverMaxMs = 1000;

// A line on one read and one write descriptor (the same for sockets and devices).
class FdLine : public Line {
 public:
  // kStdio uses descriptors 0 and 1, kSocket one that was passed in, kDevice opens its path
  // itself, and kNone never opens.
  enum class Kind { kStdio, kSocket, kDevice, kNone };

  FdLine(Kind kind, int fd, std::string path, bool telnet = false)
      : kind_(kind), given_fd_(fd), path_(std::move(path)) {
    if (telnet) telnet_ = std::make_unique<TelnetCodec>();
  }
  ~FdLine() override { Close(); }

  bool Open() override {
    InstallLineSignals();
    if (open_) return true;
    lost_ = false;
    switch (kind_) {
      case Kind::kNone:
        return false;
      case Kind::kStdio:
        in_ = 0;
        out_ = 1;
        if (fcntl(0, F_GETFD) < 0 || fcntl(1, F_GETFD) < 0) return false;
        break;
      case Kind::kSocket:
        if (given_fd_ < 0 || fcntl(given_fd_, F_GETFD) < 0) return false;
        in_ = out_ = given_fd_;
        break;
      case Kind::kDevice: {
        int fd = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return false;
        // Blocking writes and reads after poll; the open itself must not wait for DCD.
        int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
          close(fd);
          return false;
        }
        in_ = out_ = fd;
        owns_fd_ = true;
        break;
      }
    }
    open_ = true;
    struct stat st;
    socket_ = fstat(out_, &st) == 0 && S_ISSOCK(st.st_mode);
    EnterRawMode();
    if (telnet_) {
      queue_ = telnet_->Greeting();
      Flush();
    }
    ReadStatus();
    return true;
  }

  bool is_open() const override { return open_; }

  void SetSpeed(int bps) override {
    if (!open_ || !tty_) return;
    bool ok;
    speed_t s = SpeedConstant(bps, &ok);
    if (!ok) return;
    termios t;
    if (tcgetattr(in_, &t) != 0) return;
    cfsetispeed(&t, s);
    cfsetospeed(&t, s);
    if (tcsetattr(in_, TCSANOW, &t) != 0) return;  // the line keeps the speed it had
    raw_ = t;
  }

  void Send(std::string_view bytes) override {
    if (!open_ || lost_) return;
    std::string escaped;
    if (telnet_) {
      telnet_->Encode(bytes, &escaped);
      bytes = escaped;
    }
    // The queue is shorter than kSendQueue at the start of each round, so there is always room for
    // at least one byte. 5000 bytes sent to an empty queue are written as 4096, and 904 stay until
    // the next Flush.
    while (!bytes.empty()) {
      size_t room = kSendQueue - queue_.size();
      size_t n = bytes.size() < room ? bytes.size() : room;
      queue_.append(bytes.substr(0, n));
      bytes.remove_prefix(n);
      if (queue_.size() >= kSendQueue) Flush();
      if (lost_) return;
    }
  }

  // Never blocks for longer than the write timeout without a byte taken: a write waits in
  // poll for room, then writes what is sure to fit (a socket without waiting, another
  // descriptor a piece no larger than poll's promise), so that a caller who stops reading
  // cannot hold the door in a write.
  void Flush() override {
    if (!open_ || lost_ || g_hangup) {
      queue_.clear();
      return;
    }
    size_t done = 0;
    auto last_progress = std::chrono::steady_clock::now();
    while (done < queue_.size()) {
      const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - last_progress)
                            .count();
      if (idle >= write_timeout_ms_) {
        lost_ = true;  // the caller has taken nothing for the whole timeout
        break;
      }
      pollfd p{out_, POLLOUT, 0};
      int rc = poll(&p, 1, static_cast<int>(std::min<int64_t>(write_timeout_ms_ - idle, INT_MAX)));
      if (rc < 0 && errno == EINTR && !g_hangup) continue;
      if (rc == 0) continue;  // the timeout is checked above
      if (rc < 0 || (p.revents & POLLOUT) == 0) {
        lost_ = true;  // a hang-up, an error, or a hang-up signal while waiting
        break;
      }
      const size_t rest = queue_.size() - done;
      ssize_t n = socket_ ? send(out_, queue_.data() + done, rest, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : write(out_, queue_.data() + done, std::min<size_t>(rest, 256));
      if (n > 0) {
        done += static_cast<size_t>(n);
        last_progress = std::chrono::steady_clock::now();
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN) && !g_hangup) continue;
      lost_ = true;  // broken pipe, hang-up, EIO, or a signal while blocked
      break;
    }
    queue_.clear();
    if (!lost_) CheckModemLines();
  }

  void SetWriteTimeout(int64_t ms) override { write_timeout_ms_ = ms > 0 ? ms : 1; }

  // Does not probe the line: it reports what earlier reads, writes and status checks found, plus
  // the hang-up signal.
  bool Carrier() const override { return open_ && !lost_ && !g_hangup; }

  void ReadStatus() override {
    if (!open_ || lost_) return;
    CheckModemLines();
    // Unread bytes must be used up first, because Fill replaces the receive buffer.
    if (lost_ || !rx_.empty()) return;
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (p.revents & POLLIN)
        Fill();
      else if (p.revents & (POLLHUP | POLLERR | POLLNVAL))
        lost_ = true;
    }
  }

  bool DataWaiting() override {
    if (!open_ || lost_) return false;
    if (!rx_.empty()) return true;
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    // Can be false although the descriptor was readable, when a telnet block held nothing but
    // negotiation.
    if (p.revents & POLLIN) return Fill();
    lost_ = true;
    return false;
  }

  // Returns -1 both when nothing is waiting and when the line is lost; Carrier tells the two
  // apart. The cast to unsigned char keeps byte 0xFF as 255, distinct from -1.
  int Receive() override {
    if (!DataWaiting()) return -1;
    unsigned char c = static_cast<unsigned char>(rx_[rx_pos_++]);
    if (rx_pos_ >= rx_.size()) {
      rx_.clear();
      rx_pos_ = 0;
    }
    return c;
  }

  LineReady Wait(int other_fd, int64_t timeout_ms) override {
    Flush();
    // A line lost meanwhile (a failed write of the door's telnet answers, say) wakes the
    // wait at once: the caller of Wait sees Carrier() false now, not when the timeout is up.
    if (open_ && (lost_ || !rx_.empty())) {
      LineReady r;
      r.line = true;
      return r;
    }
    bool hup = false;
    LineReady r = PollFor(open_ && !lost_ ? in_ : -1, other_fd, timeout_ms, &hup);
    if (hup) lost_ = true;
    return r;
  }

  // Flushes first, so that our bytes reach the caller before the child's. Returns the descriptor
  // for the child, or -1 for stdio, whose 0 and 1 a child can inherit; -1 also means that the line
  // is not open or the relay could not start.
  int HandOver() override {
    if (!open_) return -1;
    Flush();
    LeaveRawMode();
    handed_over_ = true;
    if (telnet_) return StartRelay();
    return kind_ == Kind::kStdio ? -1 : in_;
  }

  // The relay has to stop first: until its thread is joined, it uses the codec and the
  // descriptors, and the line's file flags are changed.
  void TakeBack() override {
    if (!open_ || !handed_over_) return;
    StopRelay();
    handed_over_ = false;
    EnterRawMode();
    DropLeftovers();
    ReadStatus();
  }

  // May be called repeatedly. StopRelay comes first because it can mark the line lost, which
  // decides whether a last Flush is tried.
  void Close() override {
    StopRelay();
    if (!open_) return;
    if (!lost_ && !g_hangup) Flush();
    queue_.clear();
    // After HandOver the saved terminal settings are already back in place.
    if (!handed_over_) LeaveRawMode();
    if (owns_fd_) close(in_);
    owns_fd_ = false;
    open_ = false;
    handed_over_ = false;
    rx_.clear();
    rx_pos_ = 0;
  }

 private:
  // Call only when the receive buffer has been used up, since it is overwritten. Returns true only
  // if there are bytes for the program.
  bool Fill() {
    char buf[512];
    for (;;) {
      ssize_t n = read(in_, buf, sizeof buf);
      if (n > 0 && telnet_) {
        // Only data counts; a block of negotiation alone is answered and leaves nothing.
        std::string data, reply;
        telnet_->Decode(std::string_view(buf, static_cast<size_t>(n)), true, &data, &reply);
        if (!reply.empty()) {
          // Appended behind output already queued, so the reply cannot land in the middle of it.
          queue_ += reply;
          Flush();
        }
        rx_ = std::move(data);
        rx_pos_ = 0;
        return !rx_.empty();
      }
      if (n > 0) {
        rx_.assign(buf, static_cast<size_t>(n));
        rx_pos_ = 0;
        return true;
      }
      if (n < 0 && errno == EINTR && !g_hangup) continue;
      if (n < 0 && errno == EAGAIN) return false;
      lost_ = true;  // end of file, EIO on a hung-up terminal
      return false;
    }
  }

  // What the child's partner sent after the child ended (a ZMODEM sender's "OO", the rest
  // of a cancelled block) is no key of the caller's: it is read and dropped until the line
  // has been quiet for kLeftoverQuietMs, for at most kLeftoverMaxMs.
  void DropLeftovers() {
    rx_.clear();
    rx_pos_ = 0;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLeftoverMaxMs);
    // The deadline is checked only between polls: one that starts after 999 ms may still wait 200
    // ms, so the whole can take almost 1200 ms.
    while (!lost_ && std::chrono::steady_clock::now() < end) {
      pollfd p{in_, POLLIN, 0};
      int rc = poll(&p, 1, kLeftoverQuietMs);
      if (rc < 0 && errno == EINTR && !g_hangup) continue;
      if (rc <= 0) break;
      if (!(p.revents & POLLIN)) {
        lost_ = true;
        break;
      }
      // Reading through Fill means that telnet negotiation is still answered while the data is
      // dropped.
      Fill();
      rx_.clear();
      rx_pos_ = 0;
    }
  }

  // ---- the relay of a telnet line: while a child program has the line, it gets a plain
  // byte stream on one end of a socket pair; a thread moves the bytes between the other end
  // and the connection, unescaping what the caller sends and escaping what the child sends.

  int StartRelay() {
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return -1;
    if (pipe2(stop_pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
      close(sv[0]);
      close(sv[1]);
      return -1;
    }
    relay_fd_ = sv[0];
    child_fd_ = sv[1];
    // Both flags are read before either is set: in_ and out_ may be one descriptor.
    in_flags_ = fcntl(in_, F_GETFL);
    out_flags_ = fcntl(out_, F_GETFL);
    const int relay_flags = fcntl(relay_fd_, F_GETFL);
    // The line as it was, and no relay: the child cannot have the line.
    auto give_up = [this] {
      if (in_flags_ >= 0) fcntl(in_, F_SETFL, in_flags_);
      if (out_flags_ >= 0) fcntl(out_, F_SETFL, out_flags_);
      for (int* fd : {&relay_fd_, &child_fd_, &stop_pipe_[0], &stop_pipe_[1]}) {
        close(*fd);
        *fd = -1;
      }
      return -1;
    };
    if (in_flags_ < 0 || out_flags_ < 0 || relay_flags < 0 ||
        fcntl(in_, F_SETFL, in_flags_ | O_NONBLOCK) != 0 ||
        fcntl(out_, F_SETFL, out_flags_ | O_NONBLOCK) != 0 ||
        fcntl(relay_fd_, F_SETFL, relay_flags | O_NONBLOCK) != 0) {
      return give_up();
    }
    relay_lost_ = false;
    // Caller bytes read but not yet taken by the door go to the child first.
    std::string pending = rx_pos_ < rx_.size() ? rx_.substr(rx_pos_) : std::string();
    rx_.clear();
    rx_pos_ = 0;
    try {
      relay_ = std::thread([this, pending] { Relay(pending); });
    } catch (const std::system_error&) {
      return give_up();  // no thread for the relay
    }
    return child_fd_;
  }

  void StopRelay() {
    // Without a running relay there is nothing to undo, so Close and TakeBack can call this for
    // every kind of line.
    if (!relay_.joinable()) return;
    char c = 1;
    [[maybe_unused]] ssize_t n = write(stop_pipe_[1], &c, 1);
    // Closing comes after the join, or the thread could go on using descriptor numbers that have
    // been closed or given to something else.
    relay_.join();
    close(relay_fd_);
    close(child_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
    relay_fd_ = child_fd_ = stop_pipe_[0] = stop_pipe_[1] = -1;
    fcntl(in_, F_SETFL, in_flags_);
    fcntl(out_, F_SETFL, out_flags_);
    if (relay_lost_) lost_ = true;
  }

  void Relay(std::string to_child) {
    constexpr size_t kHigh = 65536;
    std::string to_peer;
    bool peer_open = true;
    bool child_eof = false;
    bool stopping = false;
    // Hang-up signals go to the door's own thread, which waits for the child.
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGHUP);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    char buf[8192];
    for (;;) {
      pollfd fds[5];
      int n = 0;
      int i_in = -1, i_out = -1, i_child = -1, i_stop = -1;
      bool want_child_read = !stopping && !child_eof && to_peer.size() < kHigh;
      bool want_child_write = !child_eof && !to_child.empty();
      // The caller's bytes are taken only while their answers (negotiation) have room: a
      // caller who floods without reading is held back by his own connection.
      if (peer_open && to_child.size() < kHigh && to_peer.size() < kHigh && !stopping) {
        i_in = n;
        fds[n++] = {in_, POLLIN, 0};
      }
      if (peer_open && !to_peer.empty()) {
        if (out_ == in_ && i_in >= 0) {
          fds[i_in].events |= POLLOUT;
          i_out = i_in;
        } else {
          i_out = n;
          fds[n++] = {out_, POLLOUT, 0};
        }
      }
      if (want_child_read || want_child_write) {
        i_child = n;
        fds[n++] = {relay_fd_, static_cast<short>((want_child_read ? POLLIN : 0) |
                                                  (want_child_write ? POLLOUT : 0)),
                    0};
      }
      if (!stopping) {
        i_stop = n;
        fds[n++] = {stop_pipe_[0], POLLIN, 0};
      }
      if (stopping) {
        // The child has ended: what it wrote last still goes to the caller.
        for (;;) {
          ssize_t r = read(relay_fd_, buf, sizeof buf);
          if (r <= 0) break;
          telnet_->Encode(std::string_view(buf, static_cast<size_t>(r)), &to_peer);
        }
        if (!peer_open || to_peer.empty()) return;
        pollfd p{out_, POLLOUT, 0};
        if (poll(&p, 1, 5000) <= 0) return;
        ssize_t w = write(out_, to_peer.data(), to_peer.size());
        if (w > 0) {
          to_peer.erase(0, static_cast<size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          relay_lost_ = true;
          return;
        }
        continue;
      }
      if (poll(fds, n, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (i_stop >= 0 && fds[i_stop].revents) {
        stopping = true;
        continue;
      }
      if (i_in >= 0 && (fds[i_in].revents & (POLLIN | POLLHUP | POLLERR))) {
        ssize_t r = read(in_, buf, sizeof buf);
        if (r > 0) {
          std::string reply;
          telnet_->Decode(std::string_view(buf, static_cast<size_t>(r)), false, &to_child, &reply);
          to_peer += reply;
        } else if (r == 0 || (errno != EAGAIN && errno != EINTR)) {
          // The caller is gone: the child sees the end of its line.
          peer_open = false;
          relay_lost_ = true;
          shutdown(relay_fd_, SHUT_RDWR);
          to_child.clear();
        }
      }
      if (i_out >= 0 && peer_open && (fds[i_out].revents & (POLLOUT | POLLERR | POLLHUP)) &&
          !to_peer.empty()) {
        ssize_t w = write(out_, to_peer.data(), to_peer.size());
        if (w > 0) {
          to_peer.erase(0, static_cast<size_t>(w));
        } else if (w < 0 && errno != EAGAIN && errno != EINTR) {
          peer_open = false;
          relay_lost_ = true;
          shutdown(relay_fd_, SHUT_RDWR);
          to_child.clear();
        }
      }
      if (i_child >= 0) {
        short re = fds[i_child].revents;
        if ((re & POLLIN) && want_child_read) {
          ssize_t r = read(relay_fd_, buf, sizeof buf);
          if (r > 0) telnet_->Encode(std::string_view(buf, static_cast<size_t>(r)), &to_peer);
          else if (r == 0 || (errno != EAGAIN && errno != EINTR)) child_eof = true;
        }
        if ((re & POLLOUT) && !to_child.empty()) {
          ssize_t w = write(relay_fd_, to_child.data(), to_child.size());
          if (w > 0) to_child.erase(0, static_cast<size_t>(w));
          else if (w < 0 && errno != EAGAIN && errno != EINTR) to_child.clear();
        }
        if ((re & (POLLHUP | POLLERR)) && !(re & POLLIN)) {
          // Nothing more will come from the child side; wait for the stop.
          child_eof = true;
          to_child.clear();
        }
      }
    }
  }

  void EnterRawMode() {
    termios t;
    tty_ = isatty(in_) && tcgetattr(in_, &t) == 0;
    if (!tty_) return;
    if (!saved_valid_) {
      saved_ = t;
      saved_valid_ = true;
    }
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~(CSIZE | PARENB);
    t.c_cflag |= CS8 | CREAD;
    if (kind_ == Kind::kDevice) t.c_cflag &= ~CLOCAL;  // a dropped DCD is a hang-up
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (have_raw_) {
      cfsetispeed(&t, cfgetispeed(&raw_));
      cfsetospeed(&t, cfgetospeed(&raw_));
    }
    // Only modes the terminal took are remembered for the next entry.
    if (tcsetattr(in_, TCSANOW, &t) == 0) {
      raw_ = t;
      have_raw_ = true;
    }
    int bits;
    modem_lines_ = kind_ == Kind::kDevice && ioctl(in_, TIOCMGET, &bits) == 0;
  }

  void LeaveRawMode() {
    // Waiting for the output to drain makes sense only while somebody is there to take it.
    if (tty_ && saved_valid_) tcsetattr(in_, lost_ || g_hangup ? TCSANOW : TCSADRAIN, &saved_);
  }

  // A missing carrier or EIO marks the line lost; any other error leaves the state as it was.
  void CheckModemLines() {
    if (!modem_lines_) return;
    int bits = 0;
    if (ioctl(in_, TIOCMGET, &bits) == 0) {
      if (!(bits & TIOCM_CAR)) lost_ = true;
    } else if (errno == EIO) {
      lost_ = true;
    }
  }

  Kind kind_;
  int given_fd_;
  std::string path_;
  int in_ = -1, out_ = -1;
  bool owns_fd_ = false;
  bool socket_ = false;
  int64_t write_timeout_ms_ = kWriteTimeoutMs;
  bool open_ = false;
  // Once set it stays set, and only Open on a closed line clears it.
  bool lost_ = false;
  bool tty_ = false;
  bool modem_lines_ = false;
  bool handed_over_ = false;
  bool saved_valid_ = false;
  bool have_raw_ = false;
  termios saved_{};
  termios raw_{};
  std::string queue_;
  // Bytes for the program, already telnet-decoded, unread from rx_pos_ on. Receive clears both
  // after the last byte, so an empty string means that nothing is unread.
  std::string rx_;
  size_t rx_pos_ = 0;

  std::unique_ptr<TelnetCodec> telnet_;  // set for a telnet line
  std::thread relay_;
  int relay_fd_ = -1, child_fd_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int in_flags_ = 0, out_flags_ = 0;
  // Written by the relay thread in place of lost_, which belongs to the program's own thread;
  // StopRelay carries it over after the join.
  std::atomic<bool> relay_lost_{false};
};

}  // namespace

std::unique_ptr<Line> MakeLine(std::string_view backend) {
  if (backend.empty() || backend == "stdio")
    return std::make_unique<FdLine>(FdLine::Kind::kStdio, -1, "");
  bool telnet = false;
  if (backend == "telnet") return std::make_unique<FdLine>(FdLine::Kind::kStdio, -1, "", true);
  if (backend.substr(0, 7) == "telnet:") {
    telnet = true;
    backend.remove_prefix(7);
  }
  if (backend == "none") return std::make_unique<FdLine>(FdLine::Kind::kNone, -1, "");
  if (backend.substr(0, 3) == "fd:") {
    std::string digits(backend.substr(3));
    char* end = nullptr;
    errno = 0;
    long fd = digits.empty() ? -1 : std::strtol(digits.c_str(), &end, 10);
    if (errno != 0 || !end || *end != '\0' || fd < 0 || fd > INT_MAX) fd = -1;
    return std::make_unique<FdLine>(FdLine::Kind::kSocket, static_cast<int>(fd), "", telnet);
  }
  if (telnet) return std::make_unique<FdLine>(FdLine::Kind::kNone, -1, "");  // no such telnet form
  return std::make_unique<FdLine>(FdLine::Kind::kDevice, -1, std::string(backend));
}

void InstallLineSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      g_signal_pipe[0] = g_signal_pipe[1] = -1;
    }
  });
  // The handlers are set on every call, so that a later call wins over handlers that
  // another layer (the console) installed in between.
  struct sigaction sa;
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = OnHangupSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write or read returns at once
  sigaction(SIGHUP, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ign;
  std::memset(&ign, 0, sizeof ign);
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  sigaction(SIGPIPE, &ign, nullptr);
}

bool HangupSignalled() { return g_hangup != 0; }

// Until this is called after a signal, Carrier stays false and Flush discards its output.
void ResetHangupSignal() {
  g_hangup = 0;
  DrainSignalPipe();
}

// Waits without a Line: input is reported in the result's key field. With fd at -1, only a signal
// or the timeout ends the wait.
LineReady WaitForInput(int fd, int64_t timeout_ms) { return PollFor(-1, fd, timeout_ms, nullptr); }

}  // namespace brivo
