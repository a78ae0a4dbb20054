#include "door/replies/tosser.h"

#include <algorithm>
#include <chrono>

#include "door/packet/qwke.h"
#include "door/replies/reply_message.h"
#include "door/session/area_select.h"
#include "door/session/exit_report.h"
#include "door/session/file_utils.h"
#include "door/session/prompts.h"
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
  o.kept_dir = "";  // the door's directory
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

// An error screen, which waits for the caller: the batch ends first, so that no lock is
// held meanwhile.
void ShowTossError(Session& s, TossContext& ctx, std::string_view message) {
  Check(EndBatch(s.env, ctx));
  ShowError(s.term, message);
}

// The board a reply to area n goes to (1-based), or 0 after the caller has been told why
// there is none.
int FindBoard(Session& s, TossContext& ctx, int n) {
  if (s.caller.BoardsChanged) {
    OldAreaMapping m = MapOldArea(s, ctx, n);
    if (m.kind == OldAreaMapping::kGone) {
      ShowTossError(s, ctx, "that Area doesn't exist anymore");
      return 0;
    }
    // The board of that name now may be closed to the caller (a new flag or read level),
    // or lie past the board file (a damaged delta): no area of his.
    if (m.kind == OldAreaMapping::kBoard && s.boards.Listed(m.board)) return m.board;
  } else if (n >= 1 && n <= s.boards.AreaCount()) {
    return s.boards.BoardOfArea[static_cast<size_t>(n)];
  }
  ShowTossError(s, ctx, "Wrong area number in the message");
  return 0;
}

// Asks for the board's password; true when the caller typed it.
bool AreaPasswordGiven(Session& s, const BoardRecord& board) {
  s.term.SendLine();
  return AskAreaPassword(s.term, "Area " + StripColourCodes(board.BoardName()) + " Password :", 16,
                         board.BoardPassword());
}

// The reply's message for the shared base: `message_file` is its header and text as a
// *.MSG file holds them.
storage::BaseMessage BaseMessageOf(const BoardRecord& board, std::string_view message_file,
                                   const ReplyFields& f, const StagedHeader& h) {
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
  m.text = std::string(message_file.substr(storage::MsgHeader::kSize));
  return m;
}

// Appends the message to the batch's shared base (opened, and its lock taken, at the batch's
// first reply to it); it reaches the files at the batch's end.
Status AddToBatchBase(Session& s, TossContext& ctx, const storage::BaseLocation& where,
                      const storage::BaseMessage& m, const storage::StorageOptions& o) {
  TossBatch& b = ctx.batch;
  // A board number outside 1-200 is logged as misconfigured here and refused by Add.
  (void)storage::CheckBaseBoard(where, o.log);
  if (!b.base) {
    Result<std::unique_ptr<storage::BaseWriter>> w = storage::BaseWriter::Open(s.env, where.dir, o);
    if (!w.ok()) return w.status();
    b.base = std::move(*w);
    b.base_dir = where.dir;
  }
  return b.base->Add(where.board, m).status();
}

// Stores the reply (`message_file`: its header and text as a *.MSG file holds them); true
// when it is in the board (a shared-base reply: in the batch's base, to be flushed at the
// batch's end).
bool StoreReply(Session& s, TossContext& ctx, const BoardRecord& board,
                std::string_view message_file, const ReplyFields& f, const StagedHeader& h) {
  storage::StorageOptions o = StoreOptions(s, ctx);
  Status result;
  if (board.BoardPath().empty()) {
    // A board record without a folder names no message area; the reply would land in the
    // door's own directory.
    s.LogLine("Reply " + storage::KeepReplyBytes(s.env, message_file, o) +
              ": the board has no message folder");
    return false;
  }
  if (board.StorageType() == 2) {
    result = AddToBatchBase(s, ctx, {board.BoardPath(), board.BaseBoard()},
                            BaseMessageOf(board, message_file, f, h), o);
    if (!result.ok()) {
      s.LogLine("Reply " + storage::KeepReplyBytes(s.env, message_file, o) + ": " +
                result.ToString());
      // A write error leaves the base's writer broken: the batch ends (and reports it) now.
      Check(EndBatch(s.env, ctx));
    }
  } else {
    storage::DirectoryTarget target{board.BoardPath(), board.BoardKind(), board.EchoTag(),
                                    s.config.UserDir};
    Result<storage::DirectoryAppendResult> r =
        storage::StoreDirectoryMessage(s.env, message_file, target, o);
    if (!r.ok()) result = r.status();  // the storage has kept the reply and logged it
  }
  return result.ok();
}

