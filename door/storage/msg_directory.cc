#include "door/storage/msg_directory.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "door/storage/file_util.h"
#include "door/storage/toss_log.h"
#include "platform/ascii.h"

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

// Renames the temporary file to the first free number above folder->highest, spelt as the
// folder's files are, and records the number taken there. The caller holds the directory's
// lock, so only a program that ignores it can take a number meanwhile; DOS rename never
// replaces an existing file, so such a number is passed. Unless `listed` (the state comes
// from a listing made under this lock), the first number found taken has the folder listed
// afresh and the numbering goes on above what the listing shows.
Status ClaimNumber(Env& env, std::string_view dir, const std::string& temp, FolderState* folder,
                   bool listed) {
  int64_t next = static_cast<int64_t>(folder->highest) + 1;
  for (int i = 0; i < kMaxClaimTries; ++i, ++next) {
    if (next > kMaxDirectoryMessageNumber) {
      return Status::Error(dos_error::kDiskWrite, "message area " + std::string(dir) +
                                                      " is full (message numbers above " +
                                                      std::to_string(kMaxDirectoryMessageNumber) +
                                                      ")");
    }
    const int32_t number = static_cast<int32_t>(next);
    Status s = env.Rename(temp, InDirectory(dir, MessageFileName(number, folder->spelling)));
    if (s.ok()) {
      folder->highest = number;
      return Status::Ok();
    }
    if (s.code() != dos_error::kAccessDenied) return s;
    if (!listed) {
      Result<FolderState> fresh = ReadFolderState(env, dir);
      if (!fresh.ok()) return fresh.status();
      listed = true;
      folder->spelling = fresh->spelling;
      next = std::max<int64_t>(next, fresh->highest);  // the loop adds the one
    }
  }
  return Status::Error(dos_error::kAccessDenied,
                       "no free message number in " + std::string(dir));
}

// True for a name WriteTempFile gives: "BRV", five digits, ".TMP" (in any case).
bool IsTempFileName(std::string_view name) {
  if (name.size() != 12) return false;
  const std::string upper = UpperAscii(name);
  if (upper.compare(0, 3, "BRV") != 0 || upper.compare(8, 4, ".TMP") != 0) return false;
  return std::all_of(upper.begin() + 3, upper.begin() + 8,
                     [](char c) { return c >= '0' && c <= '9'; });
}

// Temporary messages are written, renamed and deleted only under the directory's lock,
// so any found by the lock's holder was left by a writer that died holding it: it is
// removed (the reply it holds was never numbered, and its writer's upload gave it no
// entry in the duplicate register, so the reply comes again with the next upload).
void RemoveDeadTempFiles(Env& env, std::string_view dir, const LogSink& log) {
  Result<std::vector<std::string>> names =
      env.FindNames(InDirectory(dir, "BRV*.TMP"), dos_attr::kAnyFile);
  if (!names.ok()) return;
  for (const std::string& name : *names) {
    if (!IsTempFileName(name)) continue;
    Status s = env.Delete(InDirectory(dir, name));
    if (log) {
      log(s.ok() ? " Removed " + name + " left in " + std::string(dir) + " by a stopped append"
                 : " Could not remove " + name + " left in " + std::string(dir) + ": " +
                       s.ToString());
    }
  }
}

// Takes the directory's lock and, with `sweep`, removes what a writer that died holding it
// left.
Result<std::unique_ptr<File>> LockDirectory(Env& env, std::string_view dir,
                                            const StorageOptions& options, bool sweep = true) {
  Result<std::unique_ptr<File>> lock =
      OpenLocked(env, InDirectory(dir, kDirectoryLockFile), /*create=*/true,
                 options.lock_timeout, "message area " + std::string(dir));
  if (lock.ok() && sweep) RemoveDeadTempFiles(env, dir, options.log);
  return lock;
}

