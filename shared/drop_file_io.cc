// Reading the drop file from disk.
#include "shared/drop_file.h"
#include "shared/record_file.h"

namespace brivo {

Result<DropFileInfo> ReadDropFile(Env& env, std::string_view tag_dir, std::string_view node) {
  TextFile f(env);
  Status s = f.OpenRead(DropFileName(tag_dir, node));
  if (!s.ok()) return s;
  std::vector<std::string> lines;
  std::string line;
  while (lines.size() < 12) {
    Result<bool> more = f.ReadLine(&line);
    if (!more.ok()) {
      (void)f.Close();
      return more.status();
    }
    if (!*more) break;
    lines.push_back(line);
  }
  (void)f.Close();
  return ParseDropFile(lines);
}

}  // namespace brivo