// True when the board holds a message whose text begins with `text_start`. A board whose
// storage cannot be read holds none as far as the toss knows: the reply is posted.
bool StoredBefore(Env& env, const BoardRecord& board, std::string_view text_start) {
  if (board.BoardPath().empty()) return false;
  Result<bool> found =
      board.StorageType() == 2
          ? storage::BaseBoardHoldsText(env, {board.BoardPath(), board.BaseBoard()}, text_start)
          : storage::DirectoryHoldsText(env, board.BoardPath(), text_start);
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

// A plain QWK reader's control message: to CONTROLNAME, subject ADD or DROP.
bool IsAreaControlMessage(std::string_view to, std::string_view subject) {
  return SameNameIgnoringCase(to, kControlName) &&
         (SameNameIgnoringCase(subject, "ADD") || SameNameIgnoringCase(subject, "DROP"));
}

// The sender as stored, and whether he is the caller.
struct Sender {
  std::string name;
  bool is_caller = false;
};

// The sender rule: the sender (a From: line, else the header's field) must be the caller,
// under either of his names; the board's name and anonymity modes then say which name is
// stored. Anyone else is kept as written (and refused under the register's lock).
Sender ApplySenderRule(const UserListRecord& user, const BoardRecord& board,
                       const std::optional<std::string>& from_line, std::string_view header_from) {
  const size_t name_width = from_line ? kStoredNameWidth : 25;
  Sender out{from_line ? *from_line : TrimTrailingBlanks(header_from), false};
  const std::string first = user.UserName();
  const std::string second = user.SecondName();
  if (SameNameIgnoringCase(out.name, second) || SameNameIgnoringCase(out.name, first)) {
    out.is_caller = true;
    if (board.AnonymousMode() == 2) {
      out.name = "Anonymous";
    } else if (board.NameMode() == 2) {
      if (SameNameIgnoringCase(out.name, second)) out.name = first.substr(0, name_width);
    } else if (board.NameMode() == 0) {
      if (SameNameIgnoringCase(out.name, first)) out.name = second.substr(0, name_width);
    }
  }
  out.name = Cut(out.name, kStoredNameWidth);
  return out;
}

// A reply composed as its board stores it, all but its MSGID serial (taken under the
// register's lock).
struct ComposedReply {
  StagedHeader header;
  std::string body;     // the caller's text as stored
  std::string closing;  // the tear line and, for echomail, the origin line
  DupKey key;

  // The whole message file, with the control lines of `serial`.
  std::string File(uint32_t serial) const {
    return BuildMsgHeader(header).bytes() + ControlLines(header.origin, serial) + body + closing;
  }
};

ComposedReply ComposeReply(const ControlRecord& control, const BoardRecord& board,
                           const ReplyFields& f, std::string_view to, std::string_view subject,
                           std::string sender, std::string whole_text, DupKey key) {
  ComposedReply r;
  StagedHeader& h = r.header;
  h.is_private = f.is_private || board.BoardKind() == 3;
  h.from = std::move(sender);
  h.to = Cut(std::string(to), kStoredNameWidth);
  h.subject = Cut(std::string(subject),
                  board.StorageType() == 2 ? kBaseSubjectWidth : kMsgFileSubjectWidth);
  h.date_time = key.date_time;
  h.origin = OriginOf(board, control);
  std::vector<std::string> pieces = SplitPieces(whole_text);
  if (h.is_private && !pieces.empty()) h.destination = CutDestinationLine(pieces[0]);
  r.body = ConvertReplyText(pieces);
  r.closing =
      ClosingBlock(board.BoardKind(), OriginText(board.OriginLine(), control.DefaultOrigin()),
                   OriginAddressText(h.origin, control.FidoAddress()));
  r.key = std::move(key);
  return r;
}

// BRIVO.DUP, opened at the first reply that reaches the duplicate check.
DupRegister& OpenRegister(Session& s, TossContext& ctx) {
  if (!ctx.dups) {
    ctx.dups = Check(DupRegister::Open(s.env, kDupRegisterName, StoreOptions(s, ctx).lock_timeout));
  }
  return *ctx.dups;
}

enum class TossOutcome {
  kDuplicate,    // in the register already
  kWrongSender,  // not the caller: entered, not posted
  kFoundStored,  // stored by a stopped upload: entered now, not posted again
  kNotStored,    // the storage could not take it: kept for the sysop, not entered
  kPosted,
};

// Takes the register's lock for a batch, unless the batch holds it already. What is queued
// for the caller is written first, without a lock held.
void OpenBatch(Session& s, TossContext& ctx) {
  TossBatch& b = ctx.batch;
  if (b.locked) return;
  s.term.port().Flush();
  Env& env = s.env;
  Check(ctx.dups->Lock());
  b.locked = true;
  b.env = &env;
  b.opened = std::chrono::steady_clock::now();
}

// From the check to the store under the register's lock, held for the batch: another node
// tossing the same reply waits and then finds it entered. Nothing here waits for the caller.
TossOutcome StoreUnderRegister(Session& s, TossContext& ctx, const BoardRecord& board,
                               const ReplyFields& f, const ComposedReply& reply,
                               bool sender_is_caller) {
  DupRegister& dups = *ctx.dups;
  const DupKey& key = reply.key;
  // One shared base a batch: a reply to another ends the batch before anything is checked.
  if (ctx.batch.base && board.StorageType() == 2 && ctx.batch.base_dir != board.BoardPath()) {
    Check(EndBatch(s.env, ctx));
  }
  OpenBatch(s, ctx);
  // Entered at once: no message waits for the disk.
  auto enter = [&](uint32_t serial, TossOutcome outcome) {
    Check(dups.AppendDigest(key, serial));
    Check(dups.AppendEntry(key));
    return outcome;
  };
  if (dups.Contains(key) || ctx.batch.Holds(key)) return TossOutcome::kDuplicate;
  // Entered all the same: the same reply uploaded again is a duplicate.
  if (!sender_is_caller) return enter(0, TossOutcome::kWrongSender);
  // The same reply tossed before by a node that was stopped before entering it: when it is
  // in the board, it is entered now and not posted again.
  for (uint32_t earlier : dups.LeftBehind(key.digest)) {
    if (StoredBefore(s.env, board, ControlLines(reply.header.origin, earlier) + reply.body)) {
      return enter(earlier, TossOutcome::kFoundStored);
    }
  }
  const uint32_t serial = dups.TakeSerial(SecondsSince1970(s.term.clock().Now()));
  // The serial is kept taken before the message exists; the reply is entered only once it
  // is on the disk (at the batch's end), so that a toss cut short anywhere never leaves it
  // refused and unposted.
  Check(dups.AppendDigest(key, serial));
  const bool stored = StoreReply(s, ctx, board, reply.File(serial), f, reply.header);
  if (stored) ctx.batch.entries.emplace_back(key, serial);
  return stored ? TossOutcome::kPosted : TossOutcome::kNotStored;
}

// Tells the caller and the session log how the toss of a reply to board b ended.
void ReportOutcome(Session& s, TossContext& ctx, TossOutcome outcome, int b,
                   const ComposedReply& reply) {
  Terminal& t = s.term;
  const std::string area = std::to_string(b - 1);
  auto duplicate = [&t] {
    t.SendLine();
    t.SendLine("Duplicate msg. detected");
  };
  switch (outcome) {
    case TossOutcome::kDuplicate:
      return duplicate();
    case TossOutcome::kWrongSender:
      ShowTossError(s, ctx, " Username doesn't match Sender name ABORTED");
      s.LogLine(" - Tried Upld a msg. with wrong Sender name in TAG area " + area);
      return;
    case TossOutcome::kFoundStored:
      s.LogLine(" - Found a msg. stored by a stopped upload in TAG area " + area);
      return duplicate();
    case TossOutcome::kNotStored:
      // Kept for the sysop and not entered: once the board is mended an upload again posts it.
      ShowTossError(s, ctx, " Message could not be stored, the sysop is told");
      s.LogLine(" - Could not store a msg. in TAG area " + area);
      return;
    case TossOutcome::kPosted: {
      s.LogLine(" - Uploaded a msg. in TAG area " + area);
      uint16_t& counter =
          reply.header.is_private ? ctx.counters.PrivatePosted : ctx.counters.PublicPosted;
      if (counter < 0xFFFF) ++counter;
      return;
    }
  }
}

}  // namespace

