#include "door/packet/export.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "door/packet/qwke.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {
namespace {

constexpr char kCr = '\r';

// At most the first `width` bytes of a field's text (which ends at its first NUL).
std::string_view FirstBytes(std::string_view text, size_t width) {
  return text.substr(0, std::min(text.size(), width));
}

// One progress mark after every step messages taken.
void Progress(PacketBuild& b) {
  if (b.progress_step <= 0) return;
  if (++b.progress_count % b.progress_step == 0) {
    b.term.SetForeground(11);
    b.term.SendText("\xDC");
  }
}

void StartProgress(PacketBuild& b, int32_t new_count) {
  b.progress_step = new_count / 10 + (new_count % 10 > 4 ? 1 : 0);
  b.progress_count = 0;
}

// The entries of a *.MSG directory that a Word pointer can name (1 - 65535).
std::vector<storage::DirectoryEntry> NumberedEntries(Env& env, const std::string& dir) {
  std::vector<storage::DirectoryEntry> entries = Check(storage::ListMessageFiles(env, dir));
  std::erase_if(entries, [](const storage::DirectoryEntry& e) {
    return e.number < 1 || e.number > storage::kMaxDirectoryMessageNumber;
  });
  return entries;
}

}  // namespace

namespace {

// The text of a message file: the bytes after the header up to the NUL that ends it, so
// that neither the closing NUL nor what a writer left after it (NUL padding, old bytes)
// reaches the packet as blanks. A text that opens with a NUL before its first control line,
// as some tossers write it, goes on past that NUL (PrepareText drops that line).
std::string_view MessageText(std::string_view text) {
  const size_t from = text.size() >= 2 && text[0] == '\0' && text[1] == '\x01' ? 1 : 0;
  return text.substr(0, text.find('\0', from));
}

// What each byte of a text becomes: kept as it is, dropped (LF, 0x8D), or shown otherwise
// (CR as 0xE3, NUL as a blank). Byte 1 (a control line) is handled apart.
struct TextBytes {
  char shown[256];
  uint8_t kept[256];
  constexpr TextBytes() : shown(), kept() {
    for (int c = 0; c < 256; ++c) {
      shown[c] = static_cast<char>(c);
      kept[c] = 1;
    }
    shown[static_cast<uint8_t>(kCr)] = '\xE3';
    shown[0] = ' ';
    kept[static_cast<uint8_t>('\n')] = 0;
    kept[0x8D] = 0;
  }
};
constexpr TextBytes kTextBytes;

// Cleans one piece from `in` into `out` (which may be in.data() itself: every byte is read
// before its place is written) and returns the cleaned length. `in_control_line` says
// whether a control line goes on from the previous piece, and is left saying whether it
// goes on into the next.
size_t CleanPiece(std::string_view in, char* out, bool& in_control_line,
                  const std::function<void()>& check_carrier) {
  const size_t n = in.size();
  size_t i = 0;
  // The rest of a control line that began in an earlier piece.
  auto skip_line = [&](size_t from) {
    const size_t cr = in.find(kCr, from);
    in_control_line = cr == std::string_view::npos;
    return in_control_line ? n : cr + 1;
  };
  if (in_control_line) i = skip_line(0);
  if (!in_control_line && i + 1 < n && in[i] == '\0' && in[i + 1] == '\x01') i = skip_line(i);
  // One pass, the kept bytes moved to the front: control lines (from a byte 1 through the
  // next CR) dropped, LF and 0x8D dropped, CR shown as 0xE3 and NUL as a blank.
  size_t w = 0;
  bool checked = false;
  while (i < n) {
#if defined(__SSE2__)
    // Sixteen bytes at a time: sixteen that need no more than a copy are moved as they
    // stand; sixteen with a byte that may need more (one of 0-13, which holds NUL, 1, LF and
    // CR, or 0x8D) but no byte 1 go through the table, one byte after the other without a
    // branch; with a byte 1 the bytes before it do, and the step below takes the control
    // line.
    if (n - i >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in.data() + i));
      const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(kCr)), v);  // v <= 13
      const __m128i special = _mm_or_si128(low, _mm_cmpeq_epi8(v, _mm_set1_epi8('\x8D')));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(special));
      if (mask == 0) {
        // Every byte up to i + 16 has been read, so the store (at w <= i) overwrites none
        // still to be read.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), v);
        i += 16;
        w += 16;
        continue;
      }
      const unsigned controls =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\x01'))));
      const size_t upto = controls == 0 ? 16 : static_cast<size_t>(__builtin_ctz(controls));
      // Each byte is read before its place is written, and w <= i + k.
      for (size_t k = 0; k < upto; ++k) {
        const uint8_t c = static_cast<uint8_t>(in[i + k]);
        out[w] = kTextBytes.shown[c];
        w += kTextBytes.kept[c];
      }
      i += upto;
      if (upto == 16) continue;
    }
