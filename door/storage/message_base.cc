#include "door/storage/message_base.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "door/storage/file_util.h"
#include "door/storage/msg_file.h"
#include "platform/large_buffer.h"

namespace brivo::storage {
namespace {

constexpr size_t kReadWindow = 64 * 1024;
// MSGTXT.BBS, by far the largest file of a base, is read in larger steps.
constexpr size_t kTextReadWindow = 128 * 1024;
// A bulk writer writes its pending records once this much text is waiting.
constexpr size_t kFlushTextBytes = 4 * 1024 * 1024;

Status CheckUserNumber(uint16_t user_number) {
  if (user_number == 0) return Status::Error(dos_error::kRangeCheck, "user number 0");
  return Status::Ok();
}

Status BoardOutOfRange(std::string_view dir, int board) {
  return Status::Error(dos_error::kRangeCheck, "board number " + std::to_string(board) +
                                                   " of message base " + std::string(dir) +
                                                   " is outside 1-200");
}

Status BaseFull(std::string_view dir, std::string_view why) {
  return Status::Error(dos_error::kDiskWrite,
                       "message base " + std::string(dir) + " is full (" + std::string(why) + ")");
}

// Reads exactly n bytes at pos, or kReadPastEof.
Status ReadExact(File& f, uint64_t pos, size_t n, std::string* out) {
  Status s = f.Seek(pos);
  if (s.ok()) s = f.Read(n, out);
  if (s.ok() && out->size() != n) {
    return Status::Error(dos_error::kReadPastEof, f.host_path() + ": record not whole");
  }
  return s;
}

Status WriteAt(File& f, uint64_t pos, std::string_view bytes) {
  Status s = f.Seek(pos);
  if (s.ok()) s = f.Write(bytes);
  return s;
}

// Opens a base file read/write; with `create` a missing file is created empty.
Result<std::unique_ptr<File>> OpenBaseFile(Env& env, const std::string& name, bool create) {
  Result<std::unique_ptr<File>> f = env.Open(name, OpenMode::kReadWrite);
  if (f.ok() || !create || f.status().code() != dos_error::kFileNotFound) return f;
  f = env.CreateNew(name);
  if (f.ok() || f.status().code() != dos_error::kAccessDenied) return f;
  return env.Open(name, OpenMode::kReadWrite);
}

}  // namespace

bool CheckBaseBoard(const BaseLocation& where, const LogSink& log) {
  if (IsValidBaseBoard(where.board)) return true;
  if (log) {
    log(" Misconfigured board: number " + std::to_string(where.board) + " in message base " +
        where.dir + " is outside 1-200; the board is treated as empty");
  }
  return false;
}

// ---- Reading ---------------------------------------------------------------------------

// A file read through a window of read-ahead, so that reads in record order cost one disk
// read per window.
namespace {

// The windows of closed readers, kept for the next ones: a pass that opens one reader per
// base then reads into memory it has used before, instead of taking (and giving back)
// fresh pages for every base.
class WindowPool {
 public:
  std::string Take() {
    std::lock_guard<std::mutex> l(mu_);
    if (free_.empty()) return {};
    std::string b = std::move(free_.back());
    free_.pop_back();
    return b;
  }
  void Give(std::string b) {
    if (b.capacity() > kMaxKept) return;  // a window grown for one long message
    b.clear();
    std::lock_guard<std::mutex> l(mu_);
    if (free_.size() < kMaxWindows) free_.push_back(std::move(b));
  }

 private:
  static constexpr size_t kMaxWindows = 16;
  static constexpr size_t kMaxKept = 2 * kTextReadWindow;
  std::mutex mu_;
  std::vector<std::string> free_;
};

WindowPool& Windows() {
  static WindowPool* pool = new WindowPool;
  return *pool;
}

}  // namespace

class BaseReader::Buffered {
 public:
  // With hold_limit above 0 the reader holds the file's bytes up to that offset (the end of
  // the records the format can address) in memory of its own, filled by need a chunk at a
  // time: each byte asked for is read once, in reads of whole chunks in file order, and what
  // nobody asks for (the records of boards not exported) is never read. Views past
  // hold_limit go through the window.
  Buffered(std::unique_ptr<File> f, size_t window, uint64_t hold_limit = 0)
      : f_(std::move(f)), buf_(Windows().Take()), window_(window), hold_limit_(hold_limit) {}
  ~Buffered() {
    (void)f_->Close();
    Windows().Give(std::move(buf_));
  }

  // Takes over the other's buffers (their contents no longer count), giving it this one's.
  void TakeBuffer(Buffered& other) {
    std::swap(buf_, other.buf_);
    held_ = false;
    other.held_ = false;
    std::swap(hold_, other.hold_);
    loaded_.clear();
    other.loaded_.clear();
  }

  // The bytes at pos the reader holds now (fewer than n, or none, where it holds less):
  // no read.
  std::string_view Held(uint64_t pos, size_t n) const {
    if (InHold(pos, n)) {
      const size_t have = HeldFrom(pos, n);
      return have == 0 ? std::string_view() : std::string_view(hold_.data() + pos, have);
    }
    if (!held_ || pos < start_ || pos - start_ >= buf_.size()) return {};
    return std::string_view(buf_).substr(pos - start_, n);
  }
  // Asks the processor for the cache lines of what Held(pos, n) gives.
  void Prefetch(uint64_t pos, size_t n) const {
    const std::string_view held = Held(pos, n);
    if (held.empty()) return;
    for (size_t at = 0; at < held.size(); at += 64) __builtin_prefetch(held.data() + at);
    __builtin_prefetch(held.data() + held.size() - 1);
  }

  // Whatever the window holds is read again by the next view.
  void Forget() { held_ = false; }

  Result<uint64_t> Size() { return f_->Size(); }
  File& file() { return *f_; }

  // Up to n bytes at pos (fewer at the end of the file), valid until the next call.
  Status View(uint64_t pos, size_t n, std::string_view* out) {
    if (InHold(pos, n)) return ViewHeld(pos, n, out);
    if (held_ && pos >= start_ && pos - start_ <= buf_.size() &&
        n <= buf_.size() - (pos - start_)) {
      *out = std::string_view(buf_).substr(pos - start_, n);
      return Status::Ok();
    }
    ++refills_;
    Status s = f_->Seek(pos);
    if (s.ok()) s = f_->Read(std::max(n, window_), &buf_);
    if (!s.ok()) {
      buf_.clear();
      held_ = false;
      return s;
    }
    held_ = true;
    start_ = pos;
    *out = std::string_view(buf_).substr(0, std::min(n, buf_.size()));
    return Status::Ok();
  }

  // How many times the window was filled (or the held memory moved); a view taken before
  // is gone.
  uint64_t refills() const { return refills_; }

