// The POSIX implementation of Env: the only place where DOS file semantics meet the host.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "platform/dir_listing_cache.h"
#include "platform/ascii.h"
#include "platform/env.h"
#include "platform/posix_internal.h"

namespace brivo {

// Many host errors share one DOS code, and an errno outside the list becomes kHardwareFailure.
// ENOENT maps to kFileNotFound because the number alone cannot tell a missing file from a missing
// directory. Callers that know a directory was missing, such as MakeDir, CreateFile and ChangeDir,
// test for ENOENT themselves and return kPathNotFound.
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

// The error number is a parameter instead of being read here, because callers often close a
// descriptor or adjust state between the failing call and the report, and that could overwrite
// errno.
Status PosixError(const std::string& context, int err) {
  return Status::Error(DosErrorFromErrno(err), context + ": " + std::strerror(err));
}

Result<OpenMode> OpenModeFromDos(int dos_mode) {
  // Low three bits: access (0 read, 1 write, 2 read/write); bits 4-6: sharing, always
  // granted on the host (files are always shared).
  if ((dos_mode & ~0x77) != 0) return Status::Error(dos_error::kBadAccessCode, "open mode");
  // The mask above has already refused bit 3 and every bit from 7 up. For example 0x42 passes the
  // mask and has access 2, so it gives kReadWrite. Write-only (1) also opens read/write, and
  // access values 3 to 7 are refused.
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
  // A packed DOS year has seven bits counted from 1980, so 1980 + 127 = 2107 is the last one it
  // can hold. Later times are held at the end of that year, with 58 seconds because DOS stores
  // seconds in steps of two.
  if (d.year > 2107) {
    d = DateTime{2107, 12, 31, 23, 59, 58};
  }
  return PackDosDateTime(d);
}

// The packed value is taken as local time. struct tm counts years from 1900 and months from 0, so
// December 1995 becomes tm_year 95 and tm_mon 11. Nothing is range-checked here, and mktime
// carries excess fields over instead of failing, so SetHostTime checks the fields before it calls
// this.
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
  // A negative value makes mktime work out whether daylight saving time applied on that date. With
  // the 0 left by memset, stamps from the summer months would be off by the daylight saving shift.
  tm.tm_isdst = -1;
  return mktime(&tm);
}

// Serves both open handles and names: a descriptor of 0 or more is stamped directly, and -1
// selects the path. The path is used for error messages in either case.
static Status SetHostTime(int fd, const std::string& path, uint32_t packed) {
  DateTime d = UnpackDosDateTime(packed);
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 || d.hour > 23 || d.minute > 59 ||
      d.second > 59) {
    return Status::Error(dos_error::kBadAccessCode, path + ": bad date-time");
  }
  // ts[0] is the access time, which UTIME_OMIT leaves as it is, and ts[1] is the modification
  // time, the only one that changes.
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

// Reads up to n bytes at pos into *out, which then holds what was read (fewer bytes at the
// end of the file). The string's storage is reused: only growth beyond its present size
// is cleared before the read overwrites it.
Status ReadFd(int fd, const std::string& path, uint64_t pos, size_t n, std::string* out) {
  if (out->size() < n) out->resize(n);
  size_t got = 0;
  // pread may return fewer bytes than asked, so the loop continues until n bytes are in or a read
  // returns 0 at the end of the file. With n = 100 and 60 bytes left, the first call gives 60, the
  // next gives 0, and *out is cut to 60.
  while (got < n) {
    ssize_t r = ::pread(fd, out->data() + got, n - got, static_cast<off_t>(pos + got));
    if (r < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      // Bytes read before the failure stay in *out, and its size says how many there are.
      // PosixFile::Read relies on this to advance its position correctly even when it returns an
      // error.
      out->resize(got);
      return PosixError(path, err);
    }
    if (r == 0) break;
    got += static_cast<size_t>(r);
  }
  out->resize(got);
  return Status::Ok();
}

