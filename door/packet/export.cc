#include "door/packet/export.h"

#include <algorithm>

#include "door/session/file_utils.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "shared/codec.h"

namespace brivo {
namespace {

constexpr char kCr = '\r';

// Removes every byte of `bytes` from s.
void RemoveBytes(std::string& s, char a, char b) {
  s.erase(std::remove_if(s.begin(), s.end(), [&](char c) { return c == a || c == b; }),
          s.end());
}

// The first `width` bytes of a NUL-padded field, NULs replaced by blanks.
std::string FieldText(std::string_view field, size_t width) {
  std::string out(field.substr(0, std::min(field.size(), width)));
  std::replace(out.begin(), out.end(), '\0', ' ');
  return out;
}

// The packet's side of one message: index record, header, text blocks, personal.NDX.
void PutMessage(PacketBuild& b, QwkHeader& h, bool addressed_to_caller, bool personal_handling) {
  uint64_t length = PrepareText(b.pieces, [&b] { b.s.term.port().CheckCarrier(); });
  // The block count has six places: a longer text (over 127 MB) is cut to fit.
  const uint64_t max_length = static_cast<uint64_t>(kMaxMessageBlocks - 1) * kQwkBlock;
  if (length > max_length) {
    uint64_t keep = max_length;
    for (std::string& piece : b.pieces) {
      if (piece.size() > keep) piece.resize(keep);
      keep -= piece.size();
    }
    length = max_length;
  }
  h.blocks = MessageBlockCount(length);
  h.number = b.message_number;
  h.conference = b.conference;
  const uint32_t header_block = b.block;
  if (b.index) Check(b.index->Add(header_block, b.conference));
  b.block += h.blocks;
  Check(b.messages->AppendToMessages(BuildQwkHeader(h)));
  for (const std::string& piece : b.pieces) Check(b.messages->AppendToMessages(piece));
  Check(b.messages->AppendBlanks(static_cast<size_t>((h.blocks - 1) * kQwkBlock - length)));
  b.personal_flag = addressed_to_caller && personal_handling;
  if (b.personal_flag && b.personal) {
    Check(b.personal->Add(header_block, b.conference));
    b.personal_flag = false;
  }
}

// One progress mark after every step messages taken.
void Progress(PacketBuild& b) {
  if (b.progress_step <= 0) return;
  if (++b.progress_count % b.progress_step == 0) {
    b.s.term.SetForeground(11);
    b.s.term.SendText("\xDC");
  }
}

void StartProgress(PacketBuild& b, int32_t new_count) {
  b.progress_step = new_count / 10 + (new_count % 10 > 4 ? 1 : 0);
  b.progress_count = 0;
}

void LogPacked(PacketBuild& b, int taken, const BoardRecord& board) {
  b.s.LogLine(" Packed " + RightAligned(taken, 3) + " messages in " + BoardNameOf(board));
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

uint64_t PrepareText(std::vector<std::string>& pieces, const std::function<void()>& check_carrier) {
  bool in_control_line = false;  // a control line goes on from the previous piece
  uint64_t length = 0;
  for (std::string& piece : pieces) {
    if (in_control_line) {
      size_t cr = piece.find(kCr);
      if (cr == std::string::npos) {
        piece.clear();
      } else {
        piece.erase(0, cr + 1);
        in_control_line = false;
      }
    }
    if (piece.size() >= 2 && piece[0] == '\0' && piece[1] == '\x01') {
      size_t cr = piece.find(kCr);
      if (cr == std::string::npos) {
        piece.clear();
        in_control_line = true;
      } else {
        piece.erase(0, cr + 1);
      }
    }
    size_t at = 0;
    while (!in_control_line && !piece.empty()) {
      size_t soh = piece.find('\x01', at);
      if (soh == std::string::npos) break;
      if (check_carrier) check_carrier();
      size_t cr = piece.find(kCr, soh);
      if (cr == std::string::npos) {
        piece.erase(soh);
        in_control_line = true;
      } else {
        piece.erase(soh, cr + 1 - soh);
        at = soh;
      }
    }
    RemoveBytes(piece, '\n', '\x8D');
    for (char& c : piece) {
      if (c == kCr) c = '\xE3';
      else if (c == '\0') c = ' ';
    }
    length += piece.size();
  }
  return length;
}

QwkDateTime ConvertMsgDate(std::string_view field) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  auto chars = [&](size_t from, size_t count) {  // 1-based, as the field is described
    std::string out;
    for (size_t i = from; i < from + count; ++i) out.push_back(i <= field.size() ? field[i - 1] : ' ');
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

bool WriteQwkMessage(PacketBuild& b, const storage::DirectoryMessage& m, char status,
                     bool personal_handling) {
  const storage::MsgHeader& mh = m.header;
  if (!mh.SubjectField().empty() && mh.SubjectField()[0] == '\x01') return false;
  b.pieces.clear();
  for (size_t at = 0; at < m.text.size(); at += 255) b.pieces.push_back(m.text.substr(at, 255));
  QwkHeader h;
  h.status = status;
  QwkDateTime when = ConvertMsgDate(mh.DateTimeField());
  h.date = std::move(when.date);
  h.time = std::move(when.time);
  h.to = FieldText(mh.ToNameField(), 25);
  h.from = FieldText(mh.FromNameField(), 25);
  h.subject = FieldText(mh.SubjectField(), 25);
  h.reference = mh.ReplyTo();
  std::string to(mh.ToNameField().substr(0, 25));
  while (!to.empty() && to.back() == '\0') to.pop_back();
  PutMessage(b, h, UpperAscii(to) == b.second_name_upper, personal_handling);
  return true;
}

bool WriteQwkMessage(PacketBuild& b, const storage::MsgHdrRecord& mh, char status,
                     bool personal_handling) {
  const std::string subject = mh.Subject();
  if (!subject.empty() && subject[0] == '\x01') return false;
  QwkHeader h;
  h.status = status;
  h.date = mh.PostDate();
  h.time = mh.PostTime();
  h.to = mh.WhoTo().substr(0, 25);
  h.from = mh.WhoFrom().substr(0, 25);
  h.subject = subject.substr(0, 25);
  h.reference = mh.PrevReply();
  std::string to = mh.WhoTo().substr(0, 25);
  while (!to.empty() && to.back() == ' ') to.pop_back();
  PutMessage(b, h, UpperAscii(to) == b.second_name_upper, personal_handling);
  return true;
}

uint16_t ExportPersonalMsgArea(PacketBuild& b, const BoardRecord& board, uint16_t pointer,
                               std::string_view name) {
  const std::string dir = board.BoardPath();
  const std::string wanted = UpperAscii(name);
  int32_t highest = 0;
  int taken = 0;
  for (const storage::DirectoryEntry& e : NumberedEntries(b.s.env, dir)) {
    if (e.number <= pointer) continue;
    highest = std::max(highest, e.number);
    Result<storage::DirectoryMessage> m = storage::ReadMessageFile(b.s.env, dir, e.name);
    if (!m.ok()) continue;  // gone meanwhile, or shorter than a header
    std::string to(m->header.ToNameField());
    std::erase(to, '\0');
    if (UpperAscii(to) != wanted) continue;
    ++b.message_number;
    if (WriteQwkMessage(b, *m, '*', false)) ++taken;
  }
  LogPacked(b, taken, board);
  return highest > pointer ? static_cast<uint16_t>(highest) : 0;
}

uint16_t ExportMsgArea(PacketBuild& b, const BoardRecord& board, int32_t new_count,
                       uint16_t pointer) {
  b.personal_flag = false;
  const std::string dir = board.BoardPath();
  // Every number of the area once, in order (a name that repeats a number is passed over).
  std::vector<storage::DirectoryEntry> entries = NumberedEntries(b.s.env, dir);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto& x, const auto& y) { return x.number < y.number; });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const auto& x, const auto& y) { return x.number == y.number; }),
                entries.end());
  const int32_t highest = entries.empty() ? 0 : entries.back().number;
  StartProgress(b, new_count);
  int taken = 0;
  int32_t last = 0;
  bool stopped = false;
  for (const storage::DirectoryEntry& e : entries) {
    if (e.number <= pointer) continue;
    if (taken >= b.area_limit) {
      stopped = true;
      break;
    }
    ++taken;
    ++b.message_number;
    ++b.packed;
    Result<storage::DirectoryMessage> m = storage::ReadMessageFile(b.s.env, dir, e.name);
    if (m.ok()) WriteQwkMessage(b, *m, ' ');
    last = e.number;
    Progress(b);
    if (b.packed >= b.packet_limit) {
      stopped = true;
      break;
    }
  }
  if (!stopped) last = highest;
  LogPacked(b, taken, board);
  return last > pointer ? static_cast<uint16_t>(last) : 0;
}

