/*
 * Checks the byte-level codec against hand-written byte strings: fixed-offset numbers,
 * length-prefixed strings, the sequential reader and writer, and the directory prefix. Expected
 * bytes are spelled out rather than computed, so a getter and a putter that were wrong in the same
 * way would still fail. Byte literals carry an explicit length because a std::string built from a
 * plain pointer stops at the first zero byte.
 */
#include "shared/codec.h"

#include <gtest/gtest.h>

namespace brivo {
namespace {

TEST(CodecTest, LittleEndianFieldsAtOffsets) {
  std::string b("\x01\x34\x12\xFE\xFF\x78\x56\x34\x12\xFF\xFF\xFF\xFF", 13);
  EXPECT_EQ(GetU8(b, 0), 1);
  EXPECT_EQ(GetU16(b, 1), 0x1234);
  // The bytes FE FF read as 65534 unsigned and as 65534 - 65536 = -2 signed.
  EXPECT_EQ(GetI16(b, 3), -2);
  EXPECT_EQ(GetU16(b, 3), 0xFFFE);
  EXPECT_EQ(GetU32(b, 5), 0x12345678u);
  EXPECT_EQ(GetI32(b, 9), -1);

  std::string w(13, '\0');
  PutU8(w, 0, 1);
  PutU16(w, 1, 0x1234);
  PutI16(w, 3, -2);
  PutU32(w, 5, 0x12345678u);
  PutI32(w, 9, -1);
  EXPECT_EQ(w, b);
}

// The literals are split before "abc" because a hex escape takes every hex digit that follows it:
// \x02abc would be one escape.
TEST(CodecTest, PascalStringReadsAtMostCapacityAndNeverOutsideTheField) {
  // String[3] at offset 1, followed by a byte of another field.
  struct Case {
    std::string bytes;
    std::string want;
  } cases[] = {
      {std::string("\xAA\x02" "abc" "Z", 6), "ab"},
      {std::string("\xAA\x03" "abc" "Z", 6), "abc"},
      {std::string("\xAA\x00" "abc" "Z", 6), ""},
      {std::string("\xAA\xFF" "abc" "Z", 6), "abc"},  // length byte above the capacity
      {std::string("\xAA\x04" "abc" "Z", 6), "abc"},
  };
  for (const Case& c : cases) EXPECT_EQ(GetPString(c.bytes, PStringField{1, 3}), c.want);
  // A buffer cut short inside the field: only what is there.
  EXPECT_EQ(GetPString(std::string_view("\xAA\x03" "a", 3), PStringField{1, 3}), "a");
}

TEST(CodecTest, PutPStringClipsAndTouchesOnlyItsBytes) {
  std::string b("\xAA\x03" "xyz" "Z", 6);
  PutPString(b, PStringField{1, 3}, "a");
  EXPECT_EQ(b, std::string("\xAA\x01" "ayz" "Z", 6));  // old characters after the text stay
  PutPString(b, PStringField{1, 3}, "abcdef");
  EXPECT_EQ(b, std::string("\xAA\x03" "abc" "Z", 6));
  PutPStringZeroed(b, PStringField{1, 3}, "q");
  EXPECT_EQ(b, std::string("\xAA\x01" "q\0\0" "Z", 6));
  // The text the field reads as already: nothing changes, not even an over-long length.
  std::string over("\xAA\xFF" "abc" "Z", 6);
  // The text is clipped to "abc" before it is compared with what the field reads as, so the length
  // byte FF survives.
  PutPString(over, PStringField{1, 3}, "abcdef");
  EXPECT_EQ(over, std::string("\xAA\xFF" "abc" "Z", 6));
}

TEST(CodecTest, ReaderAndWriterRoundTrip) {
  std::string out;
  ByteWriter w(&out);
  w.U8(7);
  w.U16(0xBEEF);
  w.I16(-200);
  w.U32(0xCAFEBABE);
  w.I32(-70000);
  w.PString(5, "hello world");
  w.Bytes("RAW");
  w.Zeros(2);
  // 13 bytes of numbers, 1 + 5 for the string field, 3 raw bytes and 2 zeros make 24. -200 is
  // 0xFF38, stored as 38 FF.
  EXPECT_EQ(out, std::string("\x07\xEF\xBE\x38\xFF\xBE\xBA\xFE\xCA\x90\xEE\xFE\xFF"
                             "\x05hello" "RAW\0\0", 24));

  ByteReader r(out);
  EXPECT_EQ(r.U8(), 7);
  EXPECT_EQ(r.U16(), 0xBEEF);
  EXPECT_EQ(r.I16(), -200);
  EXPECT_EQ(r.U32(), 0xCAFEBABEu);
  EXPECT_EQ(r.I32(), -70000);
  EXPECT_EQ(r.PString(5), "hello");
  EXPECT_EQ(r.Bytes(3), "RAW");
  r.Skip(2);
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(r.remaining(), 0u);
  EXPECT_EQ(r.U16(), 0);  // past the end
  EXPECT_FALSE(r.ok());
}

TEST(CodecTest, ReaderStopsAtTheEndOfAShortSpan) {
  ByteReader r(std::string_view("\x05" "ab", 3));
  // String[5] takes 6 bytes and 3 are left: the partial text is dropped, unlike GetPString on a
  // cut buffer, and the cursor still moves to the end.
  EXPECT_EQ(r.PString(5), "");
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.position(), 3u);
}

TEST(CodecTest, TextHelpers) {
  EXPECT_EQ(WithBackslash("C:\\TAG"), "C:\\TAG\\");
  EXPECT_EQ(WithBackslash("C:\\TAG\\"), "C:\\TAG\\");
  EXPECT_EQ(WithBackslash("/srv/tag/"), "/srv/tag/");
}

}  // namespace
}  // namespace brivo