bool TossBatch::Holds(const DupKey& k) const {
  return std::any_of(entries.begin(), entries.end(), [&k](const auto& e) {
    return e.first.conference == k.conference && e.first.digest == k.digest &&
           e.first.date_time == k.date_time;
  });
}

Status EndBatch(Env& env, TossContext& ctx) {
  TossBatch& b = ctx.batch;
  if (!b.locked) return Status::Ok();
  // The messages first: the base's files flushed in the append's order (and its lock let
  // go), the names in the folders; then the entries that name them.
  Status s = b.base ? b.base->Close() : Status::Ok();
  b.base.reset();
  b.base_dir.clear();
  if (s.ok() && ctx.sync) s = storage::SyncStoredFolders(env, ctx.numbering);
  DupRegister& dups = *ctx.dups;
  for (const auto& [key, serial] : b.entries) {
    if (!s.ok()) break;
    s = dups.AppendDigest(key, serial);
    if (s.ok()) s = dups.AppendEntry(key);
  }
  b.entries.clear();
  b.replies = 0;
  b.locked = false;
  Status unlocked = dups.Unlock();
  return s.ok() ? unlocked : s;
}

TossContext::~TossContext() {
  if (batch.locked) (void)EndBatch(*batch.env, *this);
}

Status FinishUpload(Env& env, TossContext& ctx) {
  Status batch = EndBatch(env, ctx);
  if (!batch.ok() || !ctx.sync || !ctx.dups) return batch;
  return ctx.dups->Sync();
}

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
      ShowTossError(s, ctx, " Maintenance program hasn't been run");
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

