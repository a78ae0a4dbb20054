#include "door/replies/tosser.h"

#include <chrono>

#include "door/packet/qwke.h"
#include "door/replies/reply_message.h"
#include "door/session/area_select.h"
#include "door/session/exit_report.h"
#include "door/session/file_utils.h"
#include "door/session/screens.h"
#include "door/session/serial.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/text.h"

namespace brivo {
namespace {

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  return UpperAscii(a) == UpperAscii(b);
}

FidoNode OriginOf(const BoardRecord& board, const ControlRecord& ctl) {
  if (board.UseOwnAddress() == 0) {
    storage::FidoAddress a = storage::ParseFidoAddress(ctl.FidoAddress());
    return {a.zone, a.net, a.node};
  }
  return {board.BoardZone(), board.BoardNet(), board.BoardNode()};
}

storage::StorageOptions StoreOptions(Session& s, const TossContext& ctx) {
  storage::StorageOptions o;
  o.log = [&s](std::string_view line) { s.LogLine(line); };
  o.sync = ctx.sync;
  o.numbering = &ctx.numbering;
  o.kept_replies = s.caller.limits.kept_replies;
  o.kept_bytes = s.caller.limits.kept_bytes;
  return o;
}

// Seconds since 1970 of a wall-clock time, as 32 bits (the floor of the MSGID serials).
uint32_t SecondsSince1970(const DateTime& t) {
  using namespace std::chrono;
  const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} /
                     std::chrono::day{static_cast<unsigned>(t.day)}};
  const int64_t seconds = static_cast<int64_t>(day.time_since_epoch().count()) * 86400 +
                          t.hour * 3600 + t.minute * 60 + t.second;
  return seconds < 0 ? 0 : static_cast<uint32_t>(seconds);
}

// The board a reply to area n goes to (1-based), or 0 after the caller has been told why
// there is none.
int FindBoard(Session& s, TossContext& ctx, int n) {
  Terminal& t = s.term;
  if (s.caller.BoardsChanged) {
    OldAreaMapping m = MapOldArea(s, ctx, n);
    if (m.kind == OldAreaMapping::kGone) {
      ShowError(t, "that Area doesn''t exist anymore");
      return 0;
    }
    // The board of that name now may be closed to the caller (a new flag or read level),
    // or lie past the board file (a damaged delta): no area of his.
    if (m.kind == OldAreaMapping::kBoard && s.boards.Listed(m.board)) return m.board;
  } else if (n >= 1 && n <= s.boards.AreaCount()) {
    return s.boards.BoardOfArea[static_cast<size_t>(n)];
  }
  ShowError(t, "Wrong area number in the message");
  return 0;
}

// Asks for the board's password; true when the caller typed it.
bool AreaPasswordGiven(Session& s, const BoardRecord& board) {
  Terminal& t = s.term;
  t.SendLine();
  t.SendText("Area " + StripColourCodes(board.BoardName()) + " Password :");
  InputBuffer typed;
  t.InputLine(typed, 17, false);
  std::string wipe;
  for (size_t i = 0; i < typed.text.size() + 10; ++i) wipe += "\b \b";
  t.SendText(wipe);
  if (UpperAscii(typed.text) != UpperAscii(board.BoardPassword())) {
    t.SendLine();
    return false;
  }
  return true;
}

// Stores the staged reply; true when it is in the board.
bool StoreReply(Session& s, const TossContext& ctx, const BoardRecord& board,
                const std::string& staging, const ReplyFields& f, const StagedHeader& h) {
  storage::StorageOptions o = StoreOptions(s, ctx);
  Status result;
  if (board.BoardPath().empty()) {
    // A board record without a folder names no message area; the reply would land in the
    // door's own directory.
    s.LogLine("Reply " + storage::KeepStagedReply(s.env, staging, o) +
              ": the board has no message folder");
    return false;
  }
  if (board.StorageType() == 2) {
    storage::BaseMessage m;
    m.to = h.to;
    m.from = h.from;
    m.subject = h.subject;
    m.date = f.date;
    m.time = f.time;
    m.is_private = h.is_private;
    m.board_kind = board.BoardKind();
    m.orig_zone = h.origin.zone;
    m.orig_net = h.origin.net;
    m.orig_node = h.origin.node;
    if (h.destination) {
      m.dest_zone = h.destination->zone;
      m.dest_net = h.destination->net;
      m.dest_node = h.destination->node;
    }
    storage::BaseLocation where{board.BoardPath(), board.BaseBoard()};
    Result<uint16_t> r = storage::AppendBaseMessage(s.env, where, staging, m, o);
    if (!r.ok()) {
      result = r.status();
      s.LogLine("Reply " + storage::KeepStagedReply(s.env, staging, o) + ": " +
                result.ToString());
    }
  } else {
    storage::DirectoryTarget target{board.BoardPath(), board.BoardKind(), board.EchoTag(),
                                    s.config.UserDir};
    Result<storage::DirectoryAppendResult> r =
        storage::AppendDirectoryMessage(s.env, staging, target, o);
    if (!r.ok()) result = r.status();  // the storage has kept the reply and logged it
  }
  return result.ok();
}

