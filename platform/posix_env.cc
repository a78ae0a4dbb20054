// The POSIX implementation of Env: the only place where DOS file semantics meet the host.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/env.h"
#include "platform/posix_internal.h"

namespace brivo {

int DosErrorFromErrno(int err) {
  switch (err) {
    case 0:
      return dos_error::kNone;
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EEXIST:
    case EISDIR:
    case ENOTEMPTY:
    case ETXTBSY:
    case EAGAIN:
      return dos_error::kAccessDenied;
    case EBADF:
      return dos_error::kBadHandle;
    case EINVAL:
      return dos_error::kBadAccessCode;
    case EBUSY:
      return dos_error::kCantRemoveCurrentDir;
    case EXDEV:
      return dos_error::kNotSameDevice;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
      return dos_error::kDiskWrite;
    case EROFS:
      return dos_error::kWriteProtected;
    case ENXIO:
    case ENODEV:
      return dos_error::kDriveNotReady;
    case ENOMEM:
      return dos_error::kHeapOverflow;
    case ENOEXEC:
      return dos_error::kBadFormat;
    default:
      return dos_error::kHardwareFailure;
  }
}

bool StdoutIsTerminal() {
  return ::isatty(1) == 1;
}

bool StdinIsTerminal() {
  return ::isatty(0) == 1;
}

Status PosixError(const std::string& context, int err) {
  return Status::Error(DosErrorFromErrno(err), context + ": " + std::strerror(err));
}

Result<OpenMode> OpenModeFromDos(int dos_mode) {
  // Low three bits: access (0 read, 1 write, 2 read/write); bits 4-6: sharing, always
  // granted on the host (files are always shared).
  if ((dos_mode & ~0x77) != 0) return Status::Error(dos_error::kBadAccessCode, "open mode");
  switch (dos_mode & 7) {
    case 0:
      return OpenMode::kRead;
    case 1:
    case 2:
      return OpenMode::kReadWrite;
    default:
      return Status::Error(dos_error::kBadAccessCode, "open mode");
  }
}

// ---------------------------------------------------------------------------------------
// Time stamps.

uint32_t DosTimeFromUnix(time_t t) {
  DateTime d = LocalDateTime(t);
  if (d.year < 1980) return PackDosDateTime(DateTime{});  // before DOS time began
  if (d.year > 2107) {
    d = DateTime{2107, 12, 31, 23, 59, 58};
  }
  return PackDosDateTime(d);
}

time_t UnixTimeFromDos(uint32_t packed) {
  DateTime d = UnpackDosDateTime(packed);
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = d.year - 1900;
  tm.tm_mon = d.month - 1;
  tm.tm_mday = d.day;
  tm.tm_hour = d.hour;
  tm.tm_min = d.minute;
  tm.tm_sec = d.second;
  tm.tm_isdst = -1;
  return mktime(&tm);
}

static Status SetHostTime(int fd, const std::string& path, uint32_t packed) {
  DateTime d = UnpackDosDateTime(packed);
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
      d.second > 59) {
    return Status::Error(dos_error::kBadAccessCode, path + ": bad date-time");
  }
  struct timespec ts[2];
  ts[0].tv_sec = 0;
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_sec = UnixTimeFromDos(packed);
  ts[1].tv_nsec = 0;
  int rc = fd >= 0 ? futimens(fd, ts) : utimensat(AT_FDCWD, path.c_str(), ts, 0);
  if (rc != 0) return PosixError(path, errno);
  return Status::Ok();
}

// ---------------------------------------------------------------------------------------
// Files.

