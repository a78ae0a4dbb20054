// Area selection: the typed number lists, and the pages of boards on a scripted line.
#include "door/session/area_select.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/session/board_table.h"
#include "door/session/test_fixtures.h"

namespace brivo {
namespace {

std::vector<int> Toggled(std::string_view input) {
  std::vector<int> out;
  ForEachListedNumber(input, [&](int n) { out.push_back(n); });
  return out;
}

TEST(AreaNumbers, ListsAndRanges) {
  EXPECT_EQ(Toggled("3,5-7"), (std::vector<int>{5, 6, 7, 3}));
  // Blanks around the dash: the range is empty (0 to 0); 5 and 7 are single numbers.
  EXPECT_EQ(Toggled("5 - 7"), (std::vector<int>{0, 5, 7}));
  EXPECT_EQ(Toggled("12"), (std::vector<int>{12}));
  EXPECT_EQ(Toggled("abc 4"), (std::vector<int>{0, 4}));
  EXPECT_EQ(Toggled("1-3,9-10"), (std::vector<int>{1, 2, 3, 9, 10}));
  EXPECT_EQ(Toggled("-5"), (std::vector<int>{-5}));
  EXPECT_EQ(Toggled("5-"), (std::vector<int>{}));  // empty range end: 5 to 0
}

class AreaPages : public ScriptedSession {
 protected:
  void SetUp() override {
    ScriptedSession::SetUp();
    LoadBoards(30);
  }
  // A board file of `count` open boards "Board 1"... loaded for a caller of level 10.
  void LoadBoards(int count) {
    std::string bytes;
    for (int b = 1; b <= count; ++b) {
      BoardRecord r;
      r.SetBoardName("Board " + std::to_string(b));
      r.SetReadLevel(1);
      r.SetAccessFlag('@');
      bytes += r.bytes();
    }
    dir_.WriteFile("mboards.DAT", bytes);
    UserListRecord u;
    u.SetUserSecurity(10);
    session_.boards.ClearMarks();
    LoadBoardTable("", u, &session_.boards);
  }
  // What was sent since the last call, split at each listing of a page.
  std::vector<std::string> Pages() {
    std::string out = line_->TakeWritten();
    std::vector<std::string> pages;
    size_t at = 0;
    while ((at = out.find("Areas available", at)) != std::string::npos) {
      size_t next = out.find("Areas available", at + 1);
      pages.push_back(out.substr(at, next == std::string::npos ? std::string::npos : next - at));
      at = at + 1;
    }
    return pages;
  }
};

TEST_F(AreaPages, NextPreviousAndNumbersOnlyOnTheScreenShown) {
  // Page 1, N to page 2 (29-30), 5 is not on it, 29 is; N wraps to page 1; P does nothing
  // there; 30 is not on page 1; Enter leaves.
  line_->Type("N\r5\r29\rN\rP\r30\r\r");
  SelectAreas(session_);
  std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_NE(pages[0].find("\x1b[1;33m28 \x1b[1;37mBoard 28"), std::string::npos);
  EXPECT_EQ(pages[0].find("Board 29"), std::string::npos);
  EXPECT_NE(pages[1].find("29 \x1b[1;37mBoard 29"), std::string::npos);
  EXPECT_NE(pages[1].find("30 \x1b[1;37mBoard 30"), std::string::npos);
  EXPECT_EQ(pages[1].find("Board 28"), std::string::npos);
  EXPECT_NE(pages[2].find(" 1 \x1b[1;37mBoard 1"), std::string::npos);
  for (int b = 1; b <= 30; ++b) EXPECT_EQ(session_.boards.Selected[b], b == 29) << b;
  EXPECT_TRUE(session_.record.IsAreaChosen(29));
  EXPECT_FALSE(session_.record.IsAreaChosen(5));
}

TEST_F(AreaPages, PreviousGoesBackThroughTheVisitedPages) {
  LoadBoards(60);
  // 1-28, N 29-56, N 57-60, P 29-56, P 1-28, P (nothing), 57 is not on the screen.
  line_->Type("N\rN\rP\rP\rP\r57\r\r");
  SelectAreas(session_);
  std::vector<std::string> pages = Pages();
  ASSERT_EQ(pages.size(), 5u);
  const int first[] = {1, 29, 57, 29, 1};
  const int last[] = {28, 56, 60, 56, 28};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NE(pages[i].find("Board " + std::to_string(first[i]) + "\x1b"), std::string::npos) << i;
    EXPECT_NE(pages[i].find("Board " + std::to_string(last[i]) + "\x1b"), std::string::npos) << i;
    if (first[i] > 1) {
      EXPECT_EQ(pages[i].find("Board " + std::to_string(first[i] - 1) + "\x1b"), std::string::npos)
          << i;
    }
    EXPECT_EQ(pages[i].find("Board " + std::to_string(last[i] + 1) + "\x1b"), std::string::npos)
        << i;
  }
  EXPECT_FALSE(session_.boards.Selected[57]);
}

TEST_F(AreaPages, ColourCodesInBoardNamesOnlyWithTheOption) {
  BoardRecord r;
  r.SetBoardName(
      "ab\x03"
      "5cd");
  r.SetReadLevel(1);
  r.SetAccessFlag('@');
  dir_.WriteFile("mboards.DAT", r.bytes());
  UserListRecord u;
  u.SetUserSecurity(10);
  session_.boards.ClearMarks();
  LoadBoardTable("", u, &session_.boards);
  line_->Type("\r");
  SelectAreas(session_);
  std::string plain = line_->TakeWritten();
  EXPECT_NE(plain.find(" 1 \x1b[1;37mabcd"), std::string::npos) << plain;

  session_.node.ColourCodes = true;
  line_->Type("\r");
  SelectAreas(session_);
  std::string coloured = line_->TakeWritten();
  // "ab" in light grey on black (the background not sent before), "cd" in yellow, then
  // white again.
  EXPECT_NE(coloured.find("\x1b[0;37m\x1b[40mab\x1b[1;33mcd\x1b[1;37m"), std::string::npos)
      << coloured;
}

TEST_F(AreaPages, TypingASelectedNumberDeselectsIt) {
  session_.boards.Selected[3] = true;
  session_.record.SetAreaChosen(3, true);
  line_->Type("3,4\r\r");
  SelectAreas(session_);
  EXPECT_FALSE(session_.record.IsAreaChosen(3));
  EXPECT_TRUE(session_.record.IsAreaChosen(4));
  std::string out = line_->TakeWritten();
  // The marks: 3 and 4 sit on row 5, left and right.
  EXPECT_NE(out.find("\x1b[5;2H\x1b[1;31m \x1b[5;41H*"), std::string::npos) << out;
}

}  // namespace
}  // namespace brivo
