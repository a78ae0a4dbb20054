// The mail-holding register and the held-packet directory on disk.
#include <memory>

#include "shared/holding.h"
#include "shared/record_file.h"

namespace brivo {

Result<std::string> NextHeldPacketName(Env& env, std::string_view dir, std::string_view base) {
  std::vector<std::string> names;
  Result<std::vector<DirEntry>> found = env.Find(std::string(dir) + std::string(base) + ".qw*", dos_attr::kAnyFile);
  if (found.ok()) {
    for (const DirEntry& e : *found)
      if (!(e.attr & (dos_attr::kDirectory | dos_attr::kVolume))) names.push_back(e.name);
  } else if (found.status().code() != dos_error::kNoMoreFiles && found.status().code() != dos_error::kFileNotFound) {
    return found.status();
  }
  return std::string(dir) + std::string(base) + NextHeldPacketExtension(base, names);
}

Result<bool> RegisterContains(Env& env, std::string_view register_name, int32_t record_number) {
  TextFile f(env);
  if (!f.OpenRead(register_name).ok()) return false;
  bool found = false;
  Status s = ForEachLine(f, [&](const std::string& line) {
    found = RegisterLineNumber(line) == record_number;
    return !found;
  });
  (void)f.Close();
  if (!s.ok()) return s;
  return found;
}

namespace {

// Whether the file's last byte is inside a line (a file edited by hand may lack the line
// end of its last line); false for an empty file.
Result<bool> EndsInsideALine(Env& env, std::string_view name) {
  Result<std::unique_ptr<File>> f = env.Open(name, OpenMode::kRead);
  if (!f.ok()) return f.status();
  Result<uint64_t> size = (*f)->Size();
  std::string last;
  Status s = size.ok() ? Status::Ok() : size.status();
  if (s.ok() && *size > 0) {
    s = (*f)->Seek(*size - 1);
    if (s.ok()) s = (*f)->Read(1, &last);
  }
  Status c = (*f)->Close();
  if (!s.ok()) return s;
  if (!c.ok()) return c;
  return !last.empty() && last[0] != '\n';
}

}  // namespace

Status RegisterAdd(Env& env, std::string_view register_name, int32_t record_number) {
  if (!env.FileExists(register_name)) {
    TextFile c(env);
    Status s = c.Create(register_name);
    if (!s.ok()) return s;
    s = c.Close();
    if (!s.ok()) return s;
  }
  Result<bool> present = RegisterContains(env, register_name, record_number);
  if (!present.ok()) return present.status();
  if (*present) return Status::Ok();
  Result<bool> open_line = EndsInsideALine(env, register_name);
  if (!open_line.ok()) return open_line.status();
  TextFile f(env);
  Status s = f.Append(register_name);
  if (!s.ok()) return s;
  if (*open_line) s = f.WriteLine("");  // ends the last line first
  if (s.ok()) s = f.WriteLine(RegisterLine(record_number));
  Status c = f.Close();
  return s.ok() ? c : s;
}

Status RegisterRemove(Env& env, std::string_view register_name, std::string_view temp_name,
                      int32_t record_number) {
  TextFile in(env);
  if (!in.OpenRead(register_name).ok()) return Status::Ok();
  TextFile out(env);
  Status s = out.Create(temp_name);
  if (!s.ok()) {
    (void)in.Close();
    return s;
  }
  Status written = Status::Ok();
  s = ForEachLine(in, [&](const std::string& line) {
    if (RegisterLineNumber(line) != record_number) written = out.WriteLine(line);
    return written.ok();
  });
  if (s.ok()) s = written;
  (void)in.Close();
  Status c = out.Close();
  if (s.ok()) s = c;
  if (!s.ok()) {
    (void)env.Delete(temp_name);  // the register stays as it was
    return s;
  }
  s = env.Delete(register_name);
  if (!s.ok()) return s;
  return env.Rename(temp_name, register_name);
}

}  // namespace brivo
