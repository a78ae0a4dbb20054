// Reading and appending the shared Hudson message base (records in hudson.h).
//
// Appending. Several nodes and TAG's own programs use a base at once. An append holds the
// advisory lock on the whole of MSGINFO.BBS for the time it changes the base (a lock that
// cannot be had within StorageOptions::lock_timeout is a clear kAccessDenied error). Under
// the lock it first repairs what an append stopped half-way (power loss, a killed
// process) may have left, then writes in an order whose every intermediate state is
// harmless:
//   1. the text records at the end of MSGTXT.BBS (unreferenced until a header points at
//      them);
//   2. MSGIDX.BBS, MSGTOIDX.BBS, MSGHDR.BBS records at their common end;
//   3. the word in ECHOMAIL.BBS;
//   4. record 0 of MSGINFO.BBS, last.
// Repair: MSGIDX.BBS, MSGTOIDX.BBS and MSGHDR.BBS are cut back to the number of whole
// records they all have, and a partial record at the end of MSGTXT.BBS or ECHOMAIL.BBS is
// cut off. Only records of messages MSGINFO.BBS does not count yet are ever cut: files
// that disagree about counted messages are refused (kBadFormat) and left as they are.
// When the last header then carries a number above HighMsg and its text lies whole in
// MSGTXT.BBS, the stop came after step 2 and the message is complete: its ECHOMAIL.BBS
// word (when missing) and MSGINFO.BBS counts are added, so that it keeps its number and
// nothing is lost. A header whose text is not all there (a power loss may keep a later
// write and lose an earlier one) is cut with its records. With StorageOptions::sync each
// step reaches the disk before the next begins.
//
// Reading never needs the lock; readers ignore a partial record at the end of a file and
// a message until its MSGIDX.BBS and MSGHDR.BBS records are both whole. A reader that
// finds the signs of an append stopped half-way (BaseShowsStoppedAppend) and the lock
// free (no append going on) first has the repair run under the lock, as the next append
// would, so that what it reads, and what TAG and the other nodes read after it, is the
// repaired base.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/storage/hudson.h"
#include "door/storage/storage_common.h"
#include "platform/env.h"
#include "platform/status.h"

namespace brivo::storage {

// The base files of a board: directory and number inside the base, as in the board record
// (BoardPath, BaseBoard).
struct BaseLocation {
  std::string dir;
  int board = 0;
};

// True when the board number lies in 1-200. Otherwise writes the misconfiguration to the
// log sink (when there is one); such a board is treated as holding no messages and
// appends to it are refused.
bool CheckBaseBoard(const BaseLocation& where, const LogSink& log);

// The messages of a base's index by board, as one pass over MSGIDX.BBS found them: what a
// scan of several boards of one base counts, without a pass per board.
class BoardIndex {
 public:
  // What BaseReader::CountNew(board, pointer) counts in the index the pass read: the
  // board's messages at positions from `pointer` on whose number is above it. 0 for an
  // invalid board.
  uint32_t CountNew(int board, uint16_t pointer) const;

 private:
  friend class BaseReader;
  struct Entry {
    uint32_t position;
    int16_t number;
  };
  // Board b's messages, in index order: entries_[first_[b] .. first_[b + 1]).
  std::vector<uint32_t> first_;
  std::vector<Entry> entries_;
};

// An open base for reading: MSGIDX.BBS, MSGHDR.BBS, MSGTXT.BBS and MSGTOIDX.BBS. Reads
// go through read-ahead buffers, so a pass in record order costs one disk read per buffer.
class BaseReader {
 public:
  // How the buffers of MSGHDR.BBS, MSGTXT.BBS and MSGTOIDX.BBS are filled.
  enum class Access {
    // A fixed window of read-ahead: one pass in record order over any part of the base.
    kWindowed,
    // Held for the reader's life: each file's bytes up to the largest offset the format
    // can address are kept once read, read by need in whole 64 KiB chunks in file order,
    // each chunk once. The boards of a base lie interleaved in its files, so the passes
    // over several of its boards (a packet's) read each chunk they need once instead of
    // once per board, and nothing of what no pass asks for (the text of boards not
    // exported); memory is bounded by the format's limits (about 23 MiB for a full base)
    // rather than by the number of messages.
    kHeld,
  };
  // kFileNotFound (or the open's error) when MSGIDX.BBS, MSGHDR.BBS or MSGTXT.BBS cannot be
  // opened. A missing MSGTOIDX.BBS only makes ReadToIndex fail (kFileNotFound).
  static Result<std::unique_ptr<BaseReader>> Open(Env& env, std::string_view dir,
                                                  Access access = Access::kWindowed);
  // The same, taking over the buffers of a reader no longer needed (of another base, say):
  // a pass over base after base then reads into memory it already has.
  static Result<std::unique_ptr<BaseReader>> Open(Env& env, std::string_view dir,
                                                  Access access,
                                                  std::unique_ptr<BaseReader> previous);
  ~BaseReader();

