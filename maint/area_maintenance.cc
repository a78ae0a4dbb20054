#include "maint/area_maintenance.h"

#include <algorithm>
#include <unordered_set>

#include "platform/status.h"
#include "shared/control_record.h"
#include "shared/record_file.h"

namespace brivo {
namespace {

constexpr std::string_view kClearScreen = "\x1b[2J\x1b[H";

void Line(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.put('\n');
}

void ShowUsage(std::ostream& out) {
  Line(out, "STATUS file not found");
  Line(out, "Usage :");
  Line(out, "        BRIVOMNT <TAG startup directory>");
}

std::vector<std::string> NamesOf(const std::vector<AreaListEntry>& list) {
  std::vector<std::string> names;
  names.reserve(list.size());
  for (const AreaListEntry& e : list) names.push_back(e.BoardName());
  return names;
}

// MBOARDS.DAT as the program sees it: every whole record, and the file's stamp taken
// while it is open.
struct BoardFile {
  std::vector<BoardRecord> boards;
  uint32_t stamp = 0;
};

// The first `limit` whole records of an open file, read in one piece.
template <typename R>
std::vector<R> ReadRecords(RecordFile<R>& f, uint64_t limit) {
  const uint64_t n = std::min<uint64_t>(Check(f.SizeInRecords()), limit);
  File& raw = *f.typed_file().file();
  std::string block;
  Check(raw.Seek(0));
  Check(raw.Read(static_cast<size_t>(n * R::kSize), &block));
  std::vector<R> out;
  out.reserve(block.size() / R::kSize);
  for (size_t at = 0; at + R::kSize <= block.size(); at += R::kSize) {
    out.push_back(Check(R::Decode(std::string_view(block).substr(at, R::kSize))));
  }
  return out;
}

BoardFile ReadBoardFile(Env& env, const std::string& boards_dir) {
  // Read-only, deny none, with SHARE; read/write without it.
  RecordFile<BoardRecord> f(env);
  const OpenMode mode = env.DetectShare() ? OpenMode::kRead : OpenMode::kReadWrite;
  Check(f.Open(boards_dir + std::string(kBoardsFileName), mode));
  BoardFile out;
  out.stamp = Check(f.typed_file().file()->GetTime());
  out.boards = ReadRecords(f, kMaxListedBoards);
  Check(f.Close());
  return out;
}

// The files of one run in the door's directory.
struct DoorFiles {
  DoorFiles(const std::string& dir, const std::string& node)
      : dir(dir),
        control(dir + std::string(kControlFileName)),
        current(dir + CurrentAreaListName(node)),
        previous(dir + PreviousAreaListName(node)),
        delta(dir + AreaDeltaName(node)),
        next(dir + NextAreaListName(node)),
        next_delta(dir + NextAreaDeltaName(node)) {}
  std::string dir;  // the door's directory as a prefix
  std::string control, current, previous, delta;
  std::string next;        // the new current list until the old one has moved on
  std::string next_delta;  // the new delta list until the lists have moved on
};

// The node's current list (its first kMaxListedBoards entries); the open failure as it is
// (the node's first run), any later failure through the run-time error report.
Result<std::vector<AreaListEntry>> ReadCurrentList(Env& env, const std::string& name) {
  RecordFile<AreaListEntry> f(env);
  Status s = f.Open(name, OpenMode::kRead);
  BRIVO_RETURN_IF_ERROR(s);
  std::vector<AreaListEntry> list = ReadRecords(f, kMaxListedBoards);
  Check(f.Close());
  return list;
}

void StoreBoardStamp(Env& env, const DoorFiles& files, std::optional<int> slot, uint32_t stamp) {
  if (!slot) return;  // a node without a slot stores nothing
  ControlRecord ctl = Check(ReadControlFile(env, files.control));
  ctl.SetBoardStamp(*slot, stamp);
  Check(WriteControlFile(env, ctl, files.control));
}

// Deletes a file that may not be there.
void DeleteIfThere(Env& env, const std::string& name) {
  Status s = env.Delete(name);
  if (s.code() != dos_error::kFileNotFound) Check(s);
}

// The new delta takes the place of the delta list, in the spelling the list had (one copied
// from DOS in upper case stays so): the stored name of the list, in the door's directory.
// (The host path itself is no name every Env takes.)
void MoveDeltaIntoPlace(Env& env, const DoorFiles& files) {
  Result<std::string> host = env.HostPath(files.delta);
  const std::string target =
      host.ok() ? files.dir + host->substr(host->find_last_of('/') + 1) : files.delta;
  DeleteIfThere(env, files.delta);
  Check(env.Rename(files.next_delta, target));
}

// The current list comes last, whole under its own name: until it takes its name the node
// still has no current list, and the next run is a first run again.
void CreateAreaLists(Env& env, const DoorFiles& files, const std::vector<BoardRecord>& boards,
                     std::ostream& out) {
  const std::vector<AreaListEntry> list = AreaListFromBoards(boards);
  for (const AreaListEntry& e : list) Line(out, std::string(kProcessingPrefix) + e.BoardName());
  // A new delta of a move whose lists are gone is stale: left there, the next run would
  // take it for the end of a stopped move and put it in place of this run's delta.
  DeleteIfThere(env, files.next_delta);
  Check(WriteAllRecords(env, files.previous, list));
  Check(WriteAllRecords(env, files.delta, std::vector<AreaDelta>{AreaDelta()}));
  Check(WriteAllRecords(env, files.next, list));
  Check(env.Rename(files.next, files.current));
}

// Finishes what a run stopped (killed, or a failed rename) in the middle of moving the lists
// on left behind. The move's files, in order: the new current list and the new delta
// written whole under names of their own; the previous list deleted; current -> previous;
// new current -> current; the stamp stored; the new delta -> delta. So:
//   - no current list but a new one and a new delta: the old current list has become the
//     previous one; the new one takes its name, and the rest follows as below. Without a
//     new delta the new list is a first run's (CreateAreaLists deletes the new delta before
//     it writes anything), maybe cut short while it was written: the run simply happens
//     again, as a first run;
//   - a current list, no new current list, a new delta: the lists have moved on; the new
//     delta takes its name.
// Before the lists move nothing is in place yet, and the run simply happens again. Returns
// whether anything was finished; the caller then stores the stamp when the current list is
// MBOARDS.DAT's boards as they are now.
bool FinishInterruptedMove(Env& env, const DoorFiles& files) {
  bool finished = false;
  if (!env.FileExists(files.current) && env.FileExists(files.next) &&
      env.FileExists(files.next_delta)) {
    Check(env.Rename(files.next, files.current));
    finished = true;
  }
  if (env.FileExists(files.current) && !env.FileExists(files.next) &&
      env.FileExists(files.next_delta)) {
    MoveDeltaIntoPlace(env, files);
    finished = true;
  }
  return finished;
}

void RebuildAreaLists(Env& env, const DoorFiles& files, std::optional<int> slot,
                      const BoardFile& board_file, std::ostream& out) {
  Result<std::vector<AreaListEntry>> old_list = ReadCurrentList(env, files.current);
  if (!old_list.ok()) {
    // A list that is there but cannot be read is not taken for a first run, which would
    // write the previous list over with the new boards.
    if (old_list.status().code() != dos_error::kFileNotFound) Check(old_list.status());
    // No current list: the node's first run.
    CreateAreaLists(env, files, board_file.boards, out);
    StoreBoardStamp(env, files, slot, board_file.stamp);
    return;
  }
  const AreaListUpdate update = ComputeAreaListUpdate(*old_list, board_file.boards);
  for (const std::string& name : update.processed) Line(out, std::string(kProcessingPrefix) + name);
  // The new current list and delta are written whole under names of their own first: a
  // run stopped while writing them (disk full), or whose delete of the previous list fails,
  // leaves the lists and the delta as they were, and the next run still keeps the old board
  // order as the previous list; a run stopped later is finished by the next
  // (FinishInterruptedMove).
  Check(WriteAllRecords(env, files.next, update.current));
  Check(WriteAllRecords(env, files.next_delta, std::vector<AreaDelta>{update.delta}));
  // A previous list that is not there (lost, or removed by hand) has nothing to delete; the
  // current list still moves on, so that the node is not stuck on every later run.
  DeleteIfThere(env, files.previous);
  Check(env.Rename(files.current, files.previous));
  Check(env.Rename(files.next, files.current));
  StoreBoardStamp(env, files, slot, board_file.stamp);
  MoveDeltaIntoPlace(env, files);
}

}  // namespace

std::string NextAreaListName(std::string_view node) { return "brivoare.nw" + std::string(node); }
std::string NextAreaDeltaName(std::string_view node) { return "brivoare.dw" + std::string(node); }

std::optional<int> BoardStampSlot(std::string_view node) {
  if (node.size() == 1 && node[0] >= '1' && node[0] <= '4') return node[0] - '0';
  return std::nullopt;
}

bool BoardsChangedSince(uint32_t file_stamp, uint32_t remembered_stamp) {
  return static_cast<int32_t>(file_stamp) > static_cast<int32_t>(remembered_stamp);
}

std::vector<AreaListEntry> AreaListFromBoards(const std::vector<BoardRecord>& boards) {
  std::vector<AreaListEntry> list;
  list.reserve(boards.size());
  for (const BoardRecord& b : boards) list.push_back(AreaListEntry::FromBoard(b));
  return list;
}

AreaListUpdate ComputeAreaListUpdate(const std::vector<AreaListEntry>& previous,
                                     const std::vector<BoardRecord>& boards) {
  AreaListUpdate update;
  update.current = AreaListFromBoards(boards);
  const std::vector<std::string> old_names = NamesOf(previous);
  const std::vector<std::string> new_names = NamesOf(update.current);
  const std::unordered_set<std::string> present(new_names.begin(), new_names.end());
  for (const std::string& name : old_names) {
    if (present.contains(name)) update.processed.push_back(name);
  }
  update.delta = AreaDelta::Compute(old_names, new_names);
  return update;
}

int RunAreaMaintenance(Env& env, const std::vector<std::string>& args, std::ostream& out,
                       const MaintenanceOptions& options) {
  if (options.clear_screen) out << kClearScreen;
  Line(out, kMaintBanner);
  Line(out, "");
  try {
    // Without an argument the start-up directory is the root of the current drive.
    const std::string tag_dir = args.empty() ? std::string("\\") : args[0];
    Result<SystemDirs> dirs = ReadSystemStatus(env, tag_dir, NodeSource::kMultiNodeOnly);
    if (!dirs.ok()) {
      if (dirs.status().code() == dos_error::kReadPastEof) Check(dirs.status());
      ShowUsage(out);
      if (options.err) {
        *options.err << "brivomnt: cannot read STATUS.DAT in " << tag_dir << " ("
                     << DosErrorText(dirs.status().code())
                     << "): give the TAG start-up directory as the argument\n";
      }
      return 0;
    }
    const DoorFiles files(options.door_dir, dirs->NodeNumber);
    Result<ControlRecord> ctl = ReadControlFile(env, files.control);
    if (!ctl.ok()) {
      if (ctl.status().code() == dos_error::kReadPastEof) Check(ctl.status());
      // No BRIVO.CTL here: nothing is done, without a word on the screen.
      if (options.err) {
        Result<std::string> here = env.CurrentDir();
        *options.err << "brivomnt: no BRIVO.CTL in "
                     << (options.door_dir.empty() ? (here.ok() ? *here : std::string("."))
                                                  : options.door_dir)
                     << ": nothing was done; run brivomnt in the door's directory\n";
      }
      return 0;
    }
    const std::optional<int> slot = BoardStampSlot(dirs->NodeNumber);
    const bool finished = FinishInterruptedMove(env, files);
    if (finished) Line(out, "Finished moving the area lists on, which an earlier run had begun");
    uint32_t remembered = slot ? ctl->BoardStamp(*slot).value_or(0) : 0;
    const BoardFile board_file = ReadBoardFile(env, dirs->BoardsDir);
    if (finished && slot) {
      // The stopped run had not stored its stamp. When the lists it made are MBOARDS.DAT's
      // boards as they are now, the stamp is stored and the lists stay; otherwise the boards
      // changed again since, and the lists move on as usual.
      Result<std::vector<AreaListEntry>> now = ReadCurrentList(env, files.current);
      Check(now.status());
      const std::vector<AreaListEntry> wanted = AreaListFromBoards(board_file.boards);
      std::unique_ptr<File> f = Check(env.Open(files.current, OpenMode::kRead));
      const uint64_t bytes = Check(f->Size());
      Check(f->Close());
      bool same = now->size() == wanted.size() && bytes == wanted.size() * AreaListEntry::kSize;
      for (size_t i = 0; same && i < wanted.size(); ++i)
        same = (*now)[i].bytes() == wanted[i].bytes();
      if (same) {
        StoreBoardStamp(env, files, slot, board_file.stamp);
        remembered = board_file.stamp;
      }
    }
    if (BoardsChangedSince(board_file.stamp, remembered)) {
      RebuildAreaLists(env, files, slot, board_file, out);
    } else {
      Line(out, kNothingToDo);
    }
    return 0;
  } catch (const RunError& e) {
    out.flush();
    Line(out, std::string("Stopped by ") + e.what() + " (" + DosErrorText(e.code()) + ")");
    if (options.err) {
      *options.err << "brivomnt: stopped by " << e.what() << " (" << DosErrorText(e.code())
                   << ")\n";
    }
    return e.code();
  }
}

}  // namespace brivo
