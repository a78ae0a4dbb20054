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

inline std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperAscii(c);
  return out;
}

}  // namespace brivo
