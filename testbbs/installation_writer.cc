// The writers of an installation: every file through the records of shared/ and
// door/storage/.
#include "testbbs/installation_writer.h"

#include <algorithm>
#include <memory>
#include <set>

#include "door/storage/hudson.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "door/storage/msg_file.h"
#include "door/storage/storage_common.h"
#include "shared/drop_file.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"
#include "testbbs/sysop_files.h"

namespace brivo::testbbs {
namespace {

// Two decimal digits (the last two of `v`).
std::string Two(int v) {
  // The remainder drops the century and the padding keeps two places: 1994 gives "94" and 7 gives
  // "07".
  std::string s = std::to_string(v % 100);
  return s.size() < 2 ? "0" + s : s;
}

// ---- Paths and directories ------------------------------------------------------------------

std::string Join(std::string_view dir, std::string_view name) {
  std::string out(dir);
  // The separator goes in only after a non-empty directory that lacks one, so "/" and "a" give
  // "/a", and an empty directory leaves the name relative. MakeHostDirs builds its path from both
  // of these starting points.
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Creates the host directory and every missing one above it.
Status MakeHostDirs(Env& env, const std::string& host_dir) {
  std::string path;
  size_t i = 0;
  if (!host_dir.empty() && host_dir[0] == '/') {
    path = "/";
    i = 1;
  }
  // Each pass takes one component between slashes. Empty components are skipped, so "/a//b/"
  // creates "/a" and then "/a/b". After the last component j is the length and i becomes one more,
  // which ends the loop.
  while (i <= host_dir.size()) {
    size_t j = host_dir.find('/', i);
    if (j == std::string::npos) j = host_dir.size();
    if (j > i) {
      path = Join(path, host_dir.substr(i, j - i));
      // Directories that exist are left alone, so the writers can all ask for the same directory,
      // in any order and again on a rewrite.
      if (!env.DirExists(path)) BRIVO_RETURN_IF_ERROR(env.MakeDir(path));
    }
    i = j + 1;
  }
  return Status::Ok();
}

// Only the sync choice comes from the installation; the other storage options keep their defaults.
storage::StorageOptions StorageOptionsOf(const Installation& inst) {
  storage::StorageOptions o;
  o.sync = inst.sync;
  return o;
}

// ---- Writers' helpers ----------------------------------------------------------------------

Status WriteBytes(Env& env, const std::string& host_name, std::string_view bytes) {
  Result<std::unique_ptr<File>> f = env.Create(host_name);
  if (!f.ok()) return f.status();
  Status s = (*f)->Write(bytes);
  // The file is closed even after a failed write, and the write's error is the one reported. A
  // failure that shows up only at the close is still returned.
  Status c = (*f)->Close();
  return s.ok() ? c : s;
}

// Every whole record of a file, read in one piece (a large base has tens of thousands).
template <typename R>
Result<std::vector<R>> ReadRecordsWhole(Env& env, const std::string& name) {
  std::string bytes;
  BRIVO_RETURN_IF_ERROR(env.ReadFile(name, &bytes));
  std::vector<R> out;
  out.reserve(bytes.size() / R::kSize);
  // A tail shorter than one record is dropped without an error. FinishBase compares the number of
  // headers with the number of messages, so a short header file is noticed there.
  for (size_t at = 0; at + R::kSize <= bytes.size(); at += R::kSize) {
    Result<R> r = R::Decode(std::string_view(bytes).substr(at, R::kSize));
    if (!r.ok()) return r.status();
    out.push_back(std::move(*r));
  }
  return out;
}

// The file rewritten with exactly these records, in one write.
template <typename R>
Status WriteRecordsWhole(Env& env, const std::string& name, const std::vector<R>& recs) {
  std::string bytes;
  bytes.reserve(recs.size() * R::kSize);
  for (const R& r : recs) bytes += r.bytes();
  return WriteBytes(env, name, bytes);
}

// Every entry of `all` must have its number before the call, because the reply links are looked up
// there by index. `m` is the message at `index` with its text; `all` may hold headers alone.
storage::MsgHeader MsgHeaderOf(const Installation& inst, const BoardSpec& board,
                               const MessageSpec& m, const std::vector<MessageSpec>& all,
                               size_t index) {
  storage::MsgHeader h;
  h.SetFromName(m.from);
  h.SetToName(m.to);
  h.SetSubject(m.subject);
  h.SetDateTime(storage::FormatMsgDateTime(m.written));
  h.SetOrigZone(m.orig.zone);
  h.SetOrigNet(m.orig.net);
  h.SetOrigNode(m.orig.node);
  // Only netmail has a destination system; on other boards the destination fields keep the values
  // of a fresh header.
  if (board.kind == 3) {
    h.SetDestZone(m.dest.zone);
    h.SetDestNet(m.dest.net);
    h.SetDestNode(m.dest.node);
  }
  uint16_t attr = 0;
  // A message counts as written here when its origin is the system's address, or the board's own
  // address if the board uses one. Messages on a local board get the local bit whatever their
  // origin.
  const bool written_here =
      m.orig == inst.system_address || (board.use_own_address && m.orig == board.own_address);
  if (board.kind == 1 || written_here) attr |= storage::fts_attr::kLocal;
  if (m.is_private) attr |= storage::fts_attr::kPrivate;
  h.SetAttribute(attr);
  if (m.reply_to_index >= 0) {
    h.SetReplyTo(static_cast<uint16_t>(all[static_cast<size_t>(m.reply_to_index)].number));
  }
  // The forward link is set only when the very next message answers this one. If messages 5, 6 and
  // 7 are stored and both 6 and 7 answer 5, both point back to 5, but 5 points forward to 6 alone.
  if (index + 1 < all.size() && all[index + 1].reply_to_index == static_cast<int>(index)) {
    h.SetNextReply(static_cast<uint16_t>(all[index + 1].number));
  }
  return h;
}

storage::BaseMessage BaseMessageOf(const BoardSpec& board, const MessageSpec& m) {
  storage::BaseMessage b;
  b.to = m.to;
  b.from = m.from;
  b.subject = m.subject;
  // The base keeps dates as month-day-year text: 5 March 1994 becomes "03-05-94".
  b.date = Two(m.written.month) + "-" + Two(m.written.day) + "-" + Two(m.written.year);
  b.time = Two(m.written.hour) + ":" + Two(m.written.minute);
  b.is_private = m.is_private;
  b.board_kind = board.kind;
  b.orig_zone = static_cast<uint8_t>(m.orig.zone);
  b.orig_net = m.orig.net;
  b.orig_node = m.orig.node;
  // Here the destination depends on the private flag, not on the board kind as in MsgHeaderOf.
  // Zones are narrowed to one byte, so they must not exceed 255.
  if (m.is_private) {
    b.dest_zone = static_cast<uint8_t>(m.dest.zone);
    b.dest_net = m.dest.net;
    b.dest_node = m.dest.node;
  }
  b.text = m.text;
  return b;
}

// The last-read value for `count` messages read: the number of the last one.
uint16_t PointerFor(const std::vector<MessageSpec>& msgs, int count) {
  if (count <= 0 || msgs.empty()) return 0;
  // The count is limited to the messages there are. With numbers 11, 12 and 13, a count of 2 gives
  // 12 and a count of 9 gives 13; a count of 0 or less has already given 0.
  size_t i = std::min(msgs.size(), static_cast<size_t>(count)) - 1;
  return static_cast<uint16_t>(msgs[i].number);
}

uint16_t HighestUserNumber(const Installation& inst) {
  // Stays 0 when there are no users, and the callers then skip extending the last-read file.
  uint16_t n = 0;
  for (const UserSpec& u : inst.users) n = std::max(n, u.user_number);
  return n;
}

Status WriteDirectoryBoard(Env& env, const Installation& inst, const BoardSpec& board) {
  const std::string dir = inst.HostPath(board.path);
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  Result<int32_t> first = storage::NextMessageNumber(env, dir);
  if (!first.ok()) return first.status();
  const int count = MessageCount(board);
  // Numbers first, so that reply links can point forward.
  std::vector<MessageSpec> headers(static_cast<size_t>(count));
  // This pass makes headers only, without the generated texts, so holding all of them at once
  // stays cheap even for a large area.
  for (int i = 0; i < count; ++i) {
    headers[static_cast<size_t>(i)] = HeaderAt(inst, board, i);
    headers[static_cast<size_t>(i)].number = *first + i;
  }
  // The area is new and nothing reads it while it is built, so each message file is
  // written in place under its number, without the temporary name and the rename by which
  // the door's writer makes a message appear whole to other nodes. A number that is
  // already taken is an error.
  std::string bytes;
  // The second pass makes one full message at a time and drops it after writing, so memory use
  // does not grow with the number of texts. It takes its number from the first pass, which keeps
  // file names and reply links in agreement.
  for (int i = 0; i < count; ++i) {
    MessageSpec m = MessageAt(inst, board, i);
    m.number = headers[static_cast<size_t>(i)].number;
    std::string text = m.text;
    text += '\0';
    bytes = storage::EncodeMessageFile(MsgHeaderOf(inst, board, m, headers, static_cast<size_t>(i)),
                                       text);
    const std::string name = storage::InDirectory(dir, storage::MessageFileName(m.number));
    Result<std::unique_ptr<File>> f = env.CreateNew(name);
    if (!f.ok()) return f.status();
    Status s = (*f)->Write(bytes);
    if (s.ok() && inst.sync) s = (*f)->Sync();
    Status c = (*f)->Close();
    BRIVO_RETURN_IF_ERROR(s.ok() ? c : s);
  }
  // Deleting after everything is written leaves real gaps in the numbers. Indexes outside the
  // board are ignored; an index should be listed once, since a repeat would ask to delete a file
  // that is already gone.
  for (int i : board.deleted) {
    if (i < 0 || i >= count) continue;
    BRIVO_RETURN_IF_ERROR(env.Delete(storage::InDirectory(
        dir, storage::MessageFileName(headers[static_cast<size_t>(i)].number))));
  }
  // The last-read file covers every user.
  BRIVO_RETURN_IF_ERROR(storage::CreateDirectoryLastRead(env, dir));
  const uint16_t top = HighestUserNumber(inst);
  if (top > 0) BRIVO_RETURN_IF_ERROR(storage::ExtendDirectoryLastRead(env, dir, top));
  // board.read may name a user above the highest number in inst.users, so the file is extended to
  // that user before his pointer is written.
  for (const auto& [user, read] : board.read) {
    BRIVO_RETURN_IF_ERROR(storage::ExtendDirectoryLastRead(env, dir, user));
    BRIVO_RETURN_IF_ERROR(
        storage::WriteDirectoryLastRead(env, dir, user, PointerFor(headers, read)));
  }
  return Status::Ok();
}

// MsgAttr bit of a deleted base message.
constexpr uint8_t kDeletedAttr = 0x01;

// The base writer stores every message as one the door posted (written here, waiting for
// export). Make the base look as it does once TAG has tossed and exported its mail: mail
// from other systems without the "written locally" bit, nothing waiting for export,
// private netmail marked as such, reply links set, LowMsg at the first message, and
// ECHOMAIL.BBS gone.
Status FinishBase(Env& env, const Installation& inst, const std::string& dir,
                  const std::vector<BaseSlot>& order) {
  // With no messages there is nothing to change, and no base file is read, rewritten or deleted.
  if (order.empty()) return Status::Ok();
  const std::string hdr_name = storage::InDirectory(dir, storage::kMsgHdrFile);
  Result<std::vector<storage::MsgHdrRecord>> headers =
      ReadRecordsWhole<storage::MsgHdrRecord>(env, hdr_name);
  if (!headers.ok()) return headers.status();
  // Everything below takes header record p to be the message of order[p], so a different count
  // means the pairing cannot be relied on and nothing is changed.
  if (headers->size() != order.size()) {
    return Status::Error(dos_error::kBadFormat, hdr_name + ": not one header per message");
  }
  // Message numbers by board and index.
  std::map<size_t, std::vector<uint16_t>> numbers;
  // The message at position p has base number p + 1, which WriteBase has checked while adding. If
  // the order is board 0 message 0, board 1 message 0, board 0 message 1, then numbers[0] is {1,
  // 3} and numbers[1] is {2}. The table must be complete before the next loop, because links also
  // point forward.
  for (size_t p = 0; p < order.size(); ++p) {
    std::vector<uint16_t>& v = numbers[order[p].board];
    // Growing on demand lets the indexes of a board arrive in any order.
    if (v.size() <= static_cast<size_t>(order[p].index))
      v.resize(static_cast<size_t>(order[p].index) + 1);
    v[static_cast<size_t>(order[p].index)] = static_cast<uint16_t>(p + 1);
  }
  for (size_t p = 0; p < order.size(); ++p) {
    const BoardSpec& board = inst.boards[order[p].board];
    const std::vector<uint16_t>& nums = numbers[order[p].board];
    const int index = order[p].index;
    MessageSpec m = HeaderAt(inst, board, index);
    storage::MsgHdrRecord& h = (*headers)[p];
    const bool written_here =
        m.orig == inst.system_address || (board.use_own_address && m.orig == board.own_address);
    // The attribute is built anew, not changed bit by bit, and this is what clears the bits for
    // mail waiting for export. The condition covers both tests: either one gives the local bit.
    uint8_t attr = written_here || board.kind == 1 ? storage::msg_attr::kLocal : 0;
    if (m.is_private) attr |= storage::msg_attr::kPrivate;
    if (board.kind == 3) attr |= storage::msg_attr::kNetmail;
    h.SetMsgAttr(attr);
    if (m.reply_to_index >= 0) h.SetPrevReply(nums[static_cast<size_t>(m.reply_to_index)]);
    // As in the *.MSG areas, only an answer that directly follows on the same board gets a forward
    // link. In the base its number can be much higher, because messages of other boards may lie
    // between them.
    if (index + 1 < MessageCount(board) &&
        HeaderAt(inst, board, index + 1).reply_to_index == index) {
      h.SetNextReply(nums[static_cast<size_t>(index) + 1]);
    }
  }
  // Deleted messages, as TAG deletes them.
  std::vector<size_t> deleted;
  for (const auto& [b, nums] : numbers) {
    for (int i : inst.boards[b].deleted) {
      // Base numbers count from 1 and records from 0, so message number 3 is found in record 2 of
      // each of the three files.
      if (i >= 0 && static_cast<size_t>(i) < nums.size())
        deleted.push_back(nums[static_cast<size_t>(i)] - 1u);
    }
  }
  Result<storage::MsgInfoRecord> info = storage::ReadMsgInfo(env, dir);
  if (!info.ok()) return info.status();
  // The two index files are read and rewritten only when something is deleted; otherwise the base
  // writer's versions stand.
  if (!deleted.empty()) {
    const std::string idx_name = storage::InDirectory(dir, storage::kMsgIdxFile);
    const std::string to_name = storage::InDirectory(dir, storage::kMsgToIdxFile);
    Result<std::vector<storage::MsgIdxRecord>> idx =
        ReadRecordsWhole<storage::MsgIdxRecord>(env, idx_name);
    Result<std::vector<storage::MsgToIdxRecord>> to =
        ReadRecordsWhole<storage::MsgToIdxRecord>(env, to_name);
    if (!idx.ok()) return idx.status();
    if (!to.ok()) return to.status();
    // This must follow the loop that rebuilds the attributes, or the deleted bit would be wiped
    // out again. Each entry takes one off the total and one off its board's count, so a message
    // should be listed only once.
    for (size_t p : deleted) {
      storage::MsgHdrRecord& h = (*headers)[p];
      (*idx)[p] = storage::MsgIdxRecord(-1, h.Board());
      (*to)[p].SetWhoTo("* Deleted *");
      h.SetMsgAttr(static_cast<uint8_t>(h.MsgAttr() | kDeletedAttr));
      info->SetTotalMsgs(static_cast<uint16_t>(info->TotalMsgs() - 1));
      info->SetTotalOnBoard(h.Board(), static_cast<uint16_t>(info->TotalOnBoard(h.Board()) - 1));
    }
    BRIVO_RETURN_IF_ERROR(WriteRecordsWhole(env, idx_name, *idx));
    BRIVO_RETURN_IF_ERROR(WriteRecordsWhole(env, to_name, *to));
  }
  // The headers are written once, after both the links and the deletions are in them.
  BRIVO_RETURN_IF_ERROR(WriteRecordsWhole(env, hdr_name, *headers));
  // LowMsg is 1 even when message 1 itself is marked deleted, since its record stays in the base.
  info->SetLowMsg(1);
  BRIVO_RETURN_IF_ERROR(
      WriteRecordAt(env, storage::InDirectory(dir, storage::kMsgInfoFile), 0, *info));
  return env.Delete(storage::InDirectory(dir, storage::kEchoMailFile));
}

Status WriteBase(Env& env, const Installation& inst, const std::string& dos_path) {
  const std::string dir = inst.HostPath(dos_path);
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  auto writer = storage::BaseWriter::Open(env, dir, StorageOptionsOf(inst), {.create = true});
  if (!writer.ok()) return writer.status();
  std::vector<BaseSlot> order = BaseOrder(inst, dos_path);
  for (size_t p = 0; p < order.size(); ++p) {
    const BoardSpec& board = inst.boards[order[p].board];
    MessageSpec m = MessageAt(inst, board, order[p].index);
    Result<uint16_t> n = (*writer)->Add(board.base_board, BaseMessageOf(board, m));
    if (!n.ok()) return n.status();
    // FinishBase and the reply links need message p to have number p + 1. A base that already held
    // messages gives a higher number on the first Add, and the work stops there. The result of the
    // close is dropped because the error returned next says more.
    if (*n != p + 1) {
      (void)(*writer)->Close();
      return Status::Error(dos_error::kAccessDenied,
                           dir + ": the base was not empty (message " + std::to_string(*n) + ")");
    }
  }
  // The writer must be closed before FinishBase, which reads and rewrites the same files directly.
  BRIVO_RETURN_IF_ERROR((*writer)->Close());
  BRIVO_RETURN_IF_ERROR(FinishBase(env, inst, dir, order));
  // LASTREAD.BBS, created empty, then one zero record per user.
  BRIVO_RETURN_IF_ERROR(WriteBytes(env, storage::InDirectory(dir, storage::kLastReadBbsFile), ""));
  const uint16_t top = HighestUserNumber(inst);
  if (top > 0) BRIVO_RETURN_IF_ERROR(storage::ExtendLastReadBbs(env, dir, top));
  // Several boards share this base, and each keeps its pointers under its own base_board in a
  // user's record. Boards are matched by the exact text of their path.
  for (const BoardSpec& board : inst.boards) {
    if (board.storage != 2 || board.path != dos_path) continue;
    std::vector<MessageSpec> msgs;
    // The messages are made again only for a board that somebody has read, because only their
    // numbers are needed and only there.
    if (!board.read.empty()) msgs = MessagesOf(inst, board);
    for (const auto& [user, read] : board.read) {
      BRIVO_RETURN_IF_ERROR(storage::ExtendLastReadBbs(env, dir, user));
      BRIVO_RETURN_IF_ERROR(
          storage::WriteLastReadBbs(env, dir, user, board.base_board, PointerFor(msgs, read)));
    }
  }
  return Status::Ok();
}

}  // namespace

// ---- Writers ----------------------------------------------------------------------------------

Status WriteStatusFiles(Env& env, const Installation& inst) {
  for (const NodeSpec& node : inst.nodes) {
    StatusRecord st;
    st.SetMainDataDir(node.main_data_dir);
    st.SetSecondDataDir(node.second_data_dir);
    st.SetStatusNode(static_cast<uint8_t>(node.number));
    // Each node's file gets the same flag, which is 1 as soon as the installation has two nodes.
    st.SetMultiNodeFlag(inst.nodes.size() > 1 ? 1 : 0);
    const std::string dir = inst.HostPath(node.tag_dir);
    BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
    BRIVO_RETURN_IF_ERROR(WriteAllRecords<StatusRecord>(env, Join(dir, kStatusFileName), {st}));
  }
  return Status::Ok();
}

Status WriteUserFiles(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DataDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  uint16_t top = 0;
  for (const UserSpec& u : inst.users) top = std::max(top, u.record);
  // Record 0 is no user (a record number of 0 means "not found").
  std::vector<UserListRecord> records(static_cast<size_t>(top) + 1);
  for (const UserSpec& u : inst.users) {
    // The record number is the position in the file. Users with records 1 and 4 give a file of
    // five records, in which 0, 2 and 3 stay as freshly constructed. Two users must not share a
    // record number, or the later one overwrites the earlier one's name.
    UserListRecord& r = records[u.record];
    r.SetUserName(u.name);
    r.SetSecondName(u.second_name);
    r.SetUserNumber(u.user_number);
    r.SetUserSecurity(u.security);
    for (char c : u.flags) r.SetFlag(c, true);
  }
  BRIVO_RETURN_IF_ERROR(WriteAllRecords(env, Join(dir, kUserListFileName), records));

  // names.lst: record 0 is not an entry; the entries in alphabetical order.
  std::vector<const UserSpec*> sorted;
  for (const UserSpec& u : inst.users) sorted.push_back(&u);
  // Names are compared byte by byte, which is alphabetical only while all of them are in upper
  // case. Users with equal names come in no particular order.
  std::sort(sorted.begin(), sorted.end(),
            [](const UserSpec* a, const UserSpec* b) { return a->name < b->name; });
  std::vector<NamesListEntry> names(1);
  for (const UserSpec* u : sorted) {
    NamesListEntry e;
    e.SetIndexName(NormalizeIndexName(u->name));
    // The index is sorted by name while USER.LST is not, so each entry carries the number of the
    // record it belongs to.
    e.SetIndexRecord(u->record);
    names.push_back(e);
  }
  return WriteAllRecords(env, Join(dir, kNamesListFileName), names);
}

Status WriteBoardsFile(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DataDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  std::vector<BoardRecord> records;
  // The board number is not stored; it follows from the position. Board 3 must therefore be at
  // index 2 of inst.boards.
  for (const BoardSpec& b : inst.boards) {
    BoardRecord r;
    r.SetBoardName(b.name);
    r.SetBoardKind(b.kind);
    r.SetStorageType(b.storage);
    r.SetBaseBoard(b.base_board);
    r.SetBoardPath(b.path);
    r.SetOriginLine(b.origin_line);
    r.SetAccessFlag(b.access_flag);
    r.SetReadLevel(b.read_level);
    r.SetWriteLevel(b.write_level);
    r.SetBoardPassword(b.password);
    r.SetAnonymousMode(b.anonymous_mode);
    r.SetNameMode(b.name_mode);
    r.SetEchoTag(b.echo_tag);
    r.SetUseOwnAddress(b.use_own_address ? 1 : 0);
    // The own address is written only when the board uses it, so a leftover address in the model
    // does not reach the file.
    if (b.use_own_address) {
      r.SetBoardZone(static_cast<uint8_t>(b.own_address.zone));
      r.SetBoardNet(b.own_address.net);
      r.SetBoardNode(b.own_address.node);
    }
    records.push_back(r);
  }
  const std::string name = Join(dir, kBoardsFileName);
  BRIVO_RETURN_IF_ERROR(WriteAllRecords(env, name, records));
  // The date is set last, because writing the records would give the file the current time.
  return env.SetFileTime(name, PackDosDateTime(inst.boards_stamp));
}

Status WriteMessageAreas(Env& env, const Installation& inst) {
  std::set<std::string> bases_done;
  for (const BoardSpec& b : inst.boards) {
    if (b.storage == 2) {
      // The first board with a given path writes the whole base, with the messages of all boards
      // that share it; later boards with that path are skipped. Writing it again would fail on the
      // numbers of a base that is no longer empty.
      if (bases_done.insert(b.path).second) BRIVO_RETURN_IF_ERROR(WriteBase(env, inst, b.path));
    } else {
      BRIVO_RETURN_IF_ERROR(WriteDirectoryBoard(env, inst, b));
    }
  }
  return Status::Ok();
}

Status WriteDoorUserFile(Env& env, const Installation& inst) {
  // Without returning callers no file is made, so an installation can start with the door never
  // used.
  if (inst.door_users.empty()) return Status::Ok();
  const std::string dir = inst.HostPath(inst.DataDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  std::vector<UserDoorRecord> records;
  for (const DoorUserSpec& d : inst.door_users) {
    // Each record starts as that of a new user, and the choices and the last log-on then replace
    // its defaults.
    UserDoorRecord r = UserDoorRecord::ForNewUser(d.user_number);
    for (int b : d.boards) r.SetAreaChosen(b, true);
    r.SetArchiverKey(d.archiver);
    r.SetProtocolKey(d.protocol);
    r.SetLastLogon(PackDosDateTime(d.last_logon));
    records.push_back(r);
  }
  return WriteAllRecords(env, Join(dir, kUserDoorFileName), records);
}

Status WriteDoorConfiguration(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DoorDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  BRIVO_RETURN_IF_ERROR(
      WriteAllRecords<ControlRecord>(env, Join(dir, kControlFileName), {inst.control}));
  // The position tells the two menus apart: archivers in record 0, protocols in record 1.
  return WriteAllRecords<MenuRecord>(env, Join(dir, kMenuFileName),
                                     {inst.archivers, inst.protocols});
}

Status WriteSysopFiles(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DoorDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  BRIVO_RETURN_IF_ERROR(
      WriteTextLines(env, Join(dir, kMainHelpFile), MainHelpScreen(inst.control.PacketName())));
  BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, kScanHelpFile), ScanHelpScreen()));
  BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, kHoldingHelpFile), HoldingHelpScreen()));
  BRIVO_RETURN_IF_ERROR(WriteBytes(env, Join(dir, kDoitScriptFile), DoitScript()));
  if (!inst.holding_register.empty()) {
    std::vector<std::string> lines;
    for (uint16_t r : inst.holding_register) lines.push_back(std::to_string(r));
    BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, "BRIVOHOL.DAT"), lines));
  }
  if (!inst.packet_files.empty()) {
    // The directory is kept as a DOS name ending in a backslash so that file names can be
    // appended. The list gets names such as C:\BRIVO\QWKFILES\HELLO, while the files themselves
    // are written to the matching host path.
    const std::string dos_dir = inst.DoorDir() + "\\QWKFILES\\";
    BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, inst.HostPath(dos_dir)));
    std::vector<std::string> list;
    for (const auto& [name, lines] : inst.packet_files) {
      BRIVO_RETURN_IF_ERROR(WriteTextLines(env, inst.HostPath(dos_dir + name), lines));
      list.push_back(dos_dir + name);
    }
    BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, "brivofil.lst"), list));
  }
  // The local copy directory is only created, and only when the control record names one.
  const std::string local = inst.control.LocalPath();
  if (!local.empty()) BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, inst.HostPath(local)));
  return Status::Ok();
}

