// The QWK file pieces on their own: index values, header fields, the output buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "door/packet/export.h"
#include "door/packet/packet_fixture.h"
#include "door/packet/qwk_files.h"
#include "platform/mem_env.h"

namespace brivo::packet_test {
namespace {

// The powers of two have all fraction bits clear, so they check the exponent alone; 3, 130 and
// 1000 check where the fraction bits land. For 1000, top is 9 and 1000 << 14 is 0xFA0000, which
// without its leading 1 leaves 0x7A, with exponent 9 + 129 = 0x8A.
TEST(QwkFiles, BlockNumbersAsMbfSingles) {
  struct Case {
    uint32_t block;
    std::string mbf;
  } cases[] = {
      {0, Bytes({0, 0, 0, 0})},
      {1, Bytes({0, 0, 0, 0x81})},
      {2, Bytes({0, 0, 0, 0x82})},
      {3, Bytes({0, 0, 0x40, 0x82})},
      {130, Bytes({0, 0, 0x02, 0x88})},
      {1000, Bytes({0, 0, 0x7A, 0x8A})},
      {65536, Bytes({0, 0, 0, 0x91})},
      {16777215, Bytes({0xFF, 0xFF, 0x7F, 0x98})},  // 2^24 - 1: every fraction bit set
  };
  for (const Case& c : cases) EXPECT_EQ(BlockNumberToMbf(c.block), c.mbf) << c.block;
}

// Covers both sides of each width: values that fill their field, one that is too long and some
// that need padding.
TEST(QwkFiles, IndexNamesAndHeaderFieldsCutToTheirWidth) {
  EXPECT_EQ(IndexFileName(1), "001.NDX");
  EXPECT_EQ(IndexFileName(12), "012.NDX");
  EXPECT_EQ(IndexFileName(1000), "1000.NDX");
  QwkHeader h;
  h.status = '*';
  h.number = 1234567;
  h.date = "12-31-99";
  h.time = "23:59";
  h.to = "An addressee with a very long name";
  h.from = "A sender";
  h.subject = "Exactly twenty-five chars";
  h.reference = 65535;
  h.blocks = 999999;
  h.conference = 0x0102;
  // The addressee is cut after 25 characters, the last being the blank after "very". "A sender"
  // has 8 and gets 17 blanks, while the subject fits exactly and gets none. Conference 0x0102
  // appears low byte first, as 2, 1.
  EXPECT_EQ(BuildQwkHeader(h), "*123456712-31-9923:59An addressee with a very A sender" +
                                   std::string(17, ' ') + "Exactly twenty-five chars" +
                                   std::string(12, ' ') + "65535   999999\xE1" + Bytes({2, 1}) +
                                   "   ");
  // The lengths sit on the block edges: 256 bytes fill two text blocks, and one byte more opens a
  // third.
  EXPECT_EQ(MessageBlockCount(0), 1u);
  EXPECT_EQ(MessageBlockCount(1), 2u);
  EXPECT_EQ(MessageBlockCount(256), 3u);
  EXPECT_EQ(MessageBlockCount(257), 4u);
}

// The file gets whole buffers: nothing until the buffer is full, then all of it at once.
TEST(QwkFiles, OutputBufferGoesToTheFileWholeWhenFull) {
  constexpr size_t kFull = MessagesWriter::kBufferSize;
  MemEnv env;
  MemDir dir(env);
  std::string buffer;
  auto w = Check(MessagesWriter::Create(env, dir.Path("M.DAT"), buffer));
  EXPECT_EQ(dir.ReadFile("M.DAT").size(), 128u) << "the banner goes straight to the file";
  ASSERT_TRUE(w->AppendToMessages(std::string(kFull - 1, 'a')).ok());
  EXPECT_EQ(dir.ReadFile("M.DAT").size(), 128u) << "one byte short of full";
  ASSERT_TRUE(w->AppendToMessages("bc").ok());
  EXPECT_EQ(dir.ReadFile("M.DAT").size(), 128u + kFull);
  EXPECT_EQ(w->size(), 128u + kFull + 1);
  // A piece longer than the buffer goes out in whole buffers and leaves it at its size.
  ASSERT_TRUE(w->AppendToMessages(std::string(2 * kFull + 5, 'd')).ok());
  EXPECT_EQ(dir.ReadFile("M.DAT").size(), 128u + 3 * kFull);
  EXPECT_EQ(w->size(), 128u + 3 * kFull + 6);
  EXPECT_LE(buffer.capacity(), kFull * 2);
  ASSERT_TRUE(w->AppendBlanks(300).ok());
  EXPECT_EQ(w->size(), 128u + 3 * kFull + 306u);
  // A message written in place: what passes the buffer's end goes out with the next whole
  // buffer, the rest stays.
  ASSERT_TRUE(w->AppendToMessages(std::string(kFull - 406, 'g')).ok());  // 100 short of full
  std::memset(w->Room(), 'e', MessagesWriter::kRoom);
  ASSERT_TRUE(w->Commit(110).ok());
  EXPECT_EQ(dir.ReadFile("M.DAT").size(), 128u + 4 * kFull);
  std::memset(w->Room(), 'f', 7);
  ASSERT_TRUE(w->Commit(7).ok());
  EXPECT_EQ(w->size(), 128u + 4 * kFull + 17);
  ASSERT_TRUE(w->Close().ok());
  const std::string all = dir.ReadFile("M.DAT");
  EXPECT_EQ(all, "Brivo 1.5b" + std::string(118, ' ') + std::string(kFull - 1, 'a') + "bc" +
                     std::string(2 * kFull + 5, 'd') + std::string(300, ' ') +
                     std::string(kFull - 406, 'g') + std::string(110, 'e') + std::string(7, 'f'));
}

TEST(QwkFiles, EmptyIndexFileIsDeleted) {
  MemEnv env;
  MemDir dir(env);
  auto empty = Check(IndexWriter::Create(env, dir.Path("001.NDX")));
  ASSERT_TRUE(empty->Close().ok());
  EXPECT_FALSE(dir.Exists("001.NDX"));
  auto one = Check(IndexWriter::Create(env, dir.Path("002.NDX")));
  ASSERT_TRUE(one->Add(130, 0x0102).ok());
  ASSERT_TRUE(one->Close().ok());
  EXPECT_EQ(dir.ReadFile("002.NDX"), Bytes({0, 0, 0x02, 0x88, 0x02}));
}

TEST(PrepareText, CleansEachPiece) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string text;
  } cases[] = {
      {"line ends", {"one\r\ntwo\r"}, "one\xE3two\xE3"},
      {"soft CR and NUL", {std::string("a\x8D" "b\0c\r", 6)}, "ab c\xE3"},
      {"control lines", {"\x01MSGID: x\rBody\r\x01PID: y\r"}, "Body\xE3"},
      {"byte 1 inside a line ends it", {"Keep\x01 drop\rNext\r"}, "KeepNext\xE3"},
      {"0 1 at a piece's start", {std::string("\0\x01" "AREA:X\rText\r", 14)}, "Text\xE3"},
      {"across two pieces", {"Text\r\x01SEEN-BY: 1", "2 3\rMore\r"}, "Text\xE3More\xE3"},
      {"across three pieces", {"A\r\x01PATH", "still the path", " end\rB\r"}, "A\xE3" "B\xE3"},
      {"no line end at all", {"\x01PATH"}, ""},
      {"empty", {}, ""},
      // Runs of more than sixteen plain bytes around each byte that is not copied as it is.
      {"long runs",
       {std::string("0123456789abcdefghij\r\nKLMNOPQRSTUVWXYZ0123456789\x01PID: a long one\r"
                    "more than sixteen plain bytes\x8D!ABCDEFGHIJKLMNOPQ\0R", 115),
        "sixteen bytes and no more, then\n"},
       "0123456789abcdefghij\xE3KLMNOPQRSTUVWXYZ0123456789more than sixteen plain bytes!"
       "ABCDEFGHIJKLMNOPQ Rsixteen bytes and no more, then"},
      // Sixteen bytes at a time, each with one kind of byte that is not copied as it is,
      // then the other control bytes (2-12 beside LF, 14 on) and the neighbours of 0x8D,
      // which are kept as they stand, with a CR among them and without.
      {"one kind in each sixteen bytes",
       {std::string("abcdefg\rhijklmno" "abcdefg\x8Dhijklmno" "abcdefg\0hijklmno"
                    "abcdefg\nhijklmno", 64) +
        "\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0E\x1F\x8C\x8E\r\x7F"
        "\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0E\x1F\x8C\x8E\x7F\xE3"},
       "abcdefg\xE3hijklmno" "abcdefghijklmno" "abcdefg hijklmno" "abcdefghijklmno"
       "\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0E\x1F\x8C\x8E\xE3\x7F"
       "\x02\x03\x04\x05\x06\x07\x08\x09\x0B\x0C\x0E\x1F\x8C\x8E\x7F\xE3"},
      {"a control line ending sixteen bytes on",
       {"\x01" "0123456789abcdefghijklmnop", "qrstuvwxyz0123456789ABCDEFGHIJKLMNOP\rkept"},
       "kept"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> pieces = c.pieces;
    int checks = 0;
    uint64_t length = PrepareText(pieces, [&] { ++checks; });
    std::string joined;
    for (const std::string& p : pieces) joined += p;
    EXPECT_EQ(joined, c.text) << c.what;
    EXPECT_EQ(length, c.text.size()) << c.what;
    if (std::string(c.what) == "control lines") {
      EXPECT_EQ(checks, 1) << "once for the piece";
    }
    // The same cleaning of views into a kept string, whatever it held before.
    std::vector<std::string_view> views(c.pieces.begin(), c.pieces.end());
    std::string text(300, '#');
    int view_checks = 0;
    PrepareText(views, &text, [&] { ++view_checks; });
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(view_checks, checks) << c.what;
  }
}

// Day, month name and year are reordered to MM-DD-YY, and the time loses its seconds. Date and
// time fall back separately: an unknown month keeps 14:07, while a field too short for a time
// gives five blanks, the full width of the header's time field.
TEST(ConvertMsgDate, DateAndTimeOfTheField) {
  struct Case {
    std::string field;
    std::string date, time;
  } cases[] = {
      {"05 Mar 93  14:07:00", "03-05-93", "14:07"},
      {"31 Dec 99  23:59:59", "12-31-99", "23:59"},
      {"01 Jan 80  00:00:00", "01-01-80", "00:00"},
      {std::string("09 Oct 26  08:15:00\0", 20), "10-09-26", "08:15"},
      // No month of the twelve (the case counts): the earliest DOS date, the time kept.
      {"05 MAR 93  14:07:00", "01-01-80", "14:07"},
      {"garbage", "01-01-80", "     "},
      {"", "01-01-80", "     "},
  };
  for (const Case& c : cases) {
    QwkDateTime d = ConvertMsgDate(c.field);
    EXPECT_EQ(d.date, c.date) << c.field;
    EXPECT_EQ(d.time, c.time) << c.field;
  }
}

}  // namespace
}  // namespace brivo::packet_test
