/*
 * Reads the record files of an installation back from disk and collects every disagreement as a
 * line of text instead of stopping at the first. One Checker travels through a whole verification:
 * it loads files, tests their sizes and gathers the problems, while the functions around it
 * compare contents. The stored board list decides which message areas are visited and how each is
 * checked. Files are only opened for reading, so a check changes nothing.
 */
#include "testbbs/verify.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <set>

#include "door/storage/hudson.h"
#include "door/storage/msg_directory.h"
#include "door/storage/msg_file.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"

namespace brivo::testbbs {
namespace {

using storage::MsgHdrRecord;
using storage::MsgIdxRecord;
using storage::MsgInfoRecord;
using storage::MsgToIdxRecord;

// Takes host paths, with "/" between the parts; DOS paths go through HostPath first.
std::string Join(const std::string& dir, std::string_view name) {
  return dir + "/" + std::string(name);
}

// The whole file, or nothing when it cannot be read.
std::optional<std::string> ReadWhole(Env& env, const std::string& host_name) {
  // An empty file gives an empty string, which differs from the nothing of a failed open, size
  // query or read.
  Result<std::unique_ptr<File>> f = env.Open(host_name, OpenMode::kRead);
  if (!f.ok()) return std::nullopt;
  Result<uint64_t> size = (*f)->Size();
  std::string bytes;
  // A failed Size() leaves its status in s and skips the read, so one test after Close covers both
  // failures and the file is closed either way.
  Status s = size.ok() ? (*f)->Read(*size, &bytes) : size.status();
  (void)(*f)->Close();
  if (!s.ok()) return std::nullopt;
  return bytes;
}

// Keeps a reference to the Env, which must outlive it.
class Checker {
 public:
  explicit Checker(Env& env) : env_(env) {}

  // The file's bytes when it exists and holds a whole number (at least `min`) of records.
  std::optional<std::string> Records(const std::string& name, size_t size, size_t min = 0,
                                     bool required = true) {
    // With `required` false a file that cannot be read is passed over without a problem, but the
    // caller still gets nothing.
    std::optional<std::string> bytes = ReadWhole(env_, name);
    if (!bytes) {
      if (required) Problem(name + ": missing");
      return std::nullopt;
    }
    // One size problem at most per file: the minimum is tested only when no bytes are left over.
    // An empty file has no remainder, so it fails only where min is above 0. The bytes are
    // returned even after a size problem.
    if (bytes->size() % size != 0) {
      Problem(name + ": " + std::to_string(bytes->size()) + " bytes, not a whole number of " +
              std::to_string(size) + "-byte records");
    } else if (bytes->size() / size < min) {
      Problem(name + ": " + std::to_string(bytes->size() / size) + " records, " +
              std::to_string(min) + " expected at least");
    }
    return bytes;
  }

  void Problem(std::string p) { problems_.push_back(std::move(p)); }
  std::vector<std::string>& problems() { return problems_; }
  Env& env() { return env_; }

