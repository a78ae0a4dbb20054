// The files of a caller's QWK mail packet, written into the node's work directory.
//
// MESSAGES.DAT, 128-byte blocks numbered from 1:
//   block 1       the banner: "Brivo 1.5b" and blanks to 128 bytes
//   block 2 ...   the messages, each a header block followed by its text blocks
//
// Message header block: door/qwk/qwk_header.h (BuildQwkHeader).
//
// Text blocks: the text with every line ended by 0xE3 (no CR or LF), blank-padded to a
// multiple of 128 bytes; an empty text has no text blocks.
//
// Index files "NNN.NDX" (conference number with at least three digits) and personal.NDX,
// 5-byte records in the order the messages were written:
//      0   4  block number of the message's header, as an MBF single
//      4   1  conference number, low byte
//
// CONTROL.DAT, CR LF lines: BBS name, town, phone, sysop, "00000," + packet name, creation
// stamp (M-D-YYYY,H:M:S), caller's second name upper-cased, six blanks, netmail conference,
// "0", conference count - 1, number and name of each conference (from temp.dat), "HELLO",
// "NEWS", "GOODBYE", "0".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "door/qwk/qwk_header.h"
#include "door/session/session_context.h"
#include "door/storage/storage_common.h"
#include "platform/env.h"
#include "platform/status.h"

namespace brivo {

inline constexpr size_t kQwkBlock = 128;
inline constexpr std::string_view kMessagesFile = "MESSAGES.DAT";
inline constexpr std::string_view kControlFile = "CONTROL.DAT";
inline constexpr std::string_view kConferenceListFile = "temp.dat";
inline constexpr std::string_view kPersonalIndexFile = "personal.NDX";
inline constexpr std::string_view kPacketFileList = "brivofil.lst";
inline constexpr size_t kIndexRecordSize = 5;
// The most blocks a message may have: its count must fit the 6-character field.
inline constexpr uint32_t kMaxMessageBlocks = 999999;

// The banner block: "Brivo " + version and blanks to 128 bytes.
std::string BannerBlock();

// The block number as the 4-byte Microsoft binary format single of an index record: byte 3
// the exponent with bias 129 (0 for the value 0), then the 23 fraction bits below the
// implied leading 1 in bytes 2 (bits 6-0), 1 and 0. Exact below 2^24; above, the low bits
// are dropped.
std::string BlockNumberToMbf(uint32_t block);

// "001.NDX" for conference 1; numbers above 999 keep all their digits.
std::string IndexFileName(int conference);

// Blocks of a message whose prepared text has `length` bytes: 1 + ceil(length / 128).
uint32_t MessageBlockCount(uint64_t length);

// MESSAGES.DAT: the banner written directly, everything after it through the output buffer,
// which the caller owns for the whole session (PacketState::output_buffer). Each time the
// buffer holds kBufferSize bytes, they go to the file in one write, so that a large packet
// costs one system call per megabyte. Errors are returned.
class MessagesWriter {
 public:
  static constexpr size_t kBufferSize = size_t{1} << 20;
  // What Room gives: a whole message of the shared base (200 text records) with its header,
  // long-field lines and padding fits.
  static constexpr size_t kRoom = 64 * 1024;

  // Creates the file and writes the banner.
  static Result<std::unique_ptr<MessagesWriter>> Create(Env& env, std::string_view name,
                                                        std::string& buffer);
  ~MessagesWriter();

  Status AppendToMessages(std::string_view bytes);
  // Blanks to the next multiple of 128 are not added here; AppendBlanks adds n blanks.
  Status AppendBlanks(size_t n);
  // kRoom bytes at the end of what the buffer holds, for a message written in place: Commit
  // then adds the first n of them (n <= kRoom) to the file's bytes.
  char* Room() { return buffer_.data() + held_; }
  Status Commit(size_t n);
  // Writes what the buffer holds and empties it.
  Status FlushMessages();
  // Flushes and closes.
  Status Close();
  // Bytes written so far (banner, file and buffer).
  uint64_t size() const { return written_ + held_; }

 private:
  MessagesWriter(std::unique_ptr<File> f, std::string& buffer)
      : file_(std::move(f)), buffer_(buffer) {}
  // Writes a whole buffer once it is full, keeping what lies past it.
  Status WriteFull();
  std::unique_ptr<File> file_;
  std::string& buffer_;  // kBufferSize + kRoom bytes, the first held_ of them the file's
  size_t held_ = 0;
  uint64_t written_ = 0;
};

// An index file written through a small buffer; Close deletes a file that got no record.
class IndexWriter {
 public:
  static Result<std::unique_ptr<IndexWriter>> Create(Env& env, std::string name);
  ~IndexWriter();
  Status Add(uint32_t block, uint16_t conference);
  // Writes out, closes, and deletes the file when it holds no record.
  Status Close();
  uint64_t records() const { return records_; }

 private:
  IndexWriter(Env& env, std::unique_ptr<File> f, std::string name)
      : env_(env), file_(std::move(f)), name_(std::move(name)) {}
  Env& env_;
  std::unique_ptr<File> file_;
  std::string name_;
  std::string pending_;
  uint64_t records_ = 0;
};

// CONTROL.DAT in the work directory from the configuration, the caller's second name, the
// clock and temp.dat (copied line for line), then temp.dat is deleted. Errors are returned.
Status WriteControlFile(Env& env, const SessionConfig& config, std::string_view work_dir,
                        std::string_view second_name, int conference_count,
                        int netmail_conference);

// Copies each file that brivofil.lst (in the current directory) lists into the work
// directory under its own name (the part after the last "\"). A missing list, or a file
// that cannot be copied, is passed over (the second in the log).
void AddPacketFiles(Env& env, std::string_view work_dir, const storage::LogSink& log);

}  // namespace brivo
