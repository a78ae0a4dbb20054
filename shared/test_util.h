// Helpers for typing golden records by hand in tests: bytes are placed at the offsets of
// the layout tables, without going through the codecs under test.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace brivo::testing {

inline void Poke(std::string& b, size_t off, std::initializer_list<int> bytes) {
  for (int v : bytes) b.at(off++) = static_cast<char>(v);
}

// A length byte followed by the characters.
inline void PokeStr(std::string& b, size_t off, std::string_view s) {
  b.at(off) = static_cast<char>(s.size());
  for (char c : s) b.at(++off) = c;
}

// Offsets of the bytes where a and b differ (for readable failures).
inline std::string DiffOffsets(std::string_view a, std::string_view b) {
  std::string out;
  size_t n = a.size() > b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (i >= a.size() || i >= b.size() || a[i] != b[i]) {
      if (out.size() > 200) return out + " ...";
      out += std::to_string(i) + " ";
    }
  }
  return out;
}

}  // namespace brivo::testing