// User numbers start at 1 and map to record user_number - 1. Without this check, 0 - 1u would wrap
// to 4294967295 and address a record far beyond the file.
Status CheckUserNumber(uint16_t user_number) {
  if (user_number == 0) return Status::Error(dos_error::kRangeCheck, "user number 0");
  return Status::Ok();
}

}  // namespace

namespace {

// Puts a reply of `size` bytes that could not be stored under the first free
// "KEPTnnnn.MSG" in `dir` through `put` (a rename or a write; kAccessDenied: the name is
// taken), within the limits of `options`. Returns what became of it, for the log.
std::string KeepReply(Env& env, const std::string& dir, uint64_t size,
                      const StorageOptions& options,
                      const std::function<Status(const std::string& name)>& put) {
  // What is kept there already, and which names are taken.
  std::vector<bool> taken(kMaxKeptNames, false);
  uint64_t kept = 0, kept_bytes = 0;
  Result<std::vector<DirEntry>> found = env.Find(dir + "KEPT*.MSG", dos_attr::kAnyFile);
  if (!found.ok() && found.status().code() != dos_error::kNoMoreFiles) {
    return "not kept: " + found.status().ToString();
  }
  if (found.ok()) {
    for (const DirEntry& e : *found) {
      ++kept;
      kept_bytes += e.size;
      const int n = DecimalOrZero(std::string_view(e.name).substr(4, 4));
      if (n > 0 && n < kMaxKeptNames && e.name.size() == 12) taken[static_cast<size_t>(n)] = true;
    }
  }
  if (kept >= options.kept_replies) {
    return "not kept: " + std::to_string(kept) + " kept replies (limit " +
           std::to_string(options.kept_replies) + ")";
  }
  if (size > options.kept_bytes || kept_bytes > options.kept_bytes - size) {
    return "not kept: " + std::to_string(kept_bytes) + " bytes of kept replies and " +
           std::to_string(size) + " of this one (limit " + std::to_string(options.kept_bytes) +
           ")";
  }
  for (int i = 1; i < kMaxKeptNames; ++i) {
    if (taken[static_cast<size_t>(i)]) continue;
    char leaf[16];
    std::snprintf(leaf, sizeof leaf, "KEPT%04d.MSG", i);
    const std::string name = dir + leaf;
    Status s = put(name);
    if (s.ok()) return "kept as " + name;
    if (s.code() != dos_error::kAccessDenied) return "not kept: " + s.ToString();
  }
  return "not kept: no free KEPTnnnn.MSG name in " + (dir.empty() ? std::string(".") : dir);
}

// A directory as a prefix of file names: "" stays "", a separator is added when missing.
std::string AsPrefix(std::string_view dir) {
  std::string d(dir);
  if (!d.empty() && d.back() != '\\' && d.back() != '/' && d.back() != ':') d += '\\';
  return d;
}

}  // namespace

std::string KeepStagedReply(Env& env, std::string_view staging_file,
                            const StorageOptions& options) {
  Result<std::unique_ptr<File>> staged = env.Open(staging_file, OpenMode::kRead);
  if (!staged.ok()) return "not kept: the staged reply is missing";
  Result<uint64_t> size = (*staged)->Size();
  (void)(*staged)->Close();
  if (!size.ok()) return "not kept: " + size.status().ToString();
  return KeepReply(env, DirectoryOf(staging_file), *size, options,
                   [&](const std::string& name) { return env.Rename(staging_file, name); });
}

std::string KeepReplyBytes(Env& env, std::string_view message_file,
                           const StorageOptions& options) {
  return KeepReply(env, AsPrefix(options.kept_dir), message_file.size(), options,
                   [&](const std::string& name) -> Status {
                     // CreateNew never replaces a file kept meanwhile by another node.
                     Result<std::unique_ptr<File>> f = env.CreateNew(name);
                     if (!f.ok()) return f.status();
                     Status s = (*f)->Write(message_file);
                     Status c = (*f)->Close();
                     if (s.ok()) s = c;
                     if (!s.ok()) {
                       (void)env.Delete(name);
                       // A write that failed is no taken name: the search stops here.
                       if (s.code() == dos_error::kAccessDenied) {
                         return Status::Error(dos_error::kDiskWrite, s.ToString());
                       }
                     }
                     return s;
                   });
}

