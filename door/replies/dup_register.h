// BRIVO.DUP, the register of replies already tossed, in the door's directory: shared by all
// nodes and never emptied. A file of 24-byte records of two kinds:
//
//   entry (conference 1 or more; the only kind older registers hold)
//      0   2  Integer     conference number of the reply
//      2  22  String[21]  the reply's DateTime text (20 characters, its closing NUL
//                         included); the last byte is not used
//   digest (conference -1, a value no entry holds: entries are made for boards found)
//      0   2  Integer     -1
//      2   8  QWord       64-bit FNV-1a of the reply's 123 header bytes and its text blocks
//     10   4  LongWord    the MSGID serial the reply was stored with; 0 for none
//     14  10              zero
//
// A digest record belongs to the entry right after it. An entry with its digest is a
// duplicate of a reply with the same conference number, DateTime text and digest, so that
// two different replies of one minute are both posted and an upload of the same reply
// again is refused; an entry without one (from before digests were kept) is a duplicate of
// every reply of its conference and DateTime, as it always was. A digest record that no
// entry follows (a reply that could not be stored, or a node killed between storing and
// entering it) keeps its serial taken, and tells the tosser where to look when the same
// reply comes again: a message of its board that begins with the control lines of that
// serial and the reply's text is the reply, stored already, and is entered then.
//
// A toss holds the file's advisory lock from the check to the entry: it reads what other
// nodes appended, checks, takes the next MSGID serial and appends the digest record, stores
// the message, and only once the message is on the disk appends the digest record again
// with the entry right after it (a batch of replies stores them all first, then enters
// them, so that no entry reaches the disk before its message; the lone digest record stays
// before, a left-behind the later pair settles). A node killed before the entry leaves a
// reply stored but not entered, which the same reply uploaded again finds in its board
// (above); none is ever entered and then lost. A partial record at the end (a node killed
// inside a write) is cut off under the lock before anything is appended.
//
// MSGID serials: the next one is the larger of the last one in the register plus 1 and the
// seconds since 1970 (32 bits), so that they stay unique for the origin address across
// nodes and restarts, and stay above the old ones when the register is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/env.h"
#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

inline constexpr std::string_view kDupRegisterName = "BRIVO.DUP";
inline constexpr int16_t kDigestMark = -1;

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
  // What two entries are compared by: the conference number and the string.
  std::string Key() const;
};

class DupDigestRecord : public FixedRecord<DupDigestRecord, 24> {
 public:
  struct Layout {
    static constexpr size_t kMark = 0;
    static constexpr size_t kDigestLow = 2;
    static constexpr size_t kDigestHigh = 6;
    static constexpr size_t kSerial = 10;
    static constexpr BytesField kZero{14, 10};
  };
  static_assert(Layout::kZero.end() == kSize);

  DupDigestRecord() = default;
  DupDigestRecord(uint64_t digest, uint32_t serial);

  bool IsDigest() const { return GetI16(raw_, Layout::kMark) == kDigestMark; }
  uint64_t Digest() const;
  uint32_t Serial() const { return GetU32(raw_, Layout::kSerial); }
};

// 64-bit FNV-1a of a reply's header bytes and text blocks.
uint64_t ReplyDigest(std::string_view header, std::string_view text);

// A reply as the register knows it.
struct DupKey {
  int16_t conference = 0;
  std::string date_time;  // ReplyDateTime, its NUL included
  uint64_t digest = 0;
};

// What whole records of the register say.
struct DupContents {
  std::unordered_set<std::string> minute_keys;  // entries without a digest
  std::unordered_set<std::string> reply_keys;   // entries with theirs
  uint32_t last_serial = 0;                     // the largest serial of a digest record
  size_t entries = 0;
  // Digest records that no entry followed, as (digest, serial): replies a node could not
  // store, or stored and was killed before entering.
  std::set<std::pair<uint64_t, uint32_t>> left_behind;

  bool Contains(const DupKey& k) const;
};

// Reads the records of `bytes` (whole records; a partial one at the end is not read) into
// `into` and returns the bytes consumed: all whole records but a digest record at the very
// end, whose entry may still be on its way (its serial is counted all the same).
size_t ReadDupRecords(std::string_view bytes, DupContents* into);

class DupRegister {
 public:
  // Opens the register (creating it when there is none) and reads it through.
  static Result<std::unique_ptr<DupRegister>> Open(Env& env, std::string_view name,
                                                   std::chrono::milliseconds lock_timeout);
  ~DupRegister();

  // Reads what other nodes appended since (no lock: whole records only).
  Status Refresh();
  // Whether the reply is in the register as far as it has been read.
  bool Contains(const DupKey& k) const { return contents_.Contains(k); }

  // Takes the lock, reads what other nodes appended and cuts a partial record at the end.
  // A digest record then standing at the end is one a killed toss left behind.
  Status Lock();
  // The serials of the digest records of `digest` that no entry followed.
  std::vector<uint32_t> LeftBehind(uint64_t digest) const;
  // Under the lock: the next MSGID serial (see above); `seconds` is the time since 1970.
  uint32_t TakeSerial(uint32_t seconds);
  // Under the lock: appends the reply's digest record, then its entry.
  Status AppendDigest(const DupKey& k, uint32_t serial);
  Status AppendEntry(const DupKey& k);
  Status Unlock();
  // Brings what this node appended to the disk.
  Status Sync() { return file_->Sync(); }

  // The whole check for a reply that is not stored: true when it is in the register,
  // otherwise it is entered (with no serial) and the result is false.
  Result<bool> CheckAndAdd(const DupKey& k);

  size_t size() const { return contents_.entries; }

 private:
  DupRegister(std::unique_ptr<File> file, std::chrono::milliseconds lock_timeout);
  // Reads the records from `known_` to the end of the file.
  Status ReadNew(uint64_t file_size);
  Status Append(std::string_view record);

  std::unique_ptr<File> file_;
  std::chrono::milliseconds lock_timeout_;
  uint64_t known_ = 0;   // bytes of the file read so far
  uint64_t append_ = 0;  // under the lock: where the next record goes
  bool locked_ = false;
  uint32_t taken_ = 0;   // the last serial this node took
  DupContents contents_;
};

// Holds the register's lock for a scope: taken by Lock(), let go at the end of the scope.
class DupRegisterLock {
 public:
  explicit DupRegisterLock(DupRegister& r) : r_(r) {}
  ~DupRegisterLock() { (void)r_.Unlock(); }
  DupRegisterLock(const DupRegisterLock&) = delete;
  DupRegisterLock& operator=(const DupRegisterLock&) = delete;

 private:
  DupRegister& r_;
};

}  // namespace brivo