namespace {

// A reply of an open batch is done: a batch that has run its count or its time ends.
void EndReplyInBatch(Env& env, TossContext& ctx) {
  if (!ctx.batch.locked) return;
  ++ctx.batch.replies;
  if (ctx.batch.Due()) Check(EndBatch(env, ctx));
}

}  // namespace

void TossReply(Session& s, TossContext& ctx, std::string_view header, std::string_view text) {
  const ReplyFields f = ParseReplyHeader(header);
  const int n = StrToInt(f.conference);
  // The QWKE extension's lines give fields whole; the rest is the caller's text.
  std::string whole(text);
  const LongFields long_fields = CutLongFieldLines(whole);
  const std::string to = long_fields.to ? *long_fields.to : TrimTrailingBlanks(f.to);
  const std::string subject =
      long_fields.subject ? *long_fields.subject : TrimTrailingBlanks(f.subject);
  if (IsAreaControlMessage(to, subject)) {
    ChangeAreaSelection(s, ctx, n, SameNameIgnoringCase(subject, "ADD"));
    return EndReplyInBatch(s.env, ctx);
  }
  const int b = FindBoard(s, ctx, n);
  if (b == 0) return;
  const BoardRecord board = ReadBoard(s.boards, b);
  if (s.caller.SecurityLevel < board.WriteLevel()) return;

  const Sender sender = ApplySenderRule(s.user, board, long_fields.from, f.from);
  const DupKey key{static_cast<int16_t>(n), ReplyDateTime(f.date, f.time),
                   ReplyDigest(header, text)};
  const ComposedReply reply =
      ComposeReply(s.config.control, board, f, to, subject, sender.name, std::move(whole), key);

  // A first look without the lock, so that a reply tossed before is refused before its
  // password is asked; the look that counts is made under the lock.
  DupRegister& dups = OpenRegister(s, ctx);
  Check(dups.Refresh());
  if (dups.Contains(key) || ctx.batch.Holds(key)) {
    ReportOutcome(s, ctx, TossOutcome::kDuplicate, b, reply);
    return EndReplyInBatch(s.env, ctx);
  }
  if (!board.BoardPassword().empty()) {
    // No lock is held while the caller types.
    Check(EndBatch(s.env, ctx));
    if (!AreaPasswordGiven(s, board)) return;
  }
  s.term.SendLine();
  s.term.SendLine("Unpacking message in area # " + std::to_string(n));
  ReportOutcome(s, ctx, StoreUnderRegister(s, ctx, board, f, reply, sender.is_caller), b, reply);
  EndReplyInBatch(s.env, ctx);
}

}  // namespace brivo
