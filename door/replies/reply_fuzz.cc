// Fuzz target: a hostile reply file through the walk and every parse the tosser makes of a
// reply (header fields, date and time, the destination line, the text, the closing block).
// Properties: the walk hands on only whole replies that lie inside the file, in order and
// without overlap, and stops at the first damaged one; every DateTime text fits its field
// with its NUL; the stored text holds no NUL and no 0xE3 and is never longer than the
// reply's; a cut destination line only ever shortens the first piece; the closing block is
// exactly 128 bytes and ends with a NUL.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/replies/dup_register.h"
#include "door/replies/reply_file.h"
#include "door/replies/reply_message.h"

namespace {

void Require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  // The packet name the file claims for itself, so that the walk goes on past block 0 as
  // often as not; every other name must be refused before a reply is handed on.
  const std::string id = ReplyPacketId(file.substr(0, std::min<size_t>(size, 8)));
  const std::string packet = (size & 1) ? id : std::string("TESTBBS");
  size_t at = kReplyBlockSize;  // where the next reply must begin
  int handed = 0;
  ReplyWalkEnd end = WalkReplyBytes(file, packet, [&](std::string_view header,
                                                      std::string_view text) {
    Require(header.size() == kReplyHeaderSize);
    Require(text.size() % kReplyBlockSize == 0);
    Require(at + kReplyBlockSize + text.size() <= size);
    Require(file.substr(at, kReplyHeaderSize) == header);
    Require(file.substr(at + kReplyBlockSize, text.size()) == text);
    at += kReplyBlockSize + text.size();
    ++handed;

    ReplyFields f = ParseReplyHeader(header);
    std::string dt = ReplyDateTime(f.date, f.time);
    Require(!dt.empty() && dt.size() <= 20 && dt.back() == '\0');
    Require(DupRecord(1, dt).DateTime() == dt);

    std::vector<std::string> pieces = SplitPieces(text);
    if (!pieces.empty() && f.is_private) {
      const size_t before = pieces[0].size();
      std::optional<FidoNode> d = CutDestinationLine(pieces[0]);
      Require(d ? pieces[0].size() < before : pieces[0].size() == before);
    }
    std::string stored = ConvertReplyText(pieces);
    Require(stored.size() <= text.size());
    Require(stored.find('\0') == std::string::npos);
    Require(stored.find('\xE3') == std::string::npos);

    std::string closing = ClosingBlock(static_cast<uint8_t>(header[0] & 3), f.subject, f.to);
    Require(closing.size() == kClosingBlockSize && closing.back() == '\0');
    return true;
  });
  Require(end.replies == handed);
  if (end.kind == ReplyWalkEnd::kDone) Require(at == size);
  if (end.kind == ReplyWalkEnd::kWrongPacket) Require(handed == 0 && end.packet_id != packet);
  if (end.kind == ReplyWalkEnd::kDamaged) Require(end.block * kReplyBlockSize == (size < kReplyBlockSize ? 0 : at));
  return 0;
}
