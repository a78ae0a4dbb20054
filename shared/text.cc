/*
 * Converts between text and numbers and cleans, compares and pads text, working only on its
 * arguments. Bad numbers give 0 or a capped value instead of an error, so a caller cannot tell
 * "abc" from "0". StrToInt narrows the result of DecimalOrZero, and the fixed-width number
 * functions all go through PadLeft.
 */
#include "shared/text.h"

#include <limits>

namespace brivo {

int32_t DecimalOrZero(std::string_view text, Blanks blanks) {
  std::string digits;
  size_t start = 0;
  if (blanks == Blanks::kLeading) {
    while (start < text.size() && text[start] == ' ') ++start;
    digits.assign(text.substr(start));
  } else {
    for (char c : text)
      if (c != ' ') digits.push_back(c);
  }
  size_t i = 0;
  bool negative = false;
  if (i < digits.size() && (digits[i] == '-' || digits[i] == '+')) negative = digits[i++] == '-';
  if (i == digits.size()) return 0;
  int64_t v = 0;
  for (; i < digits.size(); ++i) {
    if (digits[i] < '0' || digits[i] > '9') return 0;
    v = v * 10 + (digits[i] - '0');
    // Checking after every digit keeps v far from overflowing 64 bits however long the text is.
    // The sign is applied later, so -2147483648 is refused as well.
    if (v > std::numeric_limits<int32_t>::max()) return 0;
  }
  return static_cast<int32_t>(negative ? -v : v);
}

uint32_t LeadingNumber(std::string_view text) {
  uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Returning at once stops v from wrapping on a long run of digits.
    if (v > std::numeric_limits<uint32_t>::max()) return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(v);
}

int StrToInt(std::string_view text) {
  int32_t v = DecimalOrZero(text);
  return (v < -32768 || v > 32767) ? 0 : static_cast<int>(v);
}

std::string IntToStr(int64_t n) { return std::to_string(n); }

std::string Printable(std::string text) {
  for (char& c : text) {
    // Without the cast, bytes above 127 would be negative where char is signed and would turn into
    // "?".
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  }
  return text;
}

std::string TrimTrailingBlanks(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && s[n - 1] == ' ') --n;
  return std::string(s.substr(0, n));
}

std::string StripColourCodes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 3) {
      ++i;  // and the code byte (none when the text ends here)
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  return SameIgnoringAsciiCase(a, b);
}

std::string PadLeft(std::string_view text, size_t width, char fill) {
  std::string out;
  // The test must come first: the subtraction is unsigned and would wrap for a longer text.
  if (text.size() < width) out.assign(width - text.size(), fill);
  out.append(text);
  return out;
}

std::string PadRight(std::string_view text, size_t width, char fill) {
  std::string out(text);
  if (out.size() < width) out.append(width - out.size(), fill);
  return out;
}

// A minus sign takes up a place and the zeros go before it: ZeroPad3(-5) is "0-5".
std::string ZeroPad2(int n) { return PadLeft(std::to_string(n), 2, '0'); }
std::string ZeroPad3(int n) { return PadLeft(std::to_string(n), 3, '0'); }
std::string ZeroPad4(std::string_view number) { return PadLeft(number, 4, '0'); }
std::string RightAligned(int64_t n, size_t width) { return PadLeft(std::to_string(n), width, ' '); }

}  // namespace brivo
