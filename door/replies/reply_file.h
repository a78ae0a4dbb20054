// The reply file of a reply packet: NAME.MSG inside NAME.REP, a sequence of 128-byte
// blocks laid out like a packet's MESSAGES.DAT.
//
//   block 0      the BBS identifier: its first 8 characters, upper-cased and without
//                trailing blanks, must equal the packet name
//   per reply    a header block, then its text blocks
//
// Header block of a reply: the QWK header block (door/qwk/qwk_header.h), whose number field
// carries the caller's area number; the tosser reads offsets 0-122, the walk the block
// count (decimal, blanks allowed, counting the header block itself).
//
// The text of a reply is the (block count - 1) blocks after its header: one byte stream in
// which 0xE3 ends a line, padded with blanks to whole blocks.
//
// The walk takes each reply whole, however many blocks it has. A damaged file - a block
// count below 1 or not a number, a reply that runs past the end of the file, a file that
// ends inside a header block - stops the walk at that reply; replies before it have been
// handed on, nothing of the damaged reply or after it is. A reply whose text is longer than
// the walk's limit is not read at all: it is reported instead of handed on, and the walk
// goes on after it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "door/qwk/qwk_header.h"
#include "platform/env.h"
#include "platform/status.h"

namespace brivo {

inline constexpr size_t kReplyBlockSize = 128;
// The part of a header block the tosser reads (offsets 0-122: up to the binary conference
// number, which it does not read).
inline constexpr size_t kReplyHeaderSize = QwkHeaderLayout::kConference.offset;
inline constexpr size_t kPacketIdWidth = 8;

// The identifier of block 0 as compared: its first 8 characters upper-cased, trailing
// blanks removed.
std::string ReplyPacketId(std::string_view block0);

// How a walk ended.
struct ReplyWalkEnd {
  enum Kind {
    kDone,          // the file ended after a whole reply (or after block 0)
    kWrongPacket,   // block 0 names another BBS; nothing was handed on
    kDamaged,       // stopped at a damaged reply (see `block` and `reason`)
  } kind = kDone;
  int replies = 0;      // replies handed on
  int too_long = 0;     // replies past the limit, reported and skipped
  uint64_t block = 0;   // kDamaged: the block number (from 0) of the damaged reply's header
  std::string reason;   // kDamaged: what is wrong, for the log
  std::string packet_id;  // the identifier of block 0 as compared
};

// Receives one reply: the first 123 bytes of its header block and its text blocks (a
// multiple of 128 bytes). Returns false to stop the walk.
using ReplySink = std::function<bool(std::string_view header, std::string_view text)>;

// The longest text of one reply the walk reads, and what receives a longer one (its header
// and the size of its text blocks) in place of the sink.
struct ReplyLimit {
  uint64_t max_text = UINT64_MAX;
  std::function<void(std::string_view header, uint64_t text_size)> too_long;
};

// Reads the reply file from `file` (from its start) and hands each reply to `sink` in file
// order. `packet_name` is compared with block 0 upper-cased. A read error is returned as
// such (the replies before it have been handed on). Nothing is read or held for a reply
// past the limit.
Result<ReplyWalkEnd> WalkReplyFile(File& file, std::string_view packet_name,
                                   const ReplySink& sink, const ReplyLimit& limit = {});
// The same over bytes in memory.
ReplyWalkEnd WalkReplyBytes(std::string_view bytes, std::string_view packet_name,
                            const ReplySink& sink, const ReplyLimit& limit = {});

}  // namespace brivo