Result<std::vector<DirectoryEntry>> ListMessageFiles(Env& env, std::string_view dir) {
  Result<std::vector<std::string>> found =
      env.FindNames(InDirectory(dir, "*.msg"), dos_attr::kAnyFile);
  std::vector<DirectoryEntry> out;
  if (!found.ok()) {
    if (found.status().code() == dos_error::kNoMoreFiles) return out;
    return found.status();
  }
  out.reserve(found->size());
  for (std::string& name : *found) {
    DirectoryEntry d;
    d.number = MessageNumberFromName(name);
    d.name = std::move(name);
    out.push_back(std::move(d));
  }
  return out;
}

Result<FolderState> ReadFolderState(Env& env, std::string_view dir) {
  Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env, dir);
  if (!entries.ok()) return entries.status();
  FolderState folder;
  bool numbered = false;
  for (const DirectoryEntry& e : *entries) {
    if (e.number < 1 || e.number < folder.highest) continue;
    const MessageNameCase spelling = MessageNameCaseOf(e.name);
    if (numbered && e.number == folder.highest && spelling == MessageNameCase::kUpper) continue;
    folder.highest = e.number;
    folder.spelling = spelling;
    numbered = true;
  }
  return folder;
}

Result<int32_t> NextMessageNumber(Env& env, std::string_view dir) {
  Result<FolderState> folder = ReadFolderState(env, dir);
  if (!folder.ok()) return folder.status();
  if (folder->highest == INT32_MAX) {
    return Status::Error(dos_error::kDiskWrite, "message area " + std::string(dir) + " is full");
  }
  return folder->highest + 1;
}

const FolderState* FolderNumbering::Find(std::string_view dir) const {
  auto it = folders_.find(dir);
  return it == folders_.end() ? nullptr : &it->second;
}

void FolderNumbering::ForEachFolder(const std::function<void(const std::string&)>& visit) const {
  for (const auto& [dir, state] : folders_) visit(dir);
}

void FolderNumbering::Note(std::string_view dir, const FolderState& state) {
  auto it = folders_.find(dir);
  if (it == folders_.end()) {
    folders_.emplace(std::string(dir), state);
  } else {
    it->second = state;
  }
}

Status ReadMessageFile(Env& env, std::string_view dir, std::string_view file_name,
                       DirectoryMessage* out, size_t text_limit) {
  const std::string name = InDirectory(dir, file_name);
  const size_t limit =
      text_limit >= SIZE_MAX - MsgHeader::kSize ? SIZE_MAX : MsgHeader::kSize + text_limit;
  // The whole file goes into the text's storage; the header is then taken off its front.
  Status s = env.ReadFile(name, &out->text, limit);
  if (!s.ok()) {
    out->text.clear();
    return s;
  }
  if (!out->header.Assign(out->text)) {
    out->text.clear();
    return Status::Error(dos_error::kReadPastEof, name + ": shorter than a header");
  }
  out->text.erase(0, MsgHeader::kSize);
  return Status::Ok();
}

Result<DirectoryMessage> ReadMessageFile(Env& env, std::string_view dir,
                                         std::string_view file_name, size_t text_limit) {
  DirectoryMessage m;
  BRIVO_RETURN_IF_ERROR(ReadMessageFile(env, dir, file_name, &m, text_limit));
  return m;
}

Result<DirectoryMessage> ReadDirectoryMessage(Env& env, std::string_view dir, int32_t number,
                                              size_t text_limit) {
  return ReadMessageFile(env, dir, MessageFileName(number), text_limit);
}