namespace {

class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path, bool read_only)
      : fd_(fd), path_(std::move(path)), read_only_(read_only) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Read(size_t n, std::string* out) override {
    out->clear();
    if (fd_ < 0) return Closed();
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out->data() + got, n - got, static_cast<off_t>(pos_ + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        out->resize(got);
        pos_ += got;
        return PosixError(path_, err);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    out->resize(got);
    pos_ += got;
    return Status::Ok();
  }

  Status Write(std::string_view data) override {
    if (fd_ < 0) return Closed();
    if (read_only_) return Status::Error(dos_error::kAccessDenied, path_ + ": opened read-only");
    size_t done = 0;
    while (done < data.size()) {
      ssize_t w =
          ::pwrite(fd_, data.data() + done, data.size() - done, static_cast<off_t>(pos_ + done));
      if (w < 0) {
        if (errno == EINTR) continue;
        int err = errno;
        pos_ += done;
        return PosixError(path_, err);
      }
      if (w == 0) {
        pos_ += done;
        return Status::Error(dos_error::kDiskWrite, path_ + ": short write");
      }
      done += static_cast<size_t>(w);
    }
    pos_ += done;
    return Status::Ok();
  }

  Status Seek(uint64_t pos) override {
    if (fd_ < 0) return Closed();
    pos_ = pos;
    return Status::Ok();
  }
  uint64_t Tell() const override { return pos_; }

  Result<uint64_t> Size() override {
    if (fd_ < 0) return Closed();
    struct stat st;
    if (::fstat(fd_, &st) != 0) return PosixError(path_, errno);
    return static_cast<uint64_t>(st.st_size);
  }

  Status Truncate(uint64_t size) override {
    if (fd_ < 0) return Closed();
    if (read_only_) return Status::Error(dos_error::kAccessDenied, path_ + ": opened read-only");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return PosixError(path_, errno);
    return Status::Ok();
  }

  Status Sync() override {
    if (fd_ < 0) return Closed();
    if (::fdatasync(fd_) != 0 && errno != EINVAL) return PosixError(path_, errno);
    return Status::Ok();
  }

  Result<uint32_t> GetTime() override {
    if (fd_ < 0) return Closed();
    struct stat st;
    if (::fstat(fd_, &st) != 0) return PosixError(path_, errno);
    return DosTimeFromUnix(st.st_mtime);
  }

  // As under DOS, a stamp set on a handle is the one the file keeps when the handle is
  // closed, even if more is written after it.
  Status SetTime(uint32_t packed) override {
    if (fd_ < 0) return Closed();
    Status s = SetHostTime(fd_, path_, packed);
    if (s.ok()) {
      stamp_ = packed;
      stamp_set_ = true;
    }
    return s;
  }

  Status Lock(std::chrono::milliseconds timeout) override {
    if (fd_ < 0) return Closed();
    return LockFd(fd_, path_, timeout);
  }

  Status Unlock() override {
    if (fd_ < 0) return Closed();
    return UnlockFd(fd_, path_);
  }

  Status Close() override {
    if (fd_ < 0) return Closed();
    int fd = fd_;
    fd_ = -1;
    Status stamp = stamp_set_ ? SetHostTime(fd, path_, stamp_) : Status::Ok();
    if (::close(fd) != 0 && errno != EINTR) return PosixError(path_, errno);
    if (!stamp.ok()) return stamp;
    return Status::Ok();
  }

  bool read_only() const override { return read_only_; }
  const std::string& host_path() const override { return path_; }

 private:
  Status Closed() const { return Status::Error(dos_error::kFileNotOpen, path_); }

  int fd_;
  std::string path_;
  bool read_only_;
  uint64_t pos_ = 0;
  bool stamp_set_ = false;
  uint32_t stamp_ = 0;
};

// ---------------------------------------------------------------------------------------
// Names.

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string Join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Existence through symbolic links (a link to a directory counts as the directory).
bool HostExists(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0;
}

// Listings of directories by upper-cased name, for case-insensitive look-ups: one scan of a
// directory serves every later look-up, so that a run of new files in one directory costs
// one scan, not one per file.
//
// A listed directory is watched with inotify, and every change reported (by this program
// or any other on the host) is applied to its listing; an overflow of the event queue drops
// all listings. Where inotify is not available, a listing holds only while the directory's
// modification time is the one it was read under, and only when the kernel's timestamp
// clock had already passed that time when the scan began; the Env's own changes are then
// applied to the listing directly. (In that fallback a change by another program in the same
// clock tick as one of ours could go unseen until the directory changes again.)
class DirListingCache {
 public:
  // The host spelling of `comp` in `dir` other than `comp` itself: the first case variant in
  // byte order; empty when there is none.
  std::string Variant(const std::string& dir, const std::string& comp) {
    const std::string key = Key(dir);
    struct stat st;
    if (::stat(key.c_str(), &st) != 0) return {};
    std::lock_guard<std::mutex> l(mu_);
    AfterFork();
    Drain();
    auto it = listings_.find(key);
    if (it == listings_.end() || !it->second.Current(st)) {
      if (it != listings_.end()) Forget(it);
      if (listings_.size() >= kMaxDirs) ForgetAll();
      Listing fresh;
      fresh.wd = Watch(key);  // before the scan, so that no change falls between
      if (!fresh.Read(key, st)) {
        Unwatch(fresh.wd, key);
        return {};
      }
      it = listings_.insert_or_assign(key, std::move(fresh)).first;
    }
    auto found = it->second.names.find(UpperCase(comp));
    return found == it->second.names.end() ? std::string() : found->second.first;
  }

