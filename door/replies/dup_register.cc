/*
 * Keeps an append-only file of reply digests and entries, and mirrors what has been read of it in
 * memory to tell duplicates. Reading moves forward from the last consumed record and pairs each
 * entry with a digest record right before it. Writing needs Lock() first, which catches up with
 * the file and sets the append position; then come the digest record and its entry, and Unlock().
 */
#include "door/replies/dup_register.h"

#include <algorithm>

namespace brivo {
namespace {

// The minute key followed by the digest's eight bytes, lowest first, so replies of one minute
// differ by content.
std::string ReplyKey(std::string_view minute_key, uint64_t digest) {
  std::string key(minute_key);
  for (int i = 0; i < 8; ++i) key += static_cast<char>((digest >> (8 * i)) & 0xFF);
  return key;
}

}  // namespace

DupRecord::DupRecord(int16_t conference, std::string_view date_time) {
  PutI16(raw_, Layout::kConference, conference);
  PutPString(raw_, Layout::kDateTime, date_time);
}

// Built from the two raw conference bytes and the decoded text, so the unused last byte of the
// record plays no part.
std::string DupRecord::Key() const {
  std::string key = raw_.substr(Layout::kConference, 2);
  key += DateTime();
  return key;
}

DupDigestRecord::DupDigestRecord(uint64_t digest, uint32_t serial) {
  PutI16(raw_, Layout::kMark, kDigestMark);
  PutU32(raw_, Layout::kDigestLow, static_cast<uint32_t>(digest));
  PutU32(raw_, Layout::kDigestHigh, static_cast<uint32_t>(digest >> 32));
  PutU32(raw_, Layout::kSerial, serial);
}

uint64_t DupDigestRecord::Digest() const {
  return static_cast<uint64_t>(GetU32(raw_, Layout::kDigestHigh)) << 32 |
         GetU32(raw_, Layout::kDigestLow);
}

// The two parts are hashed as one run of bytes, with nothing marking where the header ends.
uint64_t ReplyDigest(std::string_view header, std::string_view text) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (std::string_view part : {header, text}) {
    for (char c : part) {
      // Where char is signed, a byte above 127 would otherwise be sign-extended and disturb the
      // upper bits of the hash.
      h ^= static_cast<unsigned char>(c);
      h *= 0x100000001b3ull;
    }
  }
  return h;
}

bool DupContents::Contains(const DupKey& k) const {
  const std::string minute = DupRecord(k.conference, k.date_time).Key();
  return minute_keys.count(minute) || reply_keys.count(ReplyKey(minute, k.digest));
}

// A digest record is held in `pending` until the next record shows what it belongs to. For digest
// A, digest B, entry, A is left behind, B joins the entry and 72 bytes are consumed; without the
// entry only the 24 bytes of A are.
size_t ReadDupRecords(std::string_view bytes, DupContents* into) {
  constexpr size_t kSize = DupRecord::kSize;
  const size_t whole = bytes.size() - bytes.size() % kSize;
  size_t consumed = 0;
  bool pending = false;  // a digest record waits for its entry
  uint64_t digest = 0;
  uint32_t serial = 0;
  for (size_t off = 0; off < whole; off += kSize) {
    const std::string_view raw = bytes.substr(off, kSize);
    const DupDigestRecord d = *DupDigestRecord::Decode(raw);
    if (d.IsDigest()) {
      // A digest record before this one that no entry followed is left behind.
      if (pending) {
        // The earlier digest record is settled now, so the caller need not read it again; the
        // current one still waits.
        consumed = off;
        into->left_behind.emplace(digest, serial);
      }
      pending = true;
      digest = d.Digest();
      serial = d.Serial();
      // Taking the maximum keeps this right when an unconsumed digest record is read a second
      // time.
      into->last_serial = std::max(into->last_serial, d.Serial());
      continue;
    }
    const std::string key = DupRecord::Decode(raw)->Key();
    if (pending) {
      into->reply_keys.insert(ReplyKey(key, digest));
      // Entered at last (a batch enters its replies after their messages are stored).
      into->left_behind.erase({digest, serial});
    } else {
      into->minute_keys.insert(key);
    }
    pending = false;
    ++into->entries;
    consumed = off + kSize;
  }
  return consumed;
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
    // Another node may have created the file between the two calls, so the plain open is tried
    // once more.
    if (!f.ok()) f = env.Open(name, OpenMode::kReadWrite);
  }
  if (!f.ok()) return f.status();
  std::unique_ptr<DupRegister> r(new DupRegister(std::move(*f), lock_timeout));
  Status s = r->Refresh();
  BRIVO_RETURN_IF_ERROR(s);
  return r;
}

Status DupRegister::Refresh() {
  Result<uint64_t> size = file_->Size();
  if (!size.ok()) return size.status();
  return ReadNew(*size);
}

