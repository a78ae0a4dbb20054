/*
 * Stores board messages as numbered files in a directory, and keeps the per-user last-read words
 * beside them. Both ways of adding a message, the one-off append and the writer that holds its
 * lock over many messages, write the bytes to a temporary file first and then claim a number by
 * renaming it under the directory lock. The number search starts from a scan of the existing
 * names, so scan and rename must happen under the same lock. A failed append moves the staged
 * reply aside and returns an error; the last-read functions are thin wrappers that turn a user
 * number into a record position.
 */
#include "door/storage/msg_directory.h"

#include <algorithm>
#include <cstdio>

#include "door/storage/file_util.h"
#include "door/storage/toss_log.h"

namespace brivo::storage {
namespace {

// Tries are bounded so that a directory which answers every attempt with access denied ends in an
// error instead of an endless loop.
constexpr int kMaxTempTries = 1000;
// Exclusive bound: the last name tried is KEPT9999.MSG, the largest that fits the four digits and
// an 8.3 name.
constexpr int kMaxKeptNames = 10000;
constexpr int kMaxClaimTries = 1000;

// The directory part of a DOS name ("" for a plain name).
std::string DirectoryOf(std::string_view name) {
  // The separator stays in the result so that a leaf can be appended directly: "C:\BBS\TMP1.msg"
  // gives "C:\BBS\", and "C:TMP1.msg" gives "C:", which still means the current directory of that
  // drive.
  size_t cut = name.find_last_of("\\/:");
  return cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
}

// Writes `bytes` to a new file "BRVnnnnn.TMP" in dir (a name "*.msg" never matches) and
// returns its name; with a stamp, the file gets that date and time. With `sync` the bytes
// are on the disk before the caller gives the file its number.
Result<std::string> WriteTempFile(Env& env, std::string_view dir, std::string_view bytes,
                                  std::optional<uint32_t> stamp, bool sync) {
  // The clock only spreads the starting points of different nodes. Uniqueness comes from CreateNew
  // refusing a name that exists, so two nodes with the same seed merely cost an extra try.
  uint32_t seed = static_cast<uint32_t>(env.clock().MonotonicMillis() * 7919u);
  for (int i = 0; i < kMaxTempTries; ++i) {
    char leaf[16];
    // The remainder keeps the number to five digits and wraps around: after BRV99999.TMP comes
    // BRV00000.TMP.
    std::snprintf(leaf, sizeof leaf, "BRV%05u.TMP", static_cast<unsigned>((seed + i) % 100000));
    const std::string name = InDirectory(dir, leaf);
    Result<std::unique_ptr<File>> f = env.CreateNew(name);
    if (!f.ok()) {
      if (f.status().code() == dos_error::kAccessDenied) continue;  // taken: next name
      return f.status();
    }
    Status s = (*f)->Write(bytes);
    // The time is set after the write, since writing would change it again.
    if (s.ok() && stamp) s = (*f)->SetTime(*stamp);
    if (s.ok() && sync) s = (*f)->Sync();
    // Close runs even after a failed step, because the file must be closed before it is deleted.
    // Its own error counts only when nothing failed earlier, so the first cause is the one
    // returned.
    Status c = (*f)->Close();
    if (s.ok()) s = c;
    // On failure the partial file is removed here; callers clean up only a name that was returned
    // to them.
    if (!s.ok()) {
      (void)env.Delete(name);
      return s;
    }
    return name;
  }
  return Status::Error(dos_error::kAccessDenied,
                       "no free temporary name in " + std::string(dir));
}

// Renames the temporary file to the first free number from `next` on. The caller holds the
// directory's lock, so only a program that ignores it can take a number meanwhile; DOS
// rename never replaces an existing file, so such a number is passed.
Result<int32_t> ClaimNumber(Env& env, std::string_view dir, const std::string& temp,
                            int32_t next) {
  for (int i = 0; i < kMaxClaimTries; ++i, ++next) {
    // Checked on every pass, because the loop itself can step over the limit: if 65535 is taken
    // during the race, the next candidate 65536 is refused here.
    if (next > kMaxDirectoryMessageNumber) {
      return Status::Error(dos_error::kDiskWrite, "message area " + std::string(dir) +
                                                      " is full (message numbers above " +
                                                      std::to_string(kMaxDirectoryMessageNumber) +
                                                      ")");
    }
    Status s = env.Rename(temp, InDirectory(dir, MessageFileName(next)));
    if (s.ok()) return next;
    // Only access denied is read as "number taken". Another error would repeat for each number, so
    // it ends the search at once.
    if (s.code() != dos_error::kAccessDenied) return s;
  }
  return Status::Error(dos_error::kAccessDenied,
                       "no free message number in " + std::string(dir));
}

// The returned file is the lock: the directory stays locked until that file is closed, so the
// caller must keep it alive across both scan and rename.
Result<std::unique_ptr<File>> LockDirectory(Env& env, std::string_view dir,
                                            std::chrono::milliseconds timeout) {
  return OpenLocked(env, InDirectory(dir, kDirectoryLockFile), /*create=*/true, timeout,
                    "message area " + std::string(dir));
}

// User numbers start at 1 and map to record user_number - 1. Without this check, 0 - 1u would wrap
// to 4294967295 and address a record far beyond the file.
Status CheckUserNumber(uint16_t user_number) {
  if (user_number == 0) return Status::Error(dos_error::kRangeCheck, "user number 0");
  return Status::Ok();
}

}  // namespace

std::string KeepStagedReply(Env& env, std::string_view staging_file) {
  if (!env.FileExists(staging_file)) return "nowhere: the staged reply is missing";
  const std::string dir = DirectoryOf(staging_file);
  for (int i = 1; i < kMaxKeptNames; ++i) {
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "KEPT%04d.MSG", i);
    const std::string name = dir + leaf;
    // This test only saves a rename attempt. If another node takes the name after it, the rename
    // is denied and the loop goes on to the next number.
    if (env.FileExists(name)) continue;
    Status s = env.Rename(staging_file, name);
    if (s.ok()) return name;
    if (s.code() != dos_error::kAccessDenied) break;
  }
  // Reached when every name is taken or the rename failed for another reason. The reply then still
  // lies under its staging name, and that is what the caller logs.
  return std::string(staging_file);
}

