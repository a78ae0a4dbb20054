/*
 * Keeps a set of keys in memory in step with the register file. Opening loads the whole records; a
 * check answers from the set when it can, and otherwise locks the file, catches up through ReadNew
 * and appends. known_ ties the two together: it is the offset up to which the set has the file's
 * records, and also where the next record goes.
 */
#include "door/replies/dup_register.h"

namespace brivo {

DupRecord::DupRecord(int16_t conference, std::string_view date_time) {
  PutI16(raw_, Layout::kConference, conference);
  PutPString(raw_, Layout::kDateTime, date_time);
}

// The number's two raw bytes have a fixed width, so number and text cannot run together: 1 with
// "23" and 12 with "3" give different keys.
std::string DupRecord::Key() const {
  std::string key = raw_.substr(Layout::kConference, 2);
  key += DateTime();
  return key;
}

DupRegister::DupRegister(std::unique_ptr<File> file, std::chrono::milliseconds lock_timeout)
    : file_(std::move(file)), lock_timeout_(lock_timeout) {}

DupRegister::~DupRegister() {
  if (file_) (void)file_->Close();
}

Result<std::unique_ptr<DupRegister>> DupRegister::Open(Env& env, std::string_view name,
                                                       std::chrono::milliseconds lock_timeout) {
  Result<std::unique_ptr<File>> f = env.Open(name, OpenMode::kReadWrite);
  if (!f.ok() && f.status().code() == dos_error::kFileNotFound) {
    // CreateNew never empties a register another node created a moment ago.
    f = env.CreateNew(name);
    if (!f.ok()) f = env.Open(name, OpenMode::kReadWrite);
  }
  if (!f.ok()) return f.status();
  std::unique_ptr<DupRegister> r(new DupRegister(std::move(*f), lock_timeout));
  Result<uint64_t> size = r->file_->Size();
  if (!size.ok()) return size.status();
  // Read without the lock: what is appended after Size() is picked up by the first CheckAndAdd
  // that misses in the set.
  Status s = r->ReadNew(*size);
  if (!s.ok()) return s;
  return r;
}

Status DupRegister::ReadNew(uint64_t file_size) {
  // A file of 100 bytes gives 96, four records; the 4 bytes left over are not read.
  const uint64_t whole = file_size - file_size % DupRecord::kSize;
  if (whole <= known_) return Status::Ok();
  Status s = file_->Seek(known_);
  if (!s.ok()) return s;
  constexpr size_t kChunk = DupRecord::kSize * 4096;
  while (known_ < whole) {
    // Both kChunk and whole - known_ are multiples of the record size, so no record is split
    // between two reads.
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, whole - known_));
    std::string bytes;
    s = file_->Read(n, &bytes);
    if (!s.ok()) return s;
    if (bytes.size() != n) return Status::Error(dos_error::kReadPastEof, file_->host_path());
    for (size_t off = 0; off < n; off += DupRecord::kSize) {
      keys_.insert(DupRecord::Decode(std::string_view(bytes).substr(off, DupRecord::kSize))->Key());
    }
    known_ += n;
  }
  return Status::Ok();
}

Result<bool> DupRegister::CheckAndAdd(int16_t conference, std::string_view date_time) {
  const DupRecord record(conference, date_time);
  const std::string key = record.Key();
  if (keys_.count(key)) return true;
  Status s = file_->Lock(lock_timeout_);
  if (!s.ok()) return s;
  // The lambda lets every early return inside still reach the Unlock below.
  Result<bool> result = [&]() -> Result<bool> {
    Result<uint64_t> size = file_->Size();
    if (!size.ok()) return size.status();
    Status r = ReadNew(*size);
    if (!r.ok()) return r;
    // The second look is needed because ReadNew may just have brought in this reply from another
    // node.
    if (keys_.count(key)) return true;
    if (*size != known_) {
      r = file_->Truncate(known_);  // the torn tail of a killed append
      if (!r.ok()) return r;
    }
    r = file_->Seek(known_);
    if (!r.ok()) return r;
    r = file_->Write(record.bytes());
    if (!r.ok()) return r;
    // Moved on only after a successful write, so the bytes of a failed one lie past known_ and are
    // cut off by the next append.
    known_ += DupRecord::kSize;
    keys_.insert(key);
    return false;
  }();
  Status u = file_->Unlock();
  if (result.ok() && !u.ok()) return u;
  return result;
}

}  // namespace brivo