  // Exactly n bytes at pos, or kReadPastEof.
  Status ViewWhole(uint64_t pos, size_t n, std::string_view* out) {
    Status s = View(pos, n, out);
    if (s.ok() && out->size() != n) {
      return Status::Error(dos_error::kReadPastEof, f_->host_path() + ": record " +
                                                        std::to_string(pos / n) + " not there");
    }
    return s;
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;

  bool InHold(uint64_t pos, size_t n) const {
    return hold_limit_ > 0 && pos <= hold_limit_ && n <= hold_limit_ - pos;
  }

  // How many of the n bytes at pos are loaded, from pos on without a gap.
  size_t HeldFrom(uint64_t pos, size_t n) const {
    size_t have = 0;
    while (have < n) {
      const uint64_t at = pos + have;
      const size_t c = static_cast<size_t>(at / kChunk);
      if (c >= loaded_.size()) break;
      const uint64_t chunk_end = static_cast<uint64_t>(c) * kChunk + loaded_[c];
      if (chunk_end <= at) break;
      have += static_cast<size_t>(std::min<uint64_t>(chunk_end - at, n - have));
      if (loaded_[c] < kChunk) break;  // the file ended there when the chunk was read
    }
    return have;
  }

  // The held view: the chunks under [pos, pos + n) that are missing (or were short, the
  // file having grown since) are read in one read from the first of them to the last.
  Status ViewHeld(uint64_t pos, size_t n, std::string_view* out) {
    const uint64_t end = pos + n;
    const size_t first = static_cast<size_t>(pos / kChunk);
    const size_t last = static_cast<size_t>((end + kChunk - 1) / kChunk);  // one past
    auto wanted = [&](size_t c) {  // what chunk c must hold for this view
      return static_cast<size_t>(std::min<uint64_t>(kChunk, end - static_cast<uint64_t>(c) * kChunk));
    };
    size_t from = first;
    while (from < last && from < loaded_.size() && loaded_[from] >= wanted(from)) ++from;
    if (from < last) {
      size_t to = last;
      while (to > from + 1 && to - 1 < loaded_.size() && loaded_[to - 1] >= wanted(to - 1)) --to;
      BRIVO_RETURN_IF_ERROR(Reserve(static_cast<uint64_t>(to) * kChunk));
      const uint64_t at = static_cast<uint64_t>(from) * kChunk;
      Result<size_t> got = f_->ReadAt(at, hold_.data() + at, (to - from) * kChunk);
      if (!got.ok()) return got.status();
      if (loaded_.size() < to) loaded_.resize(to, 0);
      for (size_t c = from; c < to; ++c) {
        const uint64_t c_at = static_cast<uint64_t>(c - from) * kChunk;
        loaded_[c] = static_cast<uint32_t>(std::min<uint64_t>(kChunk, *got > c_at ? *got - c_at : 0));
      }
    }
    *out = n == 0 ? std::string_view() : std::string_view(hold_.data() + pos, HeldFrom(pos, n));
    return Status::Ok();
  }

  // Room for the file's first `bytes` bytes (whole chunks, at most the hold limit's): the
  // file's size at the first fill, twice as much each time it grows past that. Nothing is cleared; moving the
  // memory ends earlier views.
  Status Reserve(uint64_t bytes) {
    if (bytes <= hold_.size()) return Status::Ok();
    uint64_t want = std::max<uint64_t>(bytes, 2 * hold_.size());
    if (!sized_) {
      Result<uint64_t> size = f_->Size();
      if (!size.ok()) return size.status();
      want = std::max(want, *size);
      sized_ = true;
    }
    const uint64_t most = (hold_limit_ + kChunk - 1) / kChunk * kChunk;
    want = std::min<uint64_t>((want + kChunk - 1) / kChunk * kChunk, most);
    LargeBuffer grown(static_cast<size_t>(want));
    for (size_t c = 0; c < loaded_.size(); ++c) {
      if (loaded_[c] > 0) std::memcpy(grown.data() + c * kChunk, hold_.data() + c * kChunk, loaded_[c]);
    }
    hold_ = std::move(grown);
    ++refills_;
    return Status::Ok();
  }

  std::unique_ptr<File> f_;
  std::string buf_;
  bool held_ = false;  // buf_ holds the file's bytes from start_ on
  uint64_t start_ = 0;
  uint64_t refills_ = 0;
  size_t window_;
  uint64_t hold_limit_;
  // The held bytes: chunk c's first loaded_[c] bytes are the file's at c * kChunk.
  LargeBuffer hold_;
  bool sized_ = false;  // the file's size was asked for
  std::vector<uint32_t> loaded_;
};

BaseReader::~BaseReader() = default;

Result<std::unique_ptr<BaseReader>> BaseReader::Open(Env& env, std::string_view dir,
                                                     Access access) {
  // A base that shows a stopped append is repaired first, unless its lock is held: then
  // the append is still going on, and readers pass over its half-written records. A
  // refused repair leaves the base as it was; it is read as it stands.
  StorageOptions repair;
  repair.lock_timeout = std::chrono::milliseconds(0);
  (void)RepairStoppedAppend(env, dir, repair);
  std::unique_ptr<BaseReader> r(new BaseReader());
  struct Want {
    std::string_view name;
    std::unique_ptr<Buffered>* slot;
  } wants[] = {{kMsgIdxFile, &r->idx_},
               {kMsgToIdxFile, &r->toidx_},
               {kMsgHdrFile, &r->hdr_},
               {kMsgTxtFile, &r->txt_}};
  for (Want& w : wants) {
    Result<std::unique_ptr<File>> f = env.Open(InDirectory(dir, w.name), OpenMode::kRead);
    if (!f.ok()) {
      // Only personal-only areas read the To index; a base without it is read all the same.
      if (w.slot == &r->toidx_ && f.status().code() == dos_error::kFileNotFound) continue;
      return f.status();
    }
    // What a held file can hold: the records the format can address. MSGIDX.BBS is only
    // ever read in passes, a window at a time.
    uint64_t hold = 0;
    if (access == Access::kHeld) {
      constexpr uint64_t kPositions = static_cast<uint64_t>(kMaxBaseMessageNumber) + 1;
      if (w.slot == &r->txt_) hold = static_cast<uint64_t>(kMaxTextRecords) * kTextRecordSize;
      if (w.slot == &r->hdr_) hold = kPositions * MsgHdrRecord::kSize;
      if (w.slot == &r->toidx_) hold = kPositions * MsgToIdxRecord::kSize;
    }
    *w.slot = std::make_unique<Buffered>(
        std::move(*f), w.slot == &r->txt_ ? kTextReadWindow : kReadWindow, hold);
  }
  r->toidx_name_ = InDirectory(dir, kMsgToIdxFile);
  return r;
}

Result<std::unique_ptr<BaseReader>> BaseReader::Open(Env& env, std::string_view dir,
                                                     Access access,
                                                     std::unique_ptr<BaseReader> previous) {
  Result<std::unique_ptr<BaseReader>> r = Open(env, dir, access);
  if (!r.ok() || !previous) return r;
  for (auto [mine, theirs] : {std::pair{&(*r)->idx_, &previous->idx_},
                              std::pair{&(*r)->toidx_, &previous->toidx_},
                              std::pair{&(*r)->hdr_, &previous->hdr_},
                              std::pair{&(*r)->txt_, &previous->txt_}}) {
    if (*mine && *theirs) (*mine)->TakeBuffer(**theirs);
  }
  return r;
}

Result<uint32_t> BaseReader::IndexCount() {
  // A message counts once its header is whole too: an append writes MSGIDX.BBS,
  // MSGTOIDX.BBS and MSGHDR.BBS in that order, so a record seen in MSGIDX.BBS without its
  // header belongs to an append still going on (or stopped, and cut by the next one). A
  // short MSGTOIDX.BBS (damage) only makes ReadToIndex fail for the messages past it.
  uint64_t count = UINT64_MAX;
  for (auto [file, size] : {std::pair{idx_.get(), MsgIdxRecord::kSize},
                            std::pair{hdr_.get(), MsgHdrRecord::kSize}}) {
    Result<uint64_t> bytes = file->Size();
    if (!bytes.ok()) return bytes.status();
    count = std::min(count, *bytes / size);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(count, UINT32_MAX));
}

namespace {

// One pass over the whole MSGIDX.BBS records from `position` to `count`: fn(position,
// record) for each that `wanted` accepts (both inline, so that a pass that looks at few of
// the records calls the caller's function only for those); fn returns false to stop.
template <typename Buffered, typename Wanted, typename Fn>
Status IndexPass(Buffered& idx, uint32_t position, uint32_t count, const Wanted& wanted,
                 const Fn& fn) {
  std::string_view bytes;
  MsgIdxRecord rec;  // one record for the whole pass
  uint32_t p = position;
  while (p < count) {
    // As many of the remaining records as the window holds, then one by one from it.
    const uint64_t want = static_cast<uint64_t>(count - p) * MsgIdxRecord::kSize;
    Status s = idx.View(static_cast<uint64_t>(p) * MsgIdxRecord::kSize,
                        static_cast<size_t>(std::min<uint64_t>(want, kReadWindow)), &bytes);
    BRIVO_RETURN_IF_ERROR(s);
    const size_t whole = bytes.size() / MsgIdxRecord::kSize;
    if (whole == 0) {
      return Status::Error(dos_error::kReadPastEof, std::string(kMsgIdxFile) + ": record " +
                                                        std::to_string(p) + " not there");
    }
    const uint64_t refills = idx.refills();
    for (size_t i = 0; i < whole; ++i, ++p) {
      const std::string_view record = bytes.substr(i * MsgIdxRecord::kSize);
      if (!wanted(record)) continue;
      rec.Assign(record);
      if (!fn(p, rec)) return Status::Ok();
      if (idx.refills() != refills) {  // fn read the index itself: view again
        ++p;
        break;
      }
    }
  }
  return Status::Ok();
}

}  // namespace

Status BaseReader::ScanIndex(uint32_t position,
                             const std::function<bool(uint32_t, const MsgIdxRecord&)>& fn) {
  Result<uint32_t> count = IndexCount();
  if (!count.ok()) return count.status();
  // Every pass reads the index afresh: a reader kept for several passes (a packet's areas
  // of one base) sees the messages deleted or added since the last one.
  idx_->Forget();
  return IndexPass(*idx_, position, *count, [](std::string_view) { return true; }, fn);
}

Status BaseReader::ScanBoard(uint32_t position, int board,
                             const std::function<bool(uint32_t, const MsgIdxRecord&)>& fn) {
  if (!IsValidBaseBoard(board)) return Status::Ok();
  Result<uint32_t> count = IndexCount();
  if (!count.ok()) return count.status();
  // The board's records with a number above 0, told from the raw bytes.
  auto of_board = [board](std::string_view record) {
    return static_cast<uint8_t>(record[MsgIdxRecord::Layout::kBoard]) == board &&
           GetI16(record, MsgIdxRecord::Layout::kMsgNum) > 0;
  };
  idx_->Forget();  // read afresh, as in ScanIndex
  return IndexPass(*idx_, position, *count, of_board, fn);
}

Result<uint32_t> BaseReader::CountNew(int board, uint16_t pointer) {
  uint32_t n = 0;
  Status s = ScanBoard(pointer, board, [&](uint32_t, const MsgIdxRecord& r) {
    if (r.MsgNum() > pointer) ++n;
    return true;
  });
  BRIVO_RETURN_IF_ERROR(s);
  return n;
}

Result<BoardIndex> BaseReader::IndexByBoard() {
  Result<uint32_t> count = IndexCount();
  if (!count.ok()) return count.status();
  // The records of a valid board with a number above 0, then grouped by board (in index
  // order within each).
  std::vector<BoardIndex::Entry> found;
  std::vector<uint8_t> boards;
  auto counted = [](std::string_view record) {
    return IsValidBaseBoard(static_cast<uint8_t>(record[MsgIdxRecord::Layout::kBoard])) &&
           GetI16(record, MsgIdxRecord::Layout::kMsgNum) > 0;
  };
  idx_->Forget();  // read afresh, as in ScanIndex
  BRIVO_RETURN_IF_ERROR(IndexPass(*idx_, 0, *count, counted, [&](uint32_t p, const MsgIdxRecord& r) {
    found.push_back({p, r.MsgNum()});
    boards.push_back(r.Board());
    return true;
  }));
  BoardIndex index;
  index.first_.assign(kMaxBaseBoard + 2, 0);
  for (uint8_t b : boards) ++index.first_[b + 1u];
  for (size_t b = 1; b < index.first_.size(); ++b) index.first_[b] += index.first_[b - 1];
  index.entries_.resize(found.size());
  std::vector<uint32_t> next(index.first_.begin(), index.first_.end() - 1);
  for (size_t i = 0; i < found.size(); ++i) index.entries_[next[boards[i]]++] = found[i];
  return index;
}

uint32_t BoardIndex::CountNew(int board, uint16_t pointer) const {
  if (!IsValidBaseBoard(board) || first_.empty()) return 0;
  uint32_t n = 0;
  for (uint32_t i = first_[static_cast<size_t>(board)]; i < first_[static_cast<size_t>(board) + 1]; ++i) {
    if (entries_[i].position >= pointer && entries_[i].number > pointer) ++n;
  }
  return n;
}

Status BaseReader::ReadHeader(uint32_t position, MsgHdrRecord* out) {
  std::string_view bytes;
  Status s = hdr_->ViewWhole(static_cast<uint64_t>(position) * MsgHdrRecord::kSize,
                             MsgHdrRecord::kSize, &bytes);
  BRIVO_RETURN_IF_ERROR(s);
  out->Assign(bytes);  // ViewWhole gave exactly kSize bytes
  return Status::Ok();
}

void BaseReader::PrefetchHeader(uint32_t position) {
  hdr_->Prefetch(static_cast<uint64_t>(position) * MsgHdrRecord::kSize, MsgHdrRecord::kSize);
  if (toidx_) {
    toidx_->Prefetch(static_cast<uint64_t>(position) * MsgToIdxRecord::kSize,
                     MsgToIdxRecord::kSize);
  }
}

void BaseReader::PrefetchText(uint32_t position) {
  constexpr size_t kMostRecords = 16;  // a long text's later records come in on their own
  const std::string_view h =
      hdr_->Held(static_cast<uint64_t>(position) * MsgHdrRecord::kSize, MsgHdrRecord::kSize);
  if (h.size() != MsgHdrRecord::kSize) return;
  const int16_t blocks = GetI16(h, MsgHdrRecord::Layout::kNumBlocks);
  if (blocks <= 0) return;
  txt_->Prefetch(static_cast<uint64_t>(GetU16(h, MsgHdrRecord::Layout::kStartBlock)) *
                     kTextRecordSize,
                 std::min<size_t>(static_cast<size_t>(blocks), kMostRecords) * kTextRecordSize);
}

Result<MsgHdrRecord> BaseReader::ReadHeader(uint32_t position) {
  MsgHdrRecord h;
  BRIVO_RETURN_IF_ERROR(ReadHeader(position, &h));
  return h;
}

Status BaseReader::ReadToIndex(uint32_t position, MsgToIdxRecord* out) {
  if (!toidx_) return Status::Error(dos_error::kFileNotFound, toidx_name_);
  std::string_view bytes;
  Status s = toidx_->ViewWhole(static_cast<uint64_t>(position) * MsgToIdxRecord::kSize,
                               MsgToIdxRecord::kSize, &bytes);
  BRIVO_RETURN_IF_ERROR(s);
  out->Assign(bytes);
  return Status::Ok();
}

Result<MsgToIdxRecord> BaseReader::ReadToIndex(uint32_t position) {
  MsgToIdxRecord r;
  BRIVO_RETURN_IF_ERROR(ReadToIndex(position, &r));
  return r;
}

namespace {

// The whole text records of a header's text as a view into the reader's window: at most
// max_records of them, fewer where MSGTXT.BBS ends.
template <typename Buffered>
Status TextRecords(Buffered& txt, const MsgHdrRecord& header, size_t max_records,
                   std::string_view* records) {
  *records = {};
  if (header.NumBlocks() <= 0) return Status::Ok();
  const size_t n = std::min<size_t>(static_cast<size_t>(header.NumBlocks()), max_records);
  std::string_view view;
  Status s = txt.View(static_cast<uint64_t>(header.StartBlock()) * kTextRecordSize,
                      n * kTextRecordSize, &view);
  BRIVO_RETURN_IF_ERROR(s);
  *records = view.substr(0, view.size() / kTextRecordSize * kTextRecordSize);  // a partial record is not read
  return Status::Ok();
}

}  // namespace

Result<std::vector<std::string>> BaseReader::ReadText(const MsgHdrRecord& header,
                                                      size_t max_records) {
  std::string_view records;
  BRIVO_RETURN_IF_ERROR(TextRecords(*txt_, header, max_records, &records));
  std::vector<std::string> parts;
  parts.reserve(records.size() / kTextRecordSize);
  for (size_t at = 0; at < records.size(); at += kTextRecordSize) {
    parts.emplace_back(TextRecordPart(records.substr(at, kTextRecordSize)));
  }
  return parts;
}

Status BaseReader::ReadTextRecords(const MsgHdrRecord& header, std::string_view* records,
                                   size_t max_records) {
  return TextRecords(*txt_, header, max_records, records);
}

Status BaseReader::ReadText(const MsgHdrRecord& header, std::string* text, size_t max_records) {
  std::string_view records;
  Status s = TextRecords(*txt_, header, max_records, &records);
  if (!s.ok()) {
    text->clear();
    return s;
  }
  size_t total = 0;
  for (size_t at = 0; at < records.size(); at += kTextRecordSize) {
    total += TextRecordPart(records.substr(at, kTextRecordSize)).size();
  }
  // Sized once (a text as long as the last one costs no clearing), then filled.
  text->resize(total);
  char* out = text->data();
  for (size_t at = 0; at < records.size(); at += kTextRecordSize) {
    std::string_view part = TextRecordPart(records.substr(at, kTextRecordSize));
    std::memcpy(out, part.data(), part.size());
    out += part.size();
  }
  return Status::Ok();
}

Result<MsgInfoRecord> ReadMsgInfo(Env& env, std::string_view dir) {
  Result<std::string> bytes =
      ReadRecord(env, InDirectory(dir, kMsgInfoFile), 0, MsgInfoRecord::kSize);
  if (!bytes.ok()) return bytes.status();
  return MsgInfoRecord::Decode(*bytes);
}

bool BaseShowsStoppedAppend(Env& env, std::string_view dir) {
  std::string info;
  if (!env.ReadFile(InDirectory(dir, kMsgInfoFile), &info, MsgInfoRecord::kSize).ok() ||
      info.size() < MsgInfoRecord::kSize) {
    return false;
  }
  Result<MsgInfoRecord> rec = MsgInfoRecord::Decode(info);
  if (!rec.ok()) return false;
  struct Part {
    std::string_view name;
    uint64_t record;
    bool needed;
    std::unique_ptr<File> file;
    uint64_t size = 0;
  } parts[] = {{kMsgIdxFile, MsgIdxRecord::kSize, true, nullptr},
               {kMsgToIdxFile, MsgToIdxRecord::kSize, false, nullptr},
               {kMsgHdrFile, MsgHdrRecord::kSize, true, nullptr},
               {kMsgTxtFile, kTextRecordSize, false, nullptr}};
  for (Part& part : parts) {
    Result<std::unique_ptr<File>> f = env.Open(InDirectory(dir, part.name), OpenMode::kRead);
    if (!f.ok()) {
      if (part.needed) return false;
      continue;
    }
    Result<uint64_t> size = (*f)->Size();
    if (!size.ok()) return false;
    part.size = *size;
    part.file = std::move(*f);
    if (part.size % part.record != 0) return true;
  }
  const uint64_t records = parts[0].size / parts[0].record;
  if (parts[2].size / parts[2].record != records) return true;
  if (parts[1].file && parts[1].size / parts[1].record != records) return true;
  if (records == 0) return false;
  std::string last;
  if (!ReadExact(*parts[2].file, (records - 1) * MsgHdrRecord::kSize, MsgHdrRecord::kSize, &last)
           .ok()) {
    return false;
  }
  Result<MsgHdrRecord> h = MsgHdrRecord::Decode(last);
  return h.ok() && h->MsgNum() > rec->HighMsg();
}

Status RepairStoppedAppend(Env& env, std::string_view dir, const StorageOptions& options) {
  if (!BaseShowsStoppedAppend(env, dir)) return Status::Ok();
  // The writer repairs when it opens; closing it with nothing added writes nothing more.
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env, dir, options);
  if (!w.ok()) {
    if (options.log) {
      options.log(" Message base " + std::string(dir) + " left as it is: " +
                  w.status().ToString());
    }
    return w.status();
  }
  return (*w)->Close();
}

Result<bool> BaseBoardHoldsText(Env& env, const BaseLocation& where, std::string_view text_start) {
  if (!IsValidBaseBoard(where.board)) return false;
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, where.dir);
  if (!r.ok()) return r.status();
  std::vector<uint32_t> positions;
  BRIVO_RETURN_IF_ERROR((*r)->ScanBoard(0, where.board, [&](uint32_t p, const MsgIdxRecord&) {
    positions.push_back(p);
    return true;
  }));
  const size_t records = text_start.size() / kTextRecordCapacity + 1;
  MsgHdrRecord h;
  std::string text;
  for (size_t i = positions.size(); i > 0; --i) {
    if (!(*r)->ReadHeader(positions[i - 1], &h).ok()) continue;
    if (!(*r)->ReadText(h, &text, records).ok()) continue;
    if (std::string_view(text).substr(0, text_start.size()) == text_start) return true;
  }
  return false;
}