Result<std::vector<DirectoryEntry>> ListMessageFiles(Env& env, std::string_view dir) {
  Result<std::vector<DirEntry>> found = env.Find(InDirectory(dir, "*.msg"), dos_attr::kAnyFile);
  std::vector<DirectoryEntry> out;
  if (!found.ok()) {
    // No match in an existing directory is a normal empty area. A missing directory has a
    // different code and goes back to the caller as an error.
    if (found.status().code() == dos_error::kNoMoreFiles) return out;
    return found.status();
  }
  out.reserve(found->size());
  for (DirEntry& e : *found) {
    DirectoryEntry d;
    // The number is taken before the name is moved out of the entry on the next line.
    d.number = MessageNumberFromName(e.name);
    d.name = std::move(e.name);
    out.push_back(std::move(d));
  }
  return out;
}

Result<int32_t> NextMessageNumber(Env& env, std::string_view dir) {
  Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env, dir);
  if (!entries.ok()) return entries.status();
  // Starting at 1 makes an empty directory give 2, and also hides zero and negative numbers from
  // names such as "README.MSG" or "-4.MSG".
  int32_t high = 1;
  for (const DirectoryEntry& e : *entries) high = std::max(high, e.number);
  // Guards only the addition below against signed overflow. The lower limit for message numbers is
  // applied in ClaimNumber, so a stray 70000.MSG gives 70001 here and is refused there.
  if (high == INT32_MAX) {
    return Status::Error(dos_error::kDiskWrite, "message area " + std::string(dir) + " is full");
  }
  return high + 1;
}

