// The PC text screen as a model: 80 x 25 cells of (character byte, attribute byte), the
// text window, the current attribute and the cursor, with the teletype output of the
// BIOS and the CRT unit (Window, TextColor, TextBackground, TextAttr, GotoXY, WhereX,
// WhereY, ClrScr, ClrEol, Write).
//
// Nothing here draws: Console (platform/console/console.h) renders a PcScreen onto a
// terminal, repainting only the cells marked dirty since the last render.
//
// Coordinates are 1-based. Screen coordinates run 1..80 (columns) and 1..25 (rows);
// window coordinates are relative to the window's top-left corner.
//
// Attribute byte: bits 0-3 foreground (0 black .. 15 white), bits 4-6 background (0-7),
// bit 7 blink.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brivo::console {

// PC text colours.
namespace pc_colour {
inline constexpr int kBlack = 0;
inline constexpr int kBlue = 1;
inline constexpr int kGreen = 2;
inline constexpr int kCyan = 3;
inline constexpr int kRed = 4;
inline constexpr int kMagenta = 5;
inline constexpr int kBrown = 6;
inline constexpr int kLightGrey = 7;
inline constexpr int kDarkGrey = 8;
inline constexpr int kLightBlue = 9;
inline constexpr int kLightGreen = 10;
inline constexpr int kLightCyan = 11;
inline constexpr int kLightRed = 12;
inline constexpr int kLightMagenta = 13;
inline constexpr int kYellow = 14;
inline constexpr int kWhite = 15;
inline constexpr int kBlink = 128;
}  // namespace pc_colour

// The attribute byte of foreground `fg` (0-15, plus 128 for blinking) on background `bg`
// (0-7).
constexpr uint8_t MakeAttr(int fg, int bg) {
  return static_cast<uint8_t>((fg & 0x8F) | ((bg & 7) << 4));
}
constexpr int AttrForeground(uint8_t a) { return a & 0x0F; }
constexpr int AttrBackground(uint8_t a) { return (a >> 4) & 7; }
constexpr bool AttrBlink(uint8_t a) { return (a & 0x80) != 0; }

// The colour-code table of texts with control-C colour codes: code 0-9 (the binary value)
// to foreground (128 added for blinking) and background; nothing for any other code.
struct ColourPair {
  int fg = 7;
  int bg = 0;
};
std::optional<ColourPair> ColourCodePair(uint8_t code);

struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

// The BIOS cursor shape: start and end scan lines (0-31 on a colour adapter). Bit 5 of the
// start line (start >= 32) switches the cursor off.
struct CursorShape {
  uint8_t start = 6;
  uint8_t end = 7;
  bool visible() const { return (start & 0x20) == 0 && start <= end; }
  // A block (start line near the top of the cell) rather than an underline.
  bool block() const { return visible() && start <= 3; }
  bool operator==(const CursorShape&) const = default;
};

class PcScreen {
 public:
  static constexpr int kCols = 80;
  static constexpr int kRows = 25;

  // A cleared screen: blanks in light grey on black, the window the whole screen, the
  // cursor at (1, 1), every cell dirty.
  PcScreen();

  // ---- Text window (CRT Window) ----
  // Sets the window to the screen rectangle (left, top)-(right, bottom), inclusive, and
  // puts the cursor at its top-left corner. Coordinates outside the screen or an empty
  // rectangle leave everything unchanged.
  void Window(int left, int top, int right, int bottom);
  int WindowLeft() const { return left_; }
  int WindowTop() const { return top_; }
  int WindowRight() const { return right_; }
  int WindowBottom() const { return bottom_; }
  int WindowWidth() const { return right_ - left_ + 1; }
  int WindowHeight() const { return bottom_ - top_ + 1; }