  // Around a change the Env makes to the directory that holds host path `path`:
  // Before() takes the directory's state, After() records the change in its listing (when
  // the listing was current before it) or forgets the listing.
  struct Change {
    std::string dir;
    struct stat before;
    bool have_before = false;
  };
  Change Before(const std::string& path) {
    Change c;
    c.dir = Key(Parent(path));
    c.have_before = ::stat(c.dir.c_str(), &c.before) == 0;
    return c;
  }
  struct Edit {
    std::string path;
    bool added;
  };
  void After(const Change& c, std::initializer_list<Edit> edits) {
    std::lock_guard<std::mutex> l(mu_);
    AfterFork();
    auto it = listings_.find(c.dir);
    if (it == listings_.end() || it->second.wd >= 0) return;  // a watched one hears of it
    struct stat after;
    Listing& listing = it->second;
    bool kept = c.have_before && listing.Same(c.before) && ::stat(c.dir.c_str(), &after) == 0;
    for (const Edit& e : edits) kept = kept && listing.Apply(Leaf(e.path), e.added);
    if (!kept) {
      listings_.erase(it);
      return;
    }
    listing.mtime = after.st_mtim;
    listing.trusted = true;
  }

 private:
  static constexpr size_t kMaxDirs = 64;

  static std::string UpperCase(std::string_view s) {
    std::string u(s);
    for (char& c : u) c = Upper(c);
    return u;
  }
  // One spelling per directory: no trailing "/" (but "/" itself), "." for "".
  static std::string Key(std::string dir) {
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir.empty() ? std::string(".") : dir;
  }
  static std::string Parent(const std::string& path) {
    size_t cut = path.rfind('/');
    if (cut == std::string::npos) return ".";
    return cut == 0 ? std::string("/") : path.substr(0, cut);
  }
  static std::string Leaf(const std::string& path) {
    size_t cut = path.rfind('/');
    return cut == std::string::npos ? path : path.substr(cut + 1);
  }
  static bool Later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
  }

  struct Listing {
    dev_t dev = 0;
    ino_t ino = 0;
    struct timespec mtime = {0, 0};
    bool trusted = false;
    int wd = -1;         // inotify watch, or -1
    bool heard = false;  // changes were reported since mtime was taken
    // upper-cased name -> (first spelling in byte order, number of spellings)
    std::unordered_map<std::string, std::pair<std::string, int>> names;

    bool Same(const struct stat& st) const {
      return st.st_dev == dev && st.st_ino == ino && st.st_mtim.tv_sec == mtime.tv_sec &&
             st.st_mtim.tv_nsec == mtime.tv_nsec;
    }
    bool Fresh(const struct stat& st) const { return trusted && Same(st); }
    // A watched directory's listing follows every change reported; an unwatched one holds
    // while the directory's time is unchanged.
    // A change of time with no change reported (another host's, on a network file system)
    // makes it stale as well.
    bool Current(const struct stat& st) {
      if (wd < 0) return Fresh(st);
      if (st.st_dev != dev || st.st_ino != ino) return false;
      if (!Same(st)) {
        if (!heard) return false;
        mtime = st.st_mtim;
        heard = false;
      }
      return true;
    }
    bool Read(const std::string& dir, const struct stat& st) {
      struct timespec start;
      clock_gettime(CLOCK_REALTIME_COARSE, &start);
      DIR* dp = ::opendir(dir.c_str());
      if (dp == nullptr) return false;
      while (struct dirent* de = ::readdir(dp)) {
        const char* n = de->d_name;
        if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
        Add(n);
      }
      ::closedir(dp);
      dev = st.st_dev;
      ino = st.st_ino;
      mtime = st.st_mtim;
      trusted = Later(start, mtime);
      return true;
    }
    void Add(const std::string& n) {
      auto [it, inserted] = names.try_emplace(UpperCase(n), n, 1);
      if (!inserted && it->second.first != n) {  // (the same spelling again is one name)
        ++it->second.second;
        if (n < it->second.first) it->second.first = n;
      }
    }
    // False when the listing can no longer tell the first spelling.
    bool Apply(const std::string& n, bool added) {
      if (added) {
        Add(n);
        return true;
      }
      auto it = names.find(UpperCase(n));
      if (it == names.end()) return true;
      if (it->second.second == 1 && it->second.first == n) {
        names.erase(it);
        return true;
      }
      return false;
    }
  };

  // inotify: the listings of watched directories take in every change made on this host.
  // A forked child must not take the parent's events: it keeps no listings from before the
  // fork and watches with an instance of its own.
  void AfterFork() {
    if (owner_ == ::getpid()) return;
    if (inotify_ >= 0) ::close(inotify_);
    inotify_ = -2;
    listings_.clear();
    watch_keys_.clear();
    owner_ = ::getpid();
  }
  int Watch(const std::string& key) {
    AfterFork();
    if (inotify_ == -2) inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (inotify_ < 0) return -1;
    int wd = ::inotify_add_watch(inotify_, key.c_str(),
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                     IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR);
    if (wd >= 0) watch_keys_[wd].push_back(key);
    return wd;
  }
  void Unwatch(int wd, const std::string& key) {
    if (wd < 0) return;
    auto w = watch_keys_.find(wd);
    if (w == watch_keys_.end()) return;
    std::erase(w->second, key);
    if (w->second.empty()) {
      ::inotify_rm_watch(inotify_, wd);
      watch_keys_.erase(w);
    }
  }
  void Forget(std::map<std::string, Listing>::iterator it) {
    Unwatch(it->second.wd, it->first);
    listings_.erase(it);
  }
  void ForgetAll() {
    while (!listings_.empty()) Forget(listings_.begin());
  }
  // Applies the changes reported since the last call.
  void Drain() {
    if (inotify_ < 0) return;
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
      ssize_t n = ::read(inotify_, buf, sizeof buf);
      if (n <= 0) return;
      for (char* p = buf; p < buf + n;) {
        const struct inotify_event* e = reinterpret_cast<const struct inotify_event*>(p);
        p += sizeof(struct inotify_event) + e->len;
        if (e->mask & IN_Q_OVERFLOW) {
          ForgetAll();
          continue;
        }
        auto w = watch_keys_.find(e->wd);
        if (w == watch_keys_.end()) continue;
        const std::vector<std::string> keys = w->second;
        for (const std::string& key : keys) {
          auto it = listings_.find(key);
          if (it == listings_.end()) continue;
          const std::string name = e->len > 0 ? std::string(e->name) : std::string();
          if (e->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
            Forget(it);
          } else if (e->mask & (IN_CREATE | IN_MOVED_TO)) {
            it->second.Add(name);
            it->second.heard = true;
          } else if (e->mask & (IN_DELETE | IN_MOVED_FROM)) {
            if (!it->second.Apply(name, false)) {
              Forget(it);
            } else {
              it->second.heard = true;
            }
          }
        }
      }
    }
  }

  std::mutex mu_;
  std::map<std::string, Listing> listings_;
  int inotify_ = -2;  // -2 not yet opened, -1 not available
  pid_t owner_ = ::getpid();
  std::map<int, std::vector<std::string>> watch_keys_;
};