#endif
    const uint8_t c = static_cast<uint8_t>(in[i]);
    if (c == 0x01) {
      if (!checked && check_carrier) check_carrier();
      checked = true;
      i = skip_line(i);
      continue;
    }
    out[w] = kTextBytes.shown[c];
    w += kTextBytes.kept[c];
    ++i;
  }
  return w;
}

// Cleans the pieces one after the other into out (room for all their bytes); the cleaned
// length.
size_t CleanPieces(const std::vector<std::string_view>& pieces, char* out,
                   const std::function<void()>& check_carrier) {
  bool in_control_line = false;
  size_t w = 0;
  for (std::string_view piece : pieces)
    w += CleanPiece(piece, out + w, in_control_line, check_carrier);
  return w;
}

// The packet's side of one message: index record, header, text blocks, personal.NDX.
// `to`, `from` and `subject` are the whole fields, for the long-field lines; the header
// takes their first 25 characters. A message that fits the writer's room (every message of
// the shared base) is cleaned straight into the output buffer behind the place of its
// header, which is filled in once the text's length is known; a longer one goes through
// b.text.
void PutMessage(PacketBuild& b, QwkHeader& h, std::string_view to, std::string_view from,
                std::string_view subject, bool addressed_to_caller, bool personal_handling) {
  const std::function<void()> check_carrier = [&b] { b.term.port().CheckCarrier(); };
  size_t raw = 0;
  for (std::string_view piece : b.pieces) raw += piece.size();
  const std::string lines = b.qwke ? LongFieldLines(to, from, subject) : std::string();
  char* in_place = nullptr;
  uint64_t length = 0;
  if (kQwkBlock + lines.size() + raw + kQwkBlock <= MessagesWriter::kRoom) {
    in_place = b.messages->Room();
    char* text = in_place + kQwkBlock;
    std::memcpy(text, lines.data(), lines.size());
    length = lines.size() + CleanPieces(b.pieces, text + lines.size(), check_carrier);
  } else {
    PrepareText(b.pieces, &b.text, check_carrier);
    if (!lines.empty()) b.text.insert(0, lines);
    // The block count has six places: a longer text (over 127 MB) is cut to fit.
    const uint64_t max_length = static_cast<uint64_t>(kMaxMessageBlocks - 1) * kQwkBlock;
    if (b.text.size() > max_length) b.text.resize(static_cast<size_t>(max_length));
    length = b.text.size();
  }
  h.to.assign(FirstBytes(to, kQwkFieldWidth));
  h.from.assign(FirstBytes(from, kQwkFieldWidth));
  h.subject.assign(FirstBytes(subject, kQwkFieldWidth));
  h.blocks = MessageBlockCount(length);
  h.number = b.message_number;
  h.conference = b.conference;
  const uint32_t header_block = b.block;
  if (b.index) Check(b.index->Add(header_block, b.conference));
  b.block += h.blocks;
  const size_t padding = static_cast<size_t>((h.blocks - 1) * kQwkBlock - length);
  if (in_place != nullptr) {
    EncodeQwkHeader(h, std::span<char, kQwkHeaderSize>(in_place, kQwkHeaderSize));
    std::memset(in_place + kQwkBlock + length, ' ', padding);
    Check(b.messages->Commit(kQwkBlock + static_cast<size_t>(length) + padding));
  } else {
    char header[kQwkHeaderSize];
    EncodeQwkHeader(h, header);
    Check(b.messages->AppendToMessages(std::string_view(header, sizeof header)));
    Check(b.messages->AppendToMessages(b.text));
    Check(b.messages->AppendBlanks(padding));
  }
  if (addressed_to_caller && personal_handling && b.personal) {
    Check(b.personal->Add(header_block, b.conference));
  }
}

}  // namespace