// True when the board holds a message whose text begins with `text_start`. A board whose
// storage cannot be read holds none as far as the toss knows: the reply is posted.
bool StoredBefore(Session& s, const BoardRecord& board, std::string_view text_start) {
  if (board.BoardPath().empty()) return false;
  Result<bool> found =
      board.StorageType() == 2
          ? storage::BaseBoardHoldsText(s.env, {board.BoardPath(), board.BaseBoard()}, text_start)
          : storage::DirectoryHoldsText(s.env, board.BoardPath(), text_start);
  return found.ok() && *found;
}

// The longest name and subjects the storages keep.
constexpr size_t kStoredNameWidth = 35;
constexpr size_t kMsgFileSubjectWidth = 71;
constexpr size_t kBaseSubjectWidth = 72;

std::string Cut(std::string v, size_t width) {
  if (v.size() > width) v.resize(width);
  return v;
}

}  // namespace

void ChangeAreaSelection(Session& s, TossContext& ctx, int n, bool add) {
  const int b = FindBoard(s, ctx, n);
  if (b == 0) return;
  const std::string name = StripColourCodes(ReadBoard(s.boards, b).BoardName());
  const std::string area = "Area # " + std::to_string(n) + " " + name;
  s.term.SendLine();
  if (!SetAreaSelected(s.boards, s.record, b, add)) {
    s.term.SendLine(area + (s.boards.Selected[static_cast<size_t>(b)] ? " stays selected"
                                                                       : " stays unselected"));
    return;
  }
  s.term.SendLine(area + (add ? " added to your areas" : " dropped from your areas"));
  s.LogLine(std::string(add ? " - Added" : " - Dropped") + " TAG area " + std::to_string(b - 1) +
            " by offline configuration");
}

std::string StagingFileName(std::string_view node) {
  return "TMP" + std::string(node) + ".msg";
}

OldAreaMapping MapOldArea(Session& s, TossContext& ctx, int n) {
  if (!ctx.lists_read) {
    Result<std::vector<AreaListEntry>> previous =
        ReadAllRecords<AreaListEntry>(s.env, PreviousAreaListName(s.node.NodeNumber));
    if (!previous.ok()) {
      ShowError(s.term, " Maintenance program hasn't been run");
      s.LogLine(" Maintenance program hasn't been run");
      throw SessionEnd(kExitMajorFileMissing);
    }
    ctx.previous = std::move(*previous);
    ctx.delta = Check(ReadRecordAt<AreaDelta>(s.env, AreaDeltaName(s.node.NodeNumber), 0));
    ctx.lists_read = true;
  }
  OldAreaMapping m = MapOldAreaInLists(ctx.previous, ctx.delta, n, s.user.UserSecurity(),
                                       s.user.UserFlags());
  if (m.kind != OldAreaMapping::kBoard) return m;
  // The delta cannot tell "same place" from "moved to the first place", and the first
  // board has no delta entry at all: the reply only goes to a board that carries the name
  // the caller wrote to, the first of that name when it is not at the mapped place.
  const std::string name = ctx.previous[static_cast<size_t>(m.entry)].BoardName();
  auto name_of = [&](int b) {
    return AreaListEntry::FromBoard(ReadBoard(s.boards, b)).BoardName();
  };
  if (m.board >= 1 && m.board <= s.boards.BoardCount && name_of(m.board) == name) return m;
  for (int b = 1; b <= s.boards.BoardCount; ++b) {
    if (name_of(b) == name) return {OldAreaMapping::kBoard, b, m.entry};
  }
  return {OldAreaMapping::kGone, 0, m.entry};
}

