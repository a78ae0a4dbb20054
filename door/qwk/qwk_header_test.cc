#include "door/qwk/qwk_header.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brivo {
namespace {

using L = QwkHeaderLayout;

// Each field begins where the one before it ends, from byte 0 to byte 128.
TEST(QwkHeader, FieldsCoverTheBlockInOrder) {
  const std::vector<QwkField> fields = {L::kStatus,   L::kNumber,    L::kDate,   L::kTime,
                                        L::kTo,       L::kFrom,      L::kSubject, L::kPassword,
                                        L::kReference, L::kBlocks,   L::kActive, L::kConference,
                                        L::kPadding};
  size_t at = 0;
  for (const QwkField& f : fields) {
    EXPECT_EQ(f.offset, at);
    at = f.end();
  }
  EXPECT_EQ(at, kQwkHeaderSize);
}

// What the writer puts in a field, the reader takes back out of it: texts padded with
// blanks or cut to their widths, numbers as decimal texts, the conference as a Word.
TEST(QwkHeader, ReadersTakeBackWhatTheWriterPut) {
  QwkHeader h;
  h.status = '*';
  h.number = 42;
  h.date = "12-25-26";
  h.time = "18:04";
  h.to = "ALL";
  h.from = std::string(30, 'F');  // past its 25 characters
  h.subject = "Hello there";
  h.reference = 7;
  h.blocks = 3;
  h.conference = 0x0102;
  const std::string block = BuildQwkHeader(h);
  ASSERT_EQ(block.size(), kQwkHeaderSize);
  struct Case {
    QwkField field;
    std::string want;
  } cases[] = {
      {L::kStatus, "*"},
      {L::kNumber, "42     "},
      {L::kDate, "12-25-26"},
      {L::kTime, "18:04"},
      {L::kTo, "ALL" + std::string(22, ' ')},
      {L::kFrom, std::string(25, 'F')},
      {L::kSubject, "Hello there" + std::string(14, ' ')},
      {L::kPassword, std::string(12, ' ')},
      {L::kReference, "7       "},
      {L::kBlocks, "3     "},
      {L::kActive, "\xE1"},
      {L::kConference, "\x02\x01"},
      {L::kPadding, "   "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(QwkHeaderField(block, c.field), c.want) << "field at " << c.field.offset;
  }
}

// The encoder writes the caller's 128 bytes whole, whatever they held, and nothing beside
// them; a number longer than its field keeps its first digits, as a text does.
TEST(QwkHeader, EncoderWritesTheCallersBlockWhole) {
  QwkHeader h;
  h.number = 4294967295u;
  h.date = "01-02-27";
  h.time = "09:10";
  h.to = "Sysop";
  h.reference = 12345678;
  h.blocks = 999999;
  std::string bytes(kQwkHeaderSize + 2, '\xFF');
  EncodeQwkHeader(h, std::span<char, kQwkHeaderSize>(bytes.data() + 1, kQwkHeaderSize));
  EXPECT_EQ(bytes.front(), '\xFF');
  EXPECT_EQ(bytes.back(), '\xFF');
  const std::string block = bytes.substr(1, kQwkHeaderSize);
  EXPECT_EQ(block, BuildQwkHeader(h));
  EXPECT_EQ(QwkHeaderField(block, L::kNumber), "4294967");
  EXPECT_EQ(QwkHeaderField(block, L::kTo), "Sysop" + std::string(20, ' '));
  EXPECT_EQ(QwkHeaderField(block, L::kFrom), std::string(25, ' '));
  EXPECT_EQ(QwkHeaderField(block, L::kReference), "12345678");
  EXPECT_EQ(QwkHeaderField(block, L::kBlocks), "999999");
  EXPECT_EQ(QwkHeaderField(block, L::kConference), std::string(2, '\0'));
}

// A block cut short reads as blanks from where it ends.
TEST(QwkHeader, ShortBlockReadsAsBlanks) {
  EXPECT_EQ(QwkHeaderField("*   12", L::kNumber), "   12  ");
  EXPECT_EQ(QwkHeaderField("*", L::kNumber), std::string(7, ' '));
  EXPECT_EQ(QwkHeaderField("", L::kStatus), " ");
}

}  // namespace
}  // namespace brivo
