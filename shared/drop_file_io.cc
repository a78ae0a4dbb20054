// Reading the drop file from disk.
#include "shared/drop_file.h"
#include "shared/record_file.h"

namespace brivo {

Result<DropFileInfo> ReadDropFile(Env& env, std::string_view tag_dir, std::string_view node) {
  Result<std::vector<std::string>> lines = ReadTextLines(env, DropFileName(tag_dir, node), 12);
  if (!lines.ok()) return lines.status();
  return ParseDropFile(*lines);
}

}  // namespace brivo
