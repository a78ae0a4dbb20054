// DOS wildcard matching of file names.
#include <string_view>

#include "platform/ascii.h"
#include "platform/env.h"

namespace brivo {
namespace {

// Matches one field (base name or extension) the way DOS does: "*" matches the rest of
// the field, "?" matches any one character or the end of the field.
bool MatchField(std::string_view pat, std::string_view name) {
  size_t i = 0;
  for (; i < pat.size(); ++i) {
    char p = pat[i];
    if (p == '*') return true;
    if (p == '?') continue;  // any character, or nothing once the name has ended
    if (i >= name.size() || UpperAscii(p) != UpperAscii(name[i])) return false;
  }
  return name.size() <= i;
}

void SplitName(std::string_view s, std::string_view* base, std::string_view* ext) {
  size_t dot = s.rfind('.');
  if (dot == std::string_view::npos) {
    *base = s;
    *ext = {};
  } else {
    *base = s.substr(0, dot);
    *ext = s.substr(dot + 1);
  }
}

}  // namespace

bool MatchDosPattern(std::string_view pattern, std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  std::string_view pbase, pext, nbase, next;
  // Base name and extension are matched separately, each split at the last dot.
  SplitName(pattern, &pbase, &pext);
  SplitName(name, &nbase, &next);
  return MatchField(pbase, nbase) && MatchField(pext, next);
}

SearchPattern SplitSearchPattern(std::string_view pattern) {
  size_t cut = pattern.find_last_of("\\/");
  if (cut != std::string_view::npos) return {pattern.substr(0, cut + 1), pattern.substr(cut + 1)};
  if (pattern.size() >= 2 && pattern[1] == ':') return {pattern.substr(0, 2), pattern.substr(2)};
  return {{}, pattern};
}

}  // namespace brivo
