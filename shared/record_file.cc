// File access for the shared records.
#include "shared/record_file.h"

namespace brivo {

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
  if (max_lines > 0) {
    s = ForEachLine(f, [&](const std::string& line) {
      lines.push_back(line);
      return lines.size() < max_lines;
    });
  }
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
  return WriteAllRecords(env, name, std::vector<MenuRecord>{MenuRecord::NewFile(), MenuRecord::NewFile()});
}

Result<StatusRecord> ReadStatusRecord(Env& env, std::string_view tag_dir) {
  return ReadRecordAt<StatusRecord>(env, WithBackslash(tag_dir) + std::string(kStatusFileName), 0);
}

Result<SystemDirs> ReadSystemStatus(Env& env, std::string_view tag_dir, NodeSource node_source) {
  Result<StatusRecord> st = ReadStatusRecord(env, tag_dir);
  if (!st.ok()) return st.status();
  return ResolveSystemDirs(*st, node_source, [&env](const std::string& name) { return env.FileExists(name); });
}

Result<uint16_t> FindUserInNamesList(Env& env, std::string_view user_dir, std::string* name) {
  *name = NormalizeIndexName(*name);
  RecordFile<NamesListEntry> f(env);
  Status s = f.Open(std::string(user_dir) + std::string(kNamesListFileName), OpenMode::kRead);
  BRIVO_RETURN_IF_ERROR(s);
  s = f.Seek(1);
  uint16_t found = 0;
  while (s.ok()) {
    Result<NamesListEntry> e = f.Read();
    if (!e.ok()) {
      s = e.status();
      break;
    }
    if (e->IndexName() == *name) {
      found = e->IndexRecord();
      break;
    }
    Result<bool> eof = f.AtEof();
    if (!eof.ok()) s = eof.status();
    else if (*eof) break;
  }
  Status c = f.Close();
  BRIVO_RETURN_IF_ERROR(s);
  BRIVO_RETURN_IF_ERROR(c);
  return found;
}

}  // namespace brivo