// Owns the descriptor and keeps its own position in pos_; all transfers use pread and pwrite, so
// the kernel's file offset plays no part. An fd_ of -1 means closed, and the operations that need
// the descriptor then return kFileNotOpen. The destructor only closes the descriptor; putting back
// a stamp and reporting a close error are done by Close.
class PosixFile : public File {
 public:
  PosixFile(int fd, std::string path, bool read_only)
      : fd_(fd), path_(std::move(path)), read_only_(read_only) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Read(size_t n, std::string* out) override {
    if (fd_ < 0) {
      out->clear();
      return Closed();
    }
    Status s = ReadFd(fd_, path_, pos_, n, out);
    pos_ += out->size();
    return s;
  }

  Result<size_t> ReadAt(uint64_t pos, char* out, size_t n) override {
    if (fd_ < 0) return Closed();
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(pos + got));
      if (r < 0) {
        if (errno == EINTR) continue;
        // The position ends just after the bytes read, on failure as well as on success, so a
        // following Read or Tell continues from there. This matches the base File::ReadAt, which
        // seeks and then reads.
        pos_ = pos + got;
        return PosixError(path_, errno);
      }
      if (r == 0) break;
      got += static_cast<size_t>(r);
    }
    pos_ = pos + got;
    return got;
  }

  Status Write(std::string_view data) override {
    if (fd_ < 0) return Closed();
    if (read_only_) return Status::Error(dos_error::kAccessDenied, path_ + ": opened read-only");
    // As with reading, pwrite may take only part of the data. Each way out of the loop adds done
    // to pos_, so after an error Tell shows how far the write got.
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
      // A write that accepts nothing without an error would make this loop run forever, so it is
      // reported as a disk write error.
      if (w == 0) {
        pos_ += done;
        return Status::Error(dos_error::kDiskWrite, path_ + ": short write");
      }
      done += static_cast<size_t>(w);
    }
    pos_ += done;
    return Status::Ok();
  }

  // Only the stored position changes; no system call is made and the size is not checked. A
  // position past the end is accepted: a read there returns no bytes, and a write there extends
  // the file.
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

  // The position is left alone, even if it now lies beyond the end. A size larger than the present
  // one extends the file with zero bytes.
  Status Truncate(uint64_t size) override {
    if (fd_ < 0) return Closed();
    if (read_only_) return Status::Error(dos_error::kAccessDenied, path_ + ": opened read-only");
    if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return PosixError(path_, errno);
    return Status::Ok();
  }

  Status Sync() override {
    if (fd_ < 0) return Closed();
    // EINVAL means that this kind of file does not support syncing, which counts as success.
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
    // The stamp is remembered only once the host has accepted it, so Close does not reapply a
    // value that was refused.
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
    // fd_ is given up before anything can fail. Otherwise the destructor could close the same
    // number a second time, when it may already belong to another open file.
    int fd = fd_;
    fd_ = -1;
    // The stamp has to be applied while the descriptor is still open, after the last write has
    // changed the modification time. Its error is held back until the descriptor is closed, and a
    // close error takes precedence over it. EINTR from close is not treated as a failure.
    Status stamp = stamp_set_ ? SetHostTime(fd, path_, stamp_) : Status::Ok();
    if (::close(fd) != 0 && errno != EINTR) return PosixError(path_, errno);
    BRIVO_RETURN_IF_ERROR(stamp);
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
  // stamp_ has a meaning only while this flag is true; a file without an explicit stamp keeps the
  // time the host gave it.
  bool stamp_set_ = false;
  uint32_t stamp_ = 0;
};

// ---------------------------------------------------------------------------------------
// Names.

std::string Join(const std::string& dir, std::string_view name) {
  // An empty directory stands for the current one, so the bare name is returned; adding a slash
  // would turn it into a path from the host's root. A directory that already ends in a slash, such
  // as "/", gets no second one.
  if (dir.empty()) return std::string(name);
  if (dir.back() == '/') return dir + std::string(name);
  return dir + "/" + std::string(name);
}

// Existence through symbolic links (a link to a directory counts as the directory).
bool HostExists(const std::string& path, struct stat* st) {
  return ::stat(path.c_str(), st) == 0;
}

