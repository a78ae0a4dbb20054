// The field editors and the colour drawing of descriptions, driven by scripted keys on
// the entry window.
#include "setup/definition_editor.h"

#include <gtest/gtest.h>

#include "setup/test_ui.h"

namespace brivo::setup {
namespace {

namespace scan = console::scan;
using testing_ui::Ch;
using testing_ui::Ext;
using testing_ui::ScriptUi;
using testing_ui::Text;

// The entry window of the definition screen, the cursor on the field at (18, y).
void EntryWindow(PcScreen& s, int y) {
  s.Window(2, 8, 77, 14);
  s.TextColor(15);
  s.TextBackground(0);
  s.GotoXY(18, y);
}

TEST(PlainLineEditorTest, EnterAtOnceReturnsTheTextPaddedToN) {
  ScriptUi ui({Ch(13)});
  EntryWindow(ui.screen(), 5);
  std::string line = "zip";
  PcKey end = PlainLineEditor(ui, line, 35, 18, 5);
  EXPECT_EQ(end, Ch(13));
  EXPECT_EQ(line, "zip" + std::string(32, ' '));
  EXPECT_EQ(console::RowText(ui.screen(), 12, 19, 21), "zip");
  EXPECT_EQ(ui.screen().At(19, 12).attr, 0x07);  // light grey
}

TEST(PlainLineEditorTest, TypingStopsAfterTheLastPosition) {
  std::vector<PcKey> keys;
  for (int i = 0; i < 36; ++i) keys.push_back(Ch(static_cast<char>('a' + i % 26)));
  keys.push_back(Ch(13));
  ScriptUi ui(keys);
  EntryWindow(ui.screen(), 5);
  std::string line;
  PlainLineEditor(ui, line, 35, 18, 5);
  std::string expect;
  for (int i = 0; i < 35; ++i) expect.push_back(static_cast<char>('a' + i % 26));
  EXPECT_EQ(line, expect);  // the 36th did nothing
}

TEST(PlainLineEditorTest, OnlyBlankToSmallZCanBeTyped) {
  ScriptUi ui({Text("a|b{c}d~e"), Ch(1), Ch(static_cast<char>(200)), Ch(127), Ch(13)});
  EntryWindow(ui.screen(), 5);
  std::string line;
  PlainLineEditor(ui, line, 10, 18, 5);
  EXPECT_EQ(line, "abcde     ");
  EXPECT_TRUE(ui.done());
}

TEST(PlainLineEditorTest, CursorKeysInsertDeleteAndBackspace) {
  struct Case {
    const char* start;
    std::vector<PcKey> keys;
    const char* result;
    int cursor_x;  // window column afterwards
  } cases[] = {
      // Overwrite from the first position.
      {"abcdef", {Ch('X'), Ch('Y')}, "XYcdef    ", 20},
      // Insert mode: the last character drops off at N.
      {"abcdefghij", {Ext(scan::kIns), Ch('X')}, "Xabcdefghi", 19},
      // Right walks over the text, Left back; Del removes at the cursor.
      {"abcdef",
       {Ext(scan::kRight), Ext(scan::kRight), Ext(scan::kLeft), Ext(scan::kDel)},
       "acdef     ",
       19},
      // End goes behind the text; Backspace removes the character before.
      {"abc", {Ext(scan::kEnd), Ch(8)}, "ab        ", 20},
      // Backspace at the first position does nothing.
      {"abc", {Ch(8)}, "abc       ", 18},
      // Home after typing.
      {"abc", {Ch('x'), Ch('y'), Ext(scan::kHome), Ch('z')}, "zyc       ", 19},
  };
  for (const Case& c : cases) {
    std::vector<PcKey> keys = c.keys;
    keys.push_back(Ch(27));
    ScriptUi ui(keys);
    EntryWindow(ui.screen(), 5);
    std::string line = c.start;
    EXPECT_EQ(PlainLineEditor(ui, line, 10, 18, 5), Ch(27));
    EXPECT_EQ(line, c.result) << c.start;
    EXPECT_EQ(ui.screen().WhereX(), c.cursor_x) << c.start;
  }
}

TEST(PlainLineEditorTest, ALongerLineComesBackLonger) {
  ScriptUi ui({Ch(13)});
  EntryWindow(ui.screen(), 5);
  std::string line(45, 'c');
  PlainLineEditor(ui, line, 35, 18, 5);
  EXPECT_EQ(line, std::string(45, 'c'));
}

TEST(ColourLineEditorTest, ColourCodeThenLettersInYellow) {
  ScriptUi ui({Ch(16), Ch('5'), Text("hi"), Ch(13)});
  EntryWindow(ui.screen(), 4);
  std::string line;
  ColourLineEditor(ui, line, 35, 18, 4);
  EXPECT_EQ(line, std::string("\x03\x05hi"));
  const PcScreen& s = ui.screen();
  EXPECT_EQ(s.At(19, 11), (console::Cell{'h', 0x0E}));
  EXPECT_EQ(s.At(20, 11), (console::Cell{'i', 0x0E}));
  EXPECT_EQ(s.WhereX(), 20);
}

TEST(ColourLineEditorTest, OnlyADigitCompletesACode) {
  ScriptUi ui({Ch(16), Ch('a'), Ch('b'), Ch('2'), Ch('c'), Ch(13)});
  EntryWindow(ui.screen(), 4);
  std::string line;
  ColourLineEditor(ui, line, 35, 18, 4);
  EXPECT_EQ(line, std::string("\x03\x02" "c"));
}

TEST(ColourLineEditorTest, BackspaceAfterACodeRemovesBothBytesAndTheCursorStays) {
  ScriptUi ui({Ch('a'), Ch(16), Ch('7'), Ch(8), Ch('b'), Ch(13)});
  EntryWindow(ui.screen(), 4);
  std::string line;
  PcScreen& s = ui.screen();
  ColourLineEditor(ui, line, 35, 18, 4);
  EXPECT_EQ(line, "ab");
  EXPECT_EQ(s.At(20, 11).attr, 0x07);  // b in the starting light grey, not red
}

TEST(ColourLineEditorTest, BackspaceCursorColumn) {
  // After "a", Ctrl-P 7 and Backspace the cursor is still behind the "a".
  ScriptUi ui({Ch('a'), Ch(16), Ch('7'), Ch(8), Ch(27)});
  EntryWindow(ui.screen(), 4);
  std::string line;
  ColourLineEditor(ui, line, 35, 18, 4);
  EXPECT_EQ(ui.screen().WhereX(), 19);
}

TEST(ColourLineEditorTest, BackspaceTellsACodeFromAWaitingControlC) {
  struct Case {
    std::vector<PcKey> keys;
    std::string result;
    int cursor_x;  // window column afterwards
  } cases[] = {
      // Code 3 (light cyan) is the same byte as control-C: Backspace takes the pair.
      {{Ch('x'), Ch(16), Ch('3'), Ch('y'), Ch(8), Ch(8), Ch('z')}, "xz", 20},
      // A control-C still waiting for its digit goes alone.
      {{Ch('a'), Ch(16), Ch(8), Ch('b')}, "ab", 20},
      // A second Ctrl-P while one waits adds nothing.
      {{Ch(16), Ch(16), Ch('5'), Ch('a')}, "\x03\x05" "a", 19},
  };
  for (const Case& c : cases) {
    std::vector<PcKey> keys = c.keys;
    keys.push_back(Ch(13));
    ScriptUi ui(keys);
    EntryWindow(ui.screen(), 4);
    std::string line;
    ColourLineEditor(ui, line, 35, 18, 4);
    EXPECT_EQ(line, c.result);
    EXPECT_EQ(ui.screen().WhereX(), c.cursor_x) << c.result;
  }
}

TEST(ColourLineEditorTest, UpAndDownReturnWithTheBlanks) {
  ScriptUi ui({Ch('x'), Ext(scan::kDown)});
  EntryWindow(ui.screen(), 4);
  std::string line;
  EXPECT_EQ(ColourLineEditor(ui, line, 35, 18, 4), Ext(scan::kDown));
  EXPECT_EQ(line, "x" + std::string(34, ' '));  // never shorter than 2
}

TEST(ColourLineEditorTest, TheBarAndOtherCharactersAboveSmallZCannotBeTyped) {
  ScriptUi ui({Text("a|b~c"), Ext(scan::kF1), Ch(13)});
  EntryWindow(ui.screen(), 4);
  std::string line = "old text";
  ColourLineEditor(ui, line, 35, 18, 4);
  EXPECT_EQ(line, "abc text");  // typing overwrites from the first position
}

TEST(DrawColourTextTest, CodesSelectColoursAndAreNotShown) {
  PcScreen s;
  s.GotoXY(1, 1);
  DrawColourText(s, std::string("ab\x03\x05" "cd\x03\x08" "e\x03\x06" "f\x03\x0Fg\x03", 15));
  EXPECT_EQ(console::RowText(s, 1, 1, 8), "abcdefg ");
  EXPECT_EQ(s.At(1, 1).attr, 0x07);  // light grey before any code
  EXPECT_EQ(s.At(3, 1).attr, 0x0E);  // yellow
  EXPECT_EQ(s.At(5, 1).attr, 0x8C);  // light red, blinking
  EXPECT_EQ(s.At(6, 1).attr, 0x30);  // black on cyan
  EXPECT_EQ(s.At(7, 1).attr, 0x30);  // an unknown code leaves the colours
  EXPECT_EQ(s.TextAttr(), 0x0F);     // ends in white on black; the lone code shows nothing
  EXPECT_EQ(s.WhereX(), 8);
}

}  // namespace
}  // namespace brivo::setup