namespace {

// Stores a whole message file under its number in the target's folder (the work of both
// appends below). On a failure `keep` puts the message aside and says what became of it.
Result<DirectoryAppendResult> StoreMessageFile(Env& env, std::string_view message_file,
                                               std::optional<uint32_t> stamp,
                                               const DirectoryTarget& target,
                                               const StorageOptions& options,
                                               const std::function<std::string()>& keep) {
  const std::string& dir = target.board_dir;
  std::unique_ptr<File> lock;
  std::string temp;
  auto fail = [&](const Status& why) -> Result<DirectoryAppendResult> {
    if (!temp.empty()) (void)env.Delete(temp);
    if (lock) (void)lock->Close();
    const std::string kept = keep();
    if (options.log) {
      options.log(" Reply could not be stored in " + dir + " (" + why.ToString() + "); " + kept);
    }
    return Status::Error(why.code(),
                         "reply not stored in " + dir + ": " + why.ToString() + "; " + kept);
  };

  // Under the directory's lock: write the message into the board's directory under a
  // temporary name and give it its number. The first append of a run into the folder
  // removes what a writer that died holding the lock left there.
  const FolderState* known = options.numbering ? options.numbering->Find(dir) : nullptr;
  Result<std::unique_ptr<File>> locked = LockDirectory(env, dir, options, known == nullptr);
  if (!locked.ok()) return fail(locked.status());
  lock = std::move(*locked);
  Result<std::string> written = WriteTempFile(env, dir, message_file, stamp, options.sync);
  if (!written.ok()) return fail(written.status());
  temp = *written;
  Result<FolderState> folder = known ? Result<FolderState>(*known) : ReadFolderState(env, dir);
  Status claimed = folder.ok() ? ClaimNumber(env, dir, temp, &*folder, known == nullptr)
                               : folder.status();
  if (!claimed.ok()) return fail(claimed);
  temp.clear();
  (void)lock->Close();
  lock.reset();
  if (options.numbering) options.numbering->Note(dir, *folder);

  DirectoryAppendResult result;
  result.number = folder->highest;
  // The message is stored: problems from here on are logged, not reported as a failure.
  Status s = AppendTossLog(env, target.user_dir, target.board_kind, target.echo_tag,
                           options.lock_timeout);
  if (!s.ok() && options.log) {
    options.log(" Could not note " + target.echo_tag + " in the toss log: " + s.ToString());
  }
  return result;
}

}  // namespace

Result<DirectoryAppendResult> AppendDirectoryMessage(Env& env, std::string_view staging_file,
                                                     const DirectoryTarget& target,
                                                     const StorageOptions& options) {
  auto keep = [&] { return KeepStagedReply(env, staging_file, options); };
  auto fail = [&](const Status& why) -> Result<DirectoryAppendResult> {
    const std::string kept = keep();
    if (options.log) {
      options.log(" Reply could not be stored in " + target.board_dir + " (" + why.ToString() +
                  "); " + kept);
    }
    return Status::Error(why.code(), "reply not stored in " + target.board_dir + ": " +
                                         why.ToString() + "; " + kept);
  };
  Result<std::string> staged = ReadWholeFile(env, staging_file);
  if (!staged.ok()) return fail(staged.status());
  Result<uint32_t> stamp = env.GetFileTime(staging_file);
  if (!stamp.ok()) return fail(stamp.status());
  Result<DirectoryAppendResult> r = StoreMessageFile(env, *staged, *stamp, target, options, keep);
  if (!r.ok()) return r;
  Status s = env.Delete(staging_file);
  if (!s.ok() && options.log) {
    options.log(" Could not delete " + std::string(staging_file) + ": " + s.ToString());
  }
  return r;
}

Result<DirectoryAppendResult> StoreDirectoryMessage(Env& env, std::string_view message_file,
                                                    const DirectoryTarget& target,
                                                    const StorageOptions& options) {
  return StoreMessageFile(env, message_file, std::nullopt, target, options,
                          [&] { return KeepReplyBytes(env, message_file, options); });
}

