/*
 * Joins a directory and a file name: "C:" and "X" give "C:X", "C:\TAG" gives "C:\TAG\X".
 */
#include "door/storage/storage_common.h"

namespace brivo::storage {

std::string InDirectory(std::string_view dir, std::string_view file_name) {
  std::string out(dir);
  if (!out.empty() && out.back() != '\\' && out.back() != '/' && out.back() != ':') {
    out.push_back('\\');
  }
  out.append(file_name);
  return out;
}

}  // namespace brivo::storage