void TossReply(Session& s, TossContext& ctx, std::string_view header, std::string_view text) {
  Terminal& t = s.term;
  const std::string staging = StagingFileName(s.node.NodeNumber);
  const ReplyFields f = ParseReplyHeader(header);
  const int n = StrToInt(f.conference);
  // The QWKE extension's lines give fields whole; the rest is the caller's text.
  std::string whole(text);
  const LongFields long_fields = CutLongFieldLines(whole);
  const std::string to = long_fields.to ? *long_fields.to : TrimTrailingBlanks(f.to);
  const std::string subject =
      long_fields.subject ? *long_fields.subject : TrimTrailingBlanks(f.subject);
  if (SameNameIgnoringCase(to, kControlName) &&
      (SameNameIgnoringCase(subject, "ADD") || SameNameIgnoringCase(subject, "DROP"))) {
    ChangeAreaSelection(s, ctx, n, SameNameIgnoringCase(subject, "ADD"));
    return;
  }
  struct RemoveStaging {
    Session& s;
    const std::string& name;
    ~RemoveStaging() { (void)DeleteFile(s.env, name); }
  } remove_staging{s, staging};

  const int b = FindBoard(s, ctx, n);
  if (b == 0) return;
  const BoardRecord board = ReadBoard(s.boards, b);
  if (s.caller.SecurityLevel < board.WriteLevel()) return;

  StagedHeader h;
  h.is_private = f.is_private || board.BoardKind() == 3;
  // The sender must be the caller, under either of his names; a From: line is the sender.
  const bool from_line = long_fields.from.has_value();
  const size_t name_width = from_line ? kStoredNameWidth : 25;
  std::string sender = from_line ? *long_fields.from : TrimTrailingBlanks(f.from);
  const std::string first = s.user.UserName();
  const std::string second = s.user.SecondName();
  bool matched = false;
  if (SameNameIgnoringCase(sender, second) || SameNameIgnoringCase(sender, first)) {
    matched = true;
    if (board.AnonymousMode() == 2) {
      sender = "Anonymous";
    } else if (board.NameMode() == 2) {
      if (SameNameIgnoringCase(sender, second)) sender = first.substr(0, name_width);
    } else if (board.NameMode() == 0) {
      if (SameNameIgnoringCase(sender, first)) sender = second.substr(0, name_width);
    }
  }
  h.from = Cut(sender, kStoredNameWidth);
  h.to = Cut(to, kStoredNameWidth);
  h.subject =
      Cut(subject, board.StorageType() == 2 ? kBaseSubjectWidth : kMsgFileSubjectWidth);
  h.date_time = ReplyDateTime(f.date, f.time);
  h.origin = OriginOf(board, s.config.control);
  std::vector<std::string> pieces = SplitPieces(whole);
  if (h.is_private && !pieces.empty()) h.destination = CutDestinationLine(pieces[0]);
  const std::string body = ConvertReplyText(pieces);
  const std::string closing =
      ClosingBlock(board.BoardKind(), OriginText(board.OriginLine(), s.config.control.DefaultOrigin()),
                   OriginAddressText(h.origin, s.config.control.FidoAddress()));
  const DupKey key{static_cast<int16_t>(n), h.date_time, ReplyDigest(header, text)};

  if (!ctx.dups) {
    ctx.dups = Check(DupRegister::Open(s.env, kDupRegisterName, StoreOptions(s, ctx).lock_timeout));
  }
  DupRegister& dups = *ctx.dups;
  auto duplicate = [&t] {
    t.SendLine();
    t.SendLine("Duplicate msg. detected");
  };
  // A first look without the lock, so that a reply tossed before is refused before its
  // password is asked; the look that counts is made under the lock below.
  Check(dups.Refresh());
  if (dups.Contains(key)) return duplicate();
  if (!board.BoardPassword().empty() && !AreaPasswordGiven(s, board)) return;

  t.SendLine();
  t.SendLine("Unpacking message in area # " + std::to_string(n));
  const std::string area = std::to_string(b - 1);
  // From the check to the entry under the register's lock: another node tossing the same
  // reply waits and then finds it entered. Nothing here waits for the caller.
  Check(dups.Lock());
  DupRegisterLock hold(dups);
  if (dups.Contains(key)) {
    Check(dups.Unlock());
    return duplicate();
  }
  if (!matched) {
    // Entered all the same: the same reply uploaded again is a duplicate.
    Check(dups.AppendDigest(key, 0));
    Check(dups.AppendEntry(key));
    Check(dups.Unlock());
    ShowError(t, " Username doesn't match Sender name ABORTED");
    s.LogLine(" - Tried Upld a msg. with wrong Sender name in TAG area " + area);
    return;
  }
  // The same reply tossed before by a node that was stopped before entering it: when it is
  // in the board, it is entered now and not posted again.
  for (uint32_t earlier : dups.LeftBehind(key.digest)) {
    if (!StoredBefore(s, board, ControlLines(h.origin, earlier) + body)) continue;
    Check(dups.AppendDigest(key, earlier));
    Check(dups.AppendEntry(key));
    Check(dups.Unlock());
    s.LogLine(" - Found a msg. stored by a stopped upload in TAG area " + area);
    return duplicate();
  }
  const uint32_t serial = dups.TakeSerial(SecondsSince1970(t.clock().Now()));
  {
    std::unique_ptr<File> out = Check(s.env.Create(staging));
    Check(out->Write(BuildMsgHeader(h).bytes() + ControlLines(h.origin, serial) + body + closing));
    Check(out->Close());
  }
  // The serial is kept taken before the message exists; the reply is entered only once it
  // is stored, so that a toss cut short anywhere never leaves it refused and unposted.
  Check(dups.AppendDigest(key, serial));
  const bool stored = StoreReply(s, ctx, board, staging, f, h);
  if (stored) Check(dups.AppendEntry(key));
  Check(dups.Unlock());
  if (!stored) {
    // Kept for the sysop and not entered: once the board is mended an upload again posts it.
    ShowError(t, " Message could not be stored, the sysop is told");
    s.LogLine(" - Could not store a msg. in TAG area " + area);
    return;
  }
  s.LogLine(" - Uploaded a msg. in TAG area " + area);
  uint16_t& counter = h.is_private ? ctx.counters.PrivatePosted : ctx.counters.PublicPosted;
  if (counter < 0xFFFF) ++counter;
}

}  // namespace brivo
