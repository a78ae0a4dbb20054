// Reading and writing the shared records through Env and TypedFile / TextFile.
//
// A record type R has R::kSize, R::Decode(std::string_view) -> Result<R> and
// bytes() -> the kSize raw bytes. Every function returns a Status / Result with the
// run-time error number of the failure (2 file not found, 100 record not there, 101 write
// failed ...); none ends the program: the caller decides, usually by Check().
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "platform/typed_file.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "shared/tag_records.h"

namespace brivo {

// An open typed file of R records (e.g. OFLMSG.USR or MBOARDS.DAT kept open for a session).
template <typename R>
class RecordFile {
 public:
  explicit RecordFile(Env& env) : file_(env, R::kSize) {}

  Status Open(std::string_view name, OpenMode mode) { return file_.OpenExisting(name, mode); }
  Status Create(std::string_view name) { return file_.Create(name); }
  Status Close() { return file_.Close(); }
  bool is_open() const { return file_.is_open(); }

  Status Seek(uint64_t record) { return file_.Seek(record); }
  uint64_t Position() const { return file_.Position(); }
  Result<uint64_t> SizeInRecords() { return file_.SizeInRecords(); }
  Result<bool> AtEof() { return file_.AtEof(); }
  // The record at the current position; the position moves on.
  Result<R> Read() {
    std::string buf;
    BRIVO_RETURN_IF_ERROR(file_.Read(&buf));
    return R::Decode(buf);
  }
  Status Write(const R& r) { return file_.Write(r.bytes()); }
  TypedFile& typed_file() { return file_; }

