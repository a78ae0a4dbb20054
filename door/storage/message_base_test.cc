#include "door/storage/message_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "door/storage/msg_file.h"
#include "door/storage/storage_test_util.h"
#include "platform/fault_env.h"
#include "shared/test_util.h"

namespace brivo::storage {
namespace {

using brivo::testing::Poke;
using brivo::testing::PokeStr;

class MessageBaseTest : public EmptyBaseTest {
 protected:
  void SetUp() override {
    EmptyBaseTest::SetUp();
    options_.log = [this](std::string_view line) { log_.emplace_back(line); };
  }

  // Stages `text` as the reply file and appends it with the given header values.
  Result<uint16_t> Append(const BaseMessage& m, std::string_view text, int board = 5) {
    return AppendText(env_, m, text, board);
  }

  std::vector<std::string> log_;
};

BaseMessage Reply() {
  BaseMessage m;
  m.to = "SYSOP   ";
  m.from = "Joe Caller";
  m.subject = "Hello ";
  m.date = "12-22-26";
  m.time = "14:05";
  m.board_kind = 1;
  m.orig_zone = 2;
  m.orig_net = 280;
  m.orig_node = 100;
  return m;
}

// The first reply into an empty base, every file compared byte for byte with records typed
// from the layout tables.
TEST_F(MessageBaseTest, FirstReplyIntoEmptyBaseWritesExactRecords) {
  Result<uint16_t> n = Append(Reply(), std::string("Hi\r\0", 4));
  ASSERT_TRUE(n.ok()) << n.status().ToString();
  EXPECT_EQ(*n, 1);

  std::string info(406, '\0');
  Poke(info, 2, {1, 0});   // HighMsg
  Poke(info, 4, {1, 0});   // TotalMsgs
  Poke(info, 14, {1, 0});  // TotalOnBoard of board 5 (LowMsg stays 0)
  EXPECT_EQ(BaseFile("MSGINFO.BBS"), info);

  EXPECT_EQ(BaseFile("MSGIDX.BBS"), std::string("\x01\x00\x05", 3));

  std::string toidx(36, '\0');
  PokeStr(toidx, 0, "SYSOP");
  EXPECT_EQ(BaseFile("MSGTOIDX.BBS"), toidx);

  std::string hdr(187, '\0');
  Poke(hdr, 0, {1, 0});        // MsgNum
  Poke(hdr, 8, {0, 0});        // StartBlock
  Poke(hdr, 10, {1, 0});       // NumBlocks
  Poke(hdr, 16, {0x18, 0x01});  // OrigNet 280
  Poke(hdr, 18, {100, 0});     // OrigNode
  Poke(hdr, 21, {2});          // OrigZone
  Poke(hdr, 24, {0x40});       // MsgAttr: local board
  Poke(hdr, 26, {5});          // Board
  PokeStr(hdr, 27, "14:05");
  PokeStr(hdr, 33, "12-22-26");
  PokeStr(hdr, 42, "SYSOP");
  PokeStr(hdr, 78, "Joe Caller");
  PokeStr(hdr, 114, "Hello");
  EXPECT_EQ(BaseFile("MSGHDR.BBS"), hdr) << brivo::testing::DiffOffsets(BaseFile("MSGHDR.BBS"), hdr);

  std::string txt(256, '\0');
  Poke(txt, 0, {4, 'H', 'i', 13, 0});
  EXPECT_EQ(BaseFile("MSGTXT.BBS"), txt);
  EXPECT_EQ(BaseFile("ECHOMAIL.BBS"), std::string("\0\0", 2));  // created, holds 1 - 1
  EXPECT_FALSE(tmp_.Exists("base/brivo.lck"));
}

TEST_F(MessageBaseTest, TextRecordsOfEdgeLengths) {
  struct Case {
    size_t length;
    size_t records;
    size_t last_length;
  } cases[] = {
      {0, 1, 0}, {254, 1, 254}, {255, 2, 0}, {256, 2, 1}, {510, 3, 0},
      {50745, 200, 0},   // 199 * 255: the 200th record is the empty closing one
      {51000, 200, 255},  // 200 full records, no room for the closing one
      {60000, 200, 255},  // the rest is dropped
  };
  uint32_t start = 0;
  for (const Case& c : cases) {
    std::string text(c.length, '\0');
    for (size_t i = 0; i < c.length; ++i) text[i] = static_cast<char>('A' + i % 23);
    Result<uint16_t> n = Append(Reply(), text);
    ASSERT_TRUE(n.ok()) << n.status().ToString();
    Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
    ASSERT_TRUE(r.ok());
    Result<MsgHdrRecord> h = (*r)->ReadHeader(*n - 1u);
    ASSERT_TRUE(h.ok());
    EXPECT_EQ(h->StartBlock(), start) << c.length;
    EXPECT_EQ(static_cast<size_t>(h->NumBlocks()), c.records) << c.length;
    Result<std::vector<std::string>> parts = (*r)->ReadText(*h);
    ASSERT_TRUE(parts.ok());
    ASSERT_EQ(parts->size(), c.records);
    EXPECT_EQ(parts->back().size(), c.last_length) << c.length;
    std::string joined;
    for (const std::string& p : *parts) joined += p;
    EXPECT_EQ(joined, text.substr(0, std::min<size_t>(c.length, 51000))) << c.length;
    start += static_cast<uint32_t>(c.records);
  }
  EXPECT_EQ(BaseFile("MSGTXT.BBS").size(), start * 256u);
}

TEST_F(MessageBaseTest, MsgAttrAndEchomailWordForEveryKindOfReply) {
  struct Case {
    uint8_t kind;
    bool is_private;
    uint8_t attr;
  } cases[] = {{1, false, 0x40}, {2, false, 0x60}, {3, false, 0x60},
               {1, true, 0x4E},  {2, true, 0x4E},  {3, true, 0x4E}};
  for (const Case& c : cases) {
    BaseMessage m = Reply();
    m.board_kind = c.kind;
    m.is_private = c.is_private;
    m.dest_zone = 1;
    m.dest_net = 2;
    m.dest_node = 3;
    ASSERT_TRUE(Append(m, "x").ok());
  }
  std::string hdrs = BaseFile("MSGHDR.BBS");
  std::string echo = BaseFile("ECHOMAIL.BBS");
  ASSERT_EQ(hdrs.size(), std::size(cases) * 187);
  ASSERT_EQ(echo.size(), std::size(cases) * 2);
  for (size_t i = 0; i < std::size(cases); ++i) {
    std::string_view h = std::string_view(hdrs).substr(i * 187, 187);
    EXPECT_EQ(static_cast<uint8_t>(h[24]), cases[i].attr) << i;
    // The destination is kept for private replies only.
    EXPECT_EQ(static_cast<uint8_t>(h[20]), cases[i].is_private ? 1 : 0) << i;
    EXPECT_EQ(GetU16(h, 12), cases[i].is_private ? 2 : 0) << i;
    EXPECT_EQ(GetU16(h, 14), cases[i].is_private ? 3 : 0) << i;
    EXPECT_EQ(GetU16(echo, i * 2), i) << i;  // message i + 1
  }
}

TEST_F(MessageBaseTest, BuilderMayGiveReplyLinksAndAttribute) {
  BaseMessage m = Reply();
  m.prev_reply = 0x0102;
  m.next_reply = 0x0304;
  m.msg_attr = 0x00;
  MsgHdrRecord h = BuildBaseHeader(m, 9);
  EXPECT_EQ(GetU16(h.bytes(), 2), 0x0102);
  EXPECT_EQ(GetU16(h.bytes(), 4), 0x0304);
  EXPECT_EQ(static_cast<uint8_t>(h.bytes()[24]), 0x00);
  EXPECT_EQ(static_cast<uint8_t>(h.bytes()[26]), 9);
}

TEST_F(MessageBaseTest, NamesStoredWithoutTrailingBlanksAndNulFilled) {
  BaseMessage m = Reply();
  m.to = "SYSOP          ";
  m.from = std::string(40, 'F');  // longer than the field: cut to 35
  ASSERT_TRUE(Append(m, "x").ok());
  std::string hdr = BaseFile("MSGHDR.BBS");
  std::string want_to(36, '\0');
  PokeStr(want_to, 0, "SYSOP");
  EXPECT_EQ(hdr.substr(42, 36), want_to);
  EXPECT_EQ(BaseFile("MSGTOIDX.BBS"), want_to);
  EXPECT_EQ(static_cast<uint8_t>(hdr[78]), 35);
  EXPECT_EQ(hdr.substr(79, 35), std::string(35, 'F'));
}

// The bulk writer and the single append give every message the same bytes.
TEST_F(MessageBaseTest, BaseWriterWritesTheSameBytesAsAppends) {
  MakeEmptyBase(tmp_, "bulk");
  options_.sync = true;  // the single appends flush every step to the disk, as in the door
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, tmp_.Path("bulk"), options_);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  for (int i = 0; i < 40; ++i) {
    BaseMessage m = Reply();
    m.board_kind = static_cast<uint8_t>(1 + i % 3);
    m.is_private = i % 7 == 0;
    m.subject = "Subject " + std::to_string(i);
    std::string text(static_cast<size_t>(i * 97 % 800), static_cast<char>('a' + i % 26));
    const int board = 1 + i % 4;
    ASSERT_TRUE(Append(m, text, board).ok());
    m.text = text;
    Result<uint16_t> n = (*w)->Add(board, m);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, i + 1);
  }
  ASSERT_TRUE((*w)->Close().ok());
  for (std::string_view f : {kMsgInfoFile, kMsgIdxFile, kMsgToIdxFile, kMsgHdrFile, kMsgTxtFile,
                             kEchoMailFile}) {
    EXPECT_EQ(tmp_.ReadFile("bulk/" + std::string(f)), BaseFile(f)) << f;
  }
}

