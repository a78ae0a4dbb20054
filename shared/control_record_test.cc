/*
 * Checks the 434-byte control record against byte strings built by hand, so that an encoding
 * mistake cannot cancel out against a matching decoding mistake. NewFileBytes supplies the record
 * of a new file. Tests patch that or an all-zero string with Poke and PokeStr, and several compare
 * the whole record, with DiffOffsets describing a mismatch. The later tests cover damaged length
 * bytes, clipping, node ranges and short input.
 */
#include "shared/control_record.h"

#include <gtest/gtest.h>

#include "shared/test_util.h"

namespace brivo {
namespace {

using testing::DiffOffsets;
using testing::Poke;
using testing::PokeStr;

// The record the editor creates, typed from the layout table.
std::string NewFileBytes() {
  std::string b(434, '\0');
  Poke(b, 36, {1, 32});                 // WorkDrive: one blank
  Poke(b, 72, {255});                   // SysopSecurity
  Poke(b, 376, {0xC8, 0x00});           // ReservedWord1 = 200
  Poke(b, 400, {0xE8, 0x03});           // ReservedWord2 = 1000
  // Limit pairs sit 4 bytes apart, two little-endian words each: 0xE8, 0x03 is 0x03E8, or 1000.
  Poke(b, 418, {0xC8, 0, 0xC8, 0});     // 300: 200 / 200
  Poke(b, 422, {0xC8, 0, 0x90, 0x01});  // 1200: 200 / 400
  Poke(b, 426, {0xC8, 0, 0x20, 0x03});  // 2400: 200 / 800
  Poke(b, 430, {0xC8, 0, 0xE8, 0x03});  // 9600+: 200 / 1000
  return b;
}

TEST(ControlRecordTest, NewFileGoldenBytes) {
  std::string want = NewFileBytes();
  ControlRecord r = ControlRecord::NewFile();
  ASSERT_EQ(r.bytes().size(), 434u);
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);
  EXPECT_EQ(r.WorkDrive(), " ");
  EXPECT_EQ(r.SysopSecurity(), 255);
  EXPECT_EQ(r.HoldFlag(), '\0');
  EXPECT_EQ(r.Limit(RateClass::k9600Plus), (LimitPair{200, 1000}));
}

TEST(ControlRecordTest, PacketNamesThatNameFiles) {
  // Every byte the rule refuses, and the bytes next to them that it takes.
  for (std::string_view bad : {"DEMOBBS.", "DEMO:C", "..\\X", "A/B", "TWO WORDS", " LEAD",
                               "TAB\t", "CTRL\x01", "DEL\x7F", "\"Q", "*", "+", ",", ";", "<",
                               "=", ">", "?", "[", "]", "|"}) {
    EXPECT_FALSE(IsPacketFileName(bad)) << bad;
  }
  // The empty name passes, and so does one starting with \321, octal for 0xD1, a byte above the
  // ASCII range.
  for (std::string_view good : {"", "DEMOBBS", "My_BBS-2", "\321BBS", "A!#$%&'()", "12345678",
                                "~@^`{}"}) {
    EXPECT_TRUE(IsPacketFileName(good)) << good;
  }
  // The explicit length 3 keeps the embedded NUL in the view; built from the literal alone it
  // would end after "A", which holds no refused byte.
  EXPECT_FALSE(IsPacketFileName(std::string_view("A\0B", 3)));
}

TEST(ControlRecordTest, EveryFieldAtItsOffset) {
  std::string want(434, '\0');
  PokeStr(want, 0, "Brivo BBS");
  PokeStr(want, 36, "D");
  Poke(want, 72, {200});
  PokeStr(want, 109, "BRIVO");
  PokeStr(want, 145, "2:280/1");
  PokeStr(want, 181, "Utrecht");
  PokeStr(want, 217, "+31-30-1234567");
  PokeStr(want, 253, "Sam Sysop");
  PokeStr(want, 325, "Brivo test system");
  Poke(want, 376, {0xC8, 0});
  // Stamps are 4-byte little-endian values counted from node 1 at 378, so node 3 starts at 378 + 4
  // * 2 = 386.
  Poke(want, 378 + 4 * 2, {0x78, 0x56, 0x34, 0x12});  // node 3
  Poke(want, 399, {'H'});
  Poke(want, 400, {0xE8, 0x03});
  PokeStr(want, 402, "C:\\QWK");
  Poke(want, 418, {0x0A, 0, 0x14, 0});   // 10 / 20
  // 99999 is 0x1869F; the cast to 16 bits leaves 0x869F, stored as 9F 86.
  Poke(want, 430, {0xFF, 0xFF, 0x9F, 0x86});  // 65535 / 34463

  // A default record has to start as zeros, since bytes not set here are compared too, such as the
  // stamps of nodes 1, 2 and 4.
  ControlRecord r;
  r.SetBbsName("Brivo BBS");
  r.SetWorkDrive("D");
  r.SetSysopSecurity(200);
  r.SetPacketName("BRIVO");
  r.SetFidoAddress("2:280/1");
  r.SetTown("Utrecht");
  r.SetPhone("+31-30-1234567");
  r.SetSysopName("Sam Sysop");
  r.SetDefaultOrigin("Brivo test system");
  r.SetReservedWord1(200);
  ASSERT_TRUE(r.SetBoardStamp(3, 0x12345678));
  r.SetHoldFlag('H');
  r.SetReservedWord2(1000);
  r.SetLocalPath("C:\\QWK");
  r.SetLimit(0, {10, 20});
  r.SetLimit(3, {65535, static_cast<uint16_t>(99999)});
  EXPECT_EQ(r.bytes(), want) << DiffOffsets(r.bytes(), want);

  Result<ControlRecord> d = ControlRecord::Decode(want);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->BbsName(), "Brivo BBS");
  EXPECT_EQ(d->WorkDriveLetter(), 'D');
  EXPECT_EQ(d->SysopSecurity(), 200);
  EXPECT_EQ(d->PacketName(), "BRIVO");
  EXPECT_EQ(d->FidoAddress(), "2:280/1");
  EXPECT_EQ(d->Town(), "Utrecht");
  EXPECT_EQ(d->Phone(), "+31-30-1234567");
  EXPECT_EQ(d->SysopName(), "Sam Sysop");
  EXPECT_EQ(d->DefaultOrigin(), "Brivo test system");
  EXPECT_EQ(d->BoardStamp(3), 0x12345678u);
  EXPECT_EQ(d->BoardStamp(1), 0u);
  EXPECT_EQ(d->HoldFlag(), 'H');
  EXPECT_EQ(d->LocalPath(), "C:\\QWK");
  EXPECT_EQ(d->Limit(0), (LimitPair{10, 20}));
  EXPECT_EQ(d->Limit(3), (LimitPair{65535, 34463}));  // unsigned, low 16 bits of 99999
  EXPECT_EQ(d->bytes(), want);
}

