// A small text-mode application framework in the classic style: an application with a
// menu bar on the top line, a shaded desktop and a status line on the bottom line; modal
// dialogs with a double frame, a title and a close box; input lines, labels, static texts
// and buttons.
//
// Everything draws into a console::PcScreen and reads PC keys through a Ui, so that the
// same code runs on a terminal (ConsoleUi) and under tests (a scripted Ui).
//
// Geometry follows the classic framework: a Rect is (a.x, a.y) inclusive to (b.x, b.y)
// exclusive, 0-based; a dialog's bounds are relative to the desktop, whose origin is the
// screen's second row; a view's bounds are relative to its dialog's top-left corner.
// Texts may mark a hot letter with a pair of tildes ("~O~K").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/console.h"
#include "platform/console/pc_screen.h"

namespace brivo::setup {

using console::PcKey;
using console::PcScreen;

// Where an application draws and where its keys come from.
class Ui {
 public:
  virtual ~Ui() = default;
  virtual PcScreen& screen() = 0;
  // Shows the screen as it stands and waits for the next key.
  virtual PcKey GetKey() = 0;
  // Shuts the screen down and sets it up afresh: a blank screen, repainted whole.
  virtual void Restart() {}
};

// The Ui of a real terminal. A terminal that is gone ends the program with a run-time
// error (device read fault).
class ConsoleUi : public Ui {
 public:
  explicit ConsoleUi(console::Console& console) : console_(&console) {}
  PcScreen& screen() override { return screen_; }
  PcKey GetKey() override;
  void Restart() override;

 private:
  console::Console* console_;
  PcScreen screen_;
};

// Commands of the framework.
inline constexpr int cmQuit = 1;
inline constexpr int cmClose = 4;
inline constexpr int cmOK = 10;
inline constexpr int cmCancel = 11;

// Colours of the classic look.
namespace look {
inline constexpr uint8_t kDesktop = 0x71;  // blue on grey, pattern 176
inline constexpr uint8_t kDesktopChar = 0xB0;
inline constexpr uint8_t kMenuNormal = 0x70;
inline constexpr uint8_t kMenuHot = 0x74;
inline constexpr uint8_t kMenuSelected = 0x20;
inline constexpr uint8_t kMenuSelectedHot = 0x24;
inline constexpr uint8_t kFrame = 0x7F;
inline constexpr uint8_t kFrameIcon = 0x7A;
inline constexpr uint8_t kDialog = 0x70;
inline constexpr uint8_t kLabel = 0x70;
inline constexpr uint8_t kLabelFocused = 0x7F;
inline constexpr uint8_t kLabelHot = 0x7E;
inline constexpr uint8_t kInput = 0x1F;
inline constexpr uint8_t kInputSelection = 0x2F;
inline constexpr uint8_t kInputArrow = 0x1A;
inline constexpr uint8_t kButton = 0x20;
inline constexpr uint8_t kButtonDefault = 0x2B;
inline constexpr uint8_t kButtonFocused = 0x2F;
inline constexpr uint8_t kButtonHot = 0x2E;
inline constexpr uint8_t kButtonShadow = 0x78;
inline constexpr uint8_t kShadow = 0x08;
}  // namespace look

struct Point {
  int x = 0;
  int y = 0;
};
struct Rect {
  Point a, b;
  Rect() = default;
  Rect(int ax, int ay, int bx, int by) : a{ax, ay}, b{bx, by} {}
  int width() const { return b.x - a.x; }
  int height() const { return b.y - a.y; }
};

// The text without its tildes.
std::string PlainText(std::string_view tilde_text);
// The hot letter (upper case), 0 when there is none.
char HotLetter(std::string_view tilde_text);
// Draws a tilde text at screen (col, row), 1-based; returns its visible width.
int DrawTildeText(PcScreen& s, int col, int row, std::string_view text, uint8_t normal,
                  uint8_t hot);
// Darkens the cells of a screen rectangle (1-based, inclusive), keeping their characters.
void DrawShadow(PcScreen& s, int left, int top, int right, int bottom);

class Dialog;

// A control inside a dialog.
class View {
 public:
  explicit View(Rect bounds) : bounds_(bounds) {}
  virtual ~View() = default;
  const Rect& bounds() const { return bounds_; }
  virtual bool selectable() const { return false; }
  // Draws at the dialog's screen origin (col0, row0 = screen position of dialog (0, 0)).
  virtual void Draw(PcScreen& s, int col0, int row0, bool focused) const = 0;
  // A key while focused; true when used.
  virtual bool HandleKey(const PcKey&) { return false; }
  virtual void OnFocus() {}