Result<DirectoryMessage> ReadMessageFile(Env& env, std::string_view dir,
                                         std::string_view file_name, size_t text_limit) {
  Result<std::unique_ptr<File>> f = env.Open(InDirectory(dir, file_name), OpenMode::kRead);
  if (!f.ok()) return f.status();
  File& file = **f;
  size_t want = MsgHeader::kSize;
  // The whole-text value needs its own branch: it is the largest size_t, so adding it to the 190
  // header bytes would wrap around to 189.
  if (text_limit == kWholeText) {
    Result<uint64_t> size = file.Size();
    if (!size.ok()) return size.status();
    // At least a header is requested even from a shorter file, so that the length check after the
    // read reports it.
    want = std::max<uint64_t>(*size, MsgHeader::kSize);
  } else {
    want += text_limit;
  }
  std::string bytes;
  Status s = file.Read(want, &bytes);
  (void)file.Close();
  if (!s.ok()) return s;
  if (bytes.size() < MsgHeader::kSize) {
    return Status::Error(dos_error::kReadPastEof, file.host_path() + ": shorter than a header");
  }
  Result<MsgHeader> header = MsgHeader::Decode(bytes);
  if (!header.ok()) return header.status();
  DirectoryMessage m{std::move(*header), bytes.substr(MsgHeader::kSize)};
  return m;
}

Result<DirectoryMessage> ReadDirectoryMessage(Env& env, std::string_view dir, int32_t number,
                                              size_t text_limit) {
  return ReadMessageFile(env, dir, MessageFileName(number), text_limit);
}

Result<DirectoryAppendResult> AppendDirectoryMessage(Env& env, std::string_view staging_file,
                                                     const DirectoryTarget& target,
                                                     const StorageOptions& options) {
  const std::string& dir = target.board_dir;
  std::string temp;
  // Every failure before the message has its number goes through here: the temporary copy is
  // deleted, the reply is renamed out of the way, and the original error code is kept for the
  // caller.
  auto fail = [&](const Status& why) -> Result<DirectoryAppendResult> {
    if (!temp.empty()) (void)env.Delete(temp);
    std::string kept = KeepStagedReply(env, staging_file);
    if (options.log) {
      options.log(" Reply could not be stored in " + dir + " (" + why.ToString() +
                  "); kept as " + kept);
    }
    return Status::Error(why.code(), "reply not stored in " + dir + ": " + why.ToString() +
                                          "; kept as " + kept);
  };

  // Copy the staged message into the board's directory under a temporary name, with its
  // date and time.
  Result<std::string> staged = ReadWholeFile(env, staging_file);
  if (!staged.ok()) return fail(staged.status());
  Result<uint32_t> stamp = env.GetFileTime(staging_file);
  if (!stamp.ok()) return fail(stamp.status());
  // The copy is made before the lock is taken, so other nodes wait only for the scan and the
  // rename, not for the writing of a long message.
  Result<std::string> written = WriteTempFile(env, dir, *staged, *stamp, options.sync);
  if (!written.ok()) return fail(written.status());
  temp = *written;

  // Give it its number under the directory's lock.
  Result<std::unique_ptr<File>> lock = LockDirectory(env, dir, options.lock_timeout);
  if (!lock.ok()) return fail(lock.status());
  Result<int32_t> next = NextMessageNumber(env, dir);
  // If the scan failed, its error is carried on in `number`, so the lock is released in one place
  // for both outcomes.
  Result<int32_t> number = next.ok() ? ClaimNumber(env, dir, temp, *next) : next;
  (void)(*lock)->Close();
  if (!number.ok()) return fail(number.status());
  // The file now bears its message number and the temporary name is gone, so there is nothing left
  // under it to delete.
  temp.clear();

  DirectoryAppendResult result;
  result.number = *number;
  // The message is stored: problems from here on are logged, not reported as a failure.
  Status s = AppendTossLog(env, target.user_dir, target.board_kind, target.echo_tag,
                           options.lock_timeout);
  if (!s.ok() && options.log) {
    options.log(" Could not note " + target.echo_tag + " in the toss log: " + s.ToString());
  }
  s = env.Delete(staging_file);
  if (!s.ok() && options.log) {
    options.log(" Could not delete " + std::string(staging_file) + ": " + s.ToString());
  }
  return result;
}

// Takes over a lock that is already held, and a number that was scanned under that lock.
DirectoryWriter::DirectoryWriter(Env& env, std::string dir, std::unique_ptr<File> lock,
                                 int32_t next, bool sync)
    : env_(env), dir_(std::move(dir)), lock_(std::move(lock)), next_(next), sync_(sync) {}

