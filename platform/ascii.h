// ASCII upper-casing the way DOS compares names: a-z upper-cased, every other byte (digits,
// punctuation, PC characters above 127) unchanged. The tree's one definition: the platform's
// name rules use it, and shared/text.h hands it on to the layers above.
#pragma once

#include <string>
#include <string_view>

namespace brivo {

constexpr char UpperAscii(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// UpperAscii(a) == UpperAscii(b), without the copies.
constexpr bool SameIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

}  // namespace brivo
