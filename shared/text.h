// Small text and number conversions used by every program: decimal numbers read from
// entries, files and names; ASCII upper-casing and names compared in any case; colour
// codes taken out of message text; padded numbers. Pure functions, no I/O.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/ascii.h"

namespace brivo {

// ---- Decimal numbers ------------------------------------------------------------------

// Where a decimal text may carry blanks.
enum class Blanks {
  kAnywhere,  // every blank is removed first (" 1 2 " is 12)
  kLeading,   // only blanks before the number ("  42" is 42, "12 " is not a number)
};

// An optional sign and decimal digits, in the range of a LongInt (up to 2147483647 either
// way); 0 when the text is not such a number (empty, a sign alone, another character, out
// of range).
int32_t DecimalOrZero(std::string_view text, Blanks blanks = Blanks::kAnywhere);

// The digits at the start of `text` as a number, whatever follows them ("19200 BAUD" is
// 19200); 0 when there are none; a number past 4294967295 gives 4294967295.
uint32_t LeadingNumber(std::string_view text);

// Every blank removed, the rest as a decimal 16-bit Integer; 0 when it is not one (so a
// number outside -32768..32767 is 0, not wrapped).
int StrToInt(std::string_view text);
std::string IntToStr(int64_t n);

// ---- ASCII upper-casing ---------------------------------------------------------------

// UpperAscii of a character or a text: a-z upper-cased, every other byte unchanged
// (platform/ascii.h, so that the platform's name rules share it).

// The first name upper-cased equals the second upper-cased with trailing blanks removed.
bool SameName(std::string_view a, std::string_view b);

// ---- Message text ---------------------------------------------------------------------

// The text without the blanks at its end (of a blank-padded field).
std::string TrimTrailingBlanks(std::string_view s);
// The text without every control-C (byte 3) and the byte after it (a colour code).
std::string StripColourCodes(std::string_view text);
// Outside text for a log: every control character (below 32, and 127) becomes "?", so
// that a hostile name or field cannot put terminal escapes or line breaks into the log.
std::string Printable(std::string text);

// ---- Padded numbers -------------------------------------------------------------------

// `text` with `fill` in front up to `width` characters; longer texts unchanged.
std::string PadLeft(std::string_view text, size_t width, char fill);
// The text with `fill` after it up to `width` characters (a longer text unchanged).
std::string PadRight(std::string_view text, size_t width, char fill);
// The decimal number with "0" in front up to two (ZeroPad2) or three (ZeroPad3) places.
std::string ZeroPad2(int n);
std::string ZeroPad3(int n);
// `number` (decimal text) with "0" in front up to four characters.
std::string ZeroPad4(std::string_view number);
// The decimal number right-aligned in `width` places (blanks in front).
std::string RightAligned(int64_t n, size_t width);

// A command-line word that asks a program for its help text instead of running it: "-h" or
// "--help" (no program takes -h as an option of its own, nor a directory of that name).
inline bool IsHelpOption(std::string_view word) { return word == "-h" || word == "--help"; }

}  // namespace brivo