// ---- Header values ---------------------------------------------------------------------

FidoAddress ParseFidoAddress(std::string_view text) {
  FidoAddress a;
  std::string_view rest = text;
  size_t colon = rest.find(':');
  if (colon != std::string_view::npos) {
    a.zone = static_cast<uint8_t>(DecimalOrZero(rest.substr(0, colon)) & 0xFF);
    rest = rest.substr(colon + 1);
  }
  size_t slash = rest.find('/');
  a.net = static_cast<uint16_t>(DecimalOrZero(rest.substr(0, slash)));
  if (slash != std::string_view::npos) {
    rest = rest.substr(slash + 1);
    a.node = static_cast<uint16_t>(DecimalOrZero(rest.substr(0, rest.find('/'))));
  }
  return a;
}

MsgHdrRecord BuildBaseHeader(const BaseMessage& m, int board) {
  MsgHdrRecord h;
  h.SetBoard(static_cast<uint8_t>(board));
  h.SetPostTime(m.time);
  h.SetPostDate(m.date);
  h.SetOrigZone(m.orig_zone);
  h.SetOrigNet(static_cast<int16_t>(m.orig_net));
  h.SetOrigNode(static_cast<int16_t>(m.orig_node));
  if (m.is_private) {
    h.SetDestZone(m.dest_zone);
    h.SetDestNet(static_cast<int16_t>(m.dest_net));
    h.SetDestNode(static_cast<int16_t>(m.dest_node));
    h.SetMsgAttr(msg_attr::kLocal | msg_attr::kPrivate | msg_attr::kNetmail |
                 msg_attr::kNetmailToExport);  // 0x4E
  } else if (m.board_kind == 1) {
    h.SetMsgAttr(msg_attr::kLocal);  // 0x40
  } else {
    h.SetMsgAttr(msg_attr::kLocal | msg_attr::kEchomailToExport);  // 0x60
  }
  if (m.msg_attr) h.SetMsgAttr(*m.msg_attr);
  h.SetPrevReply(m.prev_reply);
  h.SetNextReply(m.next_reply);
  h.SetWhoTo(TrimTrailingBlanks(m.to));
  h.SetWhoFrom(TrimTrailingBlanks(m.from));
  h.SetSubject(TrimTrailingBlanks(m.subject));
  return h;
}

