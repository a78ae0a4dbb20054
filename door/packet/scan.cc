#include "door/packet/scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include "door/packet/export.h"
#include "door/packet/lastread.h"
#include "door/packet/packet.h"
#include "door/packet/qwk_files.h"
#include "door/packet/qwke.h"
#include "door/packet/runner.h"
#include "door/session/file_utils.h"
#include "door/session/screens.h"
#include "door/session/session.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "platform/typed_file.h"
#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {
namespace {

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Board record 1 and every netmail board carry only the caller's own mail.
bool PersonalOnly(int b, const BoardRecord& board) {
  return b == 1 || board.BoardKind() == 3;
}

// The name a personal-only area's mail is addressed to: the second name in netmail boards,
// else (board record 1) the first name.
std::string PersonalName(Session& s, const BoardRecord& board) {
  return board.BoardKind() == 3 ? s.user.SecondName() : s.user.UserName();
}

// Lastread errors of the scan.
void LogLastreadError(Session& s, int b) {
  s.LogLine(" Error opening lastread file Areas # " + IntToStr(b - 1));
}

// DOOR.ID, and with the QWKE extension TOREADER.EXT, in the work directory.
void WriteReaderFiles(Session& s, const std::vector<ReaderArea>& areas) {
  auto write = [&s](std::string_view name, const std::string& text) {
    std::unique_ptr<File> f = Check(s.env.Create(s.node.WorkDir + std::string(name)));
    Check(f->Write(text));
    Check(f->Close());
  };
  write(kDoorIdFile, DoorIdText());
  if (!s.caller.limits.qwke) return;
  // TAG's first name is the caller's alias where it is not his second name.
  const std::string first = s.user.UserName();
  const bool alias = !first.empty() && UpperAscii(first) != UpperAscii(s.user.SecondName());
  write(kToReaderFile, ToReaderText(alias ? first : std::string(), areas));
}

enum class AreaScan { kCounted, kSkipped, kStop };

// Steps of a *.MSG area: the lastread file (created when missing, extended for a new user),
// the pointer, the count of numbers above it.
AreaScan ScanDirectoryArea(Session& s, PacketState& p, int b, const std::string& dir,
                           uint16_t* pointer) {
  Terminal& t = s.term;
  Result<uint64_t> size = storage::DirectoryLastReadSize(s.env, dir);
  if (!size.ok() && size.status().code() == dos_error::kFileNotFound) {
    LogLastreadError(s, b);
    s.LogLine(" Created Lastread");
    Check(storage::CreateDirectoryLastRead(s.env, dir));
    size = storage::DirectoryLastReadSize(s.env, dir);
  }
  if (!size.ok()) {
    t.SendLine("ERROR  Opening Lastread file");
    LogLastreadError(s, b);
    return AreaScan::kSkipped;
  }
  if (*size < s.caller.UserNumber) Check(ExtendLastreadFile(s, dir));
  Result<uint16_t> value = storage::ReadDirectoryLastRead(s.env, dir, s.caller.UserNumber);
  if (!value.ok()) {
    s.LogLine("ERROR " + IntToStr(value.status().code()) + " In scan Area #" + IntToStr(b - 1));
    t.SendLine();
    ShowError(t, " with Lastread file. Error reported to Sysop");
    return AreaScan::kStop;
  }
  *pointer = *value;
  int32_t count = 0, highest = 0;
  for (const storage::DirectoryEntry& e : Check(storage::ListMessageFiles(s.env, dir))) {
    if (e.number <= *pointer || e.number > storage::kMaxDirectoryMessageNumber) continue;
    ++count;
    highest = std::max(highest, e.number);
  }
  p.new_count[static_cast<size_t>(b)] = count;
  p.highest_number[static_cast<size_t>(b)] = highest;
  return AreaScan::kCounted;
}

// Steps of a shared-base area: LASTREAD.BBS (extended for a new user), the pointer of the
// board, the count in MSGIDX.BBS.
AreaScan ScanBaseArea(Session& s, PacketState& p, int b, const BoardRecord& board,
                      uint16_t* pointer) {
  Terminal& t = s.term;
  const std::string dir = board.BoardPath();
  Result<uint64_t> size = storage::LastReadBbsSize(s.env, dir);
  if (!size.ok()) {
    t.SendLine("ERROR  Opening Lastread file");
    LogLastreadError(s, b);
    return AreaScan::kSkipped;
  }
  if (*size < s.caller.UserNumber) Check(ExtendLastreadBbs(s, dir));
  Result<storage::LastReadBbsRecord> record =
      storage::ReadLastReadBbs(s.env, dir, s.caller.UserNumber);
  if (!record.ok()) {
    s.LogLine("ERROR " + IntToStr(record.status().code()) + " In scan Area #" + IntToStr(b - 1));
    t.SendLine();
    ShowError(t, " with Lastread file. Error reported to Sysop");
    return AreaScan::kStop;
  }
  *pointer = record->Pointer(board.BaseBoard());
  Result<std::unique_ptr<storage::BaseReader>> reader = storage::BaseReader::Open(s.env, dir);
  if (!reader.ok() && reader.status().code() == dos_error::kFileNotFound) return AreaScan::kCounted;
  uint32_t count = Check(Check(std::move(reader))->CountNew(board.BaseBoard(), *pointer));
  p.new_count[static_cast<size_t>(b)] = static_cast<int32_t>(count);
  return AreaScan::kCounted;
}

std::string TwoDecimals(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", seconds);
  return buf;
}

// The files a build keeps open from start to end; closed on every way out.
struct BuildFiles {
  std::unique_ptr<MessagesWriter> messages;
  std::unique_ptr<IndexWriter> personal;
  TextFile conferences;
  explicit BuildFiles(Env& env) : conferences(env) {}
};

}  // namespace