// Exactly 300, 1200 and 2400 pick pairs 0 to 2; the other nonzero rates tried, even 600, fall to
// pair 3. Rate 0 or a local session gets 65535 for both limits, and local wins over the rate.
TEST(ControlRecordTest, LimitsByConnectRate) {
  ControlRecord r = ControlRecord::NewFile();
  r.SetLimit(0, {1, 2});
  r.SetLimit(1, {3, 4});
  r.SetLimit(2, {5, 6});
  r.SetLimit(3, {7, 8});
  struct Case {
    uint32_t rate;
    bool local;
    LimitPair want;
  } cases[] = {
      {300, false, {1, 2}},        {1200, false, {3, 4}},     {2400, false, {5, 6}},
      {4800, false, {7, 8}},       {600, false, {7, 8}},      {9600, false, {7, 8}},
      {14400, false, {7, 8}},      {19200, false, {7, 8}},    {0, false, {65535, 65535}},
      {2400, true, {65535, 65535}}, {19200, true, {65535, 65535}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseLimits(r, c.rate, c.local), c.want) << c.rate << (c.local ? " local" : "");
}

// The letter must come from its fixed offset: a length byte of 0 describes an empty text, yet the
// letter still reads as E.
TEST(ControlRecordTest, WorkDriveLetterIsOffset37WhateverTheLengthByte) {
  for (int len : {0, 1, 35, 200}) {
    std::string b = NewFileBytes();
    Poke(b, 36, {len, 'E'});
    Result<ControlRecord> r = ControlRecord::Decode(b);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->WorkDriveLetter(), 'E') << "length byte " << len;
  }
}