// ---- Writing ---------------------------------------------------------------------------

struct BaseWriter::Files {
  Env* env = nullptr;
  std::string dir;
  StorageOptions options;
  std::unique_ptr<File> info, idx, toidx, hdr, txt, echo;
  MsgInfoRecord info_rec;
  // What is on disk (whole records), and what is waiting to be written after it.
  uint64_t records = 0;      // MSGIDX / MSGTOIDX / MSGHDR
  uint64_t txt_records = 0;  // MSGTXT
  uint64_t echo_words = 0;   // ECHOMAIL
  std::string p_txt, p_idx, p_toidx, p_hdr, p_echo;
  uint64_t pending = 0;      // messages waiting
  Status broken;             // the first write error; nothing is written after it

  uint64_t PendingTxtRecords() const { return p_txt.size() / kTextRecordSize; }

  Status SyncAll(std::initializer_list<File*> files) {
    if (!options.sync) return Status::Ok();
    for (File* f : files) {
      BRIVO_RETURN_IF_ERROR(f->Sync());
    }
    return Status::Ok();
  }

  Status WriteInfo() { return WriteAt(*info, 0, info_rec.bytes()); }

  // Repair, and its steps in the order it takes them (in the .cc file, after it).
  Status Repair();
  struct ParallelSizes;
  Result<ParallelSizes> MeasureParallelFiles();
  Status CheckUncounted(const ParallelSizes& sizes, uint64_t from, uint64_t to);
  Result<std::vector<MsgHdrRecord>> ReadUncountedHeaders(uint64_t whole);
  bool NumberedAfterHighMsg(const std::vector<MsgHdrRecord>& stopped) const;
  Status CutParallelFiles(const ParallelSizes& sizes, uint64_t whole);
  Status CutPartialTails();
  Status CutTornMessages(std::vector<MsgHdrRecord>* stopped);
  Status AddMissingEchoMailWords(const std::vector<MsgHdrRecord>& stopped);
  Status CountStoppedMessages(const std::vector<MsgHdrRecord>& stopped);