 private:
  Rect bounds_;
};

class StaticText : public View {
 public:
  StaticText(Rect bounds, std::string text) : View(bounds), text_(std::move(text)) {}
  void Draw(PcScreen& s, int col0, int row0, bool focused) const override;

 private:
  std::string text_;
};

// One line of editable text. The most characters it holds (max_length) is independent of
// its width: a longer text scrolls, with arrows at the ends that have more text.
class InputLine : public View {
 public:
  InputLine(Rect bounds, size_t max_length) : View(bounds), max_length_(max_length) {}
  bool selectable() const override { return true; }
  void Draw(PcScreen& s, int col0, int row0, bool focused) const override;
  bool HandleKey(const PcKey& key) override;
  // Receiving the focus selects the whole text (typing then replaces it).
  void OnFocus() override;

  const std::string& text() const { return text_; }
  // Sets the text (cut to max_length), cursor at its end, nothing selected.
  void SetText(std::string_view t);
  size_t max_length() const { return max_length_; }
  // State, for tests.
  size_t cursor() const { return cur_; }
  size_t first_visible() const { return first_; }
  bool has_selection() const { return sel_start_ < sel_end_; }

 private:
  void DeleteSelection();
  void ClampFirst();
  std::string text_;
  size_t max_length_;
  size_t cur_ = 0;
  size_t first_ = 0;
  size_t sel_start_ = 0;
  size_t sel_end_ = 0;
  bool insert_ = true;
};

// A label: its text in the dialog's colours; the dialog draws it lit (`focused`) while its
// linked control has the focus.
class Label : public View {
 public:
  Label(Rect bounds, std::string text, const View* link)
      : View(bounds), text_(std::move(text)), link_(link) {}
  void Draw(PcScreen& s, int col0, int row0, bool lit) const override;
  const View* link() const { return link_; }
  char hot_letter() const { return HotLetter(text_); }

 private:
  std::string text_;
  const View* link_;
};

class Button : public View {
 public:
  Button(Rect bounds, std::string title, int command, bool is_default)
      : View(bounds), title_(std::move(title)), command_(command), default_(is_default) {}
  bool selectable() const override { return true; }
  void Draw(PcScreen& s, int col0, int row0, bool focused) const override;
  int command() const { return command_; }
  bool is_default() const { return default_; }
  char hot_letter() const { return HotLetter(title_); }

 private:
  std::string title_;
  int command_;
  bool default_;
};

// A modal dialog window. Tab and Shift-Tab move the focus among the selectable controls
// in the order they were inserted; Enter presses the default button; Esc, Alt-F3 and a
// click on the close box end it; a click on a button presses it, on an input line or its
// label focuses the input. Keys go to no one else while it runs.
class Dialog {
 public:
  Dialog(Rect bounds, std::string title) : bounds_(bounds), title_(std::move(title)) {}

  template <typename V, typename... Args>
  V* Insert(Args&&... args) {
    auto v = std::make_unique<V>(std::forward<Args>(args)...);
    V* p = v.get();
    views_.push_back(std::move(v));
    return p;
  }