DirListingCache& Listings() {
  static DirListingCache* cache = new DirListingCache;
  return *cache;
}

// Finds the host spelling of `comp` in directory `dir`: the exact name when it exists,
// else the first case variant in byte order. Empty when none exists.
std::string MatchHostComponent(const std::string& dir, const std::string& comp) {
  struct stat st;
  if (::lstat(Join(dir, comp).c_str(), &st) == 0) return comp;
  return Listings().Variant(dir, comp);
}

// rename(2) that never replaces an existing target (DOS rename does not): atomic with
// RENAME_NOREPLACE, or link + unlink for files where the file system lacks it.
Status RenameNoReplace(const std::string& src, const std::string& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  int err = errno;
  if (err == EINVAL || err == ENOSYS) {
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) {
      err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      if (::link(src.c_str(), dst.c_str()) != 0) {
        err = errno;
      } else {
        if (::unlink(src.c_str()) != 0) return PosixError(src, errno);
        return Status::Ok();
      }
    } else if (::lstat(dst.c_str(), &st) == 0) {
      err = EEXIST;  // directories cannot be linked: check, then rename
    } else if (::rename(src.c_str(), dst.c_str()) != 0) {
      err = errno;
    } else {
      return Status::Ok();
    }
  }
  if (err == EEXIST) return Status::Error(dos_error::kAccessDenied, dst + ": exists");
  if (err == ENOENT) return Status::Error(dos_error::kPathNotFound, dst);
  return PosixError(dst, err);
}

