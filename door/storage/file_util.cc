/*
 * Gives the storage code its basic file operations: reading a file whole, counting, extending and
 * overwriting fixed-size records, and opening a file under a lock. The record operations open and
 * close the file within the call and take no lock themselves. OpenLocked instead hands back the
 * open file with its lock held, and the caller owns both from then on.
 */
#include "door/storage/file_util.h"

namespace brivo::storage {
namespace {

// Runs `body` on the opened file and closes it; the first error wins (CloseAfter).
template <typename T, typename Body>
Result<T> WithFile(Env& env, std::string_view name, OpenMode mode, Body body) {
  Result<std::unique_ptr<File>> f = env.Open(name, mode);
  if (!f.ok()) return f.status();
  return CloseAfter(**f, [&](File& file) -> Result<T> { return body(file); });
}

}  // namespace

Result<std::string> ReadWholeFile(Env& env, std::string_view name) {
  std::string bytes;
  BRIVO_RETURN_IF_ERROR(env.ReadFile(name, &bytes));
  return bytes;
}

Result<uint64_t> RecordCount(Env& env, std::string_view name, size_t record_size) {
  return WithFile<uint64_t>(env, name, OpenMode::kRead, [&](File& f) -> Result<uint64_t> {
    Result<uint64_t> size = f.Size();
    if (!size.ok()) return size.status();
    // Division drops a partial record at the end: 400 bytes of 187-byte records count as 2.
    return *size / record_size;
  });
}

Status ExtendRecords(Env& env, std::string_view name, size_t record_size, uint64_t needed) {
  Result<bool> r = WithFile<bool>(env, name, OpenMode::kReadWrite, [&](File& f) -> Result<bool> {
    Result<uint64_t> size = f.Size();
    if (!size.ok()) return size.status();
    const uint64_t have = *size / record_size;
    // The file is never shortened, and past this test needed exceeds have, so the unsigned
    // subtraction below cannot wrap.
    if (have >= needed) return true;
    // Starting at the last whole record overwrites a torn tail with zeros. With 36-byte records,
    // 80 bytes and needed 4, have is 2: 144 zero bytes go in at offset 72, leaving 6 records, two
    // to spare.
    Status s = f.Seek(have * record_size);
    if (s.ok()) s = f.Write(std::string((needed + 2 - have) * record_size, '\0'));
    BRIVO_RETURN_IF_ERROR(s);
    return true;
  });
  return r.ok() ? Status::Ok() : r.status();
}

Status WriteInPlace(Env& env, std::string_view name, uint64_t offset, std::string_view bytes,
                    uint64_t required_size) {
  Result<bool> r = WithFile<bool>(env, name, OpenMode::kReadWrite, [&](File& f) -> Result<bool> {
    Result<uint64_t> size = f.Size();
    if (!size.ok()) return size.status();
    // Checked before writing, so a file that is too short is left unchanged. Only required_size is
    // compared, not offset plus length; a caller that must not grow the file has to pass a size
    // covering both.
    if (*size < required_size) {
      return Status::Error(dos_error::kReadPastEof, f.host_path() + ": record not there");
    }
    Status s = f.Seek(offset);
    if (s.ok()) s = f.Write(bytes);
    BRIVO_RETURN_IF_ERROR(s);
    return true;
  });
  return r.ok() ? Status::Ok() : r.status();
}

Result<std::unique_ptr<File>> OpenLocked(Env& env, std::string_view name, bool create,
                                         std::chrono::milliseconds timeout,
                                         std::string_view what) {
  Result<std::unique_ptr<File>> f = env.Open(name, OpenMode::kReadWrite);
  // Any other open error is returned as it is, so an existing file that cannot be opened is never
  // replaced.
  if (!f.ok() && create && f.status().code() == dos_error::kFileNotFound) {
    f = env.CreateNew(name);
    // Another node created it at the same moment.
    if (!f.ok() && f.status().code() == dos_error::kAccessDenied) {
      f = env.Open(name, OpenMode::kReadWrite);
    }
  }
  if (!f.ok()) return f.status();
  Status s = (*f)->Lock(timeout);
  if (!s.ok()) {
    // The code is kept and only the text is replaced, so callers can still test for kAccessDenied.
    if (s.code() == dos_error::kAccessDenied) {
      return Status::Error(s.code(), std::string(what) + " is locked by another node (waited " +
                                         std::to_string(timeout.count()) + " ms)");
    }
    return s;
  }
  return f;
}

}  // namespace brivo::storage