// More text than one flush holds: the writer goes on at the right positions after each
// piece it writes.
TEST_F(MessageBaseTest, BaseWriterFlushesInPiecesAtTheRightPositions) {
  ASSERT_TRUE(Append(Reply(), "before").ok());
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, base_, options_);
  ASSERT_TRUE(w.ok());
  auto text_of = [](int i) { return std::string(45000 + static_cast<size_t>(i), static_cast<char>('A' + i % 26)); };
  for (int i = 0; i < 110; ++i) {
    BaseMessage m = Reply();
    m.text = text_of(i);
    ASSERT_TRUE((*w)->Add(1 + i % 3, m).ok());
    if (i == 20) {
      ASSERT_TRUE((*w)->Flush().ok());
    }
  }
  ASSERT_TRUE((*w)->Close().ok());
  ASSERT_TRUE(Append(Reply(), "after").ok());
  EXPECT_EQ(CheckBaseConsistent(env_, base_), "");

  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(*(*r)->IndexCount(), 112u);
  for (uint32_t p = 0; p < 112; ++p) {
    Result<MsgHdrRecord> h = (*r)->ReadHeader(p);
    ASSERT_TRUE(h.ok());
    std::string text;
    for (const std::string& part : *(*r)->ReadText(*h)) text += part;
    const std::string want = p == 0 ? "before" : p == 111 ? "after" : text_of(static_cast<int>(p) - 1);
    ASSERT_EQ(text, want) << p;
  }
}