  // Runs the dialog until it ends; the command it ended with (cmOK, cmCancel, cmClose).
  int Execute(Ui& ui);
  // Draws the dialog (window, shadow and controls) on the screen.
  void Draw(PcScreen& s) const;
  // Moves the focus to control v (when it is selectable).
  void Focus(const View* v);
  const View* focused() const { return focused_ < 0 ? nullptr : views_[focused_].get(); }
  const Rect& bounds() const { return bounds_; }
  // Screen position (1-based) of dialog position (0, 0).
  int screen_col0() const { return bounds_.a.x + 1; }
  int screen_row0() const { return bounds_.a.y + 2; }

 private:
  void FocusIndex(int i);
  void FocusNext(int direction);
  Rect bounds_;
  std::string title_;
  std::vector<std::unique_ptr<View>> views_;
  int focused_ = -1;
};

// A menu entry: a command item (command != 0) or a pull-down (items not empty).
struct MenuItem {
  std::string name;      // tilde text
  std::string shortcut;  // text shown at the right, e.g. "Alt-X"
  int command = 0;
  uint8_t key_scan = 0;  // extended key that gives the command anywhere outside dialogs
  std::vector<MenuItem> items;
};

// The menu bar's state: selected bar entry (-1 none), whether its pull-down is open and
// which of its items is selected.
struct MenuState {
  int bar = -1;
  bool open = false;
  int item = 0;
  bool operator==(const MenuState&) const = default;
};

// Where a key leaves the menu bar: still in it with a new state, or left with a command
// (0 when left without one).
struct MenuStep {
  MenuState state;
  bool done = false;
  int command = 0;
};

// The menu bar's entries and their layout on the top line. Pure: no drawing, no input.
class MenuBar {
 public:
  MenuBar() = default;
  explicit MenuBar(std::vector<MenuItem> entries) : entries_(std::move(entries)) {}
  const std::vector<MenuItem>& entries() const { return entries_; }
  int size() const { return static_cast<int>(entries_.size()); }

  // 0-based screen column of entry `index`'s leading blank.
  int Column(int index) const;
  // The entry at 1-based screen column `col` of the top line, -1 when none.
  int EntryAt(int col) const;
  // Screen box (1-based, inclusive) of an entry's pull-down.
  struct Box {
    int left, top, right, bottom;
  };
  Box PullDownBox(int bar) const;
  // The command of an extended key that works anywhere outside dialogs (Alt-X and the
  // items' own keys), 0 when none.
  int KeyCommand(uint8_t scan) const;
  // The entry whose hot letter is `letter`, -1 when none.
  int FindHot(char letter) const;
  // What key `k` does to the open menu bar in state `st` (st.bar a valid entry).
  MenuStep Step(MenuState st, const PcKey& k) const;

 private:
  std::vector<MenuItem> entries_;
};

struct Event {
  enum Kind { kNothing, kKey, kCommand };
  Kind kind = kNothing;
  PcKey key;
  int command = 0;
  void Clear() { kind = kNothing; }
};

// The application: menu bar (top line), desktop, status line "~Alt-X~ Exit" (bottom
// line). F10 reaches the menu bar, Alt and a menu's hot letter opens that menu, Alt-X
// quits.
class Application {
 public:
  explicit Application(Ui& ui);
  virtual ~Application() = default;

  // Builds the menu bar; called once by Run before the first draw.
  virtual std::vector<MenuItem> InitMenuBar() = 0;
  // Every event: the framework's handling (the quit command ends the loop). Overrides call
  // this first.
  virtual void HandleEvent(Event& e);

  // Runs the event loop until it is ended.
  void Run();
  void EndLoop() { running_ = false; }
  // Runs a dialog modally on the desktop; the whole screen is drawn again afterwards.
  int ExecDialog(Dialog& d);
  // Draws menu bar, desktop and status line.
  void Redraw();
  Ui& ui() { return *ui_; }

 private:
  // Runs the menu bar from `state` until a command is chosen (returned) or it is left (0).
  int ExecMenu(MenuState state);
  void DrawMenuBar(const MenuState& st);
  void DrawPullDown(const MenuState& st);
  void DrawStatusLine();

  Ui* ui_;
  MenuBar bar_;
  bool running_ = false;
};

}  // namespace brivo::setup
