/*
 * Checks the screen model through its public calls alone: each test builds its own PcScreen,
 * drives it with window, colour and output calls, and reads back cells, cursor and dirty spans. No
 * state passes from one test to the next, but within a test the steps build on each other, so
 * their order matters. The last test covers the separate colour-code table.
 */
#include "platform/console/pc_screen.h"

#include <gtest/gtest.h>

namespace brivo::console {
namespace {

TEST(PcScreenTest, StartsBlankGreyOnBlackWholeScreenDirty) {
  PcScreen s;
  EXPECT_EQ(s.At(1, 1), (Cell{' ', 0x07}));
  EXPECT_EQ(s.At(80, 25), (Cell{' ', 0x07}));
  EXPECT_EQ(s.WindowLeft(), 1);
  EXPECT_EQ(s.WindowBottom(), 25);
  EXPECT_EQ(s.WhereX(), 1);
  EXPECT_EQ(s.WhereY(), 1);
  for (int r = 1; r <= 25; ++r) {
    EXPECT_TRUE(s.RowDirty(r));
    EXPECT_EQ(s.DirtyFirst(r), 1);
    EXPECT_EQ(s.DirtyLast(r), 80);
  }
}

TEST(PcScreenTest, ColourSettersKeepTheOtherHalf) {
  PcScreen s;
  s.TextBackground(3);
  s.TextColor(14);
  // Background 3 shifts to 0x30 and foreground 14 is 0x0E, together 0x3E.
  EXPECT_EQ(s.TextAttr(), 0x3E);
  s.TextColor(12 + pc_colour::kBlink);
  EXPECT_EQ(s.TextAttr(), 0xBC);
  // 9 & 7 is 1, so 0xBC becomes 0x9C, with blink and foreground 12 untouched.
  s.TextBackground(9);  // only the low three bits count
  EXPECT_EQ(s.TextAttr(), 0x9C);
  s.TextColor(2);  // blink off again
  EXPECT_EQ(s.TextAttr(), 0x12);
  EXPECT_EQ(MakeAttr(12 + 128, 0), 0x8C);
  EXPECT_EQ(AttrForeground(0x9C), 12);
  EXPECT_EQ(AttrBackground(0x9C), 1);
  EXPECT_TRUE(AttrBlink(0x9C));
}

TEST(PcScreenTest, WindowAndCursorAreWindowRelative) {
  PcScreen s;
  s.Window(2, 4, 79, 21);
  EXPECT_EQ(s.CursorCol(), 2);
  EXPECT_EQ(s.CursorRow(), 4);
  s.GotoXY(3, 3);
  EXPECT_EQ(s.CursorCol(), 4);
  EXPECT_EQ(s.CursorRow(), 6);
  EXPECT_EQ(s.WhereX(), 3);
  EXPECT_EQ(s.WhereY(), 3);
  // Outside the window: ignored.
  s.GotoXY(79, 1);
  s.GotoXY(1, 19);
  s.GotoXY(0, 1);
  EXPECT_EQ(s.WhereX(), 3);
  EXPECT_EQ(s.WhereY(), 3);
  // Columns 2 to 79 and rows 4 to 21 make the window 78 by 18, so this is the last position
  // accepted; 79 and 19 above are the first ones refused.
  s.GotoXY(78, 18);
  EXPECT_EQ(s.CursorCol(), 79);
  EXPECT_EQ(s.CursorRow(), 21);
  // An impossible window is ignored.
  s.Window(10, 5, 9, 6);
  s.Window(1, 1, 81, 25);
  EXPECT_EQ(s.WindowLeft(), 2);
  EXPECT_EQ(s.WindowRight(), 79);
}

TEST(PcScreenTest, TeletypeControlsAndBell) {
  PcScreen s;
  s.Window(11, 3, 20, 5);
  s.SetTextAttr(0x1F);
  // The b lands in column 12, BS steps back onto it and c replaces it, which leaves the cursor at
  // window column 3.
  EXPECT_EQ(s.Write("ab\bc"), 0);  // BS moves back without erasing
  EXPECT_EQ(RowText(s, 3, 11, 13), "ac ");
  EXPECT_EQ(s.At(11, 3), (Cell{'a', 0x1F}));
  EXPECT_EQ(s.Write("\x07\x07"), 2);  // bells are not drawn
  EXPECT_EQ(s.WhereX(), 3);
  // Write reports its bells without consuming them, so both are still here to take, once.
  EXPECT_EQ(s.TakeBells(), 2);
  EXPECT_EQ(s.TakeBells(), 0);
  s.Write("\rX");
  EXPECT_EQ(RowText(s, 3, 11, 12), "Xc");
  s.Write("\n");  // LF keeps the column
  EXPECT_EQ(s.WhereX(), 2);
  EXPECT_EQ(s.WhereY(), 2);
  s.Write("\r\b\b");  // not past the window's left column
  EXPECT_EQ(s.CursorCol(), 11);
  // Nothing outside the window was touched.
  EXPECT_EQ(s.At(10, 3), (Cell{' ', 0x07}));
}

TEST(PcScreenTest, WrapsAtTheWindowEdgeAndScrollsOnlyTheWindow) {
  PcScreen s;
  s.PutText(1, 2, "above", 0x07);
  s.PutText(1, 6, "below", 0x07);
  s.PutText(1, 3, "L", 0x07);  // outside the window on a window row
  s.Window(3, 3, 7, 5);        // 5 columns, 3 rows
  s.SetTextAttr(0x4E);
  // Seventeen characters go into fifteen cells. The e fills the bottom right cell and scrolls at
  // once, so X and Y land on the fresh bottom line.
  s.Write("1234567890abcdeXY");
  // Rows: "12345" "67890" "abcde" then XY forces a scroll.
  EXPECT_EQ(RowText(s, 3, 3, 7), "67890");
  EXPECT_EQ(RowText(s, 4, 3, 7), "abcde");
  EXPECT_EQ(RowText(s, 5, 3, 7), "XY   ");
  EXPECT_EQ(s.At(5, 5).attr, 0x4E);  // the new line is blank in the current colours
  EXPECT_EQ(s.WhereX(), 3);
  EXPECT_EQ(s.WhereY(), 3);
  EXPECT_EQ(RowText(s, 2, 1, 5), "above");
  EXPECT_EQ(RowText(s, 6, 1, 5), "below");
  // Column 1 shares row 3 with the window but lies outside it, so the scroll must leave it alone.
  EXPECT_EQ(s.At(1, 3).ch, 'L');
  EXPECT_EQ(s.At(8, 3).ch, ' ');
}

TEST(PcScreenTest, LineFeedOnTheBottomLineScrolls) {
  PcScreen s;
  s.Window(1, 1, 80, 23);
  s.Write("first\r\n");
  // The cursor starts this loop on row 2 and reaches row 23 after 21 passes. The last pass writes
  // on row 23 and scrolls, which pushes "first" off the top.
  for (int i = 0; i < 22; ++i) s.Write("x\r\n");
  EXPECT_EQ(RowText(s, 1, 1, 5), "x    ");
  EXPECT_EQ(s.WhereY(), 23);
  EXPECT_EQ(RowText(s, 24, 1, 1), " ");
}

TEST(PcScreenTest, ClrScrAndClrEolUseTheCurrentAttributeInsideTheWindow) {
  PcScreen s;
  s.Fill(1, 1, 80, 25, Cell{'#', 0x07});
  s.Window(2, 8, 77, 14);
  s.TextBackground(3);
  s.TextColor(0);
  s.ClrScr();
  EXPECT_EQ(s.At(2, 8), (Cell{' ', 0x30}));
  EXPECT_EQ(s.At(77, 14), (Cell{' ', 0x30}));
  EXPECT_EQ(s.At(1, 8).ch, '#');
  EXPECT_EQ(s.At(78, 8).ch, '#');
  EXPECT_EQ(s.At(2, 15).ch, '#');
  EXPECT_EQ(s.WhereX(), 1);
  // Fill takes screen coordinates, whatever the window, and gives ClrEol a row of marks whose
  // edges show exactly what was blanked.
  s.Fill(2, 8, 77, 8, Cell{'#', 0x07});
  s.GotoXY(70, 1);
  s.TextBackground(1);
  s.ClrEol();
  EXPECT_EQ(RowText(s, 8, 70, 78), "#       #");  // window columns 70-76 = screen 71-77
  EXPECT_EQ(s.At(71, 8).attr, 0x10);
  EXPECT_EQ(s.WhereX(), 70);  // the cursor stays
}

TEST(PcScreenTest, DirtyTrackingCoversOnlyChangedCells) {
  PcScreen s;
  s.ClearDirty();
  EXPECT_FALSE(s.AnyDirty());
  s.PutText(10, 5, "   ", 0x07);  // same as before: nothing changes
  EXPECT_FALSE(s.AnyDirty());
  s.PutText(10, 5, "a b", 0x07);
  EXPECT_TRUE(s.RowDirty(5));
  EXPECT_EQ(s.DirtyFirst(5), 10);
  EXPECT_EQ(s.DirtyLast(5), 12);
  s.PutAttr(40, 5, 2, 0x70);
  // A row has one span, so it now runs from 10 to 41 and takes in the unchanged columns 13 to 39.
  EXPECT_EQ(s.DirtyLast(5), 41);
  EXPECT_FALSE(s.RowDirty(4));
  s.ClearDirty();
  s.GotoXY(5, 5);  // moving the cursor draws nothing
  EXPECT_FALSE(s.AnyDirty());
  s.Window(1, 20, 80, 21);
  // The x on row 21 is needed below: had that row been blank already, blanking it again would
  // change no cell and leave it not dirty.
  s.Write("\nx");
  s.ClearDirty();
  s.Write("\n");  // a scroll repaints the window's rows
  EXPECT_TRUE(s.RowDirty(20));
  EXPECT_TRUE(s.RowDirty(21));
  EXPECT_FALSE(s.RowDirty(22));
}

TEST(PcScreenTest, CursorShape) {
  EXPECT_TRUE((CursorShape{6, 7}).visible());
  EXPECT_FALSE((CursorShape{6, 7}).block());
  // 32 is bit 5 of the start line, which hides the cursor whatever the end line is.
  EXPECT_FALSE((CursorShape{32, 7}).visible());
  EXPECT_TRUE((CursorShape{0, 7}).block());
  PcScreen s;
  s.SetCursorShape({32, 7});
  EXPECT_FALSE(s.cursor_visible());
}

TEST(PcScreenTest, DirectAccessOutsideTheScreenIsIgnored) {
  PcScreen s;
  s.Put(0, 1, Cell{'x', 7});
  s.Put(81, 1, Cell{'x', 7});
  s.PutText(78, 1, "abcdef", 0x07);
  EXPECT_EQ(RowText(s, 1, 78, 80), "abc");
  EXPECT_EQ(s.At(0, 0), Cell{});
  s.Fill(-5, -5, 100, 100, Cell{'z', 7});
  EXPECT_EQ(s.At(80, 25).ch, 'z');
}

TEST(ColourCodeTest, TableOfTheTenCodes) {
  // The index is the colour code. Code 8 carries the blink bit on top of light red, and code 6
  // alone has a background other than black.
  const int fg[10] = {10, 7, 15, 11, 2, 14, 0, 4, 12 + 128, 9};
  for (uint8_t c = 0; c < 10; ++c) {
    auto p = ColourCodePair(c);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->fg, fg[c]) << int(c);
    EXPECT_EQ(p->bg, c == 6 ? 3 : 0) << int(c);
  }
  EXPECT_FALSE(ColourCodePair(10).has_value());
  // The character '5' is 53, far past the last code, 9.
  EXPECT_FALSE(ColourCodePair('5').has_value());  // digits are the caller's business
}

}  // namespace
}  // namespace brivo::console