// TAG's mail tosser empties ECHOMAIL.BBS once it has exported what it names, without
// asking for the lock: a word is then written at the file's end as it is, never past it
// (a gap of zero bytes would name message 1 again).
TEST_F(MessageBaseTest, EchomailEmptiedMeanwhileGetsOnlyTheNewWord) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Append(Reply(), "text").ok());
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, base_, options_);
  ASSERT_TRUE(w.ok());
  BaseMessage m = Reply();
  m.text = "third";
  ASSERT_EQ(*(*w)->Add(5, m), 3);
  tmp_.WriteFile("base/ECHOMAIL.BBS", "");
  ASSERT_TRUE((*w)->Close().ok());
  EXPECT_EQ(BaseFile("ECHOMAIL.BBS"), std::string("\x02\x00", 2));
}

TEST_F(MessageBaseTest, BaseWriterCreatesAnEmptyBase) {
  const std::string dir = tmp_.Path("new");
  tmp_.WriteFile("new/keep", "");
  BaseWriter::OpenFlags flags;
  flags.create = true;
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, dir, options_, flags);
  ASSERT_TRUE(w.ok()) << w.status().ToString();
  ASSERT_TRUE((*w)->Close().ok());
  EXPECT_EQ(tmp_.ReadFile("new/MSGINFO.BBS"), std::string(406, '\0'));
  for (std::string_view f : {kMsgIdxFile, kMsgToIdxFile, kMsgHdrFile, kMsgTxtFile, kEchoMailFile}) {
    EXPECT_EQ(tmp_.ReadFile("new/" + std::string(f)), "") << f;
  }
}

TEST_F(MessageBaseTest, MissingBaseFileIsAnErrorAndNothingIsWritten) {
  tmp_.WriteFile("TMP1.msg", std::string(190, 'h') + "x");
  ASSERT_TRUE(env_.Delete(tmp_.Path("base/MSGHDR.BBS")).ok());
  Result<uint16_t> n = Append(Reply(), "x");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.status().code(), dos_error::kFileNotFound);
  EXPECT_EQ(BaseFile("MSGINFO.BBS"), std::string(406, '\0'));
  EXPECT_EQ(BaseFile("MSGIDX.BBS"), "");
}

TEST_F(MessageBaseTest, BoardOutsideTheBaseIsMisconfigured) {
  for (int board : {0, 201, 255}) {
    log_.clear();
    Result<uint16_t> n = Append(Reply(), "x", board);
    ASSERT_FALSE(n.ok()) << board;
    EXPECT_EQ(n.status().code(), dos_error::kRangeCheck);
    EXPECT_NE(n.status().context().find("outside 1-200"), std::string::npos);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_NE(log_[0].find("Misconfigured board"), std::string::npos) << log_[0];
  }
  EXPECT_EQ(BaseFile("MSGINFO.BBS"), std::string(406, '\0'));
  EXPECT_EQ(BaseFile("MSGIDX.BBS"), "");
  EXPECT_EQ(BaseFile("MSGTXT.BBS"), "");

  // A reader of such a board sees no messages, and its pointer cannot be written.
  ASSERT_TRUE(Append(Reply(), "x", 1).ok());
  EXPECT_FALSE(CheckBaseBoard(BaseLocation{base_, 0}, options_.log));
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*(*r)->CountNew(0, 0), 0u);
  EXPECT_EQ(*(*r)->CountNew(1, 0), 1u);
  tmp_.WriteFile("base/LASTREAD.BBS", std::string(400, '\0'));
  EXPECT_EQ(WriteLastReadBbs(env_, base_, 1, 0, 5).code(), dos_error::kRangeCheck);
  EXPECT_EQ(WriteLastReadBbs(env_, base_, 1, 201, 5).code(), dos_error::kRangeCheck);
  EXPECT_EQ(BaseFile("LASTREAD.BBS"), std::string(400, '\0'));
}