  Status Flush();
};

// The byte sizes of the three files that hold one record per message.
struct BaseWriter::Files::ParallelSizes {
  uint64_t idx = 0, toidx = 0, hdr = 0;

  uint64_t IdxRecords() const { return idx / MsgIdxRecord::kSize; }
  uint64_t ToIdxRecords() const { return toidx / MsgToIdxRecord::kSize; }
  uint64_t HdrRecords() const { return hdr / MsgHdrRecord::kSize; }
  // The records all three have whole.
  uint64_t Whole() const { return std::min({IdxRecords(), ToIdxRecords(), HdrRecords()}); }
};

// Brings the base back to a consistent state after an append that was stopped half-way.
// Every refusal comes before anything is cut.
Status BaseWriter::Files::Repair() {
  Result<ParallelSizes> sizes = MeasureParallelFiles();
  if (!sizes.ok()) return sizes.status();
  const uint64_t whole = sizes->Whole();
  BRIVO_RETURN_IF_ERROR(
      CheckUncounted(*sizes, whole, std::max(sizes->IdxRecords(), sizes->HdrRecords())));

  Result<std::vector<MsgHdrRecord>> stopped = ReadUncountedHeaders(whole);
  if (!stopped.ok()) return stopped.status();
  const bool ours = NumberedAfterHighMsg(*stopped);
  if (ours && !stopped->empty()) {
    BRIVO_RETURN_IF_ERROR(CheckUncounted(*sizes, whole - stopped->size(), whole));
  }

  BRIVO_RETURN_IF_ERROR(CutParallelFiles(*sizes, whole));
  BRIVO_RETURN_IF_ERROR(CutPartialTails());
  if (stopped->empty() || !ours) return Status::Ok();  // nothing of a stopped append of ours

  BRIVO_RETURN_IF_ERROR(CutTornMessages(&*stopped));
  if (stopped->empty()) return Status::Ok();
  BRIVO_RETURN_IF_ERROR(AddMissingEchoMailWords(*stopped));
  return CountStoppedMessages(*stopped);
}

