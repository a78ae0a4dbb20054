/*
 * Runs the dialogue in which a caller marks the message areas he wants, and turns typed lists and
 * ranges into single toggles. Each screen is drawn by ListAreaPage, which also sets where the page
 * ends; marks and toggles rely on that bound, so listing comes first. Display numbers are
 * translated to boards through BoardOfArea, and choices change only Selected while the dialogue
 * runs. The record's bits are written once, after an empty line ends it.
 */
#include "door/session/area_select.h"

#include <algorithm>
#include <string>
#include <vector>

#include "door/session/screens.h"
#include "shared/text.h"

namespace brivo {

// Each pass erases the text it has handled, so the loop ends. "3,5-7" becomes "3 5-7 "; the dash
// at index 3 gives the range 5 to 7, which is cut out before 3 is read as a single number.
void ForEachListedNumber(std::string_view input, const std::function<void(int)>& toggle) {
  std::string s(input);
  s += ' ';
  std::replace(s.begin(), s.end(), ',', ' ');
  while (!s.empty()) {
    size_t dash = s.find('-');
    // A dash at index 0 starts no range, so "-5" reaches StrToInt whole as -5.
    if (dash != std::string::npos && dash > 0) {
      size_t from = dash;
      while (from > 0 && s[from - 1] != ' ') --from;
      size_t to = dash + 1;
      while (to < s.size() && s[to] != ' ') ++to;
      int start = StrToInt(std::string_view(s).substr(from, dash - from));
      int end = StrToInt(std::string_view(s).substr(dash + 1, to - dash - 1));
      s.erase(from, to - from);
      // A start above the end toggles nothing: "5-" gives 5 to 0.
      for (int n = start; n <= end; ++n) toggle(n);
    } else {
      size_t blank = s.find(' ');
      std::string word = s.substr(0, blank);
      s.erase(0, blank == std::string::npos ? s.size() : blank + 1);
      if (!word.empty()) toggle(StrToInt(word));
    }
  }
}

namespace {

constexpr int kRowsPerPage = 14;

// One screen of the list: display numbers first..end-1 (area numbers, 1-based).
struct Page {
  int first = 1;  // first display number of the page
  int end = 1;    // one more than the last number shown
};

void DrawHeader(Terminal& t) {
  t.ClearScreen();
  DrawRule(t);
  t.CursorToOrPad(30, 2);
  t.SendLine("Areas available");
  DrawRule(t);
}

// The mark column and row of display number n on the page.
void CursorToMark(Terminal& t, const Page& page, int n) {
  // Position on the page, from 1: odd ones go left, even ones right. On a page starting at 29,
  // number 32 gives j = 4, so column 41, row 5.
  int j = n - page.first + 1;
  t.CursorTo(j % 2 == 1 ? 2 : 41, (j - 1) / 2 + 4);
}

void ListAreaPage(Session& s, Page* page) {
  Terminal& t = s.term;
  BoardTable& bt = s.boards;
  DrawHeader(t);
  t.CursorTo(3, 4);
  int rows = 0;
  bool left = true;
  // With no areas to list, end stays equal to first and no typed number falls on the page.
  page->end = page->first;
  for (int n = page->first; n <= bt.AreaCount() && rows < kRowsPerPage; ++n) {
    int b = bt.BoardOfArea[n];
    BoardRecord board = ReadBoard(bt, b);
    std::string name = board.BoardName();
    bool colour_names = s.node.ColourCodes && t.ansi_on();
    if (!colour_names) name = StripColourCodes(name);
    std::string number = std::to_string(n);
    if (number.size() < 2) number.insert(0, 2 - number.size(), ' ');
    if (t.ansi_on()) {
      t.SetForeground(14);
      t.SendText(number + " ");
      t.SetForeground(15);
      if (colour_names) {
        t.SendColourText(name);
      } else {
        // From column 6, after a two-character number and a blank, 35 characters end at column 40,
        // just short of the right-hand mark column.
        if (name.size() > 35) name.resize(35);
        t.SendText(name);
      }
    } else {
      // Without ANSI the mark is part of the entry, since DrawMarks then does nothing.
      std::string entry = (bt.Selected[b] ? "*" : " ") + number + " " + name;
      entry.resize(39, ' ');
      if (left)
        t.SendText(entry);
      else
        t.SendLine(entry);
    }
    if (left) {
      left = false;
      t.CursorTo(42, rows + 4);
    } else {
      left = true;
      ++rows;
      t.CursorTo(3, rows + 4);
    }
    page->end = n + 1;
  }
  t.SendLine();
  t.SendLine(" Select/deselect areas by Typing the Areas Number \"#\" \"#,#\" \"#,#-#\"");
  t.SendLine(" <N>ext screen <P>revious screen (IF available)");
}

void DrawMarks(Session& s, const Page& page) {
  Terminal& t = s.term;
  if (!t.ansi_on()) return;
  for (int n = page.first; n < page.end; ++n) {
    if (!s.boards.Selected[s.boards.BoardOfArea[n]]) continue;
    CursorToMark(t, page, n);
    t.SetForeground(12);
    t.SendText("*");
  }
}

void ToggleAreaByNumber(Session& s, const Page& page, int n) {
  if (n < page.first || n >= page.end) return;
  BoardTable& bt = s.boards;
  int b = bt.BoardOfArea[n];
  if (b == 0) return;
  bt.Selected[b] = !bt.Selected[b];
  Terminal& t = s.term;
  if (t.ansi_on()) {
    CursorToMark(t, page, n);
    t.SetForeground(12);
    t.SendText(bt.Selected[b] ? "*" : " ");
  }
}

}  // namespace

void SelectAreas(Session& s) {
  Terminal& t = s.term;
  BoardTable& bt = s.boards;
  std::vector<Page> history;  // the pages visited, page 1 first
  Page page;
  history.push_back(page);
  ListAreaPage(s, &page);
  // Stored again because the copy pushed earlier lacked the end that ListAreaPage has now set.
  history.back() = page;
  DrawMarks(s, page);
  InputBuffer input;
  for (;;) {
    t.SendLine();
    t.CursorTo(3, 22);
    t.SetForeground(12);
    t.SendText("S");
    t.SetForeground(11);
    t.SendText("elect ");
    t.InputLine(input, 50, false);
    t.SetForeground(10);
    const std::string& text = input.text;
    if (text.empty()) break;
    // Only the first character decides, so "N5" means next screen.
    char c = text[0];
    if (c == 'N' || c == 'n') {
      Page next;
      // With 30 areas, page 1 ends at 29 and leads on to 29; page 2 ends at 31 and wraps.
      if (page.end > bt.AreaCount()) {
        history.clear();  // past the last screen: the first one again
        next.first = 1;
      } else {
        next.first = page.end;
      }
      page = next;
      ListAreaPage(s, &page);
      history.push_back(page);
      DrawMarks(s, page);
    } else if (c == 'P' || c == 'p') {
      if (history.size() > 1) {
        history.pop_back();
        page = history.back();
        ListAreaPage(s, &page);
        DrawMarks(s, page);
      }
    } else {
      // A number named twice is toggled twice and ends as it was: "5,5-7" changes only 6 and 7.
      ForEachListedNumber(text, [&](int n) {
        if (n >= page.first && n < page.end) ToggleAreaByNumber(s, page, n);
      });
      // Redrawing is how changed marks become visible without ANSI.
      if (!t.ansi_on()) {
        ListAreaPage(s, &page);
      }
    }
    t.CursorTo(10, 22);
    t.SendText(std::string(54, ' '));
  }
  // Selected back into the record's bits, boards 1 to BoardCount + 1.
  for (int b = 1; b <= std::min(bt.BoardCount + 1, BoardTable::kSlots); ++b)
    s.record.SetAreaChosen(b, bt.Selected[b]);
}

bool SetAreaSelected(BoardTable& boards, UserDoorRecord& record, int b, bool on) {
  // Must precede the indexing below; an unlisted board is neither added nor dropped.
  if (!boards.Listed(b) || b > BoardTable::kSlots) return false;
  const size_t i = static_cast<size_t>(b);
  if (boards.Selected[i] == on) return false;
  boards.Selected[i] = on;
  record.SetAreaChosen(b, on);
  return true;
}

}  // namespace brivo