void ParseScanOptions(Session& s, PacketState& p, std::string_view line) {
  const BoardTable& bt = s.boards;
  auto board_of = [&](int area) -> int {
    if (area < 1 || area > BoardTable::kSlots) return 0;
    int k = bt.BoardOfArea[static_cast<size_t>(area)];
    return k >= 1 && k <= bt.BoardCount ? k : 0;
  };
  size_t dash = line.find('-');
  while (dash != std::string_view::npos) {
    size_t next = line.find('-', dash + 1);
    std::string piece(line.substr(dash + 1, next == std::string_view::npos ? next : next - dash - 1));
    dash = next;
    std::erase(piece, ' ');
    if (!piece.empty() && (piece[0] == 'L' || piece[0] == 'l')) {
      size_t slash = piece.find('/');
      if (slash == std::string::npos) continue;
      int k = board_of(StrToInt(piece.substr(1, slash - 1)));
      int y = StrToInt(piece.substr(slash + 1));
      if (k > 0 && y > 0 && y < p.new_count[static_cast<size_t>(k)])
        p.take_last_limit[static_cast<size_t>(k)] = y;
    } else {
      int k = board_of(StrToInt(piece));
      if (k > 0) p.new_count[static_cast<size_t>(k)] = 0;
    }
  }
}