 private:
  Env& env_;
  std::vector<std::string> problems_;
};

void CheckBase(Checker& c, const std::string& dir) {
  // All the files are read before the first return, so one call names each missing file of the
  // base.
  std::optional<std::string> info =
      c.Records(Join(dir, storage::kMsgInfoFile), MsgInfoRecord::kSize, 1);
  std::optional<std::string> idx = c.Records(Join(dir, storage::kMsgIdxFile), MsgIdxRecord::kSize);
  std::optional<std::string> toidx =
      c.Records(Join(dir, storage::kMsgToIdxFile), MsgToIdxRecord::kSize);
  std::optional<std::string> hdr = c.Records(Join(dir, storage::kMsgHdrFile), MsgHdrRecord::kSize);
  std::optional<std::string> txt =
      c.Records(Join(dir, storage::kMsgTxtFile), storage::kTextRecordSize);
  // These two may be absent, and only their size is checked; the contents are not compared with
  // the index.
  c.Records(Join(dir, storage::kLastReadBbsFile), storage::LastReadBbsRecord::kSize, 0, false);
  c.Records(Join(dir, storage::kEchoMailFile), storage::kEchoMailRecordSize, 0, false);
  if (!info || !idx || !toidx || !hdr || !txt) return;

  // The loop below reads all three files at the same position p, so unequal counts end the check
  // of this base here. Going on would run past the end of the shorter file.
  const size_t n = idx->size() / MsgIdxRecord::kSize;
  if (toidx->size() / MsgToIdxRecord::kSize != n || hdr->size() / MsgHdrRecord::kSize != n) {
    c.Problem(dir + ": " + std::to_string(n) + " MSGIDX.BBS records, " +
              std::to_string(toidx->size() / MsgToIdxRecord::kSize) + " MSGTOIDX.BBS, " +
              std::to_string(hdr->size() / MsgHdrRecord::kSize) + " MSGHDR.BBS");
    return;
  }
  const size_t blocks = txt->size() / storage::kTextRecordSize;
  // Indexed by the board number itself, hence one slot more than the highest board.
  std::vector<uint32_t> on_board(storage::kMaxBaseBoard + 1, 0);
  uint32_t total = 0;
  int highest = 0;
  std::vector<bool> used(blocks, false);
  for (size_t p = 0; p < n; ++p) {
    const std::string where = dir + ": message at position " + std::to_string(p);
    MsgIdxRecord ix = *MsgIdxRecord::Decode(
        std::string_view(*idx).substr(p * MsgIdxRecord::kSize, MsgIdxRecord::kSize));
    MsgToIdxRecord to = *MsgToIdxRecord::Decode(
        std::string_view(*toidx).substr(p * MsgToIdxRecord::kSize, MsgToIdxRecord::kSize));
    MsgHdrRecord h = *MsgHdrRecord::Decode(
        std::string_view(*hdr).substr(p * MsgHdrRecord::kSize, MsgHdrRecord::kSize));
    // A deleted record is left out of the counts and claims no text blocks, so its old blocks may
    // belong to another message.
    if (ix.MsgNum() <= 0) continue;  // deleted
    if (!storage::IsValidBaseBoard(ix.Board()))
      c.Problem(where + ": board " + std::to_string(ix.Board()));
    if (h.MsgNum() != ix.MsgNum() || h.Board() != ix.Board()) {
      c.Problem(where + ": header " + std::to_string(h.MsgNum()) + "/" + std::to_string(h.Board()) +
                ", index " + std::to_string(ix.MsgNum()) + "/" + std::to_string(ix.Board()));
    }
    if (h.WhoTo() != to.WhoTo()) c.Problem(where + ": addressee differs from MSGTOIDX.BBS");
    // The sign is tested first, because a negative count cast to size_t would become huge and
    // could wrap the sum. With 10 blocks in the file, 7+3 just fits and 8+3 is reported.
    if (h.NumBlocks() < 0 ||
        static_cast<size_t>(h.StartBlock()) + static_cast<size_t>(h.NumBlocks()) > blocks) {
      c.Problem(where + ": text blocks " + std::to_string(h.StartBlock()) + "+" +
                std::to_string(h.NumBlocks()) + " outside MSGTXT.BBS (" + std::to_string(blocks) +
                ")");
    } else {
      for (int b = 0; b < h.NumBlocks(); ++b) {
        size_t k = static_cast<size_t>(h.StartBlock()) + static_cast<size_t>(b);
        // The later message gets the blame: if position 0 holds blocks 4 to 6 and position 1 holds
        // 6 and 7, block 6 is reported for position 1.
        if (used[k]) c.Problem(where + ": text block " + std::to_string(k) + " shared");
        used[k] = true;
        if (static_cast<uint8_t>((*txt)[k * storage::kTextRecordSize]) >
            storage::kTextRecordCapacity) {
          c.Problem(where + ": text block " + std::to_string(k) + " longer than 255");
        }
      }
    }
    // The test keeps the subscript inside on_board. A message on an invalid board still counts in
    // total and highest.
    if (storage::IsValidBaseBoard(ix.Board())) ++on_board[ix.Board()];
    ++total;
    highest = std::max<int>(highest, ix.MsgNum());
  }
  MsgInfoRecord mi = *MsgInfoRecord::Decode(*info);
  if (mi.TotalMsgs() != total) {
    c.Problem(dir + ": MSGINFO.BBS TotalMsgs " + std::to_string(mi.TotalMsgs()) + ", index " +
              std::to_string(total));
  }
  // Only a lower bound: HighMsg 120 passes when the highest live number is 117, since deleted
  // messages do not raise `highest`; 110 would be reported.
  if (mi.HighMsg() < highest) {
    c.Problem(dir + ": MSGINFO.BBS HighMsg " + std::to_string(mi.HighMsg()) + " below " +
              std::to_string(highest));
  }
  // Boards without messages are compared too, which finds a count left behind on an emptied board.
  for (int b = 1; b <= storage::kMaxBaseBoard; ++b) {
    if (mi.TotalOnBoard(b) != on_board[static_cast<size_t>(b)]) {
      c.Problem(dir + ": MSGINFO.BBS board " + std::to_string(b) + " holds " +
                std::to_string(mi.TotalOnBoard(b)) + ", index " +
                std::to_string(on_board[static_cast<size_t>(b)]));
    }
  }
}

// The last-read file is required here, unlike the optional one of a shared base.
void CheckDirectoryArea(Checker& c, const std::string& dir) {
  c.Records(Join(dir, storage::kDirectoryLastReadFile), storage::kDirectoryLastReadRecordSize);
  Result<std::vector<storage::DirectoryEntry>> files = storage::ListMessageFiles(c.env(), dir);
  if (!files.ok()) {
    c.Problem(dir + ": " + files.status().ToString());
    return;
  }
  for (const storage::DirectoryEntry& e : *files) {
    // The size comes from the directory entry, so no message file is opened.
    Result<std::vector<DirEntry>> found = c.env().Find(Join(dir, e.name), dos_attr::kAnyFile);
    if (found.ok() && !found->empty() && found->front().size < storage::MsgHeader::kSize) {
      c.Problem(Join(dir, e.name) + ": shorter than a message header");
    }
  }
}

}  // namespace

std::vector<std::string> VerifyMessageBase(Env& env, const std::string& host_dir) {
  Checker c(env);
  CheckBase(c, host_dir);
  // The vector is moved out of a Checker that is about to end; c must not be used afterwards.
  return std::move(c.problems());
}

std::vector<std::string> VerifyInstallation(Env& env, const Installation& inst) {
  Checker c(env);
  for (const NodeSpec& node : inst.nodes) {
    std::optional<std::string> st =
        c.Records(Join(inst.HostPath(node.tag_dir), kStatusFileName), StatusRecord::kSize, 1);
    // Records accepts any whole number of records from one up, so a file of two records is caught
    // only here.
    if (st && st->size() != StatusRecord::kSize)
      c.Problem(node.tag_dir + "\\STATUS.DAT: not one record");
  }
  const std::string data = inst.HostPath(inst.DataDir());
  c.Records(Join(data, kUserListFileName), UserListRecord::kSize, 1);
  c.Records(Join(data, kNamesListFileName), NamesListEntry::kSize, 1);
  c.Records(Join(data, kUserDoorFileName), UserDoorRecord::kSize, 0, false);
  // No minimum is given, so an empty board file is no problem and simply leads to no areas. A
  // missing one ends the run only after the door's files have been checked as well.
  std::optional<std::string> boards = c.Records(Join(data, kBoardsFileName), BoardRecord::kSize);
  const std::string door = inst.HostPath(inst.DoorDir());
  c.Records(Join(door, kControlFileName), ControlRecord::kSize, 1);
  c.Records(Join(door, kMenuFileName), MenuRecord::kSize, 2);
  if (!boards) return std::move(c.problems());

  // Several boards can live in one shared base. The set lets each directory through once, so its
  // problems are not repeated for every board; the paths are compared as plain strings.
  std::set<std::string> bases;
  // The bound leaves out an incomplete record at the end, which Records has already reported.
  for (size_t k = 0; k + BoardRecord::kSize <= boards->size(); k += BoardRecord::kSize) {
    BoardRecord b = *BoardRecord::Decode(std::string_view(*boards).substr(k, BoardRecord::kSize));
    const std::string dir = inst.HostPath(b.BoardPath());
    // Every other storage type is checked as a shared base.
    if (b.StorageType() == kStorageMsgDirectory) {
      CheckDirectoryArea(c, dir);
    } else if (bases.insert(dir).second) {
      CheckBase(c, dir);
    }
  }
  return std::move(c.problems());
}

}  // namespace brivo::testbbs