uint64_t PrepareText(std::vector<std::string>& pieces, const std::function<void()>& check_carrier) {
  bool in_control_line = false;
  uint64_t length = 0;
  for (std::string& piece : pieces) {
    piece.resize(CleanPiece(piece, piece.data(), in_control_line, check_carrier));
    length += piece.size();
  }
  return length;
}

void PrepareText(const std::vector<std::string_view>& pieces, std::string* text,
                 const std::function<void()>& check_carrier) {
  size_t total = 0;
  for (std::string_view piece : pieces) total += piece.size();
  // Sized once for the whole text (a text no longer than an earlier one costs no clearing),
  // then cut to what the cleaning kept.
  if (text->size() < total) text->resize(total);
  text->resize(CleanPieces(pieces, text->data(), check_carrier));
}

QwkDateTime ConvertMsgDate(std::string_view field) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto chars = [&](size_t from, size_t count) {  // 1-based, as the field is described
    std::string out;
    for (size_t i = from; i < from + count; ++i)
      out.push_back(i <= field.size() ? field[i - 1] : ' ');
    return out;
  };
  QwkDateTime out;
  out.time = chars(12, 5);
  const std::string month = chars(4, 3);
  for (int m = 0; m < 12; ++m) {
    if (month == kMonths[m]) {
      out.date = ZeroPad2(m + 1) + "-" + chars(1, 2) + "-" + chars(8, 2);
      return out;
    }
  }
  out.date = "01-01-80";
  return out;
}

std::string BoardNameOf(const BoardRecord& board) {
  return StripColourCodes(board.BoardName());
}

void LogPacked(PacketBuild& b, int taken, const BoardRecord& board) {
  b.log(" Packed " + RightAligned(taken, 3) + " messages in " + BoardNameOf(board));
}

bool WriteQwkMessage(PacketBuild& b, const storage::DirectoryMessage& m, char status,
                     bool personal_handling) {
  const storage::MsgHeader& mh = m.header;
  if (!mh.SubjectField().empty() && mh.SubjectField()[0] == '\x01') return false;
  b.pieces.clear();
  const std::string_view text = MessageText(m.text);
  for (size_t at = 0; at < text.size(); at += 255) b.pieces.push_back(text.substr(at, 255));
  QwkHeader& h = b.header;
  h.status = status;
  QwkDateTime when = ConvertMsgDate(mh.DateTimeText());
  h.date = std::move(when.date);
  h.time = std::move(when.time);
  h.reference = mh.ReplyTo();
  // Each name and the subject: the field's text (the header cuts it to 25 and pads it).
  const std::string_view to = mh.ToNameText();
  PutMessage(b, h, to, mh.FromNameText(), mh.SubjectText(),
             SameIgnoringAsciiCase(FirstBytes(to, kQwkFieldWidth), b.second_name_upper),
             personal_handling);
  return true;
}

bool WriteQwkMessage(PacketBuild& b, const storage::MsgHdrRecord& mh, char status,
                     bool personal_handling) {
  const std::string_view subject = mh.SubjectText();
  if (!subject.empty() && subject[0] == '\x01') return false;
  QwkHeader& h = b.header;
  h.status = status;
  h.date.assign(mh.PostDateText());
  h.time.assign(mh.PostTimeText());
  h.reference = mh.PrevReply();
  const std::string_view who_to = mh.WhoToText();
  std::string_view to = FirstBytes(who_to, kQwkFieldWidth);
  while (!to.empty() && to.back() == ' ') to.remove_suffix(1);
  PutMessage(b, h, who_to, mh.WhoFromText(), subject,
             SameIgnoringAsciiCase(to, b.second_name_upper), personal_handling);
  return true;
}

uint16_t ExportPersonalMsgArea(PacketBuild& b, const BoardRecord& board, uint16_t pointer,
                               std::string_view name) {
  const std::string dir = board.BoardPath();
  const std::string wanted = UpperAscii(name);
  int32_t highest = 0;
  int taken = 0;
  for (const storage::DirectoryEntry& e : NumberedEntries(b.env, dir)) {
    if (e.number <= pointer) continue;
    highest = std::max(highest, e.number);
    storage::DirectoryMessage& m = b.directory_message;
    if (!storage::ReadMessageFile(b.env, dir, e.name, &m).ok()) {
      continue;  // gone meanwhile, or shorter than a header
    }
    if (UpperAscii(m.header.ToNameText()) != wanted) continue;
    ++b.message_number;
    if (WriteQwkMessage(b, m, '*', false)) ++taken;
  }
  LogPacked(b, taken, board);
  return highest > pointer ? static_cast<uint16_t>(highest) : 0;
}