TEST_F(MessageBaseTest, FullBaseRefusesTheAppend) {
  std::string info(406, '\0');
  Poke(info, 2, {0xFF, 0x7F});  // HighMsg 32767
  tmp_.WriteFile("base/MSGINFO.BBS", info);
  Result<uint16_t> n = Append(Reply(), "x");
  ASSERT_FALSE(n.ok());
  EXPECT_NE(n.status().context().find("full"), std::string::npos);
  EXPECT_EQ(BaseFile("MSGIDX.BBS"), "");
}

TEST_F(MessageBaseTest, LockHeldByAnotherNodeIsAClearError) {
  Result<std::unique_ptr<brivo::File>> holder = env_.Open(tmp_.Path("base/MSGINFO.BBS"), OpenMode::kReadWrite);
  ASSERT_TRUE(holder.ok());
  ASSERT_TRUE((*holder)->Lock(std::chrono::milliseconds(0)).ok());
  Result<uint16_t> n = Append(Reply(), "x");
  ASSERT_FALSE(n.ok());
  EXPECT_EQ(n.status().code(), dos_error::kAccessDenied);
  EXPECT_NE(n.status().context().find("locked by another node"), std::string::npos)
      << n.status().context();
  EXPECT_EQ(BaseFile("MSGIDX.BBS"), "");
  ASSERT_TRUE((*holder)->Close().ok());
  EXPECT_TRUE(Append(Reply(), "x").ok());
}

// Parallel files that disagree about messages MSGINFO.BBS already counts are not the tail of
// a stopped append: nothing is cut and the append is refused, so no stored message is lost.
TEST_F(MessageBaseTest, CountedMessagesAreNeverCutBack) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Append(Reply(), "text " + std::to_string(i)).ok());
  struct Case {
    std::string_view file;
    size_t record_size;
  } cases[] = {{kMsgToIdxFile, 36}, {kMsgHdrFile, 187}, {kMsgIdxFile, 3}};
  for (const Case& c : cases) {
    std::map<std::string_view, std::string> before;
    for (std::string_view f : {kMsgInfoFile, kMsgIdxFile, kMsgToIdxFile, kMsgHdrFile,
                               kMsgTxtFile, kEchoMailFile}) {
      before[f] = BaseFile(f);
    }
    // One counted message's record is missing from one file (another program's damage).
    std::string shorter = before[c.file].substr(0, before[c.file].size() - c.record_size);
    tmp_.WriteFile("base/" + std::string(c.file), shorter);
    Result<uint16_t> n = Append(Reply(), "new");
    ASSERT_FALSE(n.ok()) << c.file;
    EXPECT_EQ(n.status().code(), dos_error::kBadFormat) << c.file;
    for (auto& [f, bytes] : before) {
      EXPECT_EQ(BaseFile(f), f == c.file ? shorter : bytes) << c.file << " " << f;
    }
    tmp_.WriteFile("base/" + std::string(c.file), before[c.file]);
  }
  EXPECT_TRUE(Append(Reply(), "new").ok());
  EXPECT_EQ(CheckBaseConsistent(env_, base_), "");
}

// MSGIDX.BBS and MSGHDR.BBS naming different messages at a position of the tail the repair
// would cut or count: one of them names a counted message, so nothing is cut or counted and
// the append is refused.
TEST_F(MessageBaseTest, FilesThatDisagreeAboutACountedMessageAreLeftAsTheyAre) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Append(Reply(), "text " + std::to_string(i)).ok());
  auto put16 = [](std::string& b, size_t off, uint16_t v) {
    b[off] = static_cast<char>(v & 0xFF);
    b[off + 1] = static_cast<char>(v >> 8);
  };
  struct Case {
    const char* what;
    bool idx_says_4, hdr_says_4, text_missing, short_toidx;
  } cases[] = {
      {"index names the next message, the header still message 3, To-index short", true, false,
       false, true},
      {"header names the next message, its text missing", false, true, true, false},
      {"header names the next message, its text there", false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string_view, std::string> before;
    for (std::string_view f : {kMsgInfoFile, kMsgIdxFile, kMsgToIdxFile, kMsgHdrFile,
                               kMsgTxtFile, kEchoMailFile}) {
      before[f] = BaseFile(f);
    }
    std::map<std::string_view, std::string> damaged = before;
    if (c.idx_says_4) put16(damaged[kMsgIdxFile], 2 * MsgIdxRecord::kSize, 4);
    if (c.hdr_says_4) put16(damaged[kMsgHdrFile], 2 * MsgHdrRecord::kSize, 4);
    if (c.text_missing) put16(damaged[kMsgHdrFile], 2 * MsgHdrRecord::kSize + 8, 500);
    if (c.short_toidx) {
      damaged[kMsgToIdxFile].resize(damaged[kMsgToIdxFile].size() - MsgToIdxRecord::kSize);
    }
    for (auto& [f, bytes] : damaged) tmp_.WriteFile("base/" + std::string(f), bytes);
    Result<uint16_t> n = Append(Reply(), "new");
    ASSERT_FALSE(n.ok());
    EXPECT_EQ(n.status().code(), dos_error::kBadFormat);
    for (auto& [f, bytes] : damaged) EXPECT_EQ(BaseFile(f), bytes) << f;
    for (auto& [f, bytes] : before) tmp_.WriteFile("base/" + std::string(f), bytes);
  }
  EXPECT_TRUE(Append(Reply(), "new").ok());
  EXPECT_EQ(CheckBaseConsistent(env_, base_), "");
}

