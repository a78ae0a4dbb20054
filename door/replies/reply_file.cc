/*
 * Both public entry points wrap their source, an open file or a byte string, in a read-at-position
 * function and pass it to one loop, so both follow the same block rules. The loop checks block 0
 * first, then uses the block count of a header to find the next one. Damage is reported inside the
 * result, while a failed read returns an error status without the counts so far.
 */
#include "door/replies/reply_file.h"

#include <algorithm>

#include "shared/text.h"

namespace brivo {
namespace {

// Reads `n` bytes at `pos` of the reply file.
using ReadAt = std::function<Result<std::string>(uint64_t pos, size_t n)>;

Result<ReplyWalkEnd> Walk(uint64_t size, const ReadAt& read, std::string_view packet_name,
                          const ReplySink& sink, const ReplyLimit& limit) {
  ReplyWalkEnd end;
  auto damaged = [&](uint64_t block, std::string reason) {
    end.kind = ReplyWalkEnd::kDamaged;
    end.block = block;
    end.reason = std::move(reason);
    return end;
  };
  if (size < kReplyBlockSize) return damaged(0, "the file is shorter than one block");
  Result<std::string> block0 = read(0, kReplyBlockSize);
  if (!block0.ok()) return block0.status();
  end.packet_id = ReplyPacketId(*block0);
  // The name is upper-cased but not cut, so one longer than eight characters can never match.
  std::string wanted = UpperAscii(packet_name);
  if (end.packet_id != wanted) {
    end.kind = ReplyWalkEnd::kWrongPacket;
    return end;
  }
  uint64_t pos = kReplyBlockSize;
  while (pos < size) {
    const uint64_t block = pos / kReplyBlockSize;
    if (size - pos < kReplyBlockSize) return damaged(block, "the file ends inside a header block");
    Result<std::string> header = read(pos, kReplyBlockSize);
    if (!header.ok()) return header.status();
    const int count = StrToInt(QwkHeaderField(*header, QwkHeaderLayout::kBlocks));
    // A count of 1 is a header with no text. Stopping below 1 also keeps count - 1 from going
    // negative, which the unsigned cast would turn into a huge size.
    if (count < 1) return damaged(block, "block count below 1 or not a number");
    const uint64_t text_size = static_cast<uint64_t>(count - 1) * kReplyBlockSize;
    // At least one block is left here, so the subtraction cannot wrap. With size 512 and pos 128,
    // 256 bytes remain: count 3 fits exactly, count 4 needs 384 and is damaged.
    if (text_size > size - pos - kReplyBlockSize) {
      return damaged(block, "block count " + std::to_string(count) +
                                " runs past the end of the file");
    }
    if (text_size > limit.max_text) {
      pos += kReplyBlockSize + text_size;
      ++end.too_long;
      if (limit.too_long) {
        limit.too_long(std::string_view(*header).substr(0, kReplyHeaderSize), text_size);
      }
      continue;
    }
    Result<std::string> text = read(pos + kReplyBlockSize, static_cast<size_t>(text_size));
    if (!text.ok()) return text.status();
    pos += kReplyBlockSize + text_size;
    // Counted before the sink runs, so a reply on which the sink stops the walk is included; the
    // kind then stays kDone.
    ++end.replies;
    if (!sink(std::string_view(*header).substr(0, kReplyHeaderSize), *text)) break;
  }
  return end;
}

}  // namespace

std::string ReplyPacketId(std::string_view block0) {
  std::string id = UpperAscii(block0.substr(0, std::min(block0.size(), kPacketIdWidth)));
  while (!id.empty() && id.back() == ' ') id.pop_back();
  return id;
}

Result<ReplyWalkEnd> WalkReplyFile(File& file, std::string_view packet_name,
                                   const ReplySink& sink, const ReplyLimit& limit) {
  Result<uint64_t> size = file.Size();
  if (!size.ok()) return size.status();
  ReadAt read = [&file](uint64_t pos, size_t n) -> Result<std::string> {
    Status s = file.Seek(pos);
    BRIVO_RETURN_IF_ERROR(s);
    std::string out;
    s = file.Read(n, &out);
    BRIVO_RETURN_IF_ERROR(s);
    if (out.size() != n) {
      // The file shrank under the walk.
      return Status::Error(dos_error::kReadPastEof, file.host_path());
    }
    return out;
  };
  return Walk(*size, read, packet_name, sink, limit);
}

ReplyWalkEnd WalkReplyBytes(std::string_view bytes, std::string_view packet_name,
                            const ReplySink& sink, const ReplyLimit& limit) {
  // Walk checks its bounds before each read, so substr yields the full n bytes.
  ReadAt read = [bytes](uint64_t pos, size_t n) -> Result<std::string> {
    return std::string(bytes.substr(static_cast<size_t>(pos), n));
  };
  Result<ReplyWalkEnd> end = Walk(bytes.size(), read, packet_name, sink, limit);
  return *end;  // reads from memory never fail
}

}  // namespace brivo
