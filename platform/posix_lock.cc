// Advisory whole-file locks with flock(): a lock belongs to the open file description, so
// it excludes other processes and other opens of the same file in this process alike, works
// on handles opened read-only, and goes away when the handle is closed.
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/posix_internal.h"

namespace brivo {
namespace {

enum class TryResult { kGot, kBusy, kError };

TryResult TryLock(int fd, int* err) {
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return TryResult::kGot;
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) return TryResult::kBusy;
    *err = errno;
    return TryResult::kError;
  }
}

int64_t NowMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

Status LockFd(int fd, const std::string& path, std::chrono::milliseconds timeout) {
  const int64_t deadline = NowMillis() + std::max<int64_t>(0, timeout.count());
  int64_t pause_ms = 1;
  for (;;) {
    int err = 0;
    switch (TryLock(fd, &err)) {
      case TryResult::kGot:
        return Status::Ok();
      case TryResult::kError:
        return PosixError(path, err);
      case TryResult::kBusy:
        break;
    }
    // The lock is held elsewhere: sleep (growing pauses up to 50 ms) until the deadline.
    int64_t left = deadline - NowMillis();
    if (left <= 0) return Status::Error(dos_error::kAccessDenied, path + ": locked");
    int64_t nap = std::min(pause_ms, left);
    struct timespec req = {static_cast<time_t>(nap / 1000),
                           static_cast<long>(nap % 1000) * 1000000};
    while (nanosleep(&req, &req) != 0 && errno == EINTR) {
    }
    pause_ms = std::min<int64_t>(pause_ms * 2, 50);
  }
}

Status UnlockFd(int fd, const std::string& path) {
  if (::flock(fd, LOCK_UN) != 0) return PosixError(path, errno);
  return Status::Ok();
}

}  // namespace brivo