TEST_F(MessageBaseTest, ReaderPassesOverTheIndexFromAPosition) {
  for (int i = 0; i < 6; ++i) {
    BaseMessage m = Reply();
    m.to = "To " + std::to_string(i);
    ASSERT_TRUE(Append(m, "text " + std::to_string(i), i % 2 == 0 ? 3 : 4).ok());
  }
  // A deleted message (MsgNum 0 or negative) is not counted; a partial record at the end
  // of each file is not read.
  std::string idx = BaseFile("MSGIDX.BBS");
  Poke(idx, 6, {0xFF, 0xFF});  // message 3 (board 3) deleted
  tmp_.WriteFile("base/MSGIDX.BBS", idx + std::string("\x07", 1));
  tmp_.WriteFile("base/MSGTXT.BBS", BaseFile("MSGTXT.BBS") + "\x05par");

  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*(*r)->IndexCount(), 6u);
  std::vector<uint32_t> positions;
  ASSERT_TRUE((*r)->ScanBoard(1, 3, [&](uint32_t p, const MsgIdxRecord& rec) {
                    positions.push_back(p);
                    EXPECT_EQ(rec.Board(), 3);
                    return true;
                  }).ok());
  EXPECT_EQ(positions, (std::vector<uint32_t>{4}));  // message 5; 3 is deleted, 1 before
  EXPECT_EQ(*(*r)->CountNew(4, 0), 3u);
  EXPECT_EQ(*(*r)->CountNew(4, 4), 1u);
  EXPECT_EQ(*(*r)->CountNew(3, 0), 2u);
  // The index by board, read in one pass, counts as CountNew does board by board.
  Result<BoardIndex> by_board = (*r)->IndexByBoard();
  ASSERT_TRUE(by_board.ok());
  for (int board : {0, 3, 4, 5, 200, 201}) {
    for (uint16_t pointer : {0, 1, 2, 4, 5, 6, 40000}) {
      EXPECT_EQ(by_board->CountNew(board, pointer), *(*r)->CountNew(board, pointer))
          << "board " << board << ", pointer " << pointer;
    }
  }
  int seen = 0;
  ASSERT_TRUE((*r)->ScanIndex(0, [&](uint32_t, const MsgIdxRecord&) { return ++seen < 2; }).ok());
  EXPECT_EQ(seen, 2);

  Result<MsgToIdxRecord> to = (*r)->ReadToIndex(5);
  ASSERT_TRUE(to.ok());
  EXPECT_EQ(to->WhoTo(), "To 5");
  Result<MsgHdrRecord> h = (*r)->ReadHeader(5);
  ASSERT_TRUE(h.ok());
  EXPECT_EQ(h->MsgNum(), 6);
  EXPECT_EQ((*(*r)->ReadText(*h))[0], "text 5");
  EXPECT_EQ((*r)->ReadHeader(6).status().code(), dos_error::kReadPastEof);

  // A header whose blocks run past the end of MSGTXT.BBS gives the whole records there are.
  MsgHdrRecord past = *h;
  past.SetNumBlocks(50);
  EXPECT_EQ((*(*r)->ReadText(past)).size(), 1u);
  past.SetNumBlocks(-3);
  EXPECT_TRUE((*(*r)->ReadText(past)).empty());

  // Without MSGTOIDX.BBS only the To index is missing; without MSGHDR.BBS nothing is read.
  ASSERT_TRUE(env_.Delete(tmp_.Path("base/MSGTOIDX.BBS")).ok());
  r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*(*r)->CountNew(4, 0), 3u);
  EXPECT_EQ((*r)->ReadToIndex(0).status().code(), dos_error::kFileNotFound);
  ASSERT_TRUE(env_.Delete(tmp_.Path("base/MSGHDR.BBS")).ok());
  EXPECT_EQ(BaseReader::Open(env_, base_).status().code(), dos_error::kFileNotFound);
}