 private:
  TypedFile file_;
};

// How a record function opens its file.
enum class RecordOpen {
  kRead,            // an existing file, read only
  kUpdate,          // an existing file, read and write
  kUpdateOrCreate,  // the same, created when missing
  kCreate,          // created, or truncated when there
};

// Opens `name` as a file of R records, runs `body` on it and closes it; the first error wins
// (CloseAfter). `body` takes the RecordFile<R>& and returns a Status or a Result<T>.
template <typename R, typename Body>
auto WithRecordFile(Env& env, std::string_view name, RecordOpen how, Body&& body)
    -> decltype(body(std::declval<RecordFile<R>&>())) {
  RecordFile<R> f(env);
  Status s = how == RecordOpen::kCreate
                 ? f.Create(name)
                 : f.Open(name, how == RecordOpen::kRead ? OpenMode::kRead : OpenMode::kReadWrite);
  if (how == RecordOpen::kUpdateOrCreate && s.code() == dos_error::kFileNotFound)
    s = f.Create(name);
  BRIVO_RETURN_IF_ERROR(s);
  return CloseAfter(f, body);
}

// Record n of the file `name` (opened read-only); kReadPastEof when it is not there whole.
template <typename R>
Result<R> ReadRecordAt(Env& env, std::string_view name, uint64_t n) {
  Result<std::string> bytes = ReadTypedRecord(env, name, R::kSize, n);
  if (!bytes.ok()) return bytes.status();
  return R::Decode(*bytes);
}

// Writes record n of the existing file `name`; the file's other bytes stay as they are.
template <typename R>
Status WriteRecordAt(Env& env, std::string_view name, uint64_t n, const R& rec) {
  return WithRecordFile<R>(env, name, RecordOpen::kUpdate, [&](RecordFile<R>& f) {
    BRIVO_RETURN_IF_ERROR(f.Seek(n));
    return f.Write(rec);
  });
}

// Appends a record to the file `name` (created when missing); a partial record at the end
// is overwritten by it.
template <typename R>
Status AppendRecord(Env& env, std::string_view name, const R& rec) {
  return WithRecordFile<R>(env, name, RecordOpen::kUpdateOrCreate, [&](RecordFile<R>& f) {
    Result<uint64_t> n = f.SizeInRecords();
    BRIVO_RETURN_IF_ERROR(n);
    BRIVO_RETURN_IF_ERROR(f.Seek(*n));
    return f.Write(rec);
  });
}

// Every whole record of the file, in order (a partial record at the end is left out).
template <typename R>
Result<std::vector<R>> ReadAllRecords(Env& env, std::string_view name) {
  return WithRecordFile<R>(env, name, RecordOpen::kRead,
                           [&](RecordFile<R>& f) -> Result<std::vector<R>> {
                             Result<uint64_t> n = f.SizeInRecords();
                             BRIVO_RETURN_IF_ERROR(n);
                             std::vector<R> out;
                             out.reserve(*n);
                             for (uint64_t i = 0; i < *n; ++i) {
                               Result<R> r = f.Read();
                               BRIVO_RETURN_IF_ERROR(r);
                               out.push_back(std::move(r).value());
                             }
                             return out;
                           });
}

// Creates (or truncates) `name` and writes the records in order.
template <typename R>
Status WriteAllRecords(Env& env, std::string_view name, const std::vector<R>& recs) {
  return WithRecordFile<R>(env, name, RecordOpen::kCreate, [&](RecordFile<R>& f) {
    for (const R& r : recs) BRIVO_RETURN_IF_ERROR(f.Write(r));
    return Status::Ok();
  });
}

// ---- Text files ---------------------------------------------------------------------

// Gives `fn` the lines of the open file `f` in order until it returns false or the file
// ends; a failed read's status otherwise. The file stays open.
Status ForEachLine(TextFile& f, const std::function<bool(const std::string&)>& fn);
// The lines of a text file, the first `max_lines` at most (CR LF or LF ends; lines cut to
// 255 characters).
Result<std::vector<std::string>> ReadTextLines(Env& env, std::string_view name,
                                               size_t max_lines = SIZE_MAX);
// Creates (or truncates) `name` with the lines, each ended by CR LF.
Status WriteTextLines(Env& env, std::string_view name, const std::vector<std::string>& lines);

// ---- BRIVO.CTL ----------------------------------------------------------------------

inline constexpr std::string_view kControlFileName = "BRIVO.CTL";

// Record 0 of the control file; kReadPastEof (100) when the file is shorter than a record.
Result<ControlRecord> ReadControlFile(Env& env, std::string_view name = kControlFileName);
// Writes the 434 bytes at position 0 of the existing file; bytes from 434 on are kept.
Status WriteControlFile(Env& env, const ControlRecord& ctl,
                        std::string_view name = kControlFileName);
// Creates the file with one record of new-file values.
Status CreateControlFile(Env& env, std::string_view name = kControlFileName);

// ---- brivo.mnu ----------------------------------------------------------------------

inline constexpr std::string_view kMenuFileName = "brivo.mnu";

Result<MenuRecord> ReadMenuRecord(Env& env, uint64_t record, std::string_view name = kMenuFileName);
Status WriteMenuRecord(Env& env, uint64_t record, const MenuRecord& menu,
                       std::string_view name = kMenuFileName);
// Creates the file with two records of four empty entries each.
Status CreateMenuFile(Env& env, std::string_view name = kMenuFileName);

// ---- TAG files ----------------------------------------------------------------------

// STATUS.DAT of `tag_dir` ("\" appended when missing), with the directory rules.
Result<SystemDirs> ReadSystemStatus(Env& env, std::string_view tag_dir, NodeSource node_source);
Result<StatusRecord> ReadStatusRecord(Env& env, std::string_view tag_dir);

// USER.LST record number of `name` by names.lst of `user_dir`, 0 when not found. The name
// is normalised in place first (NormalizeIndexName). Entries start at record 1; a names.lst
// without entries is kReadPastEof (100). The file is read in large blocks, and only its
// first kMaxNamesListEntries entries (as many as a 16-bit record number can name): a name
// not among them in a longer file is kBadFormat, with a message that says so.
inline constexpr uint64_t kMaxNamesListEntries = 65536;
Result<uint16_t> FindUserInNamesList(Env& env, std::string_view user_dir, std::string* name);

}  // namespace brivo