Result<BaseWriter::Files::ParallelSizes> BaseWriter::Files::MeasureParallelFiles() {
  ParallelSizes sizes;
  for (auto [f, bytes] : {std::pair{idx.get(), &sizes.idx}, std::pair{toidx.get(), &sizes.toidx},
                          std::pair{hdr.get(), &sizes.hdr}}) {
    Result<uint64_t> size = f->Size();
    if (!size.ok()) return size.status();
    *bytes = *size;
  }
  return sizes;
}

// Only records that MSGINFO.BBS does not count yet (numbers above HighMsg, left by an
// append that was stopped before its last write) are cut. Files that disagree about
// counted messages were damaged some other way (or another program is half-way through an
// append that ignores the lock): cutting them would lose stored messages, so the base is
// left as it is and the append refused. Records at positions from..to-1 may be cut only
// when every MSGIDX.BBS and MSGHDR.BBS record there names the same message, one above
// HighMsg: a position where either file names a counted message, or where they name
// different messages, belongs to a message the files disagree about.
Status BaseWriter::Files::CheckUncounted(const ParallelSizes& sizes, uint64_t from, uint64_t to) {
  const int high = info_rec.HighMsg();
  std::string bytes;
  for (uint64_t p = from; p < to; ++p) {
    std::optional<int> in_idx, in_hdr;
    if (p < sizes.IdxRecords()) {
      BRIVO_RETURN_IF_ERROR(ReadExact(*idx, p * MsgIdxRecord::kSize, MsgIdxRecord::kSize, &bytes));
      Result<MsgIdxRecord> r = MsgIdxRecord::Decode(bytes);
      if (!r.ok()) return r.status();
      in_idx = r->MsgNum();
    }
    if (p < sizes.HdrRecords()) {
      BRIVO_RETURN_IF_ERROR(ReadExact(*hdr, p * MsgHdrRecord::kSize, MsgHdrRecord::kSize, &bytes));
      Result<MsgHdrRecord> r = MsgHdrRecord::Decode(bytes);
      if (!r.ok()) return r.status();
      in_hdr = r->MsgNum();
    }
    const bool counted = (in_idx && *in_idx <= high) || (in_hdr && *in_hdr <= high);
    const bool disagree = in_idx && in_hdr && *in_idx != *in_hdr;
    if (counted || disagree) {
      return Status::Error(
          dos_error::kBadFormat,
          "message base " + dir + ": " + std::string(kMsgIdxFile) + ", " +
              std::string(kMsgToIdxFile) + " and " + std::string(kMsgHdrFile) + " hold " +
              std::to_string(sizes.IdxRecords()) + ", " + std::to_string(sizes.ToIdxRecords()) +
              " and " + std::to_string(sizes.HdrRecords()) + " records and disagree at record " +
              std::to_string(p) + " (message " + (in_idx ? std::to_string(*in_idx) : "-") + " / " +
              (in_hdr ? std::to_string(*in_hdr) : "-") + ", " + std::to_string(high) +
              " counted); the base is left as it is");
    }
  }
  return Status::Ok();
}

// The trailing headers among the first `whole` records that MSGINFO.BBS does not count
// yet (numbered above HighMsg), in file order.
Result<std::vector<MsgHdrRecord>> BaseWriter::Files::ReadUncountedHeaders(uint64_t whole) {
  const int high = info_rec.HighMsg();
  std::vector<MsgHdrRecord> stopped;
  std::string bytes;
  for (uint64_t p = whole; p > 0; --p) {
    BRIVO_RETURN_IF_ERROR(
        ReadExact(*hdr, (p - 1) * MsgHdrRecord::kSize, MsgHdrRecord::kSize, &bytes));
    Result<MsgHdrRecord> h = MsgHdrRecord::Decode(bytes);
    if (!h.ok()) return h.status();
    if (h->MsgNum() <= high) break;
    stopped.push_back(std::move(*h));
  }
  std::reverse(stopped.begin(), stopped.end());
  return stopped;
}

// True when the headers carry HighMsg + 1, HighMsg + 2, ... as one of our appends numbers
// them (true for none).
bool BaseWriter::Files::NumberedAfterHighMsg(const std::vector<MsgHdrRecord>& stopped) const {
  const int high = info_rec.HighMsg();
  for (size_t i = 0; i < stopped.size(); ++i) {
    if (stopped[i].MsgNum() != high + 1 + static_cast<int>(i)) return false;
  }
  return true;
}

// MSGIDX.BBS, MSGTOIDX.BBS and MSGHDR.BBS back to the records they all have whole.
Status BaseWriter::Files::CutParallelFiles(const ParallelSizes& sizes, uint64_t whole) {
  for (auto [f, bytes, size] : {std::tuple{idx.get(), sizes.idx, MsgIdxRecord::kSize},
                                std::tuple{toidx.get(), sizes.toidx, MsgToIdxRecord::kSize},
                                std::tuple{hdr.get(), sizes.hdr, MsgHdrRecord::kSize}}) {
    if (bytes != whole * size) BRIVO_RETURN_IF_ERROR(f->Truncate(whole * size));
  }
  records = whole;
  return Status::Ok();
}

