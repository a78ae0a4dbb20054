// BRIVO.DUP, the register of replies already tossed, in the door's directory: shared by all
// nodes and never emptied. A file of 24-byte records:
//      0   2  Integer     conference number of the reply
//      2  22  String[21]  the reply's DateTime text (20 characters, its closing NUL
//                         included); the last byte is not used
//
// A reply is a duplicate when a record holds its conference number and the same DateTime
// text (the string compared exactly). The register is read once per upload; each check
// then holds the advisory lock on the file, reads what other nodes appended since, and
// appends the reply's record before letting go, so that two nodes tossing the same reply
// at once cannot both miss each other's entry. A partial record at the end (a node killed
// while appending) is cut off under the lock before the next record is appended.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "platform/env.h"
#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

inline constexpr std::string_view kDupRegisterName = "BRIVO.DUP";

class DupRecord : public FixedRecord<DupRecord, 24> {
 public:
  struct Layout {
    static constexpr size_t kConference = 0;
    static constexpr PStringField kDateTime{2, 21};
  };
  static_assert(Layout::kDateTime.end() == kSize);

  DupRecord() = default;
  DupRecord(int16_t conference, std::string_view date_time);

  int16_t Conference() const { return GetI16(raw_, Layout::kConference); }
  std::string DateTime() const { return GetPString(raw_, Layout::kDateTime); }
  // What two records are compared by: the conference number and the string.
  std::string Key() const;
};

class DupRegister {
 public:
  // Opens the register (creating it when there is none) and reads it through.
  static Result<std::unique_ptr<DupRegister>> Open(Env& env, std::string_view name,
                                                   std::chrono::milliseconds lock_timeout);
  ~DupRegister();

  // True when the reply (conference number, DateTime text with its NUL) is in the register;
  // otherwise enters it and returns false.
  Result<bool> CheckAndAdd(int16_t conference, std::string_view date_time);

  size_t size() const { return keys_.size(); }

 private:
  DupRegister(std::unique_ptr<File> file, std::chrono::milliseconds lock_timeout);
  // Reads the records from `known_` to the end of the file (whole ones only).
  Status ReadNew(uint64_t file_size);

  std::unique_ptr<File> file_;
  std::chrono::milliseconds lock_timeout_;
  uint64_t known_ = 0;  // bytes of the file read so far (whole records)
  std::unordered_set<std::string> keys_;
};

}  // namespace brivo