  // Messages whose records are whole in both MSGIDX.BBS and MSGHDR.BBS at the time of the
  // call; passes stop there.
  Result<uint32_t> IndexCount();
  // Calls fn(position, record) for each whole MSGIDX.BBS record from `position` to the end;
  // fn returns false to stop the pass. Each pass reads the index as it is at its start (a
  // reader kept from one pass to the next sees deletions made meanwhile); the header, text
  // and To records a kHeld reader holds are those it read first (records appended since are
  // read when asked for).
  Status ScanIndex(uint32_t position,
                   const std::function<bool(uint32_t, const MsgIdxRecord&)>& fn);
  // The records of one board (1-200) whose MsgNum is above 0, from `position` on. An
  // invalid board yields nothing.
  Status ScanBoard(uint32_t position, int board,
                   const std::function<bool(uint32_t, const MsgIdxRecord&)>& fn);
  // Messages of the board from `position` on whose number is above `pointer` (the scan's
  // new count). 0 for an invalid board.
  Result<uint32_t> CountNew(int board, uint16_t pointer);
  // Every board's messages (number above 0) in one pass, for CountNew of each.
  Result<BoardIndex> IndexByBoard();

  Result<MsgHdrRecord> ReadHeader(uint32_t position);
  Result<MsgToIdxRecord> ReadToIndex(uint32_t position);
  // The parts of the header's text records, one string per record, at most max_records of
  // them; records beyond the end of MSGTXT.BBS are not there (a shorter list). A negative
  // NumBlocks gives none.
  Result<std::vector<std::string>> ReadText(const MsgHdrRecord& header,
                                            size_t max_records = kMaxBlocksPerMessage);

  // The same three reads into records and a string the caller keeps from one message to
  // the next: their storage is reused, so a pass over a base allocates nothing per
  // message. On an error *out is left as it was (ReadText: cleared).
  Status ReadHeader(uint32_t position, MsgHdrRecord* out);
  Status ReadToIndex(uint32_t position, MsgToIdxRecord* out);
  // The text: the parts of ReadText's list joined into *text.
  Status ReadText(const MsgHdrRecord& header, std::string* text,
                  size_t max_records = kMaxBlocksPerMessage);
  // Hints for a pass that takes messages a few positions behind its index pass: when the
  // reader holds them, the processor is asked for the header and To entry of the message
  // at `position`, or (PrefetchText, once its header has come in) its text records. They
  // read nothing from the files and change nothing any read gives.
  void PrefetchHeader(uint32_t position);
  void PrefetchText(uint32_t position);
  // The text without a copy: the header's whole MSGTXT.BBS records (256 bytes each, at most
  // max_records, fewer where the file ends) as they stand in the reader's window, valid
  // until the next call on this reader; TextRecordPart of each gives its part.
  Status ReadTextRecords(const MsgHdrRecord& header, std::string_view* records,
                         size_t max_records = kMaxBlocksPerMessage);

