// Decimal numbers, upper-casing and padded numbers, each as one table of cases.
#include "shared/text.h"

#include <gtest/gtest.h>

namespace brivo {
namespace {

// The same text can differ by mode: "1 2" is 12 when blanks may stand anywhere, but 0 when only
// leading ones are allowed, because the inner blank is then a wrong character.
TEST(TextTest, DecimalNumbers) {
  struct Case {
    const char* text;
    Blanks blanks;
    int32_t want;
  } cases[] = {
      // Blanks anywhere: register lines, message file names, addresses.
      {"12", Blanks::kAnywhere, 12},
      {" 12 ", Blanks::kAnywhere, 12},
      {"1 2", Blanks::kAnywhere, 12},
      {" 1 2 ", Blanks::kAnywhere, 12},
      {"007", Blanks::kAnywhere, 7},
      {"-7", Blanks::kAnywhere, -7},
      {"+7", Blanks::kAnywhere, 7},
      {"40000", Blanks::kAnywhere, 40000},
      {"2147483647", Blanks::kAnywhere, 2147483647},
      {"2147483648", Blanks::kAnywhere, 0},
      {"-2147483647", Blanks::kAnywhere, -2147483647},
      {"abc", Blanks::kAnywhere, 0},
      {"12a", Blanks::kAnywhere, 0},
      {"", Blanks::kAnywhere, 0},
      {"-", Blanks::kAnywhere, 0},
      {" ", Blanks::kAnywhere, 0},
      // Leading blanks only: the setup program's entries.
      {"200", Blanks::kLeading, 200},
      {"  42", Blanks::kLeading, 42},
      {"-1", Blanks::kLeading, -1},
      {"+7", Blanks::kLeading, 7},
      {"99999", Blanks::kLeading, 99999},
      {"300", Blanks::kLeading, 300},
      {"", Blanks::kLeading, 0},
      {"abc", Blanks::kLeading, 0},
      {"12a", Blanks::kLeading, 0},
      {"12 ", Blanks::kLeading, 0},
      {"1 2", Blanks::kLeading, 0},
      {"-", Blanks::kLeading, 0},
      {" ", Blanks::kLeading, 0},
  };
  for (const Case& c : cases) {
    // The message names the mode as well as the text, since several texts appear in both halves of
    // the table.
    EXPECT_EQ(DecimalOrZero(c.text, c.blanks), c.want)
        << '"' << c.text << '"' << (c.blanks == Blanks::kLeading ? " leading" : " anywhere");
  }
  // What the setup dialogs store of an entry: the low 16 bits (limits) and the low 8 bits
  // (security).
  EXPECT_EQ(static_cast<uint16_t>(DecimalOrZero("-1", Blanks::kLeading) & 0xFFFF), 65535);
  // 99999 - 65536 = 34463: the number itself is accepted, and the mask drops what lies above 16
  // bits.
  EXPECT_EQ(static_cast<uint16_t>(DecimalOrZero("99999", Blanks::kLeading) & 0xFFFF), 34463);
  // 300 - 256 = 44.
  EXPECT_EQ(static_cast<uint8_t>(DecimalOrZero("300", Blanks::kLeading) & 0xFF), 44);
}

// Neither a sign nor a blank is skipped, so "-5" and " 12" have no leading digits and give 0.
// 4294967295 is both a valid result and the cap for anything larger.
TEST(TextTest, LeadingNumbers) {
  struct Case {
    const char* text;
    uint32_t want;
  } cases[] = {
      {"19200 BAUD", 19200u}, {"99999999999", 0xFFFFFFFFu}, {"4294967295", 4294967295u},
      {"-5", 0u},             {"", 0u},                     {" 12", 0u},
      {"007x", 7u},
  };
  for (const Case& c : cases) EXPECT_EQ(LeadingNumber(c.text), c.want) << '"' << c.text << '"';
}

// "40000" is a good number for DecimalOrZero and becomes 0 only through the 16-bit range check.
// The rows around 32767 and -32768 pin both ends of that range.
TEST(TextTest, StrToIntKeepsToASixteenBitInteger) {
  struct Case {
    const char* text;
    int want;
  } cases[] = {
      {" 1 2 ", 12}, {"abc", 0},       {"", 0},         {"-7", -7},      {"40000", 0},
      {"32767", 32767}, {"32768", 0}, {"-32768", -32768}, {"-32769", 0}, {"0", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StrToInt(c.text), c.want) << '"' << c.text << '"';
  EXPECT_EQ(IntToStr(-42), "-42");
}

TEST(TextTest, UpperAsciiTouchesOnlyLetters) {
  EXPECT_EQ(UpperAscii("abc xyz \x82\x84 AZ 09{}`@"), "ABC XYZ \x82\x84 AZ 09{}`@");
  // The backquote and "{" are the characters just before "a" and just after "z", so they catch a
  // range that is one too wide. The bytes above 127 must pass through unchanged.
  struct Case {
    char in, want;
  } cases[] = {{'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'`', '`'},
               {'{', '{'}, {'1', '1'}, {'\x82', '\x82'}, {'\xE1', '\xE1'}};
  for (const Case& c : cases) EXPECT_EQ(UpperAscii(c.in), c.want) << int(c.in);
}

TEST(TextTest, PrintableTurnsEveryControlCharacterIntoAQuestionMark) {
  // The zero byte is appended on its own, because building the string from a literal would stop at
  // it.
  std::string in = "A\x1b[2Jb\r\nc\x7f";
  in += '\0';
  in += 'd';
  // Each control byte gives its own "?": CR and LF make two, and 0x7F and the zero byte two more.
  // Only the escape byte is replaced, so "[2J" stays as plain text.
  EXPECT_EQ(Printable(in), "A?[2Jb??c??d");
  // PC text above 127 (box characters, accents) stays.
  EXPECT_EQ(Printable("\xC4\x81 ok"), "\xC4\x81 ok");
}

TEST(TextTest, NamesInAnyCaseAndColourCodes) {
  struct NameCase {
    // Only this second name may carry padding, so swapping the arguments can change the result.
    const char* a;
    const char* b;
    bool same;
  } names[] = {
      {"john smith", "JOHN SMITH  ", true},
      {"john smith ", "JOHN SMITH", false},  // only the second name's trailing blanks go
      {"John Smith", "john smith", true},
      {"", "   ", true},
      {"john", "joan", false},
  };
  for (const NameCase& c : names) EXPECT_EQ(SameName(c.a, c.b), c.same) << c.a << "|" << c.b;
  struct StripCase {
    // The literals are split after the escape because a hex escape takes in every hex digit that
    // follows: unsplit, the "5cd" would become part of the number.
    std::string_view text;
    const char* want;
  } strips[] = {
      {"ab\x03" "5cd", "abcd"},
      {"ab\x03", "ab"},  // a code at the very end has no byte after it
      {"\x03" "1\x03" "2x", "x"},
      {"plain", "plain"},
  };
  // Codes are taken in pairs: in the third row 3 and "1" go, then 3 and "2", which leaves "x".
  for (const StripCase& c : strips) EXPECT_EQ(StripColourCodes(c.text), c.want);
  struct TrimCase {
    std::string_view text;
    const char* want;
  } trims[] = {
      {"SYSOP     ", "SYSOP"},
      {"  two  words  ", "  two  words"},  // blanks in front and inside stay
      {"tab\t", "tab\t"},                  // only blanks go
      {"     ", ""},
      {"", ""},
  };
  for (const TrimCase& c : trims) EXPECT_EQ(TrimTrailingBlanks(c.text), c.want) << c.text;
}

// Width is a minimum, so longer numbers come out whole, as 12345 does in 4 places. A sign counts
// as a character: -12 in 4 places gets one blank, and -5 in three gets its zero before the sign.
TEST(TextTest, PaddedNumbers) {
  struct Case {
    // Holds the finished result, not the input, so one table can cover functions with different
    // parameters.
    std::string got;
    const char* want;
  } cases[] = {
      {ZeroPad2(0), "00"},          {ZeroPad2(5), "05"},          {ZeroPad2(7), "07"},
      {ZeroPad2(12), "12"},         {ZeroPad2(123), "123"},       {ZeroPad3(7), "007"},
      {ZeroPad3(42), "042"},        {ZeroPad3(1234), "1234"},     {ZeroPad3(-5), "0-5"},
      {ZeroPad4("12"), "0012"},     {ZeroPad4("12345"), "12345"}, {ZeroPad4(""), "0000"},
      {RightAligned(7, 3), "  7"},  {RightAligned(-12, 4), " -12"}, {RightAligned(12345, 4), "12345"},
      {RightAligned(0, 0), "0"},    {PadLeft("ab", 5, '.'), "...ab"}, {PadLeft("abcdef", 5, '.'), "abcdef"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace brivo
