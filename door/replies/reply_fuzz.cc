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
#include <string>
#include <string_view>

#include "door/replies/dup_register.h"
#include "door/replies/offline_config.h"
#include "door/replies/reply_file.h"
#include "door/replies/reply_message.h"
#include "platform/fuzz_support.h"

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
    FUZZ_CHECK(text_size > limit.max_text && text_size % kReplyBlockSize == 0,
               "a refused reply is within the limit or not whole blocks");
    FUZZ_CHECK(file.substr(at, kReplyHeaderSize) == header,
               "a refused reply's header is not where the walk is");
    at += kReplyBlockSize + static_cast<size_t>(text_size);
    FUZZ_CHECK(at <= size, "a refused reply reaches past the file");
    ++refused;
  };
  ReplyWalkEnd end = WalkReplyBytes(
      file, packet,
      [&](std::string_view header, std::string_view text) {
        FUZZ_CHECK(header.size() == kReplyHeaderSize, "a header is not one block");
        FUZZ_CHECK(text.size() <= limit.max_text, "a reply past the limit handed on");
        FUZZ_CHECK(text.size() % kReplyBlockSize == 0, "a text is not whole blocks");
        FUZZ_CHECK(at + kReplyBlockSize + text.size() <= size, "a reply reaches past the file");
        FUZZ_CHECK(file.substr(at, kReplyHeaderSize) == header,
                   "a header is not where the walk is");
        FUZZ_CHECK(file.substr(at + kReplyBlockSize, text.size()) == text,
                   "a text is not the file's bytes after its header");
        at += kReplyBlockSize + text.size();
        ++handed;

        ReplyFields f = ParseReplyHeader(header);
        std::string dt = ReplyDateTime(f.date, f.time);
        FUZZ_CHECK(!dt.empty() && dt.size() <= 20 && dt.back() == '\0',
                   "a DateTime text does not fit its field with its NUL");
        FUZZ_CHECK(DupRecord(1, dt).DateTime() == dt,
                   "a DateTime does not survive the duplicate record");

        std::string rest(text);
        const LongFields long_fields = CutLongFieldLines(rest);
        FUZZ_CHECK(rest.size() <= text.size() && text.substr(text.size() - rest.size()) == rest,
                   "the long-field lines were not cut from the front only");
        for (const std::optional<std::string>* v :
             {&long_fields.to, &long_fields.from, &long_fields.subject}) {
          if (!v->has_value()) continue;
          FUZZ_CHECK(
              !(*v)->empty() && (*v)->back() != ' ' && (*v)->find('\xE3') == std::string::npos,
              "a long field is empty, ends in a blank or holds 0xE3");
          FUZZ_CHECK((*v)->size() < text.size(), "a long field is not shorter than the text");
        }
        if (rest.size() == text.size())
          FUZZ_CHECK(!long_fields.to && !long_fields.from && !long_fields.subject,
                     "a long field read from a text left whole");

        std::vector<std::string> pieces = SplitPieces(text);
        if (!pieces.empty() && f.is_private) {
          const size_t before = pieces[0].size();
          std::optional<FidoNode> d = CutDestinationLine(pieces[0]);
          FUZZ_CHECK(
              d ? pieces[0].size() < before : pieces[0].size() == before,
              "the destination line's cut lengthened the piece, or cut without a destination");
        }
        std::string stored = ConvertReplyText(pieces);
        FUZZ_CHECK(stored.size() <= text.size(), "the stored text is longer than the reply's");
        FUZZ_CHECK(stored.find('\0') == std::string::npos, "the stored text holds a NUL");
        FUZZ_CHECK(stored.find('\xE3') == std::string::npos, "the stored text holds 0xE3");

        std::string closing = ClosingBlock(static_cast<uint8_t>(header[0] & 3), f.subject, f.to);
        FUZZ_CHECK(closing.size() == kClosingBlockSize && closing.back() == '\0',
                   "the closing block is not 128 bytes ending with a NUL");
        return true;
      },
      limit);
  FUZZ_CHECK(end.replies == handed, "the walk's count of replies is not what it handed on");
  FUZZ_CHECK(end.too_long == refused,
             "the walk's count of refused replies is not what it reported");
  if (end.kind == ReplyWalkEnd::kDone)
    FUZZ_CHECK(at == size, "a walk done before the end of the file");
  if (end.kind == ReplyWalkEnd::kWrongPacket)
    FUZZ_CHECK(handed == 0 && end.packet_id != packet,
               "a wrong packet handed on replies or named this packet");
  if (end.kind == ReplyWalkEnd::kDamaged)
    FUZZ_CHECK(end.block * kReplyBlockSize == (size < kReplyBlockSize ? 0 : at),
               "a damaged reply not at the block where the walk stopped");

  std::vector<std::string> bad;
  const std::vector<AreaChange> changes = ParseToDoor(file, &bad);
  size_t lines = 0;
  for (char c : file) lines += c == '\n';
  FUZZ_CHECK(changes.size() + bad.size() <= lines + 1,
             "more TODOOR.EXT changes and bad lines than lines");
  for (const AreaChange& c : changes)
    FUZZ_CHECK(c.conference >= 0 && c.conference <= 99999, "a conference out of 0-99999");
  for (const std::string& b : bad)
    FUZZ_CHECK(b.size() <= 80, "a bad line longer than 80 characters");

  DupContents whole;
  const size_t used = ReadDupRecords(file, &whole);
  const size_t records = size - size % DupRecord::kSize;
  FUZZ_CHECK(used % DupRecord::kSize == 0 && used <= records && used + DupRecord::kSize >= records,
             "the register read is not whole records, or left more than one");
  FUZZ_CHECK(whole.entries <= used / DupRecord::kSize, "more entries than records read");
  FUZZ_CHECK(whole.minute_keys.size() + whole.reply_keys.size() <= whole.entries,
             "more keys than entries");
  DupContents parts;
  const size_t split = (size / 2) - (size / 2) % DupRecord::kSize;
  const size_t first = ReadDupRecords(file.substr(0, split), &parts);
  const size_t second = ReadDupRecords(file.substr(first), &parts);
  FUZZ_CHECK(first + second == used, "the register read in two parts consumed another length");
  FUZZ_CHECK(parts.entries == whole.entries && parts.last_serial == whole.last_serial,
             "the register read in two parts counts otherwise");
  FUZZ_CHECK(parts.minute_keys == whole.minute_keys && parts.reply_keys == whole.reply_keys,
             "the register read in two parts keys otherwise");
  return 0;
}
