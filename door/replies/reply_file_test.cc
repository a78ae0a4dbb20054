// The reply-file walk and the pieces of a stored reply, as pure functions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/replies/reply_file.h"
#include "door/replies/reply_message.h"
#include "door/replies/replies_test_util.h"

namespace brivo {
namespace {

using replies_test::Block0;
using replies_test::Reply;
using replies_test::ReplyBlocks;
using replies_test::ReplyFile;

struct Walked {
  ReplyWalkEnd end;
  std::vector<std::pair<std::string, std::string>> replies;  // header, text
};

Walked Walk(std::string_view bytes, std::string_view packet = "TESTBBS") {
  Walked w;
  w.end = WalkReplyBytes(bytes, packet, [&](std::string_view h, std::string_view t) {
    w.replies.emplace_back(std::string(h), std::string(t));
    return true;
  });
  return w;
}

TEST(ReplyWalk, RepliesInFileOrderWithTheirTextBlocks) {
  Reply a;
  a.subject = "First";
  a.text = std::string(200, 'a');  // two text blocks
  Reply b;
  b.subject = "Second";  // no text: block count 1
  const std::string file = ReplyFile("testbbs ", {a, b});
  Walked w = Walk(file);
  EXPECT_EQ(w.end.kind, ReplyWalkEnd::kDone);
  EXPECT_EQ(w.end.packet_id, "TESTBBS");  // lower case and trailing blanks accepted
  ASSERT_EQ(w.replies.size(), 2u);
  EXPECT_EQ(w.replies[0].first, ReplyBlocks(a).substr(0, 123));
  EXPECT_EQ(w.replies[0].second, ReplyBlocks(a).substr(128));
  EXPECT_EQ(w.replies[0].second.size(), 256u);
  EXPECT_EQ(w.replies[1].first.substr(71, 6), "Second");
  EXPECT_EQ(w.replies[1].second, "");
  // Block 0 alone: nothing, quietly.
  Walked empty = Walk(Block0("TESTBBS"));
  EXPECT_EQ(empty.end.kind, ReplyWalkEnd::kDone);
  EXPECT_TRUE(empty.replies.empty());
}

TEST(ReplyWalk, ReplyLongerThanAHundredBlocksIsTakenWhole) {
  Reply r;
  for (int i = 0; i < 150; ++i)
    r.text += "line " + std::to_string(i) + std::string(120, '.') + "\n";
  const std::string blocks = ReplyBlocks(r);
  Walked w = Walk(Block0("TESTBBS") + blocks + ReplyBlocks(Reply{}));
  ASSERT_EQ(w.replies.size(), 2u);
  EXPECT_GT(w.replies[0].second.size(), 100u * 128);
  EXPECT_EQ(w.replies[0].second, blocks.substr(128));
  EXPECT_EQ(w.end.kind, ReplyWalkEnd::kDone);
}

TEST(ReplyWalk, AnotherBbsTossesNothing) {
  Walked w = Walk(ReplyFile("OTHERBBS", {Reply{}}));
  EXPECT_EQ(w.end.kind, ReplyWalkEnd::kWrongPacket);
  EXPECT_EQ(w.end.packet_id, "OTHERBBS");
  EXPECT_TRUE(w.replies.empty());
  // Only the first 8 characters count: "TESTBBS2" is another packet than "TESTBBS".
  EXPECT_EQ(Walk(ReplyFile("TESTBBS2", {Reply{}})).end.kind, ReplyWalkEnd::kWrongPacket);
  EXPECT_EQ(Walk(ReplyFile("TESTBBSX", {Reply{}}), "testbbsx").end.kind, ReplyWalkEnd::kDone);
}

// A damaged reply stops the walk there: the replies before it are handed on, nothing of it
// or after it, and nothing is read outside the file.
TEST(ReplyWalk, DamagedFileStopsAtTheDamagedReply) {
  Reply good;
  good.text = "fine\n";
  Reply after;
  after.subject = "After";
  auto with_count = [](std::string count) {
    Reply r;
    r.text = "some text\n";
    r.block_count = std::move(count);
    return r;
  };
  struct Case {
    const char* what;
    std::string file;
    size_t handed_on;
    uint64_t block;
    const char* reason;
  } cases[] = {
      {"count 0", ReplyFile("TESTBBS", {good, with_count("0"), after}), 1, 3, "below 1"},
      {"count negative", ReplyFile("TESTBBS", {good, with_count("-3"), after}), 1, 3, "below 1"},
      {"count not a number", ReplyFile("TESTBBS", {good, with_count("x2"), after}), 1, 3,
       "not a number"},
      {"count blank", ReplyFile("TESTBBS", {with_count("      ")}), 0, 1, "below 1"},
      {"count past the end", ReplyFile("TESTBBS", {good, with_count("9")}), 1, 3,
       "runs past the end"},
      {"count too big for a number", ReplyFile("TESTBBS", {good, with_count("999999")}), 1, 3,
       "not a number"},
      {"file ends inside a header", ReplyFile("TESTBBS", {good}) + std::string(60, ' '), 1, 3,
       "inside a header"},
      {"shorter than a block", std::string("TESTBBS"), 0, 0, "shorter than one block"},
  };
  for (const Case& c : cases) {
    Walked w = Walk(c.file);
    EXPECT_EQ(w.end.kind, ReplyWalkEnd::kDamaged) << c.what;
    EXPECT_EQ(w.replies.size(), c.handed_on) << c.what;
    EXPECT_EQ(w.end.replies, static_cast<int>(c.handed_on)) << c.what;
    EXPECT_EQ(w.end.block, c.block) << c.what;
    EXPECT_NE(w.end.reason.find(c.reason), std::string::npos) << c.what << ": " << w.end.reason;
  }
}

TEST(ReplyMessage, HeaderFieldsAndDateTime) {
  Reply r;
  r.status = '*';
  r.conference = " 12";
  r.to = "SYSOP";
  r.from = "JOHNNY B";
  r.subject = "A question";
  ReplyFields f = ParseReplyHeader(ReplyBlocks(r).substr(0, 123));
  EXPECT_TRUE(f.is_private);
  EXPECT_EQ(f.conference, " 12    ");
  EXPECT_EQ(f.date, "12-25-26");
  EXPECT_EQ(f.time, "18:04");
  EXPECT_EQ(TrimTrailingBlanks(f.to), "SYSOP");
  EXPECT_EQ(f.from.size(), 25u);
  EXPECT_FALSE(ParseReplyHeader(std::string(123, ' ')).is_private);

  struct Case {
    const char* date;
    const char* time;
    std::string expected;
  } cases[] = {
      {"12-25-26", "18:04", std::string("25 Dec 26  18:04:00\0", 20)},
      {"01-02-95", "00:00", std::string("02 Jan 95  00:00:00\0", 20)},
      {"1-2-95  ", "09:30", std::string("2 Jan 95    09:30:00\0", 20).substr(0, 19) + '\0'},
      // A month outside 1 to 12 keeps the text's shape.
      {"13-02-95", "09:30", std::string("02 ??? 95  09:30:00\0", 20)},
      {"00-02-95", "09:30", std::string("02 ??? 95  09:30:00\0", 20)},
      // No dashes: the whole field is the month, day and year are empty.
      {"XXXXXXXX", "09:30", std::string(" ???   09:30:00\0", 16)},
  };
  for (const Case& c : cases) {
    std::string dt = ReplyDateTime(c.date, c.time);
    EXPECT_EQ(dt, c.expected) << c.date;
    EXPECT_LE(dt.size(), 20u);
    EXPECT_EQ(dt.back(), '\0');
  }
  // A damaged date longer than a well-formed one is cut so that its NUL fits the field.
  EXPECT_EQ(ReplyDateTime("1234-5678-90", "99:99").size(), 20u);
}

TEST(ReplyMessage, DestinationLineOfAPrivateReply) {
  struct Case {
    std::string piece;
    bool found;
    FidoNode dest;
    std::string left;
  } cases[] = {
      {"To: 2:280/100\xE3Hello\xE3", true, {2, 280, 100}, "Hello\xE3"},
      {"To:  3:  44/ 5 \xE3rest", true, {3, 44, 5}, "rest"},
      {"Hi To: 1:2/3\xE3x", true, {1, 2, 3}, "Hi x"},
      // Parts that are not numbers give 0.
      {"To: a:b/c\xE3x", true, {0, 0, 0}, "x"},
      {"To: 2:280\xE3x", true, {2, 280, 0}, "x"},
      // "To:" after the first line end is the caller's text.
      {"Hello\xE3To: 2:280/100\xE3", false, {}, "Hello\xE3To: 2:280/100\xE3"},
      {"no address here", false, {}, "no address here"},
      // A first line without its end in the piece ends with the piece.
      {"To: 2:280/100", true, {2, 280, 100}, ""},
  };
  for (const Case& c : cases) {
    std::string piece = c.piece;
    std::optional<FidoNode> d = CutDestinationLine(piece);
    ASSERT_EQ(d.has_value(), c.found) << c.piece;
    if (d) {
      EXPECT_EQ(d->zone, c.dest.zone) << c.piece;
      EXPECT_EQ(d->net, c.dest.net) << c.piece;
      EXPECT_EQ(d->node, c.dest.node) << c.piece;
    }
    EXPECT_EQ(piece, c.left) << c.piece;
  }
}

// The caller's text as stored: byte for byte, 0xE3 made CR, but for the "---" that begins
// a line (of the whole text, across pieces) and the blanks that pad the last block.
TEST(ReplyMessage, OnlyTheCallersTearLineChangesAndThePaddingGoes) {
  struct Case {
    const char* what;
    std::vector<std::string> pieces;
    std::string stored;
  } cases[] = {
      {"tear line", {"Hi\xE3--- Offline reader\xE3     "}, "Hi\r... Offline reader\r"},
      {"dashes mid-line kept",
       {"Score 3-1 --- a great match-up\xE3well-known co-op, e-mail\xE3"},
       "Score 3-1 --- a great match-up\rwell-known co-op, e-mail\r"},
      {"at the text's start", {"--- first\xE3"}, "... first\r"},
      {"only the first three of a line of dashes", {"a\xE3-----\xE3-\xE3--\xE3"},
       "a\r...--\r-\r--\r"},
      {"the line end after a bare tear line kept", {"x\xE3---\xE3y"}, "x\r...\ry"},
      {"a line start at a piece boundary",
       {std::string(127, 'a') + "\xE3", "--- Reader\xE3"},
       std::string(127, 'a') + "\r... Reader\r"},
      {"a tear line across pieces", {std::string(126, 'b') + "\xE3-", "-- Reader\xE3"},
       std::string(126, 'b') + "\r... Reader\r"},
      {"dashes split over pieces mid-line", {"ab--", "-cd"}, "ab---cd"},
      {"a blank at a piece boundary is text", {std::string(127, 'c') + " ", "d\xE3"},
       std::string(127, 'c') + " d\r"},
      {"padding blanks and NULs at the end go",
       {"end\xE3" + std::string(124, ' '), std::string(100, ' ') + std::string(28, '\0')},
       "end\r"},
      {"NULs inside go, blanks inside stay", {std::string("a\0b\xE3  ", 6), "c - d  "},
       "ab\r  c - d"},
      {"an empty body", {}, ""},
      {"a body of blanks", {std::string(128, ' ')}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ConvertReplyText(c.pieces), c.stored) << c.what;
  std::vector<std::string> pieces = SplitPieces(std::string(300, 'x'));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[2].size(), 44u);
}

TEST(ReplyMessage, ControlLinesAndClosingBlock) {
  // The serial: always eight upper-case hexadecimal digits.
  EXPECT_EQ(ControlLines({2, 280, 1}, 0x6B2EB628),
            "\x01MSGID: 2:280/1 6B2EB628\r\x01PID: Brivo 1.5b\r");
  EXPECT_EQ(ControlLines({0, 0, 0}, 0xABC), "\x01MSGID: 0:0/0 00000ABC\r\x01PID: Brivo 1.5b\r");
  EXPECT_EQ(ControlLines({1, 2, 3}, 0xFFFFFFFF),
            "\x01MSGID: 1:2/3 FFFFFFFF\r\x01PID: Brivo 1.5b\r");

  std::string local = ClosingBlock(1, "ignored", "1:2/3");
  EXPECT_EQ(local, "\r--- Brivo/Z.I.R.  1.5b\r" + std::string(104, '\0'));
  std::string echo = ClosingBlock(2, "Home", "1:2/3");
  const std::string text = "\r--- Brivo/Z.I.R.  1.5b\r * Origin: Home (1:2/3)\r";
  EXPECT_EQ(echo, text + std::string(128 - text.size(), '\0'));
  // An origin too long for the block is shortened; the block keeps its closing NUL.
  std::string longest = ClosingBlock(2, std::string(200, 'O'), "21:2345/6789");
  ASSERT_EQ(longest.size(), 128u);
  EXPECT_EQ(longest[127], '\0');
  EXPECT_EQ(longest.substr(longest.find(" (21:"), 16), " (21:2345/6789)\r");
  EXPECT_EQ(longest.find('\0'), 127u);
  EXPECT_EQ(ClosingBlock(2, "x", std::string(200, '9')).back(), '\0');

  EXPECT_EQ(OriginText("Board origin", "Default"), "Board origin");
  EXPECT_EQ(OriginText("", "Default"), "Default");
  EXPECT_EQ(OriginText("", ""), "Don't let the wave drown you");
  EXPECT_EQ(OriginAddressText({2, 280, 1}, "whatever"), "2:280/1");
  EXPECT_EQ(OriginAddressText({0, 280, 1}, "0:280/1 (test)"), "0:280/1 (test)");
}

}  // namespace
}  // namespace brivo
