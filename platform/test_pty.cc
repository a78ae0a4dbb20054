/*
 * Sets up the master side of a pseudo-terminal and moves bytes through it. master_ stays -1 unless
 * every set-up step worked, and calls that use a descriptor first test it or the empty slave path.
 */
#include "platform/test_pty.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace brivo {

TestPty::TestPty() {
  int fd = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (fd < 0) {
    error_ = std::string("posix_openpt: ") + ::strerror(errno);
    return;
  }
  const char* name = nullptr;
  if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || ::grantpt(fd) != 0 || ::unlockpt(fd) != 0 ||
      (name = ::ptsname(fd)) == nullptr) {
    // The message is built before close(), which may change errno.
    error_ = std::string("pseudo-terminal set-up: ") + ::strerror(errno);
    ::close(fd);
    return;
  }
  slave_path_ = name;
  master_ = fd;
}

TestPty::~TestPty() { CloseMaster(); }

int TestPty::OpenSlave() const {
  if (slave_path_.empty()) return -1;
  return ::open(slave_path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

bool TestPty::SetSize(int rows, int cols) {
  struct winsize ws {};
  ws.ws_row = static_cast<unsigned short>(rows);
  ws.ws_col = static_cast<unsigned short>(cols);
  return master_ >= 0 && ::ioctl(master_, TIOCSWINSZ, &ws) == 0;
}

std::string TestPty::Drain(int quiet_ms) {
  std::string out;
  char buf[4096];
  while (master_ >= 0) {
    pollfd p{master_, POLLIN, 0};
    // The wait starts afresh for each chunk, so quiet_ms limits the silence and not the total
    // time.
    if (::poll(&p, 1, quiet_ms) <= 0) break;
    ssize_t n = ::read(master_, buf, sizeof buf);
    // End of file and a read error, such as after a hang-up, both end the loop with what was
    // gathered.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool TestPty::Type(std::string_view bytes) {
  if (master_ < 0) return false;
  return ::write(master_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

void TestPty::CloseMaster() {
  if (master_ >= 0) ::close(master_);
  master_ = -1;
}

int TestPty::ReleaseMaster() {
  int fd = master_;
  // With -1 here the destructor leaves the handed-over descriptor open.
  master_ = -1;
  return fd;
}

}  // namespace brivo