void ScanAreas(Session& s, PacketState& p) {
  Terminal& t = s.term;
  BoardTable& bt = s.boards;
  t.port().StartCapture(s.node.NodeNumber);
  t.ClearScreen();
  t.SendLine();
  t.SendLine(kScanHeading);
  DrawRule(t);
  SetShareReadMode(s.config);
  int64_t total = 0;
  p.new_count.fill(0);
  p.take_last_limit.fill(0);
  p.highest_number.fill(0);
  for (int b = 1; b <= bt.BoardCount; ++b) {
    const size_t i = static_cast<size_t>(b);
    BoardRecord board = ReadBoard(bt, b);
    if (!bt.Accessible[i] || !bt.Selected[i]) continue;
    t.SendText(RightAligned(bt.AreaNumberOf[i], 3) + " " + Padded(BoardNameOf(board), 35));
    uint16_t pointer = 0;
    if (board.BoardPath().empty()) {
      // A board record without a folder (a damaged MBOARDS.DAT) names no message area: its
      // pointer file would be made in the door's own directory.
      t.SendLine("ERROR  Opening Lastread file");
      LogLastreadError(s, b);
      continue;
    }
    AreaScan r = board.StorageType() == 1
                     ? ScanDirectoryArea(s, p, b, board.BoardPath(), &pointer)
                     : ScanBaseArea(s, p, b, board, &pointer);
    if (r == AreaScan::kStop) {
      ResetFileMode(s.config);
      t.port().StopCapture();
      return;
    }
    if (r == AreaScan::kSkipped) continue;
    if (p.new_count[i] < 0) p.new_count[i] = 0;
    t.SendLine(Padded(RightAligned(pointer, 4), 14) + RightAligned(p.new_count[i], 4));
    total += p.new_count[i];
  }
  ResetFileMode(s.config);
  DrawRule(t);
  t.SendLine();
  t.SendLine("Total Messages found : " + RightAligned(total, 4));
  t.port().StopCapture();

  if (s.node.HoldRunMode) {
    BuildPacket(s, p);
    return;
  }
  for (;;) {
    t.SendLine();
    t.SendText("Command ");
    t.SetForeground(15);
    t.SendText("(");
    t.SetForeground(11);
    t.SendText("Q G -# -Lx/y ?=Help");
    t.SetForeground(15);
    t.SendText(" ) ");
    InputBuffer input;
    t.InputLine(input, 36, true);
    const std::string line = UpperAscii(input.text);
    const char first = line.empty() ? '\0' : line[0];
    if (first == 'Q') {
      s.LogLine(" << Scan for messages & abort");
      return;
    }
    if (first == '?') {
      ShowTextFile(s.env, t, ScreenFile::kScanHelp, s.node.NodeNumber);
      ShowTextFile(s.env, t, ScreenFile::kCapture, s.node.NodeNumber);
      continue;
    }
    s.LogLine(" << Scan for messages & created packet");
    if (first != 'G') ParseScanOptions(s, p, line);
    BuildPacket(s, p);
    s.LogLine("Elapsed time = " + TwoDecimals(t.StopwatchElapsed()));
    return;
  }
}