// Removes every entry of the host directory, depth first; symbolic links are removed as
// links and never followed.
Status EmptyHostDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PosixError(dir, errno);
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  Status first;
  for (const std::string& n : names) {
    const std::string p = dir + "/" + n;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;  // gone meanwhile
    Status s;
    if (S_ISDIR(st.st_mode)) {
      s = EmptyHostDirectory(p);
      if (s.ok() && ::rmdir(p.c_str()) != 0) s = PosixError(p, errno);
    } else if (::unlink(p.c_str()) != 0) {
      s = PosixError(p, errno);
    }
    if (first.ok() && !s.ok()) first = s;
  }
  return first;
}

class PosixEnv : public Env {
 public:
  PosixEnv() = default;

  Result<std::string> HostPath(std::string_view dos_name, bool for_create) override {
    return Resolve(dos_name, for_create, nullptr);
  }

  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    int flags = (mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd = ::open(path->c_str(), flags);
    if (fd < 0) return PosixError(*path, errno);
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
      ::close(fd);
      return Status::Error(dos_error::kAccessDenied, *path + ": is a directory");
    }
    return std::unique_ptr<File>(new PosixFile(fd, *path, mode == OpenMode::kRead));
  }

  Result<std::unique_ptr<File>> Create(std::string_view name) override {
    return CreateFile(name, O_CREAT | O_TRUNC);
  }

  Result<std::unique_ptr<File>> CreateNew(std::string_view name) override {
    return CreateFile(name, O_CREAT | O_EXCL);
  }

  Status Delete(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    struct stat st;
    if (::lstat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Status::Error(dos_error::kAccessDenied, *path + ": is a directory");
    }
    DirListingCache::Change change = Listings().Before(*path);
    if (::unlink(path->c_str()) != 0) return PosixError(*path, errno);
    Listings().After(change, {{*path, false}});
    return Status::Ok();
  }

  Status Rename(std::string_view from, std::string_view to) override {
    Result<std::string> src = HostPath(from, false);
    if (!src.ok()) return src.status();
    bool exists = false;
    Result<std::string> dst = Resolve(to, true, &exists);
    if (!dst.ok()) return dst.status();
    if (exists) {
      struct stat a, b;
      bool same = ::stat(src->c_str(), &a) == 0 && ::stat(dst->c_str(), &b) == 0 &&
                  a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      if (!same) return Status::Error(dos_error::kAccessDenied, *dst + ": exists");
      // A change of case only: give the file the new spelling.
      std::string parent = dst->substr(0, dst->rfind('/') + 1);
      std::string leaf = LastComponent(to);
      *dst = parent + leaf;
      if (*dst == *src) return Status::Ok();
    }
    DirListingCache::Change from_dir = Listings().Before(*src);
    DirListingCache::Change to_dir = Listings().Before(*dst);
    Status s = RenameNoReplace(*src, *dst);
    if (!s.ok()) return s;
    if (from_dir.dir == to_dir.dir) {
      Listings().After(from_dir, {{*src, false}, {*dst, true}});
    } else {
      Listings().After(from_dir, {{*src, false}});
      Listings().After(to_dir, {{*dst, true}});
    }
    return Status::Ok();
  }

  Status MakeDir(std::string_view name) override {
    bool exists = false;
    Result<std::string> path = Resolve(name, true, &exists);
    if (!path.ok()) return path.status();
    if (exists) return Status::Error(dos_error::kAccessDenied, *path + ": exists");
    DirListingCache::Change change = Listings().Before(*path);
    if (::mkdir(path->c_str(), 0777) != 0) {
      int err = errno;
      if (err == ENOENT) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    Listings().After(change, {{*path, true}});
    return Status::Ok();
  }

  bool IsPlainFile(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    struct stat st;
    return path.ok() && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  Status EmptyDirectory(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    struct stat st;
    if (::lstat(path->c_str(), &st) != 0) return PosixError(*path, errno);
    if (!S_ISDIR(st.st_mode)) return Status::Error(dos_error::kPathNotFound, *path);
    return EmptyHostDirectory(*path);
  }

  Status RemoveDir(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) {
      if (path.status().code() == dos_error::kFileNotFound)
        return Status::Error(dos_error::kPathNotFound, path.status().context());
      return path.status();
    }
    struct stat st, cwd;
    if (::stat(path->c_str(), &st) == 0 && ::stat(".", &cwd) == 0 && st.st_dev == cwd.st_dev &&
        st.st_ino == cwd.st_ino) {
      return Status::Error(dos_error::kCantRemoveCurrentDir, *path);
    }
    DirListingCache::Change change = Listings().Before(*path);
    if (::rmdir(path->c_str()) != 0) {
      int err = errno;
      if (err == ENOTDIR) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    Listings().After(change, {{*path, false}});
    return Status::Ok();
  }

  Result<uint32_t> GetFileTime(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    struct stat st;
    if (::stat(path->c_str(), &st) != 0) return PosixError(*path, errno);
    return DosTimeFromUnix(st.st_mtime);
  }

  Status SetFileTime(std::string_view name, uint32_t packed) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    return SetHostTime(-1, *path, packed);
  }

  bool FileExists(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    struct stat st;
    return path.ok() && HostExists(*path, &st) && !S_ISDIR(st.st_mode);
  }

  bool DirExists(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    struct stat st;
    return path.ok() && HostExists(*path, &st) && S_ISDIR(st.st_mode);
  }

  bool SameFile(std::string_view a, std::string_view b) override {
    Result<std::string> pa = HostPath(a, false);
    Result<std::string> pb = HostPath(b, false);
    struct stat sa, sb;
    return pa.ok() && pb.ok() && HostExists(*pa, &sa) && HostExists(*pb, &sb) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override {
    // Split off the last component: the pattern; the rest names the directory.
    size_t cut = pattern.find_last_of("\\/");
    std::string_view dir_part, pat;
    if (cut == std::string_view::npos) {
      if (pattern.size() >= 2 && pattern[1] == ':') {
        dir_part = pattern.substr(0, 2);
        pat = pattern.substr(2);
      } else {
        pat = pattern;
      }
    } else {
      dir_part = pattern.substr(0, cut + 1);
      pat = pattern.substr(cut + 1);
    }
    std::string dir = ".";
    if (!dir_part.empty()) {
      Result<std::string> d = HostPath(dir_part, false);
      if (!d.ok()) return Status::Error(dos_error::kPathNotFound, d.status().context());
      dir = *d;
    }
    if (pat.empty()) pat = "*.*";
    DIR* dp = ::opendir(dir.c_str());
    if (dp == nullptr) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return Status::Error(dos_error::kPathNotFound, dir);
      return PosixError(dir, err);
    }
    std::vector<DirEntry> out;
    while (struct dirent* de = ::readdir(dp)) {
      std::string_view n = de->d_name;
      if (!MatchDosPattern(pat, n)) continue;
      struct stat st;
      if (::stat(Join(dir, n).c_str(), &st) != 0) continue;  // vanished or a dangling link
      DirEntry e;
      e.name = std::string(n);
      if (S_ISDIR(st.st_mode)) {
        if ((attr_mask & dos_attr::kDirectory) == 0) continue;
        e.attr = dos_attr::kDirectory;
      } else {
        e.attr = dos_attr::kArchive;
        e.size = static_cast<uint64_t>(st.st_size);
      }
      if ((st.st_mode & S_IWUSR) == 0) e.attr |= dos_attr::kReadOnly;
      e.time = DosTimeFromUnix(st.st_mtime);
      out.push_back(std::move(e));
    }
    ::closedir(dp);
    if (out.empty()) return Status::Error(dos_error::kNoMoreFiles, std::string(pattern));
    return out;
  }

  std::optional<std::string> GetEnvVar(std::string_view name) override {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }

  Clock& clock() override { return SystemClock(); }

  Result<ProcessResult> Run(const ProcessSpec& child) override { return RunProcess(child); }

  bool DetectShare() override { return true; }

  Status ChangeDir(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return Status::Error(dos_error::kPathNotFound, path.status().context());
    if (::chdir(path->c_str()) != 0) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    return Status::Ok();
  }

  Result<std::string> CurrentDir() override {
    std::string buf(4096, '\0');
    if (::getcwd(buf.data(), buf.size()) == nullptr) return PosixError("getcwd", errno);
    buf.resize(std::strlen(buf.c_str()));
    return buf;
  }

 private:
  static std::string LastComponent(std::string_view name) {
    while (!name.empty() && (name.back() == '\\' || name.back() == '/')) name.remove_suffix(1);
    size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
  }

  Result<std::string> Resolve(std::string_view dos, bool for_create, bool* exists) {
    return ResolveDosName(*this, dos, for_create, exists);
  }

  Result<std::unique_ptr<File>> CreateFile(std::string_view name, int extra) {
    bool exists = false;
    Result<std::string> path = Resolve(name, true, &exists);
    if (!path.ok()) return path.status();
    if (exists && (extra & O_EXCL))
      return Status::Error(dos_error::kAccessDenied, *path + ": exists");
    DirListingCache::Change change = Listings().Before(*path);
    int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | extra, 0666);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    if (!exists) Listings().After(change, {{*path, true}});
    return std::unique_ptr<File>(new PosixFile(fd, *path, false));
  }
};

}  // namespace