// The calls that fill the caller's records and text give exactly what the calls that
// return new ones give, whatever the records and string held before.
TEST_F(MessageBaseTest, ReusedRecordsAndTextGiveWhatTheListCallsGive) {
  const std::vector<std::string> texts = {std::string(600, 'L') + "\r", "", std::string(255, 'a'),
                                          "short\r", std::string(51500, 'x')};
  for (size_t i = 0; i < texts.size(); ++i) {
    BaseMessage m = Reply();
    m.to = "To " + std::to_string(i);
    ASSERT_TRUE(Append(m, texts[i]).ok());
  }
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  MsgHdrRecord h;
  MsgToIdxRecord to;
  std::string text = "left over from before";
  for (uint32_t p = 0; p < texts.size(); ++p) {
    SCOPED_TRACE(p);
    ASSERT_TRUE((*r)->ReadHeader(p, &h).ok());
    EXPECT_EQ(h.bytes(), (*r)->ReadHeader(p)->bytes());
    ASSERT_TRUE((*r)->ReadToIndex(p, &to).ok());
    EXPECT_EQ(to.WhoTo(), "To " + std::to_string(p));
    std::string joined;
    for (const std::string& part : *(*r)->ReadText(h)) joined += part;
    EXPECT_EQ(joined, texts[p].substr(0, 200 * 255));  // 200 records at most
    ASSERT_TRUE((*r)->ReadText(h, &text).ok());
    EXPECT_EQ(text, joined);
    std::string_view records;
    ASSERT_TRUE((*r)->ReadTextRecords(h, &records).ok());
    ASSERT_EQ(records.size() % kTextRecordSize, 0u);
    std::string in_place;
    for (size_t at = 0; at < records.size(); at += kTextRecordSize) {
      in_place += TextRecordPart(records.substr(at, kTextRecordSize));
    }
    EXPECT_EQ(in_place, joined);
  }
  // Past the end: an error, and the caller's text is not left holding the last one.
  EXPECT_EQ((*r)->ReadHeader(static_cast<uint32_t>(texts.size()), &h).code(),
            dos_error::kReadPastEof);
  MsgHdrRecord past = h;
  past.SetNumBlocks(-3);
  ASSERT_TRUE((*r)->ReadText(past, &text).ok());
  EXPECT_EQ(text, "");
}

// A pass over the index whose callback reads the index itself (a count of new messages
// while exporting) still sees every record once, in order, across read windows.
TEST_F(MessageBaseTest, APassMayReadTheIndexFromItsCallback) {
  const int kMessages = 30000;  // more index records than one read window holds
  {
    Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, base_, options_);
    ASSERT_TRUE(w.ok());
    for (int i = 0; i < kMessages; ++i) {
      BaseMessage m = Reply();
      m.text = "t";
      ASSERT_TRUE((*w)->Add(1 + i % 3, m).ok());
    }
    ASSERT_TRUE((*w)->Close().ok());
  }
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  uint32_t next = 0;
  bool in_order = true;
  ASSERT_TRUE((*r)->ScanIndex(0, [&](uint32_t p, const MsgIdxRecord& rec) {
                    in_order = in_order && p == next && rec.MsgNum() == static_cast<int>(p) + 1 &&
                               rec.Board() == 1 + p % 3;
                    ++next;
                    if (p % 7001 == 0) {
                      Result<uint32_t> n = (*r)->CountNew(2, 0);
                      in_order = in_order && n.ok() && *n == kMessages / 3;
                    }
                    return true;
                  }).ok());
  EXPECT_TRUE(in_order);
  EXPECT_EQ(next, static_cast<uint32_t>(kMessages));
}

// A reader that holds the files from the first record asked for reads, board after board
// of an interleaved base, what a windowed reader reads: also a message appended after it
// filled its buffers, records before the ones it holds, and - with the buffers of a reader
// of another base - this base's bytes, never the other's.
TEST_F(MessageBaseTest, HeldReaderReadsWhatTheWindowedOneReads) {
  auto add = [&](const std::string& dir, int count, char fill) {
    Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, dir, options_);
    ASSERT_TRUE(w.ok());
    for (int i = 0; i < count; ++i) {
      BaseMessage m = Reply();
      m.to = "To " + std::to_string(i);
      m.text = std::string(1 + static_cast<size_t>(i * 37 % 700), fill) + std::to_string(i);
      ASSERT_TRUE((*w)->Add(1 + i % 3, m).ok());
    }
    ASSERT_TRUE((*w)->Close().ok());
  };
  MakeEmptyBase(tmp_, "other");
  add(tmp_.Path("other"), 50, 'o');
  add(base_, 600, 'b');  // more text than one window of the windowed reader
  // What one board's pass reads from `position` on: headers, To entries and texts.
  auto pass = [](BaseReader& r, int board, uint32_t position) {
    std::vector<std::string> out;
    MsgHdrRecord h;
    MsgToIdxRecord to;
    EXPECT_TRUE(r.ScanBoard(position, board, [&](uint32_t p, const MsgIdxRecord&) {
                   std::string_view records;
                   EXPECT_TRUE(r.ReadHeader(p, &h).ok());
                   EXPECT_TRUE(r.ReadToIndex(p, &to).ok());
                   EXPECT_TRUE(r.ReadTextRecords(h, &records, 1000).ok());
                   out.push_back(std::string(h.bytes()) + to.WhoTo() + std::string(records));
                   return true;
                 }).ok());
    return out;
  };
  Result<std::unique_ptr<BaseReader>> other =
      BaseReader::Open(env_, tmp_.Path("other"), BaseReader::Access::kHeld);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(pass(**other, 1, 0).size(), 17u);
  Result<std::unique_ptr<BaseReader>> held = BaseReader::Open(
      env_, base_, BaseReader::Access::kHeld, std::move(*other));
  ASSERT_TRUE(held.ok());
  struct Step {
    int board;
    uint32_t position;
  } steps[] = {{3, 0}, {2, 300}, {1, 450}, {1, 0}};  // the last goes back
  for (const Step& step : steps) {
    SCOPED_TRACE(step.board);
    Result<std::unique_ptr<BaseReader>> windowed = BaseReader::Open(env_, base_);
    ASSERT_TRUE(windowed.ok());
    const std::vector<std::string> want = pass(**windowed, step.board, step.position);
    EXPECT_EQ(want.size(), (600 - step.position) / 3);
    EXPECT_EQ(pass(**held, step.board, step.position), want);
  }
  // Appended after the held reader filled its buffers: seen, with its own bytes.
  add(base_, 3, 'n');
  const std::vector<std::string> after = pass(**held, 1, 597);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].substr(after[1].size() - 256, 3), std::string("\x02n0", 3));
  // Deleted in place meanwhile (its number made 0 in MSGIDX.BBS): the next pass of the same
  // reader passes it over.
  {
    Result<std::unique_ptr<File>> idx =
        env_.Open(tmp_.Path("base/MSGIDX.BBS"), OpenMode::kReadWrite);
    ASSERT_TRUE(idx.ok());
    ASSERT_TRUE((*idx)->Seek(600 * MsgIdxRecord::kSize).ok());
    ASSERT_TRUE((*idx)->Write(std::string("\0\0", 2)).ok());
    ASSERT_TRUE((*idx)->Close().ok());
  }
  EXPECT_EQ(pass(**held, 1, 597).size(), 1u);
}