uint16_t ExportMsgArea(PacketBuild& b, const BoardRecord& board, int32_t new_count,
                       uint16_t pointer) {
  const std::string dir = board.BoardPath();
  // The area's files in number order, each number's spellings in byte order. A number's
  // message is the file "<number>.MSG" as the folder spells it (that spelling itself first,
  // else the first other spelling in byte order, as a name is looked up); a number whose
  // files are all spelt otherwise ("01.MSG") counts as a message that cannot be read.
  std::vector<storage::DirectoryEntry> entries = NumberedEntries(b.env, dir);
  std::sort(entries.begin(), entries.end(),
            [](const storage::DirectoryEntry& x, const storage::DirectoryEntry& y) {
              return x.number != y.number ? x.number < y.number : x.name < y.name;
            });
  const int32_t highest = entries.empty() ? 0 : entries.back().number;
  StartProgress(b, new_count);
  int taken = 0;
  int32_t last = 0;
  bool stopped = false;
  auto first_new =
      std::upper_bound(entries.begin(), entries.end(), static_cast<int32_t>(pointer),
                       [](int32_t n, const storage::DirectoryEntry& e) { return n < e.number; });
  for (auto it = first_new; it != entries.end();) {
    const int32_t k = it->number;
    const std::string wanted = storage::MessageFileName(k);
    const std::string* name = nullptr;
    for (; it != entries.end() && it->number == k; ++it) {
      if (it->name == wanted) {
        name = &it->name;
      } else if (name == nullptr && SameIgnoringAsciiCase(it->name, wanted)) {
        name = &it->name;
      }
    }
    if (b.AreaFull(taken)) {
      stopped = true;
      break;
    }
    ++taken;
    ++b.message_number;
    ++b.packed;
    storage::DirectoryMessage& m = b.directory_message;
    if (name != nullptr && storage::ReadMessageFile(b.env, dir, *name, &m).ok()) {
      WriteQwkMessage(b, m, ' ');
    }
    last = k;
    Progress(b);
    if (b.PacketFull()) {
      stopped = true;
      break;
    }
  }
  if (!stopped) last = highest;
  LogPacked(b, taken, board);
  return last > pointer ? static_cast<uint16_t>(last) : 0;
}

namespace {

uint16_t BaseAreaPointerOf(const storage::LastReadBbsRecord& lastread, const BoardRecord& board) {
  const uint16_t pointer = lastread.Pointer(board.BaseBoard());
  return pointer > storage::kMaxBaseMessageNumber ? 0 : pointer;
}

}  // namespace

std::optional<uint16_t> BaseAreaPointer(Env& env, const BoardRecord& board, uint16_t user_number) {
  Result<storage::LastReadBbsRecord> lastread =
      storage::ReadLastReadBbs(env, board.BoardPath(), user_number);
  if (!lastread.ok()) return std::nullopt;
  return BaseAreaPointerOf(*lastread, board);
}

std::optional<uint16_t> BaseAreaPointer(PacketBuild& b, const BoardRecord& board,
                                        uint16_t user_number) {
  const std::string dir = board.BoardPath();
  if (!b.base_lastread || b.base_lastread_dir != dir) {
    b.base_lastread.reset();
    b.base_lastread_dir.clear();
    Result<storage::LastReadBbsRecord> lastread = storage::ReadLastReadBbs(b.env, dir, user_number);
    if (!lastread.ok()) return std::nullopt;
    b.base_lastread = std::move(*lastread);
    b.base_lastread_dir = dir;
  }
  return BaseAreaPointerOf(*b.base_lastread, board);
}

