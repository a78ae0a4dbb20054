#include "shared/drop_file.h"

#include <limits>

#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {

std::string DropFileName(std::string_view tag_dir, std::string_view node) {
  return WithBackslash(tag_dir) + "Dorinfo" + std::string(node) + ".def";
}

std::string ProperCase(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    char& c = out[i];
    bool word_start = i == 0 || out[i - 1] == ' ';
    if (word_start) {
      c = UpperAscii(c);
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
  }
  return out;
}

namespace {
int LeadingInt(std::string_view line) {
  uint32_t v = LeadingNumber(line);
  // Clamped because a plain cast could turn a large value negative: 3000000000 becomes 2147483647.
  return v > static_cast<uint32_t>(std::numeric_limits<int>::max())
             ? std::numeric_limits<int>::max()
             : static_cast<int>(v);
}
}  // namespace

Result<DropFileInfo> ParseDropFile(const std::vector<std::string>& lines) {
  auto line = [&lines](size_t n) -> std::string_view {
    return n <= lines.size() ? std::string_view(lines[n - 1]) : std::string_view();
  };
  std::string_view port = line(4);
  if (port.substr(0, 3) != "COM")
    return Status::Error(dos_error::kBadNumericFormat, "line 4 does not begin with COM");
  DropFileInfo d;
  d.BbsName = std::string(line(1));
  d.DropSysopName = ProperCase(std::string(line(2)) + " " + std::string(line(3)));
  // Just the fourth character counts, so "COM12" gives 1. The size test comes first because "COM"
  // alone has no port[3].
  d.PortNumber = port.size() > 3 && port[3] >= '0' && port[3] <= '9' ? port[3] - '0' : 0;
  d.PortSpeed = LeadingNumber(line(5));
  d.CallerName = ProperCase(std::string(line(7)) + " " + std::string(line(8)));
  d.AnsiOn = line(10) == "1";
  d.SecurityLevel = LeadingInt(line(11));
  d.MinutesLeftAtStart = LeadingInt(line(12));
  return d;
}

}  // namespace brivo