// A partial record at the end of MSGTXT.BBS or ECHOMAIL.BBS is cut off.
Status BaseWriter::Files::CutPartialTails() {
  for (auto [f, size, count] : {std::tuple{txt.get(), kTextRecordSize, &txt_records},
                                std::tuple{echo.get(), kEchoMailRecordSize, &echo_words}}) {
    Result<uint64_t> bytes = f->Size();
    if (!bytes.ok()) return bytes.status();
    *count = *bytes / size;
    if (*bytes % size != 0) BRIVO_RETURN_IF_ERROR(f->Truncate(*count * size));
  }
  return Status::Ok();
}

// A message whose text records are not all in MSGTXT.BBS (after a power loss the files
// reach the disk one by one) is torn like one without its header: it and the messages
// after it are cut, from the files and from `stopped`.
Status BaseWriter::Files::CutTornMessages(std::vector<MsgHdrRecord>* stopped) {
  for (size_t i = 0; i < stopped->size(); ++i) {
    const MsgHdrRecord& h = (*stopped)[i];
    const uint64_t end = h.StartBlock() + static_cast<uint64_t>(std::max<int>(h.NumBlocks(), 0));
    if (end <= txt_records) continue;
    const uint64_t keep = records - (stopped->size() - i);
    for (auto [f, size] :
         {std::pair{idx.get(), MsgIdxRecord::kSize}, std::pair{toidx.get(), MsgToIdxRecord::kSize},
          std::pair{hdr.get(), MsgHdrRecord::kSize}}) {
      BRIVO_RETURN_IF_ERROR(f->Truncate(keep * size));
    }
    records = keep;
    stopped->resize(i);
    break;
  }
  return Status::Ok();
}

// The ECHOMAIL.BBS words of the stopped messages: the stopped append wrote a leading part
// of them (maybe none) at the end of the file; the rest are added after it.
Status BaseWriter::Files::AddMissingEchoMailWords(const std::vector<MsgHdrRecord>& stopped) {
  size_t have = 0;
  const size_t can = static_cast<size_t>(std::min<uint64_t>(stopped.size(), echo_words));
  if (can > 0) {
    std::string bytes;
    BRIVO_RETURN_IF_ERROR(ReadExact(*echo, (echo_words - can) * kEchoMailRecordSize,
                                    can * kEchoMailRecordSize, &bytes));
    std::string_view words(bytes);
    for (size_t j = can; j > 0; --j) {
      bool match = true;
      for (size_t i = 0; i < j && match; ++i) {
        match = EchoMailMessageNumber(words.substr((can - j + i) * kEchoMailRecordSize)) ==
                stopped[i].MsgNum();
      }
      if (match) {
        have = j;
        break;
      }
    }
  }
  std::string words;
  for (size_t i = have; i < stopped.size(); ++i) {
    words += EncodeEchoMailWord(static_cast<uint16_t>(stopped[i].MsgNum()));
  }
  if (words.empty()) return Status::Ok();
  BRIVO_RETURN_IF_ERROR(WriteAt(*echo, echo_words * kEchoMailRecordSize, words));
  echo_words += words.size() / kEchoMailRecordSize;
  return Status::Ok();
}

// MSGINFO.BBS counts the stopped messages, which keep their numbers.
Status BaseWriter::Files::CountStoppedMessages(const std::vector<MsgHdrRecord>& stopped) {
  for (const MsgHdrRecord& h : stopped) {
    info_rec.SetTotalMsgs(static_cast<uint16_t>(info_rec.TotalMsgs() + 1));
    info_rec.SetTotalOnBoard(h.Board(),
                             static_cast<uint16_t>(info_rec.TotalOnBoard(h.Board()) + 1));
  }
  info_rec.SetHighMsg(static_cast<uint16_t>(stopped.back().MsgNum()));
  return WriteInfo();
}

Status BaseWriter::Files::Flush() {
  BRIVO_RETURN_IF_ERROR(broken);
  if (pending == 0) return Status::Ok();
  Status s = WriteAt(*txt, txt_records * kTextRecordSize, p_txt);
  // The text is on the disk before any header points at it.
  if (s.ok()) s = SyncAll({txt.get()});
  if (s.ok()) s = WriteAt(*idx, records * MsgIdxRecord::kSize, p_idx);
  if (s.ok()) s = WriteAt(*toidx, records * MsgToIdxRecord::kSize, p_toidx);
  if (s.ok()) s = WriteAt(*hdr, records * MsgHdrRecord::kSize, p_hdr);
  if (s.ok()) s = SyncAll({idx.get(), toidx.get(), hdr.get()});
  if (s.ok()) {
    // TAG's mail tosser empties ECHOMAIL.BBS when it has exported the messages it names,
    // without asking for the lock: the words go at the end the file has now (whole words).
    Result<uint64_t> size = echo->Size();
    if (size.ok()) echo_words = *size / kEchoMailRecordSize;
    s = size.status();
  }
  if (s.ok()) s = WriteAt(*echo, echo_words * kEchoMailRecordSize, p_echo);
  if (s.ok()) s = SyncAll({echo.get()});
  if (s.ok()) s = WriteInfo();
  if (!s.ok()) {
    broken = s;
    return s;
  }
  txt_records += PendingTxtRecords();
  records += pending;
  echo_words += pending;
  pending = 0;
  p_txt.clear();
  p_idx.clear();
  p_toidx.clear();
  p_hdr.clear();
  p_echo.clear();
  return Status::Ok();
}

BaseWriter::BaseWriter(std::unique_ptr<Files> files, std::string dir)
    : f_(std::move(files)), dir_(std::move(dir)) {}

BaseWriter::~BaseWriter() { (void)Close(); }

