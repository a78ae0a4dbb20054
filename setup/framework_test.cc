// The framework's controls and modal rules, driven by a scripted keyboard.
#include "setup/framework.h"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "setup/test_ui.h"

namespace brivo::setup {
namespace {

namespace scan = console::scan;
using testing_ui::ScriptUi;
using testing_ui::Ch;
using testing_ui::Ext;
using testing_ui::Text;

TEST(TildeTextTest, PlainTextAndHotLetter) {
  EXPECT_EQ(PlainText("~O~K"), "OK");
  EXPECT_EQ(HotLetter("~O~K"), 'O');
  EXPECT_EQ(HotLetter("~b~rivo"), 'B');
  EXPECT_EQ(HotLetter("none"), 0);
  PcScreen s;
  EXPECT_EQ(DrawTildeText(s, 3, 1, "~A~lt-X~ Exit", 0x70, 0x74), 10);
  EXPECT_EQ(s.At(3, 1), (console::Cell{'A', 0x74}));
  EXPECT_EQ(s.At(4, 1), (console::Cell{'l', 0x70}));
}

TEST(InputLineTest, MaxLengthIsIndependentOfWidthAndTheTextScrolls) {
  InputLine in(Rect(0, 0, 10, 1), 20);  // 8 characters visible
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz")) in.HandleKey(Ch(c));
  EXPECT_EQ(in.text(), "abcdefghijklmnopqrst");  // 20 kept, the rest refused
  EXPECT_EQ(in.cursor(), 20u);
  EXPECT_EQ(in.first_visible(), 12u);
  PcScreen s;
  in.Draw(s, 1, 1, true);
  EXPECT_EQ(s.At(1, 1).ch, 0x11);  // more text to the left
  EXPECT_EQ(console::RowText(s, 1, 2, 9), "mnopqrst");
  EXPECT_EQ(s.At(10, 1).ch, ' ');  // nothing more to the right
  EXPECT_EQ(s.CursorCol(), 10);
  in.HandleKey(Ext(scan::kHome));
  EXPECT_EQ(in.first_visible(), 0u);
  in.Draw(s, 1, 1, true);
  EXPECT_EQ(s.At(1, 1).ch, ' ');
  EXPECT_EQ(s.At(10, 1).ch, 0x10);  // more to the right
  EXPECT_EQ(console::RowText(s, 1, 2, 9), "abcdefgh");
  EXPECT_EQ(s.CursorCol(), 2);
}

TEST(InputLineTest, EditingKeys) {
  InputLine in(Rect(0, 0, 12, 1), 10);
  in.SetText("hello");
  in.HandleKey(Ext(scan::kLeft));
  in.HandleKey(Ext(scan::kLeft));
  in.HandleKey(Ch('X'));  // inserted
  EXPECT_EQ(in.text(), "helXlo");
  in.HandleKey(Ch(8));  // backspace
  EXPECT_EQ(in.text(), "hello");
  in.HandleKey(Ext(scan::kDel));
  EXPECT_EQ(in.text(), "helo");
  in.HandleKey(Ext(scan::kIns));  // overwrite
  in.HandleKey(Ch('L'));
  EXPECT_EQ(in.text(), "helL");
  in.HandleKey(Ext(scan::kHome));
  in.HandleKey(Ch(8));  // nothing before the cursor
  EXPECT_EQ(in.text(), "helL");
  EXPECT_FALSE(in.HandleKey(Ch(27)));  // Esc is the dialog's
}

TEST(InputLineTest, FocusSelectsAllAndTypingReplacesIt) {
  InputLine in(Rect(0, 0, 7, 1), 5);
  in.SetText("200");
  in.OnFocus();
  EXPECT_TRUE(in.has_selection());
  in.HandleKey(Ch('-'));
  in.HandleKey(Ch('1'));
  EXPECT_EQ(in.text(), "-1");
  in.OnFocus();
  in.HandleKey(Ch(8));  // backspace removes the selection
  EXPECT_EQ(in.text(), "");
  in.SetText("abc");
  in.OnFocus();
  in.HandleKey(Ext(scan::kEnd));  // a movement keeps the text
  in.HandleKey(Ch('d'));
  EXPECT_EQ(in.text(), "abcd");
}

// A dialog of three inputs and the default button, as the settings dialogs are built.
struct ThreeFields {
  Dialog d{Rect(0, 1, 40, 10), "Test"};
  InputLine* a;
  InputLine* b;
  InputLine* c;
  ThreeFields() {
    a = d.Insert<InputLine>(Rect(10, 2, 20, 3), 8);
    d.Insert<Label>(Rect(1, 2, 9, 3), "First", a);
    b = d.Insert<InputLine>(Rect(10, 3, 20, 3 + 1), 8);
    d.Insert<Label>(Rect(1, 3, 9, 4), "Second", b);
    d.Insert<StaticText>(Rect(1, 5, 30, 6), "Tab next field / Enter save");
    c = d.Insert<InputLine>(Rect(10, 4, 20, 5), 8);
    d.Insert<Button>(Rect(5, 7, 15, 9), "~O~K", cmOK, true);
  }
};

TEST(DialogTest, TabOrderIsInsertionOrderAndWraps) {
  ThreeFields f;
  ScriptUi ui({Text("1"), Ch(9), Text("2"), Ch(9), Text("3"), Ch(9), Ch(9), Text("x"),
               Ext(scan::kShiftTab), Ext(scan::kShiftTab), Text("y"), Ch(13)});
  EXPECT_EQ(f.d.Execute(ui), cmOK);
  EXPECT_EQ(f.a->text(), "x");  // Tab from the button wraps to the first input
  EXPECT_EQ(f.b->text(), "2");
  EXPECT_EQ(f.c->text(), "y");  // Shift-Tab back over the button
}

TEST(DialogTest, EndingKeys) {
  struct Case {
    std::vector<PcKey> keys;
    int result;
  } cases[] = {
      {{Ch(27)}, cmCancel},
      {{Ext(106)}, cmClose},                      // Alt-F3, the close box
      {{Ch('q'), Ch(13)}, cmOK},                  // Enter in an input presses the default
      {{Ext(console::AltLetterScan('o'))}, cmOK},  // the button's hot letter with Alt
      {{Ch(9), Ch(9), Ch(9), Ch(' ')}, cmOK},     // Space on the focused button
  };
  for (const Case& c : cases) {
    ThreeFields f;
    ScriptUi ui(c.keys);
    EXPECT_EQ(f.d.Execute(ui), c.result);
    EXPECT_TRUE(ui.done());
  }
}

TEST(DialogTest, MouseClicks) {
  // The window's (0, 0) is screen column 1, row 3.
  {
    ThreeFields f;
    ScriptUi ui({PcKey::Click(4, 3)});  // the close box
    EXPECT_EQ(f.d.Execute(ui), cmClose);
  }
  {
    ThreeFields f;
    ScriptUi ui({PcKey::Click(8, 10)});  // on the button
    EXPECT_EQ(f.d.Execute(ui), cmOK);
  }
  {
    ThreeFields f;
    // On the third input, then on the label "Second": typing goes where the click went.
    ScriptUi ui({PcKey::Click(14, 7), Text("c"), PcKey::Click(3, 6), Text("b"), PcKey::Click(30, 4),
                 Ch(27)});
    EXPECT_EQ(f.d.Execute(ui), cmCancel);
    EXPECT_EQ(f.a->text(), "");
    EXPECT_EQ(f.b->text(), "b");
    EXPECT_EQ(f.c->text(), "c");
  }
}

TEST(DialogTest, DrawsTheClassicWindowAndLightsTheFocusedLabel) {
  ThreeFields f;
  PcScreen s;
  f.d.Focus(f.b);
  f.d.Draw(s);
  // Bounds (0, 1) on the desktop: the window's corner is screen column 1, row 3.
  EXPECT_EQ(s.At(1, 3).ch, 0xC9);
  EXPECT_EQ(s.At(40, 3).ch, 0xBB);
  EXPECT_EQ(s.At(1, 11).ch, 0xC8);
  EXPECT_EQ(console::RowText(s, 3, 3, 5), "[\xFE]");
  EXPECT_NE(console::RowText(s, 3).find(" Test "), std::string::npos);
  EXPECT_EQ(s.At(3, 5).attr, look::kLabel);         // "First", not focused
  EXPECT_EQ(s.At(3, 6).attr, look::kLabelFocused);  // "Second", its input focused
  EXPECT_EQ(s.At(12, 6).attr, look::kInput);
  EXPECT_EQ(s.CursorCol(), 12);
  EXPECT_EQ(s.CursorRow(), 6);
  // The button's shadow row lies below the window and is clipped away; the window's
  // own shadow darkens the desktop below it.
  EXPECT_EQ(s.At(8, 12).attr, look::kShadow);
  EXPECT_EQ(s.At(8, 12).ch, ' ');
}

class TestApp : public Application {
 public:
  using Application::Application;
  std::vector<MenuItem> InitMenuBar() override {
    return {MenuItem{"~E~xit", "", 0, 0, {MenuItem{"~Q~uit", "Alt-X", cmQuit, scan::kAltX, {}}}},
            MenuItem{"~S~etup",
                     "",
                     0,
                     0,
                     {MenuItem{"~O~ne", "", 301, 0, {}}, MenuItem{"~T~wo", "", 302, 0, {}}}}};
  }
  void HandleEvent(Event& e) override {
    Application::HandleEvent(e);
    if (e.kind == Event::kCommand) {
      commands.push_back(e.command);
      if (e.command == 302) {
        Dialog d(Rect(0, 1, 40, 10), "Modal");
        d.Insert<InputLine>(Rect(2, 2, 12, 3), 5);
        ExecDialog(d);
      }
      e.Clear();
    }
  }
  std::vector<int> commands;
};

TEST(ApplicationTest, MenusByF10AltLetterAndHotLetters) {
  ScriptUi ui({Ext(scan::kF10), Ext(scan::kRight), Ch(13), Ch(13),  // F10, Setup, open, One
               Ext(console::AltLetterScan('s')), Ch('t'),            // Alt-S, T = Two: a dialog
               Ch(27),                                                // ends the dialog
               Ext(console::AltLetterScan('s')), Ext(scan::kDown), Ch(13),  // Two again
               Ch(27), Ext(scan::kAltX)});
  TestApp app(ui);
  app.Run();
  EXPECT_EQ(app.commands, (std::vector<int>{301, 302, 302}));
  EXPECT_TRUE(ui.done());
}

TEST(ApplicationTest, MouseOnTheMenuBarAndTheStatusLine) {
  // "Setup" spans columns 8-14; its pull-down's first item is on row 3.
  ScriptUi ui({PcKey::Click(10, 1), PcKey::Click(12, 3), PcKey::Click(3, 1), PcKey::Click(40, 20),
               PcKey::Click(5, 25)});
  TestApp app(ui);
  app.Run();
  EXPECT_EQ(app.commands, (std::vector<int>{301}));
  EXPECT_TRUE(ui.done());
}

TEST(ApplicationTest, NothingBehindADialogActsWhileItIsOpen) {
  // Alt-X and F10 reach the dialog, which ignores them; only after Esc does Alt-X quit.
  ScriptUi ui({Ext(console::AltLetterScan('s')), Ch('t'), Ext(scan::kAltX), Ext(scan::kF10),
               Ext(console::AltLetterScan('s')), Text("ab"), Ch(27), Ext(scan::kAltX)});
  TestApp app(ui);
  app.Run();
  EXPECT_EQ(app.commands, (std::vector<int>{302}));
  EXPECT_TRUE(ui.done());
}

TEST(ApplicationTest, ScreenLayout) {
  ScriptUi ui({Ext(scan::kAltX)});
  TestApp app(ui);
  app.Run();
  const PcScreen& s = ui.screen();
  EXPECT_EQ(console::RowText(s, 1, 1, 13), "  Exit  Setup");
  EXPECT_EQ(s.At(3, 1).attr, look::kMenuHot);
  EXPECT_EQ(s.At(4, 1).attr, look::kMenuNormal);
  EXPECT_EQ(s.At(40, 12), (console::Cell{look::kDesktopChar, look::kDesktop}));
  EXPECT_EQ(console::RowText(s, 25, 1, 12), " Alt-X Exit ");
  EXPECT_EQ(s.At(2, 25).attr, look::kMenuHot);
  EXPECT_FALSE(s.cursor_visible());
}

}  // namespace
}  // namespace brivo::setup

