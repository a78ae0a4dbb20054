// Code page 437, the PC's character set, and Unicode: the screen glyph of every byte
// (0 is shown as a blank, 1-31 and 127 as their PC glyphs).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::console {

char32_t Cp437ToUnicode(uint8_t byte);
// The byte whose glyph is `c`; nothing when code page 437 has no such glyph. Bytes 32-126
// map to themselves, control characters below 32 to nothing.
std::optional<uint8_t> UnicodeToCp437(char32_t c);
// The glyphs of `bytes` as UTF-8.
std::string Cp437ToUtf8(std::string_view bytes);

}  // namespace brivo::console