Status SyncStoredFolders(Env& env, const FolderNumbering& numbering) {
  Status first;
  numbering.ForEachFolder([&](const std::string& dir) {
    Status s = env.SyncDirectory(dir);
    if (first.ok()) first = s;
  });
  return first;
}

Result<bool> DirectoryHoldsText(Env& env, std::string_view dir, std::string_view text_start) {
  Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env, dir);
  if (!entries.ok()) return entries.status();
  std::sort(entries->begin(), entries->end(),
            [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.number > b.number; });
  DirectoryMessage m;
  for (const DirectoryEntry& e : *entries) {
    // A file that cannot be read as a message holds no reply of ours.
    if (!ReadMessageFile(env, dir, e.name, &m, text_start.size()).ok()) continue;
    if (m.text == text_start) return true;
  }
  return false;
}

DirectoryWriter::DirectoryWriter(Env& env, std::string dir, std::unique_ptr<File> lock,
                                 FolderState folder, bool sync)
    : env_(env), dir_(std::move(dir)), lock_(std::move(lock)), folder_(folder), sync_(sync) {}

// Releases the lock if the owner did not call Close. An error is lost here, so call Close to see
// it.
DirectoryWriter::~DirectoryWriter() { (void)Close(); }

Result<std::unique_ptr<DirectoryWriter>> DirectoryWriter::Open(Env& env, std::string_view dir,
                                                               const StorageOptions& options) {
  Result<std::unique_ptr<File>> lock = LockDirectory(env, dir, options);
  if (!lock.ok()) return lock.status();
  Result<FolderState> folder = ReadFolderState(env, dir);
  if (!folder.ok()) return folder.status();
  return std::unique_ptr<DirectoryWriter>(
      new DirectoryWriter(env, std::string(dir), std::move(*lock), *folder, options.sync));
}

Result<int32_t> DirectoryWriter::Add(const MsgHeader& header, std::string_view text) {
  return AddFile(EncodeMessageFile(header, text));
}

Result<int32_t> DirectoryWriter::AddFile(std::string_view file_bytes) {
  if (!lock_) return Status::Error(dos_error::kFileNotOpen, dir_);
  Result<std::string> temp = WriteTempFile(env_, dir_, file_bytes, std::nullopt, sync_);
  if (!temp.ok()) return temp.status();
  // The lock is held from Open on: a number found taken is one another program wrote
  // without it, so the listing is made afresh then as for a single append.
  Status s = ClaimNumber(env_, dir_, *temp, &folder_, /*listed=*/false);
  if (!s.ok()) {
    (void)env_.Delete(*temp);
    return s;
  }
  return folder_.highest;
}

Status DirectoryWriter::Close() {
  // A second call does nothing and succeeds, which lets the destructor follow an explicit Close.
  if (!lock_) return Status::Ok();
  Status s = lock_->Close();
  lock_.reset();
  return s;
}

Result<uint16_t> ReadDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number) {
  BRIVO_RETURN_IF_ERROR(CheckUserNumber(user_number));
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
  BRIVO_RETURN_IF_ERROR(CheckUserNumber(user_number));
  return ExtendRecords(env, InDirectory(dir, kDirectoryLastReadFile), kDirectoryLastReadRecordSize,
                       user_number);
}

Status WriteDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number,
                              uint16_t value) {
  BRIVO_RETURN_IF_ERROR(CheckUserNumber(user_number));
  std::string word(2, '\0');
  PutU16(word, 0, value);
  const uint64_t offset = static_cast<uint64_t>(user_number - 1u) * kDirectoryLastReadRecordSize;
  return WriteInPlace(env, InDirectory(dir, kDirectoryLastReadFile), offset, word,
                      offset + kDirectoryLastReadRecordSize);
}

}  // namespace brivo::storage