// Finds the host spelling of `comp` in directory `dir`: the exact name when it exists,
// else the first case variant in byte order. Empty when none exists.
std::string MatchHostComponent(const std::string& dir, const std::string& comp) {
  struct stat st;
  // lstat looks at the entry itself, so a dangling link still counts as an existing name.
  if (::lstat(Join(dir, comp).c_str(), &st) == 0) return comp;
  return HostListings().Variant(dir, comp);
}

// rename(2) that never replaces an existing target (DOS rename does not): atomic with
// RENAME_NOREPLACE, or link + unlink for files where the file system lacks it.
Status RenameNoReplace(const std::string& src, const std::string& dst) {
  if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, dst.c_str(), RENAME_NOREPLACE) == 0) {
    return Status::Ok();
  }
  int err = errno;
  // These two errors mean that the kernel or the file system does not support the flag. Any other
  // error goes straight to the mapping at the end.
  if (err == EINVAL || err == ENOSYS) {
    struct stat st;
    if (::lstat(src.c_str(), &st) != 0) {
      err = errno;
    } else if (!S_ISDIR(st.st_mode)) {
      // link fails with EEXIST when the target is there, so an existing file is not replaced even
      // if it appears at the last moment. If the unlink then fails, the file is left under both
      // names and the error names the source.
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
  // Reported against the target, because Rename has already resolved the source and the usual
  // missing part is then the target's directory.
  if (err == ENOENT) return Status::Error(dos_error::kPathNotFound, dst);
  return PosixError(dst, err);
}

// Removes every entry of the host directory, depth first; symbolic links are removed as
// links and never followed.
Status EmptyHostDirectory(const std::string& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return PosixError(dir, errno);
  // The names are collected and the directory closed before anything is removed. Deleting entries
  // during readdir could upset the listing, and the recursion would hold one descriptor open for
  // each level.
  std::vector<std::string> names;
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  // Keeps the first error while the loop goes on, so one entry that cannot be removed does not
  // stop the others from being removed.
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

// Most operations follow one pattern: turn the DOS name into a host path, make the system call,
// and map its errno to a DOS error. Operations that add or remove a name also take a Change from
// HostListings() before the call and hand it back through After once the call has succeeded. A new
// operation that changes directory entries must do the same, or the listings used for case
// matching miss the change.
class PosixEnv : public Env {
 public:
  PosixEnv() = default;

  Result<std::string> HostPath(std::string_view dos_name, bool for_create) override {
    return Resolve(dos_name, for_create, nullptr);
  }

  Result<std::unique_ptr<File>> Open(std::string_view name, OpenMode mode) override {
    std::string path;
    struct stat st;
    Result<int> fd = OpenExisting(name, mode, &path, &st);
    if (!fd.ok()) return fd.status();
    return std::unique_ptr<File>(new PosixFile(*fd, std::move(path), mode == OpenMode::kRead));
  }

  // Does the work of Open, Size, Read and Close without creating a File. The length is fixed by
  // the size found at opening, so data appended during the read is not included.
  Status ReadFile(std::string_view name, std::string* out, size_t limit) override {
    std::string path;
    struct stat st;
    Result<int> fd = OpenExisting(name, OpenMode::kRead, &path, &st);
    if (!fd.ok()) {
      out->clear();
      return fd.status();
    }
    // The minimum is taken in 64 bits before narrowing, so a large file cannot wrap to a small
    // count. A size of 5,000,000,000 with a limit of 65,536 gives n = 65,536.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit));
    Status s = ReadFd(*fd, path, 0, n, out);
    if (::close(*fd) != 0 && errno != EINTR && s.ok()) s = PosixError(path, errno);
    return s;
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
    // lstat makes a symbolic link to a directory count as a link, so Delete removes the link and
    // refuses only real directories.
    if (::lstat(path->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      return Status::Error(dos_error::kAccessDenied, *path + ": is a directory");
    }
    DirListingCache::Change change = HostListings().Before(*path);
    if (::unlink(path->c_str()) != 0) return PosixError(*path, errno);
    HostListings().After(change, {{*path, false}});
    return Status::Ok();
  }

  Status Rename(std::string_view from, std::string_view to) override {
    Result<std::string> src = HostPath(from, false);
    if (!src.ok()) return src.status();
    bool exists = false;
    // Resolving for creation allows the target to be missing; exists then tells whether the name,
    // in any case, already belongs to an entry.
    Result<std::string> dst = Resolve(to, true, &exists);
    if (!dst.ok()) return dst.status();
    if (exists) {
      struct stat a, b;
      // Equal device and inode numbers mean that both names lead to the same file. Renaming a.msg
      // to A.MSG gets here because the target resolves to the stored a.msg; the new path is then
      // built from its directory and the spelling in the request.
      bool same = ::stat(src->c_str(), &a) == 0 && ::stat(dst->c_str(), &b) == 0 &&
                  a.st_dev == b.st_dev && a.st_ino == b.st_ino;
      if (!same) return Status::Error(dos_error::kAccessDenied, *dst + ": exists");
      // A change of case only: give the file the new spelling.
      std::string parent = dst->substr(0, dst->rfind('/') + 1);
      // The leaf comes from the caller's name because *dst holds the stored spelling. If *dst has
      // no slash, rfind returns npos, npos + 1 wraps to 0, and parent is empty.
      std::string leaf = LastComponent(to);
      *dst = parent + leaf;
      if (*dst == *src) return Status::Ok();
    }
    DirListingCache::Change from_dir = HostListings().Before(*src);
    DirListingCache::Change to_dir = HostListings().Before(*dst);
    BRIVO_RETURN_IF_ERROR(RenameNoReplace(*src, *dst));
    // Within one directory both changes are reported together against a single Change; across
    // directories each one gets its own.
    if (from_dir.dir == to_dir.dir) {
      HostListings().After(from_dir, {{*src, false}, {*dst, true}});
    } else {
      HostListings().After(from_dir, {{*src, false}});
      HostListings().After(to_dir, {{*dst, true}});
    }
    return Status::Ok();
  }

  Status SyncDirectory(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    const int fd = ::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return PosixError(*path, errno);
    // The result of fsync is saved before close can alter errno. EINVAL means the file system does
    // not sync directories and is accepted as success.
    const int synced = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
    ::close(fd);
    if (synced != 0) return PosixError(*path, synced);
    return Status::Ok();
  }

  Status MakeDir(std::string_view name) override {
    bool exists = false;
    Result<std::string> path = Resolve(name, true, &exists);
    if (!path.ok()) return path.status();
    if (exists) return Status::Error(dos_error::kAccessDenied, *path + ": exists");
    DirListingCache::Change change = HostListings().Before(*path);
    if (::mkdir(path->c_str(), 0777) != 0) {
      int err = errno;
      // mkdir gives ENOENT when a parent directory is missing, which DOS calls a path error; the
      // general mapping would say file not found.
      if (err == ENOENT) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    HostListings().After(change, {{*path, true}});
    return Status::Ok();
  }

  bool IsPlainFile(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    struct stat st;
    // lstat makes a symbolic link fail this test, even one to a regular file, whereas FileExists
    // follows links.
    return path.ok() && ::lstat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
  }

  Status EmptyDirectory(std::string_view name) override {
    Result<std::string> path = HostPath(name, false);
    if (!path.ok()) return path.status();
    struct stat st;
    // A link to a directory is refused here, so the contents of its target are not deleted. The
    // directory itself stays; only its entries go.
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
    // The host would allow the current directory to be removed, but DOS does not. Comparing device
    // and inode catches it under whatever spelling or link it was named.
    if (::stat(path->c_str(), &st) == 0 && ::stat(".", &cwd) == 0 && st.st_dev == cwd.st_dev &&
        st.st_ino == cwd.st_ino) {
      return Status::Error(dos_error::kCantRemoveCurrentDir, *path);
    }
    DirListingCache::Change change = HostListings().Before(*path);
    if (::rmdir(path->c_str()) != 0) {
      int err = errno;
      if (err == ENOTDIR) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    HostListings().After(change, {{*path, false}});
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

  // Compares identity on the host, so different spellings, symbolic links and hard links to one
  // file all match. If either name does not resolve or exist, the answer is false.
  bool SameFile(std::string_view a, std::string_view b) override {
    Result<std::string> pa = HostPath(a, false);
    Result<std::string> pb = HostPath(b, false);
    struct stat sa, sb;
    return pa.ok() && pb.ok() && HostExists(*pa, &sa) && HostExists(*pb, &sb) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  }

  Result<std::vector<std::string>> FindNames(std::string_view pattern,
                                             uint8_t attr_mask) override {
    std::string_view pat;
    Result<DIR*> dp = OpenSearch(pattern, &pat);
    if (!dp.ok()) return dp.status();
    std::vector<std::string> out;
    while (struct dirent* de = ::readdir(*dp)) {
      std::string_view n = de->d_name;
      if (!MatchDosPattern(pat, n)) continue;
      bool dir = de->d_type == DT_DIR;
      // The entry type from readdir normally settles the question, which saves the stat call per
      // entry that Find needs for sizes and times.
      if (de->d_type != DT_REG && de->d_type != DT_DIR) {
        // A link, or a file system that does not say: as Find, through links, and an
        // entry that vanished or a dangling link is left out.
        struct stat st;
        if (::fstatat(::dirfd(*dp), de->d_name, &st, 0) != 0) continue;
        dir = S_ISDIR(st.st_mode);
      }
      if (dir && (attr_mask & dos_attr::kDirectory) == 0) continue;
      out.emplace_back(n);
    }
    ::closedir(*dp);
    if (out.empty()) return Status::Error(dos_error::kNoMoreFiles, std::string(pattern));
    return out;
  }

  // Opens the directory of a search pattern; *pat gets the pattern's last component.
  Result<DIR*> OpenSearch(std::string_view pattern, std::string_view* pat_out) {
    // The last component is the pattern; the rest names the directory.
    auto [dir_part, pat] = SplitSearchPattern(pattern);
    std::string dir = ".";
    if (!dir_part.empty()) {
      Result<std::string> d = HostPath(dir_part, false);
      if (!d.ok()) return Status::Error(dos_error::kPathNotFound, d.status().context());
      dir = *d;
    }
    // A pattern ending in a separator searches the whole directory. The view handed back refers
    // either to this literal or to the caller's pattern, so the pattern must outlive the search.
    if (pat.empty()) pat = "*.*";
    DIR* dp = ::opendir(dir.c_str());
    if (dp == nullptr) {
      int err = errno;
      if (err == ENOENT || err == ENOTDIR) return Status::Error(dos_error::kPathNotFound, dir);
      return PosixError(dir, err);
    }
    *pat_out = pat;
    return dp;
  }

  Result<std::vector<DirEntry>> Find(std::string_view pattern, uint8_t attr_mask) override {
    std::string_view pat;
    Result<DIR*> opened = OpenSearch(pattern, &pat);
    if (!opened.ok()) return opened.status();
    DIR* dp = *opened;
    std::vector<DirEntry> out;
    while (struct dirent* de = ::readdir(dp)) {
      std::string_view n = de->d_name;
      if (!MatchDosPattern(pat, n)) continue;
      struct stat st;
      if (::fstatat(::dirfd(dp), de->d_name, &st, 0) != 0) continue;  // vanished or a dangling link
      DirEntry e;
      e.name = std::string(n);
      // The mask filters directories only; files are returned whatever the mask asks for. Since
      // fstatat follows links, a link to a directory is treated as a directory.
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

  // Changes the working directory of the whole process. Names with neither a drive nor a leading
  // separator are resolved from there.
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
    // The colon counts as a separator, so "C:X" gives "X" just as "C:\AREA\X" does. Trailing
    // separators have been removed first, so "C:\AREA\" gives "AREA".
    size_t cut = name.find_last_of("\\/:");
    return std::string(cut == std::string_view::npos ? name : name.substr(cut + 1));
  }

  Result<std::string> Resolve(std::string_view dos, bool for_create, bool* exists) {
    return ResolveDosName(*this, dos, for_create, exists);
  }

  // Opens an existing file (a directory is kAccessDenied). The exact spelling is tried
  // first, so that a name spelled as it is stored costs the open alone; only when it is
  // missing are the case variants looked for. *path gets the host path, *st its state.
  Result<int> OpenExisting(std::string_view name, OpenMode mode, std::string* path,
                           struct stat* st) {
    const int flags = (mode == OpenMode::kRead ? O_RDONLY : O_RDWR) | O_CLOEXEC;
    int fd = -1;
    if (ExactHostPath(*this, name, path)) {
      fd = ::open(path->c_str(), flags);
      // Only a missing file or directory leads on to the search for case variants. Any other
      // error, such as a denied permission, concerns the file that was named and is returned at
      // once.
      if (fd < 0 && errno != ENOENT && errno != ENOTDIR) return PosixError(*path, errno);
    }
    if (fd < 0) {
      Result<std::string> resolved = Resolve(name, false, nullptr);
      if (!resolved.ok()) return resolved.status();
      *path = std::move(*resolved);
      fd = ::open(path->c_str(), flags);
      if (fd < 0) return PosixError(*path, errno);
    }
    if (::fstat(fd, st) != 0) {
      int err = errno;
      ::close(fd);
      return PosixError(*path, err);
    }
    // The host lets a directory be opened for reading, so it has to be refused here. Opening one
    // for read/write already fails with EISDIR, which maps to the same code.
    if (S_ISDIR(st->st_mode)) {
      ::close(fd);
      return Status::Error(dos_error::kAccessDenied, *path + ": is a directory");
    }
    return fd;
  }

  // An existing file in another case is the one that gets opened: Create of A.MSG truncates a
  // stored a.msg and keeps its spelling, while CreateNew refuses it. O_EXCL still matters after
  // the exists test, for a file that appears between the two.
  Result<std::unique_ptr<File>> CreateFile(std::string_view name, int extra) {
    bool exists = false;
    Result<std::string> path = Resolve(name, true, &exists);
    if (!path.ok()) return path.status();
    if (exists && (extra & O_EXCL))
      return Status::Error(dos_error::kAccessDenied, *path + ": exists");
    DirListingCache::Change change = HostListings().Before(*path);
    int fd = ::open(path->c_str(), O_RDWR | O_CLOEXEC | extra, 0666);
    if (fd < 0) {
      int err = errno;
      if (err == ENOENT) return Status::Error(dos_error::kPathNotFound, *path);
      return PosixError(*path, err);
    }
    // Truncating an existing file leaves the directory's names unchanged, so only a new name is
    // reported.
    if (!exists) HostListings().After(change, {{*path, true}});
    return std::unique_ptr<File>(new PosixFile(fd, *path, false));
  }
};

}  // namespace

namespace {

// A DOS name taken apart: the host directory its components are relative to ("" = the
// current directory) and the components themselves (views into the name).
struct DosName {
  std::string base;
  bool drive = false;
  std::vector<std::string_view> comps;
  bool plain = true;  // no "." or ".." among the components
};

// With BRIVO_DRIVE_C set to /data, "C:\MSGS\1.MSG" gives base "/data" and components "MSGS" and
// "1.MSG". "C:X" also starts at the drive's root, as no current directory is kept per drive. The
// components point into the caller's name, which must stay alive while they are used.
Status ParseDosName(Env& env, std::string_view dos, DosName* out) {
  if (dos.empty()) return Status::Error(dos_error::kFileNotFound, "empty name");
  // Host calls end a path at the first zero byte, so a name containing one would silently refer to
  // a shorter name.
  if (dos.find('\0') != std::string_view::npos)
    return Status::Error(dos_error::kPathNotFound, "bad name");
  const std::string_view original = dos;
  if (dos.size() >= 2 && dos[1] == ':') {
    char letter = UpperAscii(dos[0]);
    if (letter < 'A' || letter > 'Z')
      return Status::Error(dos_error::kBadDrive, std::string(original));
    std::optional<std::string> root = env.GetEnvVar(std::string("BRIVO_DRIVE_") + letter);
    // The lower-case variable is tried only if the upper-case one is unset. An upper-case variable
    // set to nothing leaves the drive unmapped.
    if (!root)
      root = env.GetEnvVar(std::string("BRIVO_DRIVE_") + static_cast<char>(letter - 'A' + 'a'));
    if (!root || root->empty())
      return Status::Error(dos_error::kPathNotFound, std::string(original) + ": drive not mapped");
    out->base = std::move(*root);
    out->drive = true;
    dos.remove_prefix(2);
  } else if (!dos.empty() && (dos[0] == '\\' || dos[0] == '/')) {
    out->base = "/";
  }
  size_t i = 0;
  while (i < dos.size()) {
    size_t j = dos.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = dos.size();
    // Empty stretches are skipped, so doubled and trailing separators add no components.
    if (j > i) {
      std::string_view c = dos.substr(i, j - i);
      if (c == "." || c == "..") out->plain = false;
      out->comps.push_back(c);
    }
    i = j + 1;
  }
  return Status::Ok();
}

// Joins the first n components to path. Passing one less than the full count gives the parent
// directory, and 0 returns path unchanged.
std::string JoinAll(std::string path, const std::vector<std::string_view>& comps, size_t n) {
  for (size_t k = 0; k < n; ++k) {
    if (!path.empty() && path.back() != '/') path += '/';
    path += comps[k];
  }
  return path;
}

}  // namespace

bool ExactHostPath(Env& env, std::string_view dos, std::string* out) {
  // Without taking the name apart into a list: this runs for every file opened.
  if (dos.empty() || dos.find('\0') != std::string_view::npos) return false;
  std::string path;
  if (dos.size() >= 2 && dos[1] == ':') {
    // Only the drive prefix is parsed, to share the drive look-up. If that fails, the caller goes
    // on to ResolveDosName, which reports the proper error.
    DosName n;
    if (!ParseDosName(env, dos.substr(0, 2), &n).ok()) return false;
    path = std::move(n.base);
    dos.remove_prefix(2);
  } else if (dos[0] == '\\' || dos[0] == '/') {
    path = "/";
  }
  bool any = false;
  size_t i = 0;
  while (i < dos.size()) {
    size_t j = dos.find_first_of("\\/", i);
    if (j == std::string_view::npos) j = dos.size();
    if (j > i) {
      std::string_view c = dos.substr(i, j - i);
      // These need the root check in ResolveDosName, so the name is left to it. A false result
      // leaves *out untouched, and a true one says nothing about whether the file exists.
      if (c == "." || c == "..") return false;
      if (!path.empty() && path.back() != '/') path += '/';
      path += c;
      any = true;
    }
    i = j + 1;
  }
  if (!any) return false;
  *out = std::move(path);
  return true;
}

// Tries the cheapest answer first: the exact spelling, then a case variant of the last component
// alone, then a walk that matches each component. With for_create a missing name is not an error;
// the path it would have is returned and *exists stays false.
Result<std::string> ResolveDosName(Env& env, std::string_view dos, bool for_create, bool* exists) {
  if (exists) *exists = false;
  const std::string_view original = dos;
  DosName n;
  BRIVO_RETURN_IF_ERROR(ParseDosName(env, dos, &n));
  const std::vector<std::string_view>& comps = n.comps;
  if (comps.empty()) {
    if (exists) *exists = true;
    return n.base.empty() ? std::string(".") : n.base;
  }
  if (n.plain) {
    // The spelling given, as it stands: one call when it exists (an exact match wins over
    // every case variant).
    std::string exact = JoinAll(n.base, comps, comps.size());
    struct stat st;
    if (::lstat(exact.c_str(), &st) == 0) {
      if (exists) *exists = true;
      return exact;
    }
    // Other errors, such as a file standing where a directory is needed, fall through to the walk
    // below, which decides which DOS error applies.
    if (errno == ENOENT) {
      // When the directory exists as spelled, only the last component can differ in case.
      const std::string parent = JoinAll(n.base, comps, comps.size() - 1);
      struct stat dir_st;
      if (::stat(parent.empty() ? "." : parent.c_str(), &dir_st) == 0 &&
          S_ISDIR(dir_st.st_mode)) {
        const std::string leaf(comps.back());
        std::string found = HostListings().Variant(parent, leaf, &dir_st);
        if (!found.empty()) {
          if (exists) *exists = true;
          return Join(parent, found);
        }
        if (!for_create) return Status::Error(dos_error::kFileNotFound, std::string(original));
        return exact;
      }
    }
  }
  // Component by component, matching each in any case.
  int depth = 0;  // components below the drive's root
  std::string path = n.base;
  // Becomes true only with for_create. From then on components are appended as given, since
  // nothing below a missing directory can be matched; the later create call reports the missing
  // parent.
  bool missing = false;
  for (size_t k = 0; k < comps.size(); ++k) {
    const std::string c(comps[k]);
    const bool last = k + 1 == comps.size();
    if (c == ".") continue;
    if (c == "..") {
      // A drive's root has no parent, as under DOS.
      if (n.drive && depth == 0) return Status::Error(dos_error::kPathNotFound, std::string(original));
      // For C:\A\..\B the depth runs 1, 0, 1 and the name is accepted, while C:\..\B is refused at
      // depth 0. The ".." is appended to the path instead of cutting off a component, so the host
      // resolves it even after a symbolic link.
      if (depth > 0) --depth;
      path = Join(path, c);
      continue;
    }
    ++depth;
    if (missing) {
      if (!for_create) return Status::Error(dos_error::kPathNotFound, std::string(original));
      path = Join(path, c);
      continue;
    }
    std::string found = MatchHostComponent(path, c);
    if (found.empty()) {
      if (!for_create) {
        // DOS tells a missing file from a missing directory on the way to it, so the code depends
        // on whether this is the last component.
        return Status::Error(last ? dos_error::kFileNotFound : dos_error::kPathNotFound,
                             std::string(original));
      }
      missing = true;
      path = Join(path, c);
      continue;
    }
    path = Join(path, found);
    if (!last) {
      struct stat st;
      if (!HostExists(path, &st) || !S_ISDIR(st.st_mode))
        return Status::Error(dos_error::kPathNotFound, std::string(original));
    } else if (exists) {
      *exists = true;
    }
  }
  return path;
}

// Fallback for File classes without a direct positioned read. It moves the file's position and
// goes through a temporary string; out must have room for n bytes.
Result<size_t> File::ReadAt(uint64_t pos, char* out, size_t n) {
  BRIVO_RETURN_IF_ERROR(Seek(pos));
  std::string bytes;
  BRIVO_RETURN_IF_ERROR(Read(n, &bytes));
  std::memcpy(out, bytes.data(), bytes.size());
  return bytes.size();
}

// Generic version built on the File interface. The file is closed even when the size or the read
// fails, and a close error is returned only if nothing failed before it.
Status Env::ReadFile(std::string_view name, std::string* out, size_t limit) {
  Result<std::unique_ptr<File>> f = Open(name, OpenMode::kRead);
  if (!f.ok()) {
    out->clear();
    return f.status();
  }
  Result<uint64_t> size = (*f)->Size();
  Status s = size.ok() ? (*f)->Read(static_cast<size_t>(std::min<uint64_t>(*size, limit)), out)
                       : size.status();
  Status c = (*f)->Close();
  return s.ok() ? c : s;
}

// Fallback that runs a full Find and keeps only the names, so it has the same matches and errors.
// PosixEnv overrides it to avoid most of the stat calls.
Result<std::vector<std::string>> Env::FindNames(std::string_view pattern, uint8_t attr_mask) {
  Result<std::vector<DirEntry>> found = Find(pattern, attr_mask);
  if (!found.ok()) return found.status();
  std::vector<std::string> names;
  names.reserve(found->size());
  for (DirEntry& e : *found) names.push_back(std::move(e.name));
  return names;
}

Env& Env::Default() {
  // Created on first use and deliberately not deleted, so it stays usable by code that runs while
  // static objects are being destroyed.
  static PosixEnv* env = new PosixEnv;
  return *env;
}

}  // namespace brivo
