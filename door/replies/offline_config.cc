/*
 * Reads the offline reader's area changes in two stages. The parser works on text alone and leaves
 * the session untouched, handing rejected lines back through a list. The applying function checks
 * the file's kind and size first, logs the rejected lines, then makes the changes in file order,
 * so one bad line does not hold back the others.
 */
#include "door/replies/offline_config.h"

#include "door/session/file_utils.h"
#include "shared/text.h"

namespace brivo {

std::vector<AreaChange> ParseToDoor(std::string_view text, std::vector<std::string>* bad) {
  std::vector<AreaChange> out;
  while (!text.empty()) {
    const size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // "AREA", blanks, digits, blanks, one letter, nothing else but trailing blanks.
    std::string_view rest = line;
    auto blanks = [&rest] {
      size_t n = 0;
      while (n < rest.size() && rest[n] == ' ') ++n;
      rest.remove_prefix(n);
      return n;
    };
    bool ok = rest.size() >= 4 && UpperAscii(std::string(rest.substr(0, 4))) == "AREA";
    if (ok) rest.remove_prefix(4);
    ok = ok && blanks() > 0;
    int number = 0;
    size_t digits = 0;
    // Stopping at five digits keeps the number at 99999 or less, well inside an int. A sixth digit
    // then stands where a blank must be, and the line is rejected.
    while (ok && digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' &&
           digits < 5) {
      number = number * 10 + (rest[digits] - '0');
      ++digits;
    }
    ok = ok && digits > 0 && (digits == rest.size() || rest[digits] == ' ');
    if (ok) rest.remove_prefix(digits);
    ok = ok && blanks() > 0 && !rest.empty();
    char mode = ok ? rest[0] : '\0';
    if (ok) rest.remove_prefix(1);
    if (ok) blanks();
    // The keyword matches in either case but the letter does not: "area 12 D" gives {12, false},
    // while "AREA 12 d" is rejected.
    ok = ok && rest.empty() &&
         (mode == 'a' || mode == 'p' || mode == 'g' || mode == 'D');
    if (!ok) {
      if (bad) bad->push_back(std::string(line.substr(0, 80)));
      continue;
    }
    out.push_back(AreaChange{number, mode != 'D'});
  }
  return out;
}

bool ApplyToDoorFile(Session& s, TossContext& ctx) {
  const std::string name = s.node.UploadDir + std::string(kToDoorFile);
  if (!s.env.FileExists(name)) return false;
  // Only a plain file of the upload directory: a symbolic link could point anywhere.
  if (!s.env.IsPlainFile(name)) {
    s.LogLine("TODOOR.EXT refused, not a plain file");
    return false;
  }
  std::string text;
  // Asking for one byte beyond the limit lets the size check below tell a file of exactly 65536
  // bytes from a larger one.
  Status st = s.env.ReadFile(name, &text, kMaxToDoorSize + 1);
  if (!st.ok()) {
    s.LogLine("TODOOR.EXT not read: " + st.ToString());
    return false;
  }
  if (text.size() > kMaxToDoorSize) {
    s.LogLine("TODOOR.EXT refused, larger than " + std::to_string(kMaxToDoorSize) + " bytes");
    return false;
  }
  std::vector<std::string> bad;
  const std::vector<AreaChange> changes = ParseToDoor(text, &bad);
  for (const std::string& line : bad) s.LogLine("TODOOR.EXT: line skipped: " + Printable(line));
  for (const AreaChange& c : changes) ChangeAreaSelection(s, ctx, c.conference, c.add);
  // True even when no line was valid; ReadReplyFile shows its "No Reply found" error only on
  // false.
  return true;
}

}  // namespace brivo