Result<std::string> ResolveDosName(Env& env, std::string_view dos, bool for_create, bool* exists) {
  if (exists) *exists = false;
  const std::string original(dos);
  if (dos.empty()) return Status::Error(dos_error::kFileNotFound, "empty name");
  if (dos.find('\0') != std::string_view::npos)
    return Status::Error(dos_error::kPathNotFound, "bad name");
  std::string base;  // host directory the components are relative to; "" = current
  bool drive = false;
  int depth = 0;  // components below the drive's root
  if (dos.size() >= 2 && dos[1] == ':') {
    char letter = Upper(dos[0]);
    if (letter < 'A' || letter > 'Z') return Status::Error(dos_error::kBadDrive, original);
    std::optional<std::string> root = env.GetEnvVar(std::string("BRIVO_DRIVE_") + letter);
    if (!root)
      root = env.GetEnvVar(std::string("BRIVO_DRIVE_") + static_cast<char>(letter - 'A' + 'a'));
    if (!root || root->empty())
      return Status::Error(dos_error::kPathNotFound, original + ": drive not mapped");
    base = *root;
    drive = true;
    dos.remove_prefix(2);
  } else if (!dos.empty() && (dos[0] == '\\' || dos[0] == '/')) {
    base = "/";
  }
  // Split into components.
  std::vector<std::string> comps;
  size_t i = 0;
  while (i < dos.size()) {
    size_t j = dos.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = dos.size();
    if (j > i) comps.emplace_back(dos.substr(i, j - i));
    i = j + 1;
  }
  std::string path = base;
  if (comps.empty()) {
    if (path.empty()) path = ".";
    if (exists) *exists = true;
    return path;
  }
  bool missing = false;
  for (size_t k = 0; k < comps.size(); ++k) {
    const std::string& c = comps[k];
    const bool last = k + 1 == comps.size();
    if (c == ".") continue;
    if (c == "..") {
      // A drive's root has no parent, as under DOS.
      if (drive && depth == 0) return Status::Error(dos_error::kPathNotFound, original);
      if (depth > 0) --depth;
      path = Join(path, c);
      continue;
    }
    ++depth;
    if (missing) {
      if (!for_create) return Status::Error(dos_error::kPathNotFound, original);
      path = Join(path, c);
      continue;
    }
    std::string found = MatchHostComponent(path, c);
    if (found.empty()) {
      if (!for_create) {
        return Status::Error(last ? dos_error::kFileNotFound : dos_error::kPathNotFound, original);
      }
      missing = true;
      path = Join(path, c);
      continue;
    }
    path = Join(path, found);
    if (!last) {
      struct stat st;
      if (!HostExists(path, &st) || !S_ISDIR(st.st_mode))
        return Status::Error(dos_error::kPathNotFound, original);
    } else if (exists) {
      *exists = true;
    }
  }
  return path;
}

Env& Env::Default() {
  static PosixEnv* env = new PosixEnv;
  return *env;
}

}  // namespace brivo