Result<std::unique_ptr<BaseWriter>> BaseWriter::Open(Env& env, std::string_view dir,
                                                     const StorageOptions& options,
                                                     OpenFlags flags) {
  auto f = std::make_unique<Files>();
  f->env = &env;
  f->dir = std::string(dir);
  f->options = options;
  const std::string info_name = InDirectory(dir, kMsgInfoFile);
  if (!flags.create && !env.FileExists(info_name)) {
    return Status::Error(dos_error::kFileNotFound, info_name);
  }
  Result<std::unique_ptr<File>> info =
      OpenLocked(env, info_name, flags.create, options.lock_timeout,
                 "message base " + std::string(dir));
  if (!info.ok()) return info.status();
  f->info = std::move(*info);

  struct Want {
    std::string_view name;
    std::unique_ptr<File>* slot;
    bool create;
  } wants[] = {{kMsgIdxFile, &f->idx, flags.create},
               {kMsgToIdxFile, &f->toidx, flags.create},
               {kMsgHdrFile, &f->hdr, flags.create},
               {kMsgTxtFile, &f->txt, flags.create},
               {kEchoMailFile, &f->echo, true}};
  for (Want& w : wants) {
    Result<std::unique_ptr<File>> file = OpenBaseFile(env, InDirectory(dir, w.name), w.create);
    if (!file.ok()) return file.status();
    *w.slot = std::move(*file);
  }

  std::string bytes;
  Status s = ReadExact(*f->info, 0, MsgInfoRecord::kSize, &bytes);
  if (!s.ok() && flags.create && s.code() == dos_error::kReadPastEof && bytes.empty()) {
    // A new base: MSGINFO.BBS all zero.
    bytes.assign(MsgInfoRecord::kSize, '\0');
    s = WriteAt(*f->info, 0, bytes);
  }
  BRIVO_RETURN_IF_ERROR(s);
  Result<MsgInfoRecord> rec = MsgInfoRecord::Decode(bytes);
  if (!rec.ok()) return rec.status();
  f->info_rec = std::move(*rec);

  s = f->Repair();
  BRIVO_RETURN_IF_ERROR(s);
  return std::unique_ptr<BaseWriter>(new BaseWriter(std::move(f), std::string(dir)));
}

Result<uint16_t> BaseWriter::Add(int board, const BaseMessage& m) {
  Files& f = *f_;
  if (!f.info) return Status::Error(dos_error::kFileNotOpen, dir_);
  if (!f.broken.ok()) return f.broken;
  if (!IsValidBaseBoard(board)) return BoardOutOfRange(dir_, board);
  if (f.info_rec.HighMsg() >= kMaxBaseMessageNumber) {
    return BaseFull(dir_, "message number " + std::to_string(kMaxBaseMessageNumber) +
                              " given out");
  }
  const size_t blocks = TextRecordCount(m.text.size());
  const uint64_t start = f.txt_records + f.PendingTxtRecords();
  if (start + blocks > kMaxTextRecords) {
    return BaseFull(dir_, std::string(kMsgTxtFile) + " holds " + std::to_string(start) +
                              " records");
  }
  const uint16_t number = static_cast<uint16_t>(f.info_rec.HighMsg() + 1);

  MsgHdrRecord h = BuildBaseHeader(m, board);
  h.SetMsgNum(static_cast<int16_t>(number));
  h.SetStartBlock(static_cast<uint16_t>(start));
  h.SetNumBlocks(static_cast<int16_t>(blocks));
  MsgToIdxRecord to;
  to.SetWhoTo(h.WhoTo());

  f.p_txt += EncodeTextRecords(m.text);
  f.p_idx += MsgIdxRecord(static_cast<int16_t>(number), static_cast<uint8_t>(board)).bytes();
  f.p_toidx += to.bytes();
  f.p_hdr += h.bytes();
  f.p_echo += EncodeEchoMailWord(number);
  ++f.pending;
  f.info_rec.SetHighMsg(number);
  f.info_rec.SetTotalMsgs(static_cast<uint16_t>(f.info_rec.TotalMsgs() + 1));
  f.info_rec.SetTotalOnBoard(board, static_cast<uint16_t>(f.info_rec.TotalOnBoard(board) + 1));
  if (f.p_txt.size() >= kFlushTextBytes) {
    BRIVO_RETURN_IF_ERROR(f.Flush());
  }
  return number;
}

Status BaseWriter::Flush() { return f_->Flush(); }

Status BaseWriter::Close() {
  Files& f = *f_;
  if (!f.info) return Status::Ok();
  Status s = f.broken.ok() ? f.Flush() : f.broken;
  for (std::unique_ptr<File>* file : {&f.txt, &f.idx, &f.toidx, &f.hdr, &f.echo, &f.info}) {
    if (*file) {
      Status c = (*file)->Close();
      if (s.ok()) s = c;
      file->reset();
    }
  }
  return s;
}

Result<uint16_t> AppendBaseMessage(Env& env, const BaseLocation& where,
                                   const BaseMessage& m, const StorageOptions& options) {
  if (!CheckBaseBoard(where, options.log)) return BoardOutOfRange(where.dir, where.board);
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env, where.dir, options);
  if (!w.ok()) return w.status();
  Result<uint16_t> number = (*w)->Add(where.board, m);
  Status s = (*w)->Close();
  BRIVO_RETURN_IF_ERROR(number);
  BRIVO_RETURN_IF_ERROR(s);
  return number;
}

Result<uint16_t> AppendBaseMessage(Env& env, const BaseLocation& where,
                                   std::string_view staging_file, BaseMessage m,
                                   const StorageOptions& options) {
  Result<std::string> staged = ReadWholeFile(env, staging_file);
  if (!staged.ok()) return staged.status();
  if (staged->size() < MsgHeader::kSize) {
    return Status::Error(dos_error::kBadFormat,
                         std::string(staging_file) + ": shorter than a message header");
  }
  m.text = staged->substr(MsgHeader::kSize);
  return AppendBaseMessage(env, where, m, options);
}

// ---- LASTREAD.BBS ----------------------------------------------------------------------

Result<LastReadBbsRecord> ReadLastReadBbs(Env& env, std::string_view dir, uint16_t user_number) {
  BRIVO_RETURN_IF_ERROR(CheckUserNumber(user_number));
  Result<std::string> bytes = ReadRecord(env, InDirectory(dir, kLastReadBbsFile),
                                         user_number - 1u, LastReadBbsRecord::kSize);
  if (!bytes.ok()) return bytes.status();
  return LastReadBbsRecord::Decode(*bytes);
}

Result<uint64_t> LastReadBbsSize(Env& env, std::string_view dir) {
  return RecordCount(env, InDirectory(dir, kLastReadBbsFile), LastReadBbsRecord::kSize);
}

Status ExtendLastReadBbs(Env& env, std::string_view dir, uint16_t user_number) {
  BRIVO_RETURN_IF_ERROR(CheckUserNumber(user_number));
  return ExtendRecords(env, InDirectory(dir, kLastReadBbsFile), LastReadBbsRecord::kSize,
                       user_number);
}

Status WriteLastReadBbs(Env& env, std::string_view dir, uint16_t user_number, int board,
                        uint16_t value) {
  BRIVO_RETURN_IF_ERROR(CheckUserNumber(user_number));
  if (!IsValidBaseBoard(board)) return BoardOutOfRange(dir, board);
  std::string word(2, '\0');
  PutU16(word, 0, value);
  const uint64_t record = static_cast<uint64_t>(user_number - 1u) * LastReadBbsRecord::kSize;
  return WriteInPlace(env, InDirectory(dir, kLastReadBbsFile),
                      record + LastReadBbsRecord::PointerOffset(board), word,
                      record + LastReadBbsRecord::kSize);
}

}  // namespace brivo::storage