void BuildPacket(Session& s, PacketState& p) {
  Terminal& t = s.term;
  BoardTable& bt = s.boards;
  Env& env = s.env;
  t.StopwatchStart();
  p.PacketReady = false;
  // No packet without its folder (one the session could not make, or one removed under
  // it): the caller and the log are told why, and no pointer moves.
  if (!MakeWorkFolder(s, s.node.WorkDir)) {
    t.StopwatchStop();
    return;
  }
  PacketBuild build(s, p);
  build.packed = p.PackedCount;
  build.area_limit = s.caller.AreaLimit;
  build.packet_limit = s.caller.PacketLimit;
  build.second_name_upper = UpperAscii(s.user.SecondName());
  build.qwke = s.caller.limits.qwke;
  std::vector<ReaderArea> reader_areas;
  // The pointers of this build; they join p.NewLastRead only when the build delivered.
  std::array<uint16_t, BoardTable::kSlots + 1> new_last_read{};
  t.SendLine();
  t.SendLine("Preparing messages");

  // An earlier build's archive and index files must not go into this packet.
  if (!s.node.WorkDir.empty()) ClearDirectory(env, s.node.WorkDir);
  BuildFiles files(env);
  Check(files.conferences.Create(s.node.WorkDir + std::string(kConferenceListFile)));
  files.messages =
      Check(MessagesWriter::Create(env, s.node.WorkDir + std::string(kMessagesFile), p.output_buffer));
  files.personal = Check(IndexWriter::Create(env, s.node.WorkDir + std::string(kPersonalIndexFile)));
  build.messages = files.messages.get();
  build.personal = files.personal.get();

  int conference_count = 0;
  int netmail_conference = 0;
  bool stopped = false;
  for (int b = 1; b <= bt.BoardCount && !stopped; ++b) {
    const size_t i = static_cast<size_t>(b);
    BoardRecord board = ReadBoard(bt, b);
    if (board.BoardKind() == 3 && netmail_conference == 0) netmail_conference = conference_count + 1;
    if (!bt.Accessible[i] || board.ReadLevel() == 0) continue;
    ++conference_count;
    const std::string name = BoardNameOf(board);
    Check(files.conferences.WriteLine(IntToStr(conference_count)));
    Check(files.conferences.WriteLine(name.substr(0, 64)));
    reader_areas.push_back(ReaderArea{conference_count, bt.Selected[i], PersonalOnly(b, board),
                                      board.BoardKind(), s.caller.SecurityLevel < board.WriteLevel()});
    if (!bt.Selected[i] || p.new_count[i] <= 0 || build.PacketFull()) continue;

    t.SetForeground(15);
    t.SendText(Padded("Processing : " + name, 50));
    const std::string password = board.BoardPassword();
    if (!password.empty()) {
      // Nobody can answer in a holding run: the area is passed over.
      bool passed = false;
      if (!s.node.HoldRunMode) {
        t.SendText("Password :");
        InputBuffer answer;
        t.InputLine(answer, 18, false);
        std::string erase;
        for (size_t n = 0; n < answer.text.size() + 10; ++n) erase += "\b \b";
        t.SendText(erase);
        passed = UpperAscii(answer.text) == UpperAscii(password);
      }
      if (!passed) {
        t.SendLine();
        continue;
      }
    }

    build.conference = static_cast<uint16_t>(conference_count);
    build.message_number = 0;
    std::unique_ptr<IndexWriter> index =
        Check(IndexWriter::Create(env, s.node.WorkDir + IndexFileName(conference_count)));
    build.index = index.get();
    const bool personal = PersonalOnly(b, board);
    const std::string personal_name = personal ? PersonalName(s, board) : std::string();
    uint16_t returned = 0;
    if (board.StorageType() == 1) {
      SetShareReadMode(s.config);
      Result<uint16_t> stored = storage::ReadDirectoryLastRead(env, board.BoardPath(), s.caller.UserNumber);
      ResetFileMode(s.config);
      if (!stored.ok()) {
        // The build stops at once; nothing of it is delivered.
        s.LogLine("ERROR " + IntToStr(stored.status().code()) + " In scan Area #" +
                  IntToStr(b - 1));
        stopped = true;
        (void)index->Close();
        break;
      }
      int32_t pointer = *stored;
      if (p.take_last_limit[i] > 0)
        pointer = std::max(0, p.highest_number[i] - p.take_last_limit[i]);
      returned =
          personal
              ? ExportPersonalMsgArea(build, board, static_cast<uint16_t>(pointer), personal_name)
              : ExportMsgArea(build, board, p.new_count[i], static_cast<uint16_t>(pointer));
    } else {
      build.skip_count = 0;
      if (!personal && p.take_last_limit[i] > 0)
        build.skip_count = p.new_count[i] - p.take_last_limit[i];
      returned = ExportBaseArea(build, board, p.new_count[i], personal, personal_name);
    }
    if (returned > 0) new_last_read[i] = returned;
    Check(index->Close());
    build.index = nullptr;
    t.SendLine(" ");
  }

  // The last base's reader and its buffers are not needed while the archiver runs.
  build.base_reader.reset();
  build.base_reader_dir.clear();
  Check(files.conferences.Close());
  const uint64_t messages_size = files.messages->size();
  Check(files.messages->Close());
  Check(WriteControlFile(s, conference_count, netmail_conference));
  WriteReaderFiles(s, reader_areas);
  DrawRule(t);
  t.SendLine("Bundling done");
  DrawRule(t);
  Check(files.personal->Close());
  t.StopwatchStop();
  if (stopped) {
    ClearDirectory(env, s.node.WorkDir);
    return;
  }

  bool delivered = false;
  if (messages_size > kQwkBlock) {
    t.SendLine("Creating QWK archive file");
    AddPacketFiles(s);
    if (RunArchiver(s, s.commands.PackCommand, s.node.WorkDir, s.config.control.PacketName())) {
      // An archiver that ends with 0 but made no archive built nothing to send.
      const std::string archive = s.config.control.PacketName() + ".qwk";
      if (env.IsPlainFile(s.node.WorkDir + archive)) {
        p.PacketReady = true;
        delivered = true;
      } else {
        s.LogLine(" *** The archive prg. made no " + archive);
        ShowError(t, " Creating QWK packet: the archiver made no " + archive);
      }
    }
  } else {
    // Nothing to send: what was passed over (control messages, mail to others in a
    // personal-only area) needs no packet to be done with.
    delivered = true;
    if (!s.node.HoldRunMode) {
      t.SendLine("No messages in the bundle");
      t.Pause(3000);
    }
  }
  if (!delivered) return;
  // A Word: it stays at 65535 once there (65535 is no limit).
  p.PackedCount = static_cast<uint16_t>(std::min<uint32_t>(build.packed, kNoLimit));
  for (size_t i = 1; i < new_last_read.size(); ++i)
    if (new_last_read[i] != 0) p.NewLastRead[i] = new_last_read[i];
}

}  // namespace brivo