namespace brivo::setup {
namespace {

// Two pull-downs: " File " at columns 2-7 and " Options " at columns 8-16 of the top line;
// File holds Open (Alt-F3) and Quit, Options holds Colours.
MenuBar TwoMenus() {
  return MenuBar({MenuItem{"~F~ile", "", 0, 0,
                           {MenuItem{"~O~pen", "Alt-F3", 11, 106, {}},
                            MenuItem{"~Q~uit", "Alt-X", cmQuit, 0, {}}}},
                  MenuItem{"~O~ptions", "", 0, 0, {MenuItem{"~C~olours", "", 21, 0, {}}}}});
}

TEST(MenuBarTest, StepTable) {
  const MenuBar bar = TwoMenus();
  struct Case {
    const char* what;
    MenuState from;
    PcKey key;
    MenuStep want;
  };
  const MenuState closed_file{0, false, 0}, open_file{0, true, 0}, open_quit{0, true, 1};
  const MenuState open_options{1, true, 0};
  const Case cases[] = {
      {"Right moves to the next entry", closed_file, PcKey::Extended(scan::kRight),
       {{1, false, 0}, false, 0}},
      {"Left wraps to the last entry", closed_file, PcKey::Extended(scan::kLeft),
       {{1, false, 0}, false, 0}},
      {"Down opens a closed pull-down", closed_file, PcKey::Extended(scan::kDown),
       {open_file, false, 0}},
      {"Down moves to the next item", open_file, PcKey::Extended(scan::kDown),
       {open_quit, false, 0}},
      {"Down wraps to the first item", open_quit, PcKey::Extended(scan::kDown),
       {open_file, false, 0}},
      {"Up wraps to the last item", open_file, PcKey::Extended(scan::kUp), {open_quit, false, 0}},
      {"End selects the last item", open_file, PcKey::Extended(scan::kEnd), {open_quit, false, 0}},
      {"Home selects the first item", open_quit, PcKey::Extended(scan::kHome),
       {open_file, false, 0}},
      {"Enter opens a closed pull-down", closed_file, PcKey::Char(console::kKeyEnter),
       {open_file, false, 0}},
      {"Enter chooses the selected item", open_quit, PcKey::Char(console::kKeyEnter),
       {open_quit, true, cmQuit}},
      {"Esc closes an open pull-down", open_file, PcKey::Char(console::kKeyEsc),
       {closed_file, false, 0}},
      {"Esc on a closed entry leaves", closed_file, PcKey::Char(console::kKeyEsc),
       {closed_file, true, 0}},
      {"F10 leaves", open_file, PcKey::Extended(scan::kF10), {open_file, true, 0}},
      {"an item's own key chooses it", open_options, PcKey::Extended(106),
       {open_options, true, 11}},
      {"Alt-X quits from anywhere", open_options, PcKey::Extended(scan::kAltX),
       {open_options, true, cmQuit}},
      {"a hot letter in an open pull-down chooses", open_file, PcKey::Char('q'),
       {open_file, true, cmQuit}},
      {"a hot letter on the closed bar opens that entry", closed_file, PcKey::Char('o'),
       {open_options, false, 0}},
      {"a letter that is no hot letter does nothing", open_file, PcKey::Char('z'),
       {open_file, false, 0}},
      {"a click on the bar opens the entry there", closed_file, PcKey::Click(10, 1),
       {open_options, false, 0}},
      {"a click on the bar beside every entry leaves", closed_file, PcKey::Click(40, 1),
       {closed_file, true, 0}},
      {"a click on an item chooses it", open_file, PcKey::Click(4, 4),
       {open_file, true, cmQuit}},
      {"a click elsewhere leaves", open_file, PcKey::Click(40, 12), {open_file, true, 0}},
  };
  for (const Case& c : cases) {
    MenuStep got = bar.Step(c.from, c.key);
    EXPECT_EQ(got.state, c.want.state) << c.what;
    EXPECT_EQ(got.done, c.want.done) << c.what;
    EXPECT_EQ(got.command, c.want.command) << c.what;
  }
}

TEST(MenuBarTest, LayoutOfTheTopLine) {
  const MenuBar bar = TwoMenus();
  EXPECT_EQ(bar.Column(0), 1);
  EXPECT_EQ(bar.Column(1), 7);
  EXPECT_EQ(bar.EntryAt(1), -1);
  EXPECT_EQ(bar.EntryAt(2), 0);
  EXPECT_EQ(bar.EntryAt(7), 0);
  EXPECT_EQ(bar.EntryAt(8), 1);
  EXPECT_EQ(bar.EntryAt(16), 1);
  EXPECT_EQ(bar.EntryAt(17), -1);
  // "Open" (4) + 6 + "Alt-F3" (6) + 2 = 18 wide, two items + frame = 4 high.
  MenuBar::Box box = bar.PullDownBox(0);
  EXPECT_EQ(box.left, 2);
  EXPECT_EQ(box.top, 2);
  EXPECT_EQ(box.right, 19);
  EXPECT_EQ(box.bottom, 5);
}

}  // namespace
}  // namespace brivo::setup
