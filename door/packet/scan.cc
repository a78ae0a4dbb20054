#include "door/packet/scan.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "door/packet/export.h"
#include "door/packet/lastread.h"
#include "door/packet/packet.h"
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

// Lastread errors of the scan.
void LogLastreadError(Session& s, int b) {
  // The log numbers areas from 0, so board record 1 is logged as area 0. The screen shows
  // AreaNumberOf instead, and the two numbers need not agree.
  s.LogLine(" Error opening lastread file Areas # " + IntToStr(b - 1));
}

// kSkipped leaves the area's count at 0 and the scan goes on with the next board; kStop ends the
// whole scan, with no prompt and no packet.
enum class AreaScan { kCounted, kSkipped, kStop };

// Steps of a *.MSG area: the lastread file (created when missing, extended for a new user),
// the pointer, the count of numbers above it.
AreaScan ScanDirectoryArea(Session& s, ScanResult& scan, int b, const std::string& dir,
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
  if (*size < s.caller.UserNumber) Check(ExtendLastreadFile(s.env, s.caller.UserNumber, dir));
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
  scan.new_count[static_cast<size_t>(b)] = count;
  scan.highest_number[static_cast<size_t>(b)] = highest;
  return AreaScan::kCounted;
}

// The index of the base last counted, by board (one pass over it), kept while the next
// board lies in the same base.
struct KeptBaseIndex {
  std::optional<storage::BoardIndex> index;
  std::string dir;
  // The caller's LASTREAD.BBS record of the base, read once for all its boards.
  std::optional<storage::LastReadBbsRecord> lastread;
  std::string lastread_dir;
};

// Steps of a shared-base area: LASTREAD.BBS (extended for a new user), the pointer of the
// board, the count in MSGIDX.BBS. Boards of the base last scanned take the record and the
// counts already read.
AreaScan ScanBaseArea(Session& s, ScanResult& scan, int b, const BoardRecord& board,
                      uint16_t* pointer, KeptBaseIndex& kept) {
  Terminal& t = s.term;
  const std::string dir = board.BoardPath();
  if (!kept.lastread || kept.lastread_dir != dir) {
    kept.lastread.reset();
    kept.lastread_dir.clear();
    Result<uint64_t> size = storage::LastReadBbsSize(s.env, dir);
    if (!size.ok()) {
      t.SendLine("ERROR  Opening Lastread file");
      LogLastreadError(s, b);
      return AreaScan::kSkipped;
    }
    if (*size < s.caller.UserNumber) Check(ExtendLastreadBbs(s.env, s.caller.UserNumber, dir));
    Result<storage::LastReadBbsRecord> record =
        storage::ReadLastReadBbs(s.env, dir, s.caller.UserNumber);
    if (!record.ok()) {
      s.LogLine("ERROR " + IntToStr(record.status().code()) + " In scan Area #" + IntToStr(b - 1));
      t.SendLine();
      ShowError(t, " with Lastread file. Error reported to Sysop");
      return AreaScan::kStop;
    }
    kept.lastread = std::move(*record);
    kept.lastread_dir = dir;
  }
  *pointer = kept.lastread->Pointer(board.BaseBoard());
  if (!kept.index || kept.dir != dir) {
    kept.index.reset();
    kept.dir.clear();
    Result<std::unique_ptr<storage::BaseReader>> reader = storage::BaseReader::Open(s.env, dir);
    if (!reader.ok() && reader.status().code() == dos_error::kFileNotFound)
      return AreaScan::kCounted;
    kept.index = Check(Check(std::move(reader))->IndexByBoard());
    kept.dir = dir;
  }
  const uint32_t count = kept.index->CountNew(board.BaseBoard(), *pointer);
  scan.new_count[static_cast<size_t>(b)] = static_cast<int32_t>(count);
  return AreaScan::kCounted;
}

std::string TwoDecimals(double seconds) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f", seconds);
  return buf;
}