Status WriteDropFiles(Env& env, const Installation& inst) {
  for (const NodeSpec& node : inst.nodes) {
    // A node without drop lines gets no drop file, but WriteStatusFiles still gives it a
    // STATUS.DAT.
    if (node.drop_lines.empty()) continue;
    BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, inst.HostPath(node.tag_dir)));
    // The name is formed as a DOS path first and then mapped to the host, so the file lies in the
    // node's own start-up directory.
    std::string dos = DropFileName(node.tag_dir, std::to_string(node.number));
    BRIVO_RETURN_IF_ERROR(WriteTextLines(env, inst.HostPath(dos), node.drop_lines));
  }
  return Status::Ok();
}

Status WriteInstallation(Env& env, const Installation& inst) {
  // The size check comes first so that an installation too large for its storage leaves the disk
  // untouched. After that the first failure ends the run and files already written stay. The
  // writers make their own directories and so also work when called alone.
  BRIVO_RETURN_IF_ERROR(CheckInstallationFits(inst));
  BRIVO_RETURN_IF_ERROR(WriteStatusFiles(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteUserFiles(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteMessageAreas(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteBoardsFile(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteDoorUserFile(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteDoorConfiguration(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteSysopFiles(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteDropFiles(env, inst));
  return Status::Ok();
}

}  // namespace brivo::testbbs
