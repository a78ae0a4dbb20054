/*
 * Gives record and line access to a File obtained from Env. TypedFile has no buffer: it converts
 * between record numbers and byte offsets and takes its position from the file. TextFile has one
 * buffer, which holds read-ahead or pending output depending on writing_, so written text may
 * reach the file only at a later Write, Flush or Close. In both classes a null file_ means closed,
 * and opening again closes the earlier file first.
 */
#include "platform/typed_file.h"

namespace brivo {
namespace {
Status NotOpen() {
  return Status::Error(dos_error::kFileNotOpen, "file not open");
}
// ReadLine holds one character more than this while it works, to leave room for a CR after a full
// line.
constexpr size_t kMaxLine = 255;
// Both the size of one read and the amount of pending output that triggers a flush.
constexpr size_t kBufferSize = 8192;
}  // namespace

// ---------------------------------------------------------------------------------------
// TypedFile

Status TypedFile::OpenExisting(std::string_view name, OpenMode mode) {
  if (file_) (void)Close();  // the earlier file; its close error is not reported
  // The earlier file is already gone here, so a failed open leaves the object closed.
  Result<std::unique_ptr<File>> f = env_->Open(name, mode);
  if (!f.ok()) return f.status();
  file_ = std::move(f).value();
  return Status::Ok();
}

Status TypedFile::Create(std::string_view name) {
  if (file_) (void)Close();  // the earlier file; its close error is not reported
  Result<std::unique_ptr<File>> f = env_->Create(name);
  if (!f.ok()) return f.status();
  file_ = std::move(f).value();
  return Status::Ok();
}

Status TypedFile::Close() {
  if (!file_) return NotOpen();
  Status s = file_->Close();
  // Dropped even when the close failed, so a second Close() reports 103 instead of closing again.
  file_.reset();
  return s;
}

Status TypedFile::Seek(uint64_t record) {
  if (!file_) return NotOpen();
  // Records count from 0: record 3 of 128-byte records starts at byte 384.
  return file_->Seek(record * record_size_);
}

Status TypedFile::Read(std::string* out) {
  if (!file_) return NotOpen();
  // Kept for a short read. With 128-byte records in a 300-byte file, reading at 256 yields 44
  // bytes; the position returns to 256 and the answer is 100, with the short data still in *out.
  uint64_t start = file_->Tell();
  BRIVO_RETURN_IF_ERROR(file_->Read(record_size_, out));
  if (out->size() != record_size_) {
    // A partial record is not read: the file pointer stays where it was. When it cannot be
    // put back, that failure is the one to report: the position is no longer known.
    BRIVO_RETURN_IF_ERROR(file_->Seek(start));
    return Status::Error(dos_error::kReadPastEof, file_->host_path());
  }
  return Status::Ok();
}

Status TypedFile::Write(std::string_view record) {
  if (!file_) return NotOpen();
  // Checked before anything is written, since a record of another length would shift the ones
  // after it off their boundaries.
  if (record.size() != record_size_) {
    return Status::Error(dos_error::kRangeCheck,
                         file_->host_path() + ": record of " + std::to_string(record.size()) +
                             " bytes, file of " + std::to_string(record_size_));
  }
  Status s = file_->Write(record);
  // Access denied keeps its own number, 5; other write failures become 101 with their context
  // kept.
  if (!s.ok() && s.code() != dos_error::kAccessDenied) {
    return Status::Error(dos_error::kDiskWrite, s.context());
  }
  return s;
}

Result<uint64_t> TypedFile::SizeInRecords() {
  if (!file_) return NotOpen();
  Result<uint64_t> bytes = file_->Size();
  if (!bytes.ok()) return bytes.status();
  // Integer division drops a partial tail: 300 bytes of 128-byte records count as 2.
  return *bytes / record_size_;
}

uint64_t TypedFile::Position() const {
  if (!file_ || record_size_ == 0) return 0;
  return file_->Tell() / record_size_;
}

Result<bool> TypedFile::AtEof() {
  Result<uint64_t> n = SizeInRecords();
  if (!n.ok()) return n.status();
  // A partial tail counts as the end, in line with Read(): at record 2 of those 300 bytes this is
  // true although 44 bytes remain.
  return Position() >= *n;
}

Status TypedFile::TruncateHere() {
  if (!file_) return NotOpen();
  return file_->Truncate(Position() * record_size_);
}

Result<std::string> ReadTypedRecord(Env& env, std::string_view name, size_t record_size,
                                    uint64_t n) {
  TypedFile f(env, record_size);
  // A failed open returns before CloseAfter, as there is nothing to close yet.
  BRIVO_RETURN_IF_ERROR(f.OpenExisting(name, OpenMode::kRead));
  return CloseAfter(f, [&](TypedFile& file) -> Result<std::string> {
    std::string bytes;
    BRIVO_RETURN_IF_ERROR(file.Seek(n));
    BRIVO_RETURN_IF_ERROR(file.Read(&bytes));
    return bytes;
  });
}

// ---------------------------------------------------------------------------------------
// TextFile

Status TextFile::OpenRead(std::string_view name) {
  if (file_) (void)Close();  // the earlier file; its close error is not reported
  Result<std::unique_ptr<File>> f = env_->Open(name, OpenMode::kRead);
  if (!f.ok()) return f.status();
  file_ = std::move(f).value();
  // Must change only after the Close() above, which uses the old value to decide whether the
  // earlier file has output to flush.
  writing_ = false;
  buf_.clear();
  pos_ = 0;
  eof_ = false;
  return Status::Ok();
}

Status TextFile::Create(std::string_view name) {
  if (file_) (void)Close();  // the earlier file; its close error is not reported
  Result<std::unique_ptr<File>> f = env_->Create(name);
  if (!f.ok()) return f.status();
  file_ = std::move(f).value();
  writing_ = true;
  buf_.clear();
  pos_ = 0;
  eof_ = true;
  return Status::Ok();
}

Status TextFile::Append(std::string_view name) {
  if (file_) (void)Close();  // the earlier file; its close error is not reported
  // Read access is needed too, to look at the last byte.
  Result<std::unique_ptr<File>> f = env_->Open(name, OpenMode::kReadWrite);
  if (!f.ok()) return f.status();
  file_ = std::move(f).value();
  Result<uint64_t> size = file_->Size();
  if (!size.ok()) {
    file_.reset();
    return size.status();
  }
  uint64_t end = *size;
  // A DOS end-of-file mark (Ctrl-Z) at the very end is overwritten by what is appended.
  if (end > 0) {
    std::string last;
    // In an 11-byte file the mark sits at offset 10, and end drops from 11 to 10. If the probe
    // fails, end stays at the file size.
    if (file_->Seek(end - 1).ok() && file_->Read(1, &last).ok() && last == "\x1a") --end;
  }
  if (Status s = file_->Seek(end); !s.ok()) {
    file_.reset();
    return s;
  }
  writing_ = true;
  buf_.clear();
  pos_ = 0;
  eof_ = true;
  return Status::Ok();
}

Status TextFile::Close() {
  if (!file_) return NotOpen();
  // The file is closed even when the flush fails, and the flush error, being first, is the one
  // returned.
  Status s = writing_ ? Flush() : Status::Ok();
  Status c = file_->Close();
  file_.reset();
  buf_.clear();
  pos_ = 0;
  return s.ok() ? c : s;
}

// Expects an open file. Drops what was consumed and appends one chunk, so unread bytes are kept.
Status TextFile::Fill() {
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  std::string chunk;
  BRIVO_RETURN_IF_ERROR(file_->Read(kBufferSize, &chunk));
  // A Ctrl-Z ends a DOS text file; nothing after it is read.
  size_t mark = chunk.find('\x1a');
  if (mark != std::string::npos) {
    chunk.resize(mark);
    eof_ = true;
  }
  // No data means the end, also when the mark was the chunk's first byte. Without this ReadLine
  // would loop forever.
  if (chunk.empty()) eof_ = true;
  buf_ += chunk;
  return Status::Ok();
}

Result<bool> TextFile::ReadLine(std::string* line) {
  line->clear();
  if (!file_) return NotOpen();
  if (writing_) return Status::Error(dos_error::kNotOpenForInput, file_->host_path());
  size_t total = 0;  // length of the whole line, of which at most kMaxLine + 1 are kept
  char last = 0;
  bool any = false;
  for (;;) {
    if (pos_ >= buf_.size()) {
      if (eof_) break;
      BRIVO_RETURN_IF_ERROR(Fill());
      // Fill() may have added nothing and only set eof_, so both tests are repeated.
      continue;
    }
    // Separates an empty line, which returns true with empty text, from the end of the file, which
    // returns false.
    any = true;
    size_t nl = buf_.find('\n', pos_);
    size_t end = nl == std::string::npos ? buf_.size() : nl;
    if (end > pos_) {
      total += end - pos_;
      // Remembered across fills, so a CR that ends one chunk is still recognized when its LF
      // starts the next.
      last = buf_[end - 1];
      if (line->size() <= kMaxLine)
        line->append(buf_, pos_, std::min(kMaxLine + 1 - line->size(), end - pos_));
    }
    pos_ = nl == std::string::npos ? buf_.size() : nl + 1;
    if (nl != std::string::npos) break;
  }
  if (!any) return false;
  // The CR is removed only if it was kept. For 255 characters plus CR, total and size are both 256
  // and the CR goes; for 300 plus CR, total is 301, so the 256 kept are all text and the next line
  // cuts them to 255.
  if (last == '\r' && line->size() == total) line->pop_back();
  if (line->size() > kMaxLine) line->resize(kMaxLine);
  return true;
}

Status TextFile::Write(std::string_view text) {
  if (!file_) return NotOpen();
  if (!writing_) return Status::Error(dos_error::kNotOpenForOutput, file_->host_path());
  buf_.append(text);
  // A disk error can therefore surface in a later call than the one that supplied the text.
  if (buf_.size() >= kBufferSize) return Flush();
  return Status::Ok();
}

Status TextFile::WriteLine(std::string_view text) {
  BRIVO_RETURN_IF_ERROR(Write(text));
  return Write("\r\n");
}

Status TextFile::Flush() {
  if (!file_) return NotOpen();
  // While reading, the buffer holds read-ahead, which must be neither written nor cleared.
  if (!writing_ || buf_.empty()) return Status::Ok();
  Status s = file_->Write(buf_);
  // Cleared even after a failure, so Close() does not write the same bytes again.
  buf_.clear();
  if (!s.ok() && s.code() != dos_error::kAccessDenied) {
    return Status::Error(dos_error::kDiskWrite, s.context());
  }
  return s;
}

bool TextFile::AtEof() {
  if (!file_) return true;
  if (writing_) return true;
  if (pos_ < buf_.size()) return false;
  if (eof_) return true;
  // A bool cannot carry an error, so a failed read counts as the end. What Fill() brings in stays
  // buffered for ReadLine().
  if (!Fill().ok()) return true;
  return pos_ >= buf_.size();
}

}  // namespace brivo