 private:
  class Buffered;
  BaseReader() = default;
  std::unique_ptr<Buffered> idx_, toidx_, hdr_, txt_;
  std::string toidx_name_;
};

Result<MsgInfoRecord> ReadMsgInfo(Env& env, std::string_view dir);

// True when the base's files show what an append stopped half-way leaves (or an append
// going on at this moment): MSGIDX.BBS, MSGTOIDX.BBS or MSGHDR.BBS ending in a partial
// record or holding different numbers of records, MSGTXT.BBS ending in a partial record,
// or the last header numbered above HighMsg. Reads the sizes, MSGINFO.BBS and the last
// header only. False for a base without MSGINFO.BBS, MSGIDX.BBS or MSGHDR.BBS.
bool BaseShowsStoppedAppend(Env& env, std::string_view dir);

// When the base shows a stopped append, takes the lock and repairs it as an append would
// (the header comment), with the same refusals: a base whose files disagree about counted
// messages is left untouched (kBadFormat). Ok and nothing written otherwise.
Status RepairStoppedAppend(Env& env, std::string_view dir, const StorageOptions& options);

// True when a message of the board has a text that begins with `text_start` (for a reply
// that a stopped upload may have stored: its control lines and text). Reads the board's
// messages from the last one back, each text only as far as `text_start` reaches.
Result<bool> BaseBoardHoldsText(Env& env, const BaseLocation& where, std::string_view text_start);

// One message to add to a base.
struct BaseMessage {
  std::string to;       // addressee; trailing blanks are removed when stored
  std::string from;     // sender as posted
  std::string subject;
  std::string date;     // MM-DD-YY
  std::string time;     // HH:MM
  bool is_private = false;
  uint8_t board_kind = 1;  // 1 local (MsgAttr 0x40), others 0x60; private 0x4E always
  uint8_t orig_zone = 0;
  uint16_t orig_net = 0;
  uint16_t orig_node = 0;
  // Used for a private reply only (0 where its text has no "To:" line).
  uint8_t dest_zone = 0;
  uint16_t dest_net = 0;
  uint16_t dest_node = 0;
  std::string text;     // stored unchanged (its closing NULs included), at most 200 records
  // Left 0 / unset for a reply; set by the installation builder for mail that came from
  // elsewhere: the reply links, and MsgAttr in place of the reply's.
  uint16_t prev_reply = 0;
  uint16_t next_reply = 0;
  std::optional<uint8_t> msg_attr;
};

// The configuration's FidoNet address "zone:net/node" split into its numbers: the text up
// to ":", up to the next "/", and the rest up to a further "/" (a part that is not a
// number gives 0; the zone keeps its low 8 bits).
struct FidoAddress {
  uint8_t zone = 0;
  uint16_t net = 0;
  uint16_t node = 0;
};
FidoAddress ParseFidoAddress(std::string_view text);

// The MSGHDR.BBS record the door writes for a message (before its number and blocks).
MsgHdrRecord BuildBaseHeader(const BaseMessage& m, int board);

// Adds many messages to one base: holds the MSGINFO.BBS lock from Open to Close, repairs a
// torn tail once, keeps MSGINFO.BBS in memory and writes the files in large pieces (in the
// order above, each flush complete before the next begins). Every message gets exactly the
// bytes AppendBaseMessage would give it.
class BaseWriter {
 public:
  struct OpenFlags {
    // Create missing base files (an empty base); otherwise a missing file is an error, as
    // for a reply. ECHOMAIL.BBS is always created when missing.
    bool create = false;
  };
  static Result<std::unique_ptr<BaseWriter>> Open(Env& env, std::string_view dir,
                                                  const StorageOptions& options,
                                                  OpenFlags flags);
  static Result<std::unique_ptr<BaseWriter>> Open(Env& env, std::string_view dir,
                                                  const StorageOptions& options) {
    return Open(env, dir, options, OpenFlags{});
  }
  ~BaseWriter();

  // Adds one message to board 1-200 (others are refused with kRangeCheck); returns its
  // number. A full base (number 32767 given out, or MSGTXT.BBS at 65536 records) is
  // kDiskWrite with a clear context.
  Result<uint16_t> Add(int board, const BaseMessage& m);
  // Writes what is pending (text, index and headers, ECHOMAIL.BBS, MSGINFO.BBS).
  Status Flush();
  // Flushes and releases the lock.
  Status Close();

 private:
  struct Files;
  BaseWriter(std::unique_ptr<Files> files, std::string dir);
  std::unique_ptr<Files> f_;
  std::string dir_;
};

// Adds the staged reply (a message file as in msg_file.h; its text after the 190-byte
// header) to the base as one message with the given header values. A BaseBoard outside
// 1-200 is refused (kRangeCheck) after being logged as misconfigured.
Result<uint16_t> AppendBaseMessage(Env& env, const BaseLocation& where,
                                   std::string_view staging_file, BaseMessage m,
                                   const StorageOptions& options);
// The same for a message held in memory: m.text is its text.
Result<uint16_t> AppendBaseMessage(Env& env, const BaseLocation& where, const BaseMessage& m,
                                   const StorageOptions& options);

// LASTREAD.BBS upkeep. A user number of 0 or a board outside 1-200 is kRangeCheck.
Result<LastReadBbsRecord> ReadLastReadBbs(Env& env, std::string_view dir, uint16_t user_number);
// Whole records in the file.
Result<uint64_t> LastReadBbsSize(Env& env, std::string_view dir);
// When the file has fewer than user_number records, appends zero records so that it ends
// two records past the user's (user_number + 2 records).
Status ExtendLastReadBbs(Env& env, std::string_view dir, uint16_t user_number);
// Writes the user's pointer of one board in place: only that Word changes, so pointers of
// other boards written by another node meanwhile are kept.
Status WriteLastReadBbs(Env& env, std::string_view dir, uint16_t user_number, int board,
                        uint16_t value);

}  // namespace brivo::storage