// Releases the lock if the owner did not call Close. An error is lost here, so call Close to see
// it.
DirectoryWriter::~DirectoryWriter() { (void)Close(); }

Result<std::unique_ptr<DirectoryWriter>> DirectoryWriter::Open(Env& env, std::string_view dir,
                                                               const StorageOptions& options) {
  Result<std::unique_ptr<File>> lock = LockDirectory(env, dir, options.lock_timeout);
  if (!lock.ok()) return lock.status();
  // One scan is enough for the writer's lifetime, since the lock keeps cooperating nodes from
  // adding files; numbers taken by other programs are passed in ClaimNumber.
  Result<int32_t> next = NextMessageNumber(env, dir);
  if (!next.ok()) return next.status();
  return std::unique_ptr<DirectoryWriter>(
      new DirectoryWriter(env, std::string(dir), std::move(*lock), *next, options.sync));
}

Result<int32_t> DirectoryWriter::Add(const MsgHeader& header, std::string_view text) {
  return AddFile(EncodeMessageFile(header, text));
}

Result<int32_t> DirectoryWriter::AddFile(std::string_view file_bytes) {
  // After Close the directory is no longer protected and next_ may be stale, so adding is refused.
  if (!lock_) return Status::Error(dos_error::kFileNotOpen, dir_);
  Result<std::string> temp = WriteTempFile(env_, dir_, file_bytes, std::nullopt, sync_);
  if (!temp.ok()) return temp.status();
  Result<int32_t> number = ClaimNumber(env_, dir_, *temp, next_);
  if (!number.ok()) {
    (void)env_.Delete(*temp);
    return number.status();
  }
  // Moves on from the number really given, which may be above next_ if some were taken. After a
  // failure next_ is unchanged and the next message tries the same number.
  next_ = *number + 1;
  return *number;
}

Status DirectoryWriter::Close() {
  // A second call does nothing and succeeds, which lets the destructor follow an explicit Close.
  if (!lock_) return Status::Ok();
  Status s = lock_->Close();
  lock_.reset();
  return s;
}

Result<uint16_t> ReadDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number) {
  Status s = CheckUserNumber(user_number);
  if (!s.ok()) return s;
  Result<std::string> word =
      ReadRecord(env, InDirectory(dir, kDirectoryLastReadFile), user_number - 1u,
                 kDirectoryLastReadRecordSize);
  if (!word.ok()) return word.status();
  return GetU16(*word, 0);
}

Status CreateDirectoryLastRead(Env& env, std::string_view dir) {
  const std::string name = InDirectory(dir, kDirectoryLastReadFile);
  Result<std::unique_ptr<File>> f = env.CreateNew(name);
  if (!f.ok()) {
    // Another node created it since it was found missing: its pointers stay.
    if (f.status().code() == dos_error::kAccessDenied && env.FileExists(name)) {
      return Status::Ok();
    }
    return f.status();
  }
  return (*f)->Close();
}

Result<uint64_t> DirectoryLastReadSize(Env& env, std::string_view dir) {
  return RecordCount(env, InDirectory(dir, kDirectoryLastReadFile), kDirectoryLastReadRecordSize);
}

Status ExtendDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number) {
  Status s = CheckUserNumber(user_number);
  if (!s.ok()) return s;
  return ExtendRecords(env, InDirectory(dir, kDirectoryLastReadFile), kDirectoryLastReadRecordSize,
                       user_number);
}

Status WriteDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number,
                              uint16_t value) {
  Status s = CheckUserNumber(user_number);
  if (!s.ok()) return s;
  std::string word(2, '\0');
  PutU16(word, 0, value);
  // User 3 has the word at offset (3 - 1) * 2 = 4, and the file must reach 6 bytes for the write
  // to be accepted. Growing it is the job of ExtendDirectoryLastRead, which has to come first.
  const uint64_t offset = static_cast<uint64_t>(user_number - 1u) * kDirectoryLastReadRecordSize;
  return WriteInPlace(env, InDirectory(dir, kDirectoryLastReadFile), offset, word,
                      offset + kDirectoryLastReadRecordSize);
}

}  // namespace brivo::storage