namespace {

// The reader of the previous area serves this one too when both lie in the same base;
// another base's reader gives its buffers to the new one.
storage::BaseReader& KeptBaseReader(PacketBuild& b, const std::string& dir) {
  if (!b.base_reader || b.base_reader_dir != dir) {
    b.base_reader_dir.clear();
    b.base_reader = Check(storage::BaseReader::Open(
        b.env, dir, storage::BaseReader::Access::kHeld, std::move(b.base_reader)));
    b.base_reader_dir = dir;
  }
  return *b.base_reader;
}

// Where the export of one shared-base area stands.
struct BaseAreaTaking {
  explicit BaseAreaTaking(const BaseArea& a)
      : area(a), wanted(UpperAscii(a.name)), skip_left(a.skip) {}
  const BaseArea& area;
  const std::string wanted;  // a personal-only area's name, upper-cased
  int32_t skip_left;
  int taken = 0;
  uint16_t last = 0;
  storage::MsgToIdxRecord to;
};

// One new message of the area's pass: skipped (-L), passed over (not to the caller in a
// personal-only area) or taken into the packet; false ends the pass (a limit reached).
bool TakeBaseMessage(PacketBuild& b, storage::BaseReader& reader, BaseAreaTaking& at,
                     uint32_t position, int16_t number) {
  if (at.skip_left > 0) {
    --at.skip_left;
    return true;
  }
  if (at.area.personal_only) {
    if (!reader.ReadToIndex(position, &at.to).ok() || !SameName(at.wanted, at.to.WhoToText()))
      return true;
  }
  if (b.AreaFull(at.taken)) return false;
  ++at.taken;
  ++b.message_number;
  ++b.packed;
  storage::MsgHdrRecord& h = b.base_header;
  if (reader.ReadHeader(position, &h).ok()) {
    // The whole text, however many records it has; the views last until the next read.
    const size_t records = h.NumBlocks() > 0 ? static_cast<size_t>(h.NumBlocks()) : 0;
    std::string_view text;
    if (reader.ReadTextRecords(h, &text, records).ok()) {
      b.pieces.clear();
      for (size_t i = 0; i < text.size(); i += storage::kTextRecordSize) {
        b.pieces.push_back(storage::TextRecordPart(text.substr(i, storage::kTextRecordSize)));
      }
      WriteQwkMessage(b, h, at.area.personal_only ? '*' : ' ');
    }
  }
  at.last = static_cast<uint16_t>(number);
  Progress(b);
  return !b.PacketFull();
}

// The board's messages above the pointer, in index order, each given to `take` a few
// positions behind the index pass: the other boards' records lie between them, so each
// one's header and text are asked of the processor ahead (kAhead and kAhead / 2 messages
// before they are taken) instead of being waited for when they are read. `take` returns
// false to end the pass.
Status PassAhead(storage::BaseReader& reader, uint16_t pointer, int board,
                 const std::function<bool(uint32_t, int16_t)>& take) {
  constexpr size_t kAhead = 8;
  struct Pending {
    uint32_t position;
    int16_t number;
  };
  std::array<Pending, kAhead> pending{};
  size_t first = 0, queued = 0;
  bool ended = false;
  auto next = [&] {
    const Pending p = pending[first];
    first = (first + 1) % kAhead;
    --queued;
    ended = !take(p.position, p.number);
  };
  BRIVO_RETURN_IF_ERROR(
      reader.ScanBoard(pointer, board, [&](uint32_t p, const storage::MsgIdxRecord& r) {
        if (r.MsgNum() <= pointer) return true;  // not new: the scan did not count it either
        reader.PrefetchHeader(p);
        if (queued >= kAhead / 2) {
          reader.PrefetchText(pending[(first + queued - kAhead / 2) % kAhead].position);
        }
        pending[(first + queued) % kAhead] = Pending{p, r.MsgNum()};
        if (++queued < kAhead) return true;
        next();
        return !ended;
      }));
  while (!ended && queued > 0) next();
  return Status::Ok();
}

}  // namespace

uint16_t ExportBaseArea(PacketBuild& b, const BoardRecord& board, const BaseArea& area) {
  storage::BaseReader& reader = KeptBaseReader(b, board.BoardPath());
  BaseAreaTaking at(area);
  StartProgress(b, area.new_count);
  Check(PassAhead(reader, area.pointer, board.BaseBoard(), [&](uint32_t position, int16_t number) {
    return TakeBaseMessage(b, reader, at, position, number);
  }));
  LogPacked(b, at.taken, board);
  return at.last > area.pointer ? at.last : 0;
}

}  // namespace brivo