TEST(ControlRecordTest, LengthByteAboveTheMaximum) {
  std::string b = NewFileBytes();
  b[0] = static_cast<char>(200);  // BbsName claims 200 characters
  for (int i = 1; i <= 35; ++i) b[static_cast<size_t>(i)] = 'a';
  // These bytes directly follow BbsName's 35 characters; a read that followed the claim of 200
  // would pick up 1 and C here.
  Poke(b, 36, {1, 'C'});
  b[109] = static_cast<char>(99);  // PacketName: 99 claimed, 35 available
  Result<ControlRecord> r = ControlRecord::Decode(b);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->BbsName(), std::string(35, 'a'));  // the WorkDrive bytes are not read
  // The claim of 99 is cut to 35, and bytes 110 to 144 are zero, so the result is 35 NUL
  // characters and not an empty string.
  EXPECT_EQ(r->PacketName(), std::string(35, '\0'));
  // Editing another field writes the unedited ones back as they were stored.
  r->SetTown("Leiden");
  std::string want = b;
  PokeStr(want, 181, "Leiden");
  EXPECT_EQ(r->bytes(), want) << DiffOffsets(r->bytes(), want);
  EXPECT_EQ(r->RawField(ControlRecord::Text::kBbsName)[0], static_cast<char>(200));
}

TEST(ControlRecordTest, SettingTheTextReadLeavesTheFieldAsStored) {
  // The editor puts every field of its dialog back, edited or not. A field whose length
  // byte claims more than it holds, or whose bytes after the text are not zero, keeps its
  // stored bytes when it gets back the text it showed.
  std::string b = NewFileBytes();
  b[0] = static_cast<char>(200);               // BbsName claims 200 characters
  for (size_t i = 1; i <= 35; ++i) b[i] = 'a';
  PokeStr(b, 109, "BRIVO");
  Poke(b, 115, {'X', 'Y'});                    // PacketName: old bytes after the text
  b[402] = static_cast<char>(255);             // LocalPath claims 255
  Result<ControlRecord> r = ControlRecord::Decode(b);
  ASSERT_TRUE(r.ok());
  using T = ControlRecord::Text;
  for (T t : {T::kBbsName, T::kWorkDrive, T::kReserved1, T::kPacketName, T::kFidoAddress, T::kTown,
              T::kPhone, T::kSysopName, T::kDefaultOrigin, T::kLocalPath})
    r->Set(t, r->Get(t));
  EXPECT_EQ(r->bytes(), b) << DiffOffsets(r->bytes(), b);
  // A real edit writes the new length byte and characters.
  r->Set(T::kBbsName, "New");
  std::string want = b;
  PokeStr(want, 0, "New");
  EXPECT_EQ(r->bytes(), want) << DiffOffsets(r->bytes(), want);
}

TEST(ControlRecordTest, SetterClipsToCapacityAndKeepsNeighbours) {
  ControlRecord r = ControlRecord::NewFile();
  r.SetLocalPath("C:\\A\\VERY\\LONG\\PATH\\NAME");  // 15 characters at most
  // The 15 characters kept fill 403 to 417. One more would land on 418, the first limit pair,
  // which the next check finds still at 200 / 200.
  EXPECT_EQ(r.LocalPath(), "C:\\A\\VERY\\LONG\\");
  EXPECT_EQ(r.Limit(0), (LimitPair{200, 200}));
  EXPECT_EQ(ControlRecord::Capacity(ControlRecord::Text::kDefaultOrigin), 50u);
  EXPECT_EQ(ControlRecord::Capacity(ControlRecord::Text::kLocalPath), 15u);
}

TEST(ControlRecordTest, BoardStampsOnlyForNodesOneToFour) {
  ControlRecord r = ControlRecord::NewFile();
  std::string before = r.bytes();
  // By the same offset rule node 0 would fall on 374, inside DefaultOrigin, and node 5 on 394,
  // past the last stamp; a refused call must leave the record untouched.
  EXPECT_FALSE(r.SetBoardStamp(0, 1));
  EXPECT_FALSE(r.SetBoardStamp(5, 1));
  EXPECT_EQ(r.bytes(), before);
  EXPECT_FALSE(r.BoardStamp(0).has_value());
  EXPECT_FALSE(r.BoardStamp(5).has_value());
  ASSERT_TRUE(r.SetBoardStamp(4, 0xAABBCCDD));
  // Node 4 starts at 378 + 4 * 3 = 390, low byte first. The casts matter where char is signed:
  // 0xDD would read as -35 and not equal 221.
  EXPECT_EQ(static_cast<uint8_t>(r.bytes()[390]), 0xDD);
  EXPECT_EQ(static_cast<uint8_t>(r.bytes()[393]), 0xAA);
}

// One byte below 434 is already refused, with the code for a read past the end.
TEST(ControlRecordTest, ShortRecordIsAReadError) {
  Result<ControlRecord> r = ControlRecord::Decode(std::string(433, '\0'));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.status().code(), dos_error::kReadPastEof);
}

}  // namespace
}  // namespace brivo
