// Fuzz target: a hostile reply file through the walk and every parse the tosser makes of a
// reply (header fields, date and time, the destination line, the text, the closing block).
// Properties: the walk hands on only whole replies that lie inside the file, in order and
// without overlap, and stops at the first damaged one; every DateTime text fits its field
// with its NUL; the stored text holds no NUL and no 0xE3 and is never longer than the
// reply's; a cut destination line only ever shortens the first piece; the closing block is
// exactly 128 bytes and ends with a NUL; a reply past the walk's limit is reported, never
// handed on, and the walk goes on after it. The same bytes read as a duplicate register:
// only whole records are consumed, all but at most one digest record at the end, and
// reading them in two parts (as a node does when another appends) says the same. The QWKE
// extension's long-field lines are cut from the front of each text only, leaving the rest
// as it was, with values that hold no line end and no trailing blank; the same bytes read
// as TODOOR.EXT give only well-formed changes, each line read once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "door/replies/dup_register.h"
#include "door/replies/offline_config.h"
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
  int refused = 0;
  ReplyLimit limit;
  limit.max_text = (size / kReplyBlockSize) % 2 ? 256 : UINT64_MAX;
  limit.too_long = [&](std::string_view header, uint64_t text_size) {
    Require(text_size > limit.max_text && text_size % kReplyBlockSize == 0);
    Require(file.substr(at, kReplyHeaderSize) == header);
    at += kReplyBlockSize + static_cast<size_t>(text_size);
    Require(at <= size);
    ++refused;
  };
  ReplyWalkEnd end = WalkReplyBytes(file, packet, [&](std::string_view header,
                                                      std::string_view text) {
    Require(header.size() == kReplyHeaderSize);
    Require(text.size() <= limit.max_text);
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

    std::string rest(text);
    const LongFields long_fields = CutLongFieldLines(rest);
    Require(rest.size() <= text.size() && text.substr(text.size() - rest.size()) == rest);
    for (const std::optional<std::string>* v :
         {&long_fields.to, &long_fields.from, &long_fields.subject}) {
      if (!v->has_value()) continue;
      Require(!(*v)->empty() && (*v)->back() != ' ' && (*v)->find('\xE3') == std::string::npos);
      Require((*v)->size() < text.size());
    }
    if (rest.size() == text.size()) Require(!long_fields.to && !long_fields.from && !long_fields.subject);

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
  }, limit);
  Require(end.replies == handed);
  Require(end.too_long == refused);
  if (end.kind == ReplyWalkEnd::kDone) Require(at == size);
  if (end.kind == ReplyWalkEnd::kWrongPacket) Require(handed == 0 && end.packet_id != packet);
  if (end.kind == ReplyWalkEnd::kDamaged) Require(end.block * kReplyBlockSize == (size < kReplyBlockSize ? 0 : at));

  std::vector<std::string> bad;
  const std::vector<AreaChange> changes = ParseToDoor(file, &bad);
  size_t lines = 0;
  for (char c : file) lines += c == '\n';
  Require(changes.size() + bad.size() <= lines + 1);
  for (const AreaChange& c : changes) Require(c.conference >= 0 && c.conference <= 99999);
  for (const std::string& b : bad) Require(b.size() <= 80);

  DupContents whole;
  const size_t used = ReadDupRecords(file, &whole);
  const size_t records = size - size % DupRecord::kSize;
  Require(used % DupRecord::kSize == 0 && used <= records && used + DupRecord::kSize >= records);
  Require(whole.entries <= used / DupRecord::kSize);
  Require(whole.minute_keys.size() + whole.reply_keys.size() <= whole.entries);
  DupContents parts;
  const size_t split = (size / 2) - (size / 2) % DupRecord::kSize;
  const size_t first = ReadDupRecords(file.substr(0, split), &parts);
  const size_t second = ReadDupRecords(file.substr(first), &parts);
  Require(first + second == used);
  Require(parts.entries == whole.entries && parts.last_serial == whole.last_serial);
  Require(parts.minute_keys == whole.minute_keys && parts.reply_keys == whole.reply_keys);
  return 0;
}