// A held reader reads the chunks of its files that its passes ask for, when they first ask:
// the text of a board no pass has read yet is read from the disk as it stands then (here
// changed behind the reader's back), and what is asked for again comes from memory.
TEST_F(MessageBaseTest, HeldReaderReadsTheTextOfABoardWhenItsPassAsks) {
  Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env_, base_, options_);
  ASSERT_TRUE(w.ok());
  // Board 1's texts fill the first 64 KiB of MSGTXT.BBS (85 texts of three records and one
  // of one: 256 records), board 2's the 200 KiB after them.
  for (int i = 0; i < 400; ++i) {
    BaseMessage m = Reply();
    m.text = std::string(i == 85 ? 100 : 600, i <= 85 ? 'a' : 'b');
    ASSERT_TRUE((*w)->Add(i <= 85 ? 1 : 2, m).ok());
  }
  ASSERT_TRUE((*w)->Close().ok());
  Result<std::unique_ptr<BaseReader>> held =
      BaseReader::Open(env_, base_, BaseReader::Access::kHeld);
  ASSERT_TRUE(held.ok());
  // The texts of one board's pass, each as its first and last byte.
  auto texts = [&](int board) {
    std::string out;
    MsgHdrRecord h;
    EXPECT_TRUE((*held)->ScanBoard(0, board, [&](uint32_t p, const MsgIdxRecord&) {
                   std::string text;
                   EXPECT_TRUE((*held)->ReadHeader(p, &h).ok());
                   EXPECT_TRUE((*held)->ReadText(h, &text).ok());
                   out += text.empty() ? std::string("-") : text.substr(0, 1) + text.back();
                   return true;
                 }).ok());
    return out;
  };
  EXPECT_EQ(texts(1), std::string(2 * 86, 'a'));
  // Board 2's text records rewritten on the disk: its pass reads them now.
  std::string txt = BaseFile("MSGTXT.BBS");
  ASSERT_EQ(txt.size(), (256 + 314 * 3) * 256u);
  std::replace(txt.begin() + 64 * 1024, txt.end(), 'b', 'c');
  tmp_.WriteFile("base/MSGTXT.BBS", txt);
  EXPECT_EQ(texts(2), std::string(2 * 314, 'c'));
  // Board 1 again: held since its first pass.
  tmp_.WriteFile("base/MSGTXT.BBS", std::string(txt.size(), 'z'));
  EXPECT_EQ(texts(1), std::string(2 * 86, 'a'));
}