// The listing: each selected area with the caller's pointer and its new messages, the
// total under it; the whole screen goes to the capture file too. A lastread file that
// cannot be read stops the scan (stopped).
ScanResult ListNewMessages(Session& s) {
  Terminal& t = s.term;
  BoardTable& bt = s.boards;
  ScanResult scan;
  t.port().StartCapture(s.node.NodeNumber);
  t.ClearScreen();
  t.SendLine();
  t.SendLine(kScanHeading);
  DrawRule(t);
  int64_t total = 0;
  KeptBaseIndex kept;
  for (int b = 1; b <= bt.BoardCount; ++b) {
    const size_t i = static_cast<size_t>(b);
    BoardRecord board = ReadBoard(bt, b);
    if (!bt.Accessible[i] || !bt.Selected[i]) continue;
    t.SendText(RightAligned(bt.AreaNumberOf[i], 3) + " " + PadRight(BoardNameOf(board), 35, ' '));
    uint16_t pointer = 0;
    if (board.BoardPath().empty()) {
      // A board record without a folder (a damaged MBOARDS.DAT) names no message area: its
      // pointer file would be made in the door's own directory.
      t.SendLine("ERROR  Opening Lastread file");
      LogLastreadError(s, b);
      continue;
    }
    AreaScan r = board.StorageType() == 1
                     ? ScanDirectoryArea(s, scan, b, board.BoardPath(), &pointer)
                     : ScanBaseArea(s, scan, b, board, &pointer, kept);
    if (r == AreaScan::kStop) {
      t.port().StopCapture();
      scan.stopped = true;
      return scan;
    }
    if (r == AreaScan::kSkipped) continue;
    if (scan.new_count[i] < 0) scan.new_count[i] = 0;
    t.SendLine(PadRight(RightAligned(pointer, 4), 14, ' ') + RightAligned(scan.new_count[i], 4));
    total += scan.new_count[i];
  }
  DrawRule(t);
  t.SendLine();
  t.SendLine("Total Messages found : " + RightAligned(total, 4));
  t.port().StopCapture();
  return scan;
}

// The scan's command prompt, until the caller builds (G, or a line of options, which it
// applies to the scan) or quits (Q: false).
bool AskScanCommand(Session& s, ScanResult& scan) {
  Terminal& t = s.term;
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
      return false;
    }
    if (first == '?') {
      ShowTextFile(s.env, t, ScreenFile::kScanHelp, s.node.NodeNumber);
      ShowTextFile(s.env, t, ScreenFile::kCapture, s.node.NodeNumber);
      continue;
    }
    s.LogLine(" << Scan for messages & created packet");
    if (first != 'G') ParseScanOptions(s.boards, line, scan);
    return true;
  }
}

}  // namespace

void ParseScanOptions(const BoardTable& bt, std::string_view line, ScanResult& scan) {
  auto board_of = [&](int area) -> int {
    if (area < 1 || area > BoardTable::kSlots) return 0;
    int k = bt.BoardOfArea[static_cast<size_t>(area)];
    return k >= 1 && k <= bt.BoardCount ? k : 0;
  };
  size_t dash = line.find('-');
  while (dash != std::string_view::npos) {
    size_t next = line.find('-', dash + 1);
    std::string piece(
        line.substr(dash + 1, next == std::string_view::npos ? next : next - dash - 1));
    dash = next;
    std::erase(piece, ' ');
    if (!piece.empty() && (piece[0] == 'L' || piece[0] == 'l')) {
      size_t slash = piece.find('/');
      if (slash == std::string::npos) continue;
      int k = board_of(StrToInt(piece.substr(1, slash - 1)));
      int y = StrToInt(piece.substr(slash + 1));
      if (k > 0 && y > 0 && y < scan.new_count[static_cast<size_t>(k)])
        scan.take_last_limit[static_cast<size_t>(k)] = y;
    } else {
      int k = board_of(StrToInt(piece));
      if (k > 0) scan.new_count[static_cast<size_t>(k)] = 0;
    }
  }
}

ScanResult ScanAreas(Session& s, PacketState& p) {
  ScanResult scan = ListNewMessages(s);
  if (scan.stopped) return scan;
  if (s.node.HoldRunMode) {
    BuildPacket(s, scan, p);
    return scan;
  }
  if (!AskScanCommand(s, scan)) return scan;
  BuildPacket(s, scan, p);
  s.LogLine("Elapsed time = " + TwoDecimals(s.term.StopwatchElapsed()));
  return scan;
}

}  // namespace brivo
