// File access for the shared records.
#include "shared/record_file.h"

namespace brivo {

// Stops at the end of the file, on a read error or when fn returns false; only the error gives a
// failing status. The same string is reused for each line, so fn must copy what it wants to keep.
Status ForEachLine(TextFile& f, const std::function<bool(const std::string&)>& fn) {
  std::string line;
  for (;;) {
    Result<bool> more = f.ReadLine(&line);
    if (!more.ok()) return more.status();
    if (!*more || !fn(line)) return Status::Ok();
  }
}

Result<std::vector<std::string>> ReadTextLines(Env& env, std::string_view name, size_t max_lines) {
  TextFile f(env);
  Status s = f.OpenRead(name);
  BRIVO_RETURN_IF_ERROR(s);
  std::vector<std::string> lines;
  // The callback tests the limit only after storing a line, so without this check a limit of 0
  // would still return one line.
  if (max_lines > 0) {
    s = ForEachLine(f, [&](const std::string& line) {
      lines.push_back(line);
      return lines.size() < max_lines;
    });
  }
  // Closes before looking at s, so a failed read does not skip the close; the read error is then
  // reported ahead of a close error.
  Status c = f.Close();
  BRIVO_RETURN_IF_ERROR(s);
  BRIVO_RETURN_IF_ERROR(c);
  return lines;
}

Status WriteTextLines(Env& env, std::string_view name, const std::vector<std::string>& lines) {
  TextFile f(env);
  Status s = f.Create(name);
  BRIVO_RETURN_IF_ERROR(s);
  for (const std::string& l : lines) {
    s = f.WriteLine(l);
    if (!s.ok()) break;
  }
  Status c = f.Close();
  // The first write error wins; a failed close is reported only when all lines were written.
  return s.ok() ? c : s;
}

Result<ControlRecord> ReadControlFile(Env& env, std::string_view name) {
  return ReadRecordAt<ControlRecord>(env, name, 0);
}

Status WriteControlFile(Env& env, const ControlRecord& ctl, std::string_view name) {
  return WriteRecordAt(env, name, 0, ctl);
}

Status CreateControlFile(Env& env, std::string_view name) {
  return WriteAllRecords(env, name, std::vector<ControlRecord>{ControlRecord::NewFile()});
}

Result<MenuRecord> ReadMenuRecord(Env& env, uint64_t record, std::string_view name) {
  return ReadRecordAt<MenuRecord>(env, name, record);
}

Status WriteMenuRecord(Env& env, uint64_t record, const MenuRecord& menu, std::string_view name) {
  return WriteRecordAt(env, name, record, menu);
}

Status CreateMenuFile(Env& env, std::string_view name) {
  // Two records, because archivers are record 0 and protocols record 1.
  return WriteAllRecords(env, name,
                         std::vector<MenuRecord>{MenuRecord::NewFile(), MenuRecord::NewFile()});
}

Result<StatusRecord> ReadStatusRecord(Env& env, std::string_view tag_dir) {
  return ReadRecordAt<StatusRecord>(env, WithBackslash(tag_dir) + std::string(kStatusFileName), 0);
}

Result<SystemDirs> ReadSystemStatus(Env& env, std::string_view tag_dir, NodeSource node_source) {
  Result<StatusRecord> st = ReadStatusRecord(env, tag_dir);
  if (!st.ok()) return st.status();
  return ResolveSystemDirs(*st, node_source,
                           [&env](const std::string& name) { return env.FileExists(name); });
}

// Searches the list from front to back and returns the first match's record number, or 0 when no
// entry matches. *name is left in its normalized form even if the search fails. user_dir is joined
// to the file name as it stands, so it must already end in a separator.
Result<uint16_t> FindUserInNamesList(Env& env, std::string_view user_dir, std::string* name) {
  *name = NormalizeIndexName(*name);
  const std::string file_name = std::string(user_dir) + std::string(kNamesListFileName);
  Result<std::unique_ptr<File>> f = env.Open(file_name, OpenMode::kRead);
  if (!f.ok()) return f.status();
  Result<uint64_t> size = (*f)->Size();
  if (!size.ok()) return size.status();
  constexpr size_t kSize = NamesListEntry::kSize;
  const uint64_t entries = *size / kSize;
  // Record 0 is not searched, so a list needs at least two records to have an entry.
  if (entries < 2) return Status::Error(dos_error::kReadPastEof, file_name + ": no entries");
  // Entries from record 1 on, read in blocks, the first kMaxNamesListEntries at most.
  constexpr uint64_t kPerRead = 512;
  // Exclusive bound. For 1000 records, if the cap is not reached, the loop reads records 1 to 512
  // and then 513 to 999.
  const uint64_t last = std::min<uint64_t>(entries, kMaxNamesListEntries + 1);
  uint16_t found = 0;
  // Kept apart from found, because a matching entry may itself hold 0 and must still end the
  // search.
  bool matched = false;
  std::string block;
  Status s = (*f)->Seek(kSize);
  for (uint64_t first = 1; s.ok() && !matched && first < last; first += kPerRead) {
    const uint64_t n = std::min(kPerRead, last - first);
    s = (*f)->Read(static_cast<size_t>(n * kSize), &block);
    if (!s.ok()) break;
    if (block.size() < kSize) break;  // the file was cut meanwhile
    // The bound skips a partial record at the end of a short read.
    for (size_t at = 0; at + kSize <= block.size(); at += kSize) {
      std::string_view raw(block.data() + at, kSize);
      if (GetPString(raw, NamesListEntry::Layout::kIndexName) == *name) {
        found = GetU16(raw, NamesListEntry::Layout::kIndexRecord);
        matched = true;
        break;
      }
    }
  }
  Status c = (*f)->Close();
  BRIVO_RETURN_IF_ERROR(s);
  BRIVO_RETURN_IF_ERROR(c);
  // A match is returned even from an oversized list; only a miss is an error there, since the name
  // could stand in the unsearched rest. The + 1 accounts for record 0.
  if (!matched && entries > kMaxNamesListEntries + 1) {
    return Status::Error(dos_error::kBadFormat,
                         file_name + " holds " + std::to_string(entries - 1) +
                             " entries, more than the " + std::to_string(kMaxNamesListEntries) +
                             " USER.LST records it can name; the rest were not searched");
  }
  return found;
}

}  // namespace brivo