  // ---- Colours (CRT TextColor, TextBackground, TextAttr) ----
  // Foreground 0-15; 128 added for blinking. The background is kept.
  void TextColor(int colour);
  // Background 0-7 (higher bits ignored). Foreground and blink are kept.
  void TextBackground(int colour);
  void SetTextAttr(uint8_t attr) { attr_ = attr; }
  uint8_t TextAttr() const { return attr_; }

  // ---- Cursor (CRT GotoXY, WhereX, WhereY) ----
  // Window-relative; a position outside the window is ignored.
  void GotoXY(int x, int y);
  int WhereX() const { return cx_ - left_ + 1; }
  int WhereY() const { return cy_ - top_ + 1; }
  // Screen position of the cursor.
  int CursorCol() const { return cx_; }
  int CursorRow() const { return cy_; }
  // Screen position, clamped to the screen (the window is not changed).
  void SetCursorScreen(int col, int row);

  void SetCursorShape(CursorShape s);
  CursorShape cursor_shape() const { return shape_; }
  bool cursor_visible() const { return shape_.visible(); }

  // ---- Output (teletype, as the BIOS and CRT write) ----
  // Writes each byte at the cursor in the current attribute and moves the cursor on.
  // CR returns to the window's left column, LF moves down a line, BS moves left (not past
  // the window's left column, nothing erased), BEL is counted and not drawn. After the
  // window's right column the cursor wraps to the next line; below the window's bottom
  // line the window scrolls up one line, the new line blank in the current attribute.
  // Returns the number of BEL bytes met.
  int Write(std::string_view bytes);
  void WriteChar(uint8_t c);
  // Bells written since the last call (the renderer sounds them).
  int TakeBells();

  // Blanks the window in the current attribute; cursor to (1, 1).
  void ClrScr();
  // Blanks from the cursor to the window's right column in the current attribute.
  void ClrEol();
  // Scrolls the window up `lines` lines (the BIOS scroll-up service), the new lines blank
  // in the current attribute. 0 or more than the window's height blanks the window.
  void ScrollUp(int lines);

  // ---- Direct cell access (screen coordinates; outside the screen is ignored) ----
  const Cell& At(int col, int row) const;
  void Put(int col, int row, Cell c);
  // Writes `text` from (col, row) in `attr` along the row without moving the cursor;
  // stops at the screen's right edge. No control characters are interpreted.
  void PutText(int col, int row, std::string_view text, uint8_t attr);
  // Sets the attribute of `count` cells from (col, row) along the row.
  void PutAttr(int col, int row, int count, uint8_t attr);
  // Fills the rectangle (inclusive, screen coordinates, clipped) with one cell.
  void Fill(int left, int top, int right, int bottom, Cell c);

  // ---- Change tracking for the renderer ----
  // Whether any cell of `row` changed since the last ClearDirty, and the first and last
  // changed columns of that row (valid only when dirty).
  bool RowDirty(int row) const { return dirty_first_[row - 1] <= dirty_last_[row - 1]; }
  int DirtyFirst(int row) const { return dirty_first_[row - 1]; }
  int DirtyLast(int row) const { return dirty_last_[row - 1]; }
  bool AnyDirty() const;
  void ClearDirty();
  void MarkAllDirty();

 private:
  Cell& CellAt(int col, int row) { return cells_[(row - 1) * kCols + (col - 1)]; }
  void Touch(int col, int row);
  void TouchSpan(int first, int last, int row);
  void LineFeed();

  std::array<Cell, kCols * kRows> cells_;
  std::array<int, kRows> dirty_first_;
  std::array<int, kRows> dirty_last_;
  int left_ = 1, top_ = 1, right_ = kCols, bottom_ = kRows;
  int cx_ = 1, cy_ = 1;  // screen position
  uint8_t attr_ = 0x07;
  CursorShape shape_;
  int bells_ = 0;
};

// The text of screen row `row`, columns first to last (inclusive), as the bytes stored.
std::string RowText(const PcScreen& s, int row, int first = 1, int last = PcScreen::kCols);

}  // namespace brivo::console
