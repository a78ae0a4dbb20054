// Pascal-style files over Env: typed files of fixed-size records and text files.
//
// Every operation returns a Status carrying the run-time error number the programs
// report (100 when a record cannot be read whole, 101 when it cannot be written whole,
// 103 when the file is not open); wrap a call in Check() to end the program on failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"

namespace brivo {

class TypedFile {
 public:
  TypedFile(Env& env, size_t record_size) : env_(&env), record_size_(record_size) {}

  Status OpenExisting(std::string_view name, OpenMode mode);  // Reset
  Status Create(std::string_view name);                       // Rewrite
  Status Close();
  bool is_open() const { return file_ != nullptr; }

  Status Seek(uint64_t record);
  // Reads one whole record into *out; kReadPastEof (100) when fewer bytes remain.
  Status Read(std::string* out);
  // Writes one whole record (exactly record_size bytes) at the current record.
  Status Write(std::string_view record);
  // Number of whole records; a partial record at the end is not counted.
  Result<uint64_t> SizeInRecords();
  // Current record position.
  uint64_t Position() const;
  Result<bool> AtEof();
  // Cuts the file at the current record position (Pascal Truncate).
  Status TruncateHere();

  size_t record_size() const { return record_size_; }
  File* file() { return file_.get(); }

 private:
  Env* env_;
  size_t record_size_;
  std::unique_ptr<File> file_;
};

// Record n of the file `name` of record_size-byte records, opened read-only for the read
// and closed again: kReadPastEof (100), naming the file, when the record is not there whole.
Result<std::string> ReadTypedRecord(Env& env, std::string_view name, size_t record_size,
                                    uint64_t n);

// A text file: lines written with CR LF; lines read accept CR LF or LF and are cut to
// 255 characters (the rest of a longer line is skipped).
class TextFile {
 public:
  explicit TextFile(Env& env) : env_(&env) {}

  Status OpenRead(std::string_view name);  // Reset
  Status Create(std::string_view name);    // Rewrite
  Status Append(std::string_view name);    // Append; kFileNotFound when missing
  Status Close();
  bool is_open() const { return file_ != nullptr; }

  // Reads the next line without its line end; false at end of file.
  Result<bool> ReadLine(std::string* line);
  Status Write(std::string_view text);      // no line end
  Status WriteLine(std::string_view text);  // text + CR LF
  Status Flush();
  bool AtEof();

 private:
  Status Fill();
  Env* env_;
  std::unique_ptr<File> file_;
  bool writing_ = false;
  std::string buf_;  // read-ahead or pending output
  size_t pos_ = 0;
  bool eof_ = false;
};

}  // namespace brivo
