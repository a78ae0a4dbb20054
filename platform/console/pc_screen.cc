/*
 * Holds the screen as a grid of cells and, for each row, one span of columns changed since the
 * marks were last cleared. Teletype bytes pass through WriteChar, which works inside the window
 * and scrolls it through LineFeed; direct writes go through Put, which knows neither window nor
 * cursor. Both leave a cell that would not change unmarked, so a renderer that reads the spans and
 * then calls ClearDirty has little to redraw. The cursor is kept in screen coordinates and
 * converted only where callers use window coordinates.
 */
#include "platform/console/pc_screen.h"

#include <algorithm>

namespace brivo::console {

namespace {
constexpr uint8_t kBel = 7;
constexpr uint8_t kBs = 8;
constexpr uint8_t kLf = 10;
constexpr uint8_t kCr = 13;
}  // namespace

std::optional<ColourPair> ColourCodePair(uint8_t code) {
  static constexpr ColourPair kTable[10] = {
      {pc_colour::kLightGreen, 0}, {pc_colour::kLightGrey, 0}, {pc_colour::kWhite, 0},
      {pc_colour::kLightCyan, 0},  {pc_colour::kGreen, 0},     {pc_colour::kYellow, 0},
      {pc_colour::kBlack, pc_colour::kCyan}, {pc_colour::kRed, 0},
      {pc_colour::kLightRed + pc_colour::kBlink, 0}, {pc_colour::kLightBlue, 0},
  };
  // The code is a binary value: the digit character '6' is 54 and gives nothing, while the value 6
  // gives black on cyan.
  if (code > 9) return std::nullopt;
  return kTable[code];
}

PcScreen::PcScreen() {
  cells_.fill(Cell{});
  MarkAllDirty();
}

void PcScreen::Window(int left, int top, int right, int bottom) {
  if (left < 1 || top < 1 || right > kCols || bottom > kRows || left > right || top > bottom)
    return;
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  cx_ = left_;
  cy_ = top_;
}

void PcScreen::TextColor(int colour) {
  // Blink travels with the foreground, so a colour without 128 switches it off. Colour 140 (light
  // red, blinking) on attribute 0x1F gives 0x10 | 0x8C = 0x9C.
  attr_ = static_cast<uint8_t>((attr_ & 0x70) | (colour & 0x8F));
}

void PcScreen::TextBackground(int colour) {
  attr_ = static_cast<uint8_t>((attr_ & 0x8F) | ((colour & 7) << 4));
}

void PcScreen::GotoXY(int x, int y) {
  int col = left_ + x - 1;
  int row = top_ + y - 1;
  if (x < 1 || y < 1 || col > right_ || row > bottom_) return;
  cx_ = col;
  cy_ = row;
}

void PcScreen::SetCursorScreen(int col, int row) {
  cx_ = std::clamp(col, 1, kCols);
  cy_ = std::clamp(row, 1, kRows);
}

void PcScreen::SetCursorShape(CursorShape s) { shape_ = s; }

// A clean row holds first 81 and last 0, so the first touch sets both ends. Touching columns 5 and
// 9 gives the span 5 to 9, with the unchanged cells between included. The row must be 1 to 25; it
// is not checked here.
void PcScreen::Touch(int col, int row) {
  int& f = dirty_first_[row - 1];
  int& l = dirty_last_[row - 1];
  f = std::min(f, col);
  l = std::max(l, col);
}

void PcScreen::TouchSpan(int first, int last, int row) {
  int& f = dirty_first_[row - 1];
  int& l = dirty_last_[row - 1];
  f = std::min(f, first);
  l = std::max(l, last);
}

void PcScreen::LineFeed() {
  if (cy_ < bottom_) {
    ++cy_;
  } else {
    ScrollUp(1);
  }
}

void PcScreen::WriteChar(uint8_t c) {
  switch (c) {
    case kCr:
      cx_ = left_;
      return;
    case kLf:
      LineFeed();
      return;
    case kBs:
      if (cx_ > left_) --cx_;
      return;
    case kBel:
      ++bells_;
      return;
    default:
      break;
  }
  Cell& cell = CellAt(cx_, cy_);
  Cell n{c, attr_};
  if (!(cell == n)) {
    cell = n;
    Touch(cx_, cy_);
  }
  // The wrap happens at once and not at the next character: 80 characters in a full-width window
  // leave the cursor in column 1 of the next line, and a CR LF after them moves down once more.
  if (cx_ < right_) {
    ++cx_;
  } else {
    cx_ = left_;
    LineFeed();
  }
}

int PcScreen::Write(std::string_view bytes) {
  int before = bells_;
  for (char ch : bytes) WriteChar(static_cast<uint8_t>(ch));
  // bells_ may still hold bells that TakeBells has not collected, so the difference is returned.
  return bells_ - before;
}

int PcScreen::TakeBells() {
  int n = bells_;
  bells_ = 0;
  return n;
}

void PcScreen::ClrScr() {
  Fill(left_, top_, right_, bottom_, Cell{' ', attr_});
  cx_ = left_;
  cy_ = top_;
}

void PcScreen::ClrEol() { Fill(cx_, cy_, right_, cy_, Cell{' ', attr_}); }

void PcScreen::ScrollUp(int lines) {
  int height = WindowHeight();
  if (lines <= 0 || lines >= height) {
    Fill(left_, top_, right_, bottom_, Cell{' ', attr_});
    return;
  }
  // Going from the top down reads each source row before it is overwritten. With rows 1 to 23 and
  // lines = 2, rows 1 to 21 take rows 3 to 23, and the Fill below blanks rows 22 and 23.
  for (int row = top_; row + lines <= bottom_; ++row) {
    for (int col = left_; col <= right_; ++col) CellAt(col, row) = CellAt(col, row + lines);
    TouchSpan(left_, right_, row);
  }
  Fill(left_, bottom_ - lines + 1, right_, bottom_, Cell{' ', attr_});
}

const Cell& PcScreen::At(int col, int row) const {
  static const Cell kOutside{};
  if (col < 1 || col > kCols || row < 1 || row > kRows) return kOutside;
  return cells_[(row - 1) * kCols + (col - 1)];
}

void PcScreen::Put(int col, int row, Cell c) {
  if (col < 1 || col > kCols || row < 1 || row > kRows) return;
  Cell& cell = CellAt(col, row);
  if (cell == c) return;
  cell = c;
  Touch(col, row);
}

void PcScreen::PutText(int col, int row, std::string_view text, uint8_t attr) {
  if (row < 1 || row > kRows) return;
  for (char ch : text) {
    if (col > kCols) break;
    // Characters left of the screen are used up without being drawn: "Hello" from column -1 shows
    // "llo" from column 1.
    if (col >= 1) Put(col, row, Cell{static_cast<uint8_t>(ch), attr});
    ++col;
  }
}

void PcScreen::PutAttr(int col, int row, int count, uint8_t attr) {
  for (int i = 0; i < count; ++i) {
    Cell c = At(col + i, row);
    c.attr = attr;
    Put(col + i, row, c);
  }
}

void PcScreen::Fill(int left, int top, int right, int bottom, Cell c) {
  left = std::max(left, 1);
  top = std::max(top, 1);
  right = std::min(right, kCols);
  bottom = std::min(bottom, kRows);
  for (int row = top; row <= bottom; ++row)
    for (int col = left; col <= right; ++col) Put(col, row, c);
}

bool PcScreen::AnyDirty() const {
  for (int r = 1; r <= kRows; ++r)
    if (RowDirty(r)) return true;
  return false;
}

void PcScreen::ClearDirty() {
  // First beyond last marks a row as clean, and these values let the minimum and maximum in Touch
  // work without a special case.
  dirty_first_.fill(kCols + 1);
  dirty_last_.fill(0);
}

void PcScreen::MarkAllDirty() {
  dirty_first_.fill(1);
  dirty_last_.fill(kCols);
}

std::string RowText(const PcScreen& s, int row, int first, int last) {
  std::string out;
  for (int col = std::max(first, 1); col <= std::min(last, PcScreen::kCols); ++col)
    out.push_back(static_cast<char>(s.At(col, row).ch));
  return out;
}

}  // namespace brivo::console