// While another node's append has written a message's index records but not yet its
// header, readers do not see it: a scan that counted it and an export that then found no
// header would pass it over and move the caller's pointer past a message still to come.
TEST_F(MessageBaseTest, ReaderSeesAMessageOnceItsHeaderIsWhole) {
  for (int i = 0; i < 2; ++i) ASSERT_TRUE(Append(Reply(), "text").ok());
  const std::string hdr = BaseFile("MSGHDR.BBS");
  tmp_.WriteFile("base/MSGIDX.BBS", BaseFile("MSGIDX.BBS") + MsgIdxRecord(3, 5).bytes());
  tmp_.WriteFile("base/MSGTOIDX.BBS", BaseFile("MSGTOIDX.BBS") + MsgToIdxRecord().bytes());
  {
    // The other node's append holds the base's lock.
    Result<std::unique_ptr<File>> lock = env_.Open(InDirectory(base_, kMsgInfoFile), OpenMode::kReadWrite);
    ASSERT_TRUE(lock.ok());
    ASSERT_TRUE((*lock)->Lock(std::chrono::milliseconds(0)).ok());
    Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*(*r)->IndexCount(), 2u);
    EXPECT_EQ(*(*r)->CountNew(5, 0), 2u);
    // Once the header is there too, the message is seen.
    MsgHdrRecord third = *MsgHdrRecord::Decode(std::string_view(hdr).substr(187, 187));
    third.SetMsgNum(3);
    tmp_.WriteFile("base/MSGHDR.BBS", hdr + third.bytes());
    EXPECT_EQ(*(*r)->CountNew(5, 0), 3u);
  }
  // The append ends with MSGINFO.BBS. A To index that is short then (damage) does not hide
  // messages; only their To entry is missing.
  MsgInfoRecord info = *MsgInfoRecord::Decode(BaseFile("MSGINFO.BBS"));
  info.SetHighMsg(3);
  info.SetTotalMsgs(3);
  info.SetTotalOnBoard(5, static_cast<uint16_t>(info.TotalOnBoard(5) + 1));
  tmp_.WriteFile("base/MSGINFO.BBS", info.bytes());
  tmp_.WriteFile("base/MSGTOIDX.BBS", BaseFile("MSGTOIDX.BBS").substr(0, 2 * 36));
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env_, base_);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*(*r)->CountNew(5, 0), 3u);
  EXPECT_EQ((*r)->ReadToIndex(2).status().code(), dos_error::kReadPastEof);
}

TEST_F(MessageBaseTest, LastReadBbsUpkeep) {
  EXPECT_EQ(ReadLastReadBbs(env_, base_, 1).status().code(), dos_error::kFileNotFound);
  tmp_.WriteFile("base/LASTREAD.BBS", std::string(400, '\x11') + "xyz");  // partial tail
  EXPECT_EQ(*LastReadBbsSize(env_, base_), 1u);
  ASSERT_TRUE(ExtendLastReadBbs(env_, base_, 4).ok());
  std::string want = std::string(400, '\x11') + std::string(5 * 400, '\0');  // 4 + 2 records
  EXPECT_EQ(BaseFile("LASTREAD.BBS"), want);
  ASSERT_TRUE(ExtendLastReadBbs(env_, base_, 3).ok());  // already covered: unchanged
  EXPECT_EQ(BaseFile("LASTREAD.BBS"), want);

  ASSERT_TRUE(WriteLastReadBbs(env_, base_, 4, 200, 0x1234).ok());
  Poke(want, 3 * 400 + 398, {0x34, 0x12});
  EXPECT_EQ(BaseFile("LASTREAD.BBS"), want);
  Result<LastReadBbsRecord> rec = ReadLastReadBbs(env_, base_, 4);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->Pointer(200), 0x1234);
  EXPECT_EQ(rec->Pointer(1), 0);
  EXPECT_EQ(ReadLastReadBbs(env_, base_, 7).status().code(), dos_error::kReadPastEof);
  EXPECT_EQ(ReadLastReadBbs(env_, base_, 0).status().code(), dos_error::kRangeCheck);
  EXPECT_EQ(WriteLastReadBbs(env_, base_, 7, 1, 1).code(), dos_error::kReadPastEof);
}

// ECHOMAIL.BBS holds the Word m - 1 for message m, low byte first.
TEST(EchoMailWordTest, WordAndMessageNumber) {
  struct Case {
    std::string word;
    int message;
  } cases[] = {{std::string("\0\0", 2), 1},
               {std::string("\x04\0", 2), 5},
               {std::string("\0\x01", 2), 257},
               {"\xFE\x7F", 32767}};
  for (const Case& c : cases) {
    EXPECT_EQ(EncodeEchoMailWord(static_cast<uint16_t>(c.message)), c.word) << c.message;
    EXPECT_EQ(EchoMailMessageNumber(c.word), c.message) << c.message;
  }
  // A word no append of the door writes still names one message, never a negative number.
  EXPECT_EQ(EchoMailMessageNumber("\xFF\xFF"), 65536);
}

TEST(FidoAddressTest, SplitsZoneNetNode) {
  struct Case {
    std::string_view text;
    int zone, net, node;
  } cases[] = {{"2:280/100", 2, 280, 100}, {" 1 : 2 / 3", 1, 2, 3}, {"300:1/2", 44, 1, 2},
               {"x:280/100", 0, 280, 100}, {"2:280", 2, 280, 0},   {"", 0, 0, 0},
               {"2:280/100.5", 2, 280, 0}, {"2:280/100/7", 2, 280, 100}};
  for (const Case& c : cases) {
    FidoAddress a = ParseFidoAddress(c.text);
    EXPECT_EQ(a.zone, c.zone) << c.text;
    EXPECT_EQ(a.net, c.net) << c.text;
    EXPECT_EQ(a.node, c.node) << c.text;
  }
}

}  // namespace
}  // namespace brivo::storage