uint16_t ExportBaseArea(PacketBuild& b, const BoardRecord& board, int32_t new_count,
                        bool personal_only, std::string_view name) {
  b.personal_flag = false;
  Env& env = b.s.env;
  const std::string dir = board.BoardPath();
  const int base_board = board.BaseBoard();
  Result<storage::LastReadBbsRecord> lastread =
      storage::ReadLastReadBbs(env, dir, b.s.ctx.UserNumber);
  if (!lastread.ok()) {
    LogPacked(b, 0, board);
    return 0;
  }
  uint16_t pointer = lastread->Pointer(base_board);
  if (pointer > storage::kMaxBaseMessageNumber) pointer = 0;
  std::unique_ptr<storage::BaseReader> reader = Check(storage::BaseReader::Open(env, dir));
  const std::string wanted = UpperAscii(name);
  StartProgress(b, new_count);
  int taken = 0;
  uint16_t last = 0;
  Check(reader->ScanBoard(pointer, base_board, [&](uint32_t p, const storage::MsgIdxRecord& r) {
    if (r.MsgNum() <= pointer) return true;  // not new: the scan did not count it either
    if (b.skip_count > 0) {
      --b.skip_count;
      return true;
    }
    if (personal_only) {
      Result<storage::MsgToIdxRecord> to = reader->ReadToIndex(p);
      if (!to.ok() || !SameName(wanted, to->WhoTo())) return true;
    }
    if (taken >= b.area_limit) return false;
    ++taken;
    ++b.message_number;
    ++b.packed;
    Result<storage::MsgHdrRecord> h = reader->ReadHeader(p);
    if (h.ok()) {
      const size_t records = h->NumBlocks() > 0 ? static_cast<size_t>(h->NumBlocks()) : 0;
      Result<std::vector<std::string>> text = reader->ReadText(*h, records);
      if (text.ok()) {
        b.pieces = std::move(*text);
        WriteQwkMessage(b, *h, personal_only ? '*' : ' ');
      }
    }
    last = static_cast<uint16_t>(r.MsgNum());
    Progress(b);
    return b.packed < b.packet_limit;
  }));
  LogPacked(b, taken, board);
  return last > pointer ? last : 0;
}

}  // namespace brivo