// Advances `known_` only past consumed records, so a digest record waiting at the end is read
// again on the next call, together with whatever follows it.
Status DupRegister::ReadNew(uint64_t file_size) {
  const uint64_t whole = file_size - file_size % DupRecord::kSize;
  if (whole <= known_) return Status::Ok();
  Status s = file_->Seek(known_);
  BRIVO_RETURN_IF_ERROR(s);
  constexpr size_t kChunk = DupRecord::kSize * 4096;
  uint64_t at = known_;  // where the file's read position stands
  while (known_ < whole) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, whole - known_));
    // A chunk that ends in a digest record leaves the file position 24 bytes past `known_`; going
    // back puts that record at the head of the next chunk, beside its entry.
    if (at != known_) {
      s = file_->Seek(known_);
      BRIVO_RETURN_IF_ERROR(s);
    }
    std::string bytes;
    s = file_->Read(n, &bytes);
    BRIVO_RETURN_IF_ERROR(s);
    if (bytes.size() != n) return Status::Error(dos_error::kReadPastEof, file_->host_path());
    at = known_ + n;
    const size_t used = ReadDupRecords(bytes, &contents_);
    known_ += used;
    // Only a digest record at the very end of the file stays unread: a chunk leaves at
    // most one behind, and the next chunk begins with it.
    if (used == 0) break;
  }
  return Status::Ok();
}

Status DupRegister::Lock() {
  Status s = file_->Lock(lock_timeout_);
  BRIVO_RETURN_IF_ERROR(s);
  // Set before the steps that can still fail, so that Unlock() releases the lock after an error in
  // them.
  locked_ = true;
  Result<uint64_t> size = file_->Size();
  if (!size.ok()) return size.status();
  s = ReadNew(*size);
  BRIVO_RETURN_IF_ERROR(s);
  // The end of the last whole record: a size of 100 gives 96, and the 4 bytes after it are cut.
  append_ = *size - *size % DupRecord::kSize;
  if (*size != append_) {
    s = file_->Truncate(append_);  // the torn tail of a killed write
    BRIVO_RETURN_IF_ERROR(s);
  }
  if (known_ + DupRecord::kSize == append_) {
    // The digest record at the end, unread until its entry comes: under the lock no toss
    // is going on, so its toss was cut short.
    std::string bytes;
    s = file_->Seek(known_);
    if (s.ok()) s = file_->Read(DupRecord::kSize, &bytes);
    BRIVO_RETURN_IF_ERROR(s);
    if (bytes.size() == DupRecord::kSize) {
      const DupDigestRecord d = *DupDigestRecord::Decode(bytes);
      // `known_` stays before this record, so a later read meets it again; the set keeps a single
      // copy.
      if (d.IsDigest()) contents_.left_behind.emplace(d.Digest(), d.Serial());
    }
  }
  return Status::Ok();
}

std::vector<uint32_t> DupRegister::LeftBehind(uint64_t digest) const {
  std::vector<uint32_t> serials;
  // The set is ordered by digest, then serial, so the matches stand together from this point, in
  // rising serial order.
  for (auto it = contents_.left_behind.lower_bound({digest, 0});
       it != contents_.left_behind.end() && it->first == digest; ++it) {
    if (it->second != 0) serials.push_back(it->second);
  }
  return serials;
}

// `taken_` covers serials whose digest records have not been read back yet, as when several are
// taken before the first entry. With 1000 as the last serial, 990 seconds gives 1001 and 2000
// seconds gives 2000.
uint32_t DupRegister::TakeSerial(uint32_t seconds) {
  const uint32_t last = std::max(contents_.last_serial, taken_);
  taken_ = std::max(last + 1, seconds);
  if (taken_ == 0) taken_ = 1;  // 0 stands for no serial
  return taken_;
}

Status DupRegister::Append(std::string_view record) {
  Status s = file_->Seek(append_);
  BRIVO_RETURN_IF_ERROR(s);
  s = file_->Write(record);
  BRIVO_RETURN_IF_ERROR(s);
  // Moved only after a complete write, so the next append starts over the bytes of a failed one.
  append_ += record.size();
  return Status::Ok();
}

// Leaves `known_` alone: the record is read back only once an entry is appended.
Status DupRegister::AppendDigest(const DupKey& k, uint32_t serial) {
  return Append(DupDigestRecord(k.digest, serial).bytes());
}

Status DupRegister::AppendEntry(const DupKey& k) {
  Status s = Append(DupRecord(k.conference, k.date_time).bytes());
  BRIVO_RETURN_IF_ERROR(s);
  // What this node wrote counts as read: the digest record and the entry after it.
  return ReadNew(append_);
}

Status DupRegister::Unlock() {
  if (!locked_) return Status::Ok();
  // Cleared first, so a second call, such as the scope guard's after an explicit unlock, does
  // nothing.
  locked_ = false;
  return file_->Unlock();
}

Result<bool> DupRegister::CheckAndAdd(const DupKey& k) {
  Status s = Refresh();
  BRIVO_RETURN_IF_ERROR(s);
  // A duplicate already seen is answered without taking the lock.
  if (Contains(k)) return true;
  s = Lock();
  // Stands before the status check because Lock() can fail with the lock already held.
  DupRegisterLock hold(*this);
  BRIVO_RETURN_IF_ERROR(s);
  // Another node may have entered the same reply before the lock was gained, and Lock() has just
  // read its records.
  if (Contains(k)) return true;
  s = AppendDigest(k, 0);
  BRIVO_RETURN_IF_ERROR(s);
  s = AppendEntry(k);
  BRIVO_RETURN_IF_ERROR(s);
  return false;
}

}  // namespace brivo
