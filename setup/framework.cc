/*
 * Draws a text-mode application into a PcScreen buffer and turns keys and clicks into command
 * numbers. Application::Run reads a key and passes it to HandleEvent, which may run the menu bar
 * through ExecMenu and leaves a chosen command in the event for overrides to act on.
 * Dialog::Execute is a second, modal loop that offers keys to the focused control and returns the
 * command that ended it. Drawing changes just the buffer; the terminal shows it when
 * ConsoleUi::GetKey renders before waiting, so a loop must draw before it asks for a key. MenuBar
 * does no drawing: its Step maps a state and a key to a new state, and its layout functions serve
 * both painting and click tests.
 */
#include "setup/framework.h"

#include <algorithm>

#include "platform/status.h"
#include "shared/text.h"

namespace brivo::setup {

using console::Cell;
namespace scan = console::scan;

namespace {

constexpr uint8_t kAltF3 = 106;
// Cursor shapes: the underline of typing, hidden otherwise.
constexpr console::CursorShape kCursorOn{6, 7};
// Shown in an input line while typing overwrites instead of inserting.
constexpr console::CursorShape kCursorBlock{0, 7};
constexpr console::CursorShape kCursorOff{32, 7};

// A key carries its code in ch or, when extended, in scan. Both helpers test extended() first so
// that a number meant for one field is not matched against the other.
bool IsChar(const PcKey& k, uint8_t c) { return !k.extended() && k.ch == c; }
bool IsExt(const PcKey& k, uint8_t s) { return k.extended() && k.scan == s; }

// The item of `items` whose hot letter is `letter`, -1 when none.
int FindHot(const std::vector<MenuItem>& items, char letter) {
  // HotLetter returns upper case, so the letter sought is folded the same way. It returns 0 for a
  // name without a hot letter, which is why a sought letter of 0 must be refused below: it would
  // match the first such item.
  letter = UpperAscii(letter);
  for (size_t i = 0; i < items.size(); ++i)
    if (letter != 0 && HotLetter(items[i].name) == letter) return static_cast<int>(i);
  return -1;
}

}  // namespace

PcKey ConsoleUi::GetKey() {
  for (;;) {
    console_->Render(screen_);
    // A wait can end without a key while input is still open; the loop then renders and waits
    // again. Closed input is the one case that throws.
    if (auto k = console_->WaitKey(-1)) return *k;
    if (console_->input_closed())
      throw RunError(dos_error::kDeviceReadFault, "console input closed");
  }
}

void ConsoleUi::Restart() {
  screen_ = PcScreen();
  console_->Invalidate();
}

std::string PlainText(std::string_view t) {
  std::string out;
  for (char c : t)
    if (c != '~') out.push_back(c);
  return out;
}

char HotLetter(std::string_view t) {
  size_t p = t.find('~');
  // A tilde that is missing or is the last character marks nothing. In "~O~K" the first tilde is
  // at 0, so the result is 'O'.
  if (p == std::string_view::npos || p + 1 >= t.size()) return 0;
  return UpperAscii(t[p + 1]);
}

int DrawTildeText(PcScreen& s, int col, int row, std::string_view text, uint8_t normal,
                  uint8_t hot) {
  bool in_hot = false;
  int w = 0;
  for (char c : text) {
    // A tilde switches the colour and takes no cell, so the returned width equals the length of
    // PlainText. "~O~K" drawn at column 5 puts O in 5 and K in 6 and returns 2. Nothing here cuts
    // the text to a width; callers must leave room.
    if (c == '~') {
      in_hot = !in_hot;
      continue;
    }
    s.Put(col + w, row, Cell{static_cast<uint8_t>(c), in_hot ? hot : normal});
    ++w;
  }
  return w;
}

void DrawShadow(PcScreen& s, int left, int top, int right, int bottom) {
  // The range is cut to the desktop, rows 2 to kRows - 1, so a shadow does not darken the menu bar
  // or the status line.
  for (int r = std::max(top, 2); r <= std::min(bottom, PcScreen::kRows - 1); ++r)
    for (int c = std::max(left, 1); c <= std::min(right, PcScreen::kCols); ++c) {
      Cell cell = s.At(c, r);
      // The attribute is replaced, not computed from the old one, so drawing the same shadow again
      // on a later pass changes nothing.
      cell.attr = look::kShadow;
      s.Put(c, r, cell);
    }
}

// ---- StaticText, Label ---------------------------------------------------------------

void StaticText::Draw(PcScreen& s, int col0, int row0, bool) const {
  const Rect& b = bounds();
  // The rectangle's far edges are exclusive and the screen's are inclusive, hence the - 1. The
  // text goes on the first row, cut to the width; further rows stay blank.
  s.Fill(col0 + b.a.x, row0 + b.a.y, col0 + b.b.x - 1, row0 + b.b.y - 1, Cell{' ', look::kDialog});
  s.PutText(col0 + b.a.x, row0 + b.a.y, text_.substr(0, static_cast<size_t>(b.width())),
            look::kDialog);
}

void Label::Draw(PcScreen& s, int col0, int row0, bool lit) const {
  const Rect& b = bounds();
  uint8_t colour = lit ? look::kLabelFocused : look::kLabel;
  s.Fill(col0 + b.a.x, row0 + b.a.y, col0 + b.b.x - 1, row0 + b.a.y, Cell{' ', colour});
  // The text starts one column in from the left edge and is not cut to the bounds; Dialog::Draw
  // clips it at the window.
  DrawTildeText(s, col0 + b.a.x + 1, row0 + b.a.y, text_, colour, look::kLabelHot);
}

// ---- InputLine -------------------------------------------------------------------------

void InputLine::SetText(std::string_view t) {
  // The cut to max_length_ comes first, since the cursor is placed from the resulting size. With a
  // width of 12, 10 characters are visible, so a text of 25 puts cur_ at 25 and ClampFirst scrolls
  // first_ to 15.
  text_ = std::string(t.substr(0, max_length_));
  cur_ = text_.size();
  sel_start_ = sel_end_ = 0;
  first_ = 0;
  ClampFirst();
}

void InputLine::OnFocus() {
  // An empty text gives the range 0 to 0, which has_selection() reports as no selection.
  sel_start_ = 0;
  sel_end_ = text_.size();
  cur_ = text_.size();
  ClampFirst();
}

// Scrolls as little as needed to keep first_ <= cur_ <= first_ + visible. It must run after each
// change to the cursor or the text, because Draw derives the cursor's column from cur_ - first_.
void InputLine::ClampFirst() {
  size_t visible = static_cast<size_t>(std::max(bounds().width() - 2, 1));
  if (first_ > cur_) first_ = cur_;
  // The test cur_ > visible comes first because these are unsigned: with cur_ at 3 and visible at
  // 10 the subtraction would wrap to a huge value.
  if (cur_ > visible && first_ < cur_ - visible) first_ = cur_ - visible;
}

void InputLine::DeleteSelection() {
  if (sel_start_ < sel_end_) {
    text_.erase(sel_start_, sel_end_ - sel_start_);
    // The cursor stood at or beyond the erased range, so it moves to where that range began and
    // stays within the text.
    cur_ = sel_start_;
  }
  sel_start_ = sel_end_ = 0;
}

bool InputLine::HandleKey(const PcKey& k) {
  // Remembered for Del and Backspace, which remove the selection if there is one and a single
  // character otherwise. Every key used here ends by dropping the selection, cursor moves and Ins
  // included.
  bool had_selection = has_selection();
  if (k.extended()) {
    switch (k.scan) {
      case scan::kLeft:
        if (cur_ > 0) --cur_;
        break;
      case scan::kRight:
        if (cur_ < text_.size()) ++cur_;
        break;
      case scan::kHome:
        cur_ = 0;
        break;
      case scan::kEnd:
        cur_ = text_.size();
        break;
      case scan::kDel:
        if (had_selection) {
          DeleteSelection();
        } else if (cur_ < text_.size()) {
          text_.erase(cur_, 1);
        }
        break;
      case scan::kIns:
        insert_ = !insert_;
        break;
      default:
        // An unused key leaves the selection as it is and goes back to Dialog::Execute, which may
        // still treat it as Alt and a hot letter.
        return false;
    }
    sel_start_ = sel_end_ = 0;
    ClampFirst();
    return true;
  }
  if (k.ch == console::kKeyBackspace) {
    if (had_selection) {
      DeleteSelection();
    } else if (cur_ > 0) {
      // The cursor steps back first and the character it lands on is erased: in "abc" with cur_ at
      // 2, the b goes and cur_ becomes 1.
      text_.erase(--cur_, 1);
    }
  } else if (k.ch >= 32) {
    // Deleting the selection before the length test makes room: a full line that is wholly
    // selected is replaced by the typed character instead of refusing it.
    DeleteSelection();
    // Overwriting keeps the length, so it works on a full line too. At the end of the text there
    // is nothing to overwrite and the character is added, if max_length_ allows. On a full line
    // the key is dropped but still counts as used.
    if (!insert_ && cur_ < text_.size()) {
      text_[cur_++] = static_cast<char>(k.ch);
    } else if (text_.size() < max_length_) {
      text_.insert(cur_++, 1, static_cast<char>(k.ch));
    }
  } else {
    return false;
  }
  sel_start_ = sel_end_ = 0;
  ClampFirst();
  return true;
}

void InputLine::Draw(PcScreen& s, int col0, int row0, bool focused) const {
  const Rect& b = bounds();
  int col = col0 + b.a.x;
  int row = row0 + b.a.y;
  int w = b.width();
  s.Fill(col, row, col + w - 1, row, Cell{' ', look::kInput});
  // The first and last columns are kept for the scroll arrows, so the text has two cells fewer
  // than the width.
  int visible = std::max(w - 2, 0);
  for (int i = 0; i < visible; ++i) {
    size_t p = first_ + static_cast<size_t>(i);
    if (p >= text_.size()) break;
    // The selection is coloured just while the line has the focus, though the stored range
    // outlives losing it.
    bool sel = focused && p >= sel_start_ && p < sel_end_;
    s.Put(col + 1 + i, row,
          Cell{static_cast<uint8_t>(text_[p]), sel ? look::kInputSelection : look::kInput});
  }
  if (first_ > 0) s.Put(col, row, Cell{0x11, look::kInputArrow});
  if (text_.size() > first_ + static_cast<size_t>(visible))
    s.Put(col + w - 1, row, Cell{0x10, look::kInputArrow});
  if (focused) {
    // When cur_ is first_ + visible, the cursor stands on the last column, the one the right arrow
    // uses.
    s.SetCursorScreen(col + 1 + static_cast<int>(cur_ - first_), row);
    s.SetCursorShape(insert_ ? kCursorOn : kCursorBlock);
  }
}

// ---- Button ---------------------------------------------------------------------------

void Button::Draw(PcScreen& s, int col0, int row0, bool focused) const {
  const Rect& b = bounds();
  int col = col0 + b.a.x;
  int row = row0 + b.a.y;
  // The last column belongs to the shadow, so the face is one narrower than the bounds.
  int face = b.width() - 1;
  uint8_t colour =
      focused ? look::kButtonFocused : (default_ ? look::kButtonDefault : look::kButton);
  s.Fill(col, row, col + face - 1, row, Cell{' ', colour});
  int len = static_cast<int>(PlainText(title_).size());
  // Centres by the visible length, with an odd spare column going to the left. For a width of 10
  // and the title "O~K~", face is 9 and len is 2, so the title starts 4 columns in.
  int start = col + (face - len + 1) / 2;
  DrawTildeText(s, start, row, title_, colour, look::kButtonHot);
  s.Put(col + face, row, Cell{0xDC, look::kButtonShadow});  // lower half block
  if (b.height() > 1) {
    // The cell under the left edge stays blank, which sets the lower shadow one column to the
    // right of the face.
    s.Put(col, row + 1, Cell{' ', look::kButtonShadow});
    for (int i = 1; i <= face; ++i)
      s.Put(col + i, row + 1, Cell{0xDF, look::kButtonShadow});  // upper half
  }
}

// ---- Dialog ---------------------------------------------------------------------------

void Dialog::FocusIndex(int i) {
  // A bad index or a control that takes no focus leaves the present focus alone. Focusing the
  // control that already has it still calls OnFocus, so a click on the active input line selects
  // its text again.
  if (i < 0 || i >= static_cast<int>(views_.size()) || !views_[i]->selectable()) return;
  focused_ = i;
  views_[i]->OnFocus();
}

void Dialog::Focus(const View* v) {
  // Matches by address among this dialog's own views. A null link, as a label may have, finds
  // nothing and changes nothing.
  for (size_t i = 0; i < views_.size(); ++i)
    if (views_[i].get() == v) FocusIndex(static_cast<int>(i));
}

void Dialog::FocusNext(int direction) {
  int n = static_cast<int>(views_.size());
  if (n == 0) return;
  // Without a focus the start is chosen so that the first step lands on an end: -1 steps forward
  // to 0, and 0 steps backward to n - 1.
  int i = focused_ < 0 ? (direction > 0 ? -1 : 0) : focused_;
  for (int step = 0; step < n; ++step) {
    // Adding n keeps the remainder from going negative: with n = 4, stepping back from 0 gives (0
    // - 1 + 4) % 4 = 3. The loop makes at most n steps, so it ends even when no control is
    // selectable.
    i = (i + direction + n) % n;
    if (views_[i]->selectable()) {
      FocusIndex(i);
      return;
    }
  }
}

void Dialog::Draw(PcScreen& s) const {
  int left = screen_col0();
  int top = screen_row0();
  int right = left + bounds_.width() - 1;
  int bottom = top + bounds_.height() - 1;
  // Hidden first, then copied into the canvas below; a focused input line turns the cursor on
  // again, while a button leaves it hidden.
  s.SetCursorShape(kCursorOff);
  // The shadow covers the window's size moved two columns right and one row down. It must precede
  // the fill, which then paints over the part beneath the window.
  DrawShadow(s, left + 2, top + 1, right + 2, bottom + 1);
  s.Fill(left, top, right, bottom, Cell{' ', look::kDialog});
  // Double frame.
  s.Put(left, top, Cell{0xC9, look::kFrame});
  s.Put(right, top, Cell{0xBB, look::kFrame});
  s.Put(left, bottom, Cell{0xC8, look::kFrame});
  s.Put(right, bottom, Cell{0xBC, look::kFrame});
  for (int c = left + 1; c < right; ++c) {
    s.Put(c, top, Cell{0xCD, look::kFrame});
    s.Put(c, bottom, Cell{0xCD, look::kFrame});
  }
  for (int r = top + 1; r < bottom; ++r) {
    s.Put(left, r, Cell{0xBA, look::kFrame});
    s.Put(right, r, Cell{0xBA, look::kFrame});
  }
  // Title, centred with a blank either side.
  int w = bounds_.width();
  // Ten columns are held back for the corners, the close box and the blanks, so a long title is
  // cut. With w = 40 and a title of 7, i is 16.
  int l = std::min(static_cast<int>(title_.size()), std::max(w - 10, 0));
  int i = (w - l) / 2;
  s.Put(left + i - 1, top, Cell{' ', look::kFrame});
  s.PutText(left + i, top, title_.substr(0, static_cast<size_t>(l)), look::kFrame);
  s.Put(left + i + l, top, Cell{' ', look::kFrame});
  // Close box.
  s.Put(left + 2, top, Cell{'[', look::kFrame});
  s.Put(left + 3, top, Cell{0xFE, look::kFrameIcon});
  s.Put(left + 4, top, Cell{']', look::kFrame});

  // Controls are clipped to the window: they draw on a copy, and only the window's cells
  // are taken over.
  PcScreen canvas = s;
  const View* f = focused();
  for (const auto& v : views_) {
    bool lit = v.get() == f;
    if (auto* label = dynamic_cast<const Label*>(v.get())) {
      // The null test matters when nothing has the focus: a label without a link would otherwise
      // compare equal to a null f and light up.
      label->Draw(canvas, left, top, label->link() != nullptr && label->link() == f);
      continue;
    }
    if (!lit) v->Draw(canvas, left, top, false);
  }
  // The focused control last, so that it places the cursor.
  if (f != nullptr) f->Draw(canvas, left, top, true);
  for (int r = top; r <= bottom; ++r)
    for (int c = left; c <= right; ++c) s.Put(c, r, canvas.At(c, r));
  // The controls moved the cursor on the copy, so its position and shape have to be carried over
  // along with the cells.
  s.SetCursorScreen(canvas.CursorCol(), canvas.CursorRow());
  s.SetCursorShape(canvas.cursor_shape());
}

int Dialog::Execute(Ui& ui) {
  // A focus set before the call, or left from an earlier run, is kept; otherwise the first
  // selectable control gets it.
  if (focused_ < 0) FocusNext(+1);
  for (;;) {
    Draw(ui.screen());
    PcKey k = ui.GetKey();
    if (k.click()) {
      // Makes the click relative to the window, the system the views' bounds use. With bounds_.a.x
      // at 10, screen_col0() is 11 and a click in column 13 gives x = 2, the left bracket of the
      // close box.
      int x = k.click_col - screen_col0();
      int y = k.click_row - screen_row0();
      if (y == 0 && x >= 2 && x <= 4) return cmClose;
      for (const auto& v : views_) {
        const Rect& b = v->bounds();
        // The far edges are exclusive. Where views overlap, the one inserted first takes the
        // click, since the loop stops at its first hit.
        if (x < b.a.x || x >= b.b.x || y < b.a.y || y >= b.b.y) continue;
        if (auto* btn = dynamic_cast<const Button*>(v.get())) return btn->command();
        if (auto* l = dynamic_cast<const Label*>(v.get())) {
          Focus(l->link());
        } else {
          Focus(v.get());
        }
        break;
      }
      // A click that meets no control, even one outside the window, is swallowed; the dialog stays
      // modal.
      continue;
    }
    // The keys tested from here to Enter are taken before the focused control sees them, so no
    // control can use them itself.
    if (IsChar(k, console::kKeyEsc)) return cmCancel;
    if (IsExt(k, kAltF3)) return cmClose;
    if (IsChar(k, console::kKeyTab)) {
      FocusNext(+1);
      continue;
    }
    if (IsExt(k, scan::kShiftTab)) {
      FocusNext(-1);
      continue;
    }
    if (IsChar(k, console::kKeyEnter)) {
      // A focused button is pressed; otherwise the default button.
      if (auto* b = dynamic_cast<const Button*>(focused())) return b->command();
      // The first default button in insertion order wins. Without one, Enter does nothing.
      for (const auto& v : views_)
        if (auto* b = dynamic_cast<const Button*>(v.get()); b != nullptr && b->is_default())
          return b->command();
      continue;
    }
    auto* focused_button = dynamic_cast<const Button*>(focused());
    if (focused_button != nullptr && IsChar(k, ' ')) return focused_button->command();
    View* f = focused_ < 0 ? nullptr : views_[focused_].get();
    // The control comes before the hot letters, so a letter typed into an input line is text and
    // does not press a button.
    if (f != nullptr && f->HandleKey(k)) continue;
    // Hot letters: Alt and the letter anywhere, the plain letter when no input line has
    // the focus.
    char letter = 0;
    if (k.extended()) {
      letter = console::AltScanLetter(k.scan);
    } else if (dynamic_cast<const InputLine*>(f) == nullptr) {
      letter = UpperAscii(static_cast<char>(k.ch));
    }
    // Views without a hot letter report 0, so going on with 0 would press or focus the first of
    // them.
    if (letter == 0) continue;
    for (const auto& v : views_) {
      if (auto* b = dynamic_cast<const Button*>(v.get()); b != nullptr && b->hot_letter() == letter)
        return b->command();
      if (auto* l = dynamic_cast<const Label*>(v.get());
          l != nullptr && l->hot_letter() == letter) {
        // A label cannot take the focus itself; its letter leads to the linked control, and the
        // dialog goes on.
        Focus(l->link());
        break;
      }
    }
  }
}

// ---- MenuBar ----------------------------------------------------------------------------

int MenuBar::Column(int index) const {
  int x = 1;  // 0-based column of the entry's leading blank
  // An entry takes its visible text plus a blank on either side. With "~F~ile" first, entry 0
  // starts at 1 and entry 1 at 1 + 4 + 2 = 7.
  for (int i = 0; i < index; ++i) x += static_cast<int>(PlainText(entries_[i].name).size()) + 2;
  return x;
}

int MenuBar::EntryAt(int col) const {
  for (int i = 0; i < size(); ++i) {
    // Column is 0-based and clicks are 1-based. The blanks belong to the entry: a four-letter
    // first entry answers to columns 2 to 7.
    int x = Column(i) + 1;
    int w = static_cast<int>(PlainText(entries_[i].name).size()) + 2;
    if (col >= x && col < x + w) return i;
  }
  return -1;
}

MenuBar::Box MenuBar::PullDownBox(int bar) const {
  const std::vector<MenuItem>& items = entries_[bar].items;
  int w = 10;
  for (const MenuItem& it : items) {
    // The 6 is three columns on each side: outer blank, frame line, inner blank. DrawPullDown
    // places its text by the same margins, so the two must change together. An item "E~x~it" with
    // shortcut "Alt-X" needs 4 + 6 + 5 + 2 = 17.
    int l = static_cast<int>(PlainText(it.name).size()) + 6;
    if (!it.shortcut.empty()) l += static_cast<int>(it.shortcut.size()) + 2;
    w = std::max(w, l);
  }
  int h = static_cast<int>(items.size()) + 2;
  int left = Column(bar) + 1;  // 1-based
  // A box that would pass the right edge is moved left until it ends in the last column.
  if (left + w - 1 > PcScreen::kCols) left = PcScreen::kCols - w + 1;
  return Box{left, 2, left + w - 1, 2 + h - 1};
}

int MenuBar::KeyCommand(uint8_t scan_code) const {
  // Tested first, so an item that names the same key cannot take it over.
  if (scan_code == scan::kAltX) return cmQuit;  // the status line's key
  // Looks one level down, at the items of the pull-downs; a key_scan set on a bar entry itself has
  // no effect. A key_scan of 0 means the item has no key.
  for (const MenuItem& m : entries_)
    for (const MenuItem& it : m.items)
      if (it.key_scan != 0 && it.key_scan == scan_code) return it.command;
  return 0;
}

int MenuBar::FindHot(char letter) const {
  // The qualified name is needed: inside the class, plain FindHot means this member, not the
  // helper over a list.
  return brivo::setup::FindHot(entries_, letter);
}

MenuStep MenuBar::Step(MenuState st, const PcKey& k) const {
  // Both helpers hold st by reference, so they return it with the changes made up to the call.
  auto stay = [&st] { return MenuStep{st, false, 0}; };
  auto leave = [&st](int command) { return MenuStep{st, true, command}; };
  int n = size();
  // Bound to the entry that was selected when the key came; later changes to st.bar do not affect
  // it. st.bar must be valid here, which also makes n at least 1 for the remainders below.
  const std::vector<MenuItem>& items = entries_[st.bar].items;
  int count = static_cast<int>(items.size());
  if (k.click()) {
    if (k.click_row == 1) {
      int b = EntryAt(k.click_col);
      if (b < 0) return leave(0);
      st = MenuState{b, true, 0};
      return stay();
    }
    if (st.open) {
      Box box = PullDownBox(st.bar);
      // The row under the top frame is item 0: with box.top at 2, a click in row 3 gives 3 - 2 - 1
      // = 0.
      int i = k.click_row - box.top - 1;
      if (k.click_col > box.left && k.click_col < box.right && i >= 0 && i < count)
        return leave(items[i].command);
    }
    return leave(0);  // a click elsewhere leaves the menu
  }
  if (k.extended()) {
    // Command keys come before navigation and leave the menu at once, even with a pull-down open.
    if (int c = KeyCommand(k.scan); c != 0) return leave(c);
    switch (k.scan) {
      case scan::kF10:
        return leave(0);
      case scan::kLeft:
        // Adding n - 1 steps back without going negative: with three entries, 0 becomes 2. st.open
        // is kept, so an open menu moves on to its neighbour's pull-down.
        st.bar = (st.bar + n - 1) % n;
        st.item = 0;
        return stay();
      case scan::kRight:
        st.bar = (st.bar + 1) % n;
        st.item = 0;
        return stay();
      case scan::kDown:
        if (!st.open) {
          st.open = true;
          st.item = 0;
        } else if (count > 0) {
          st.item = (st.item + 1) % count;
        }
        return stay();
      case scan::kUp:
        if (st.open && count > 0) st.item = (st.item + count - 1) % count;
        return stay();
      case scan::kHome:
        if (st.open) st.item = 0;
        return stay();
      case scan::kEnd:
        if (st.open && count > 0) st.item = count - 1;
        return stay();
      default:
        break;
    }
    char letter = console::AltScanLetter(k.scan);
    if (letter != 0) {
      // An open pull-down's items are tried before the bar, so an item wins over a bar entry with
      // the same letter.
      if (st.open) {
        if (int i = brivo::setup::FindHot(items, letter); i >= 0) return leave(items[i].command);
      }
      if (int b = FindHot(letter); b >= 0) st = MenuState{b, true, 0};
    }
    return stay();
  }
  if (k.ch == console::kKeyEsc) {
    // Esc works in two stages: it closes the pull-down first and leaves the bar on the next press.
    if (!st.open) return leave(0);
    st.open = false;
    return stay();
  }
  if (k.ch == console::kKeyEnter) {
    if (!st.open) {
      st.open = true;
      st.item = 0;
    } else if (count > 0) {
      return leave(items[st.item].command);
    }
    return stay();
  }
  char letter = static_cast<char>(k.ch);
  // Unlike Alt and a letter, a plain letter in an open pull-down reaches its items alone; the bar
  // entries answer when it is closed.
  if (st.open) {
    if (int i = brivo::setup::FindHot(items, letter); i >= 0) return leave(items[i].command);
  } else if (int b = FindHot(letter); b >= 0) {
    st = MenuState{b, true, 0};
  }
  return stay();
}

// ---- Application ------------------------------------------------------------------------

Application::Application(Ui& ui) : ui_(&ui) {}

void Application::DrawMenuBar(const MenuState& st) {
  PcScreen& s = ui_->screen();
  s.Fill(1, 1, PcScreen::kCols, 1, Cell{' ', look::kMenuNormal});
  const std::vector<MenuItem>& entries = bar_.entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    bool sel = st.bar == static_cast<int>(i);
    uint8_t normal = sel ? look::kMenuSelected : look::kMenuNormal;
    uint8_t hot = sel ? look::kMenuSelectedHot : look::kMenuHot;
    int x = bar_.Column(static_cast<int>(i)) + 1;  // 1-based
    s.Put(x, 1, Cell{' ', normal});
    int w = DrawTildeText(s, x + 1, 1, entries[i].name, normal, hot);
    s.Put(x + 1 + w, 1, Cell{' ', normal});
  }
}

void Application::DrawPullDown(const MenuState& st) {
  if (st.bar < 0 || !st.open) return;
  const std::vector<MenuItem>& items = bar_.entries()[st.bar].items;
  PcScreen& s = ui_->screen();
  MenuBar::Box box = bar_.PullDownBox(st.bar);
  int left = box.left, top = box.top, right = box.right, bottom = box.bottom;
  // Drawn before the box for the same reason as in a dialog: the box then covers the overlap.
  DrawShadow(s, left + 2, top + 1, right + 2, bottom + 1);
  auto frame_line = [&](int row, uint8_t l, uint8_t m, uint8_t r) {
    s.Put(left, row, Cell{' ', look::kMenuNormal});
    s.Put(left + 1, row, Cell{l, look::kMenuNormal});
    for (int c = left + 2; c <= right - 2; ++c) s.Put(c, row, Cell{m, look::kMenuNormal});
    s.Put(right - 1, row, Cell{r, look::kMenuNormal});
    s.Put(right, row, Cell{' ', look::kMenuNormal});
  };
  frame_line(top, 0xDA, 0xC4, 0xBF);
  for (size_t i = 0; i < items.size(); ++i) {
    int row = top + 1 + static_cast<int>(i);
    bool sel = st.item == static_cast<int>(i);
    uint8_t normal = sel ? look::kMenuSelected : look::kMenuNormal;
    uint8_t hot = sel ? look::kMenuSelectedHot : look::kMenuHot;
    frame_line(row, 0xB3, ' ', 0xB3);
    // The frame row was just painted in the normal colour; this repaints the inside so that the
    // selection bar ends at the frame lines.
    s.Fill(left + 2, row, right - 2, row, Cell{' ', normal});
    DrawTildeText(s, left + 3, row, items[i].name, normal, hot);
    if (!items[i].shortcut.empty())
      s.PutText(right - 2 - static_cast<int>(items[i].shortcut.size()), row, items[i].shortcut,
                normal);
  }
  frame_line(bottom, 0xC0, 0xC4, 0xD9);
}

void Application::DrawStatusLine() {
  PcScreen& s = ui_->screen();
  s.Fill(1, PcScreen::kRows, PcScreen::kCols, PcScreen::kRows, Cell{' ', look::kMenuNormal});
  // Ten visible characters from column 2 fill columns 2 to 11, the range HandleEvent tests for a
  // click. Changing the text or its place means changing that test.
  DrawTildeText(s, 2, PcScreen::kRows, "~Alt-X~ Exit", look::kMenuNormal, look::kMenuHot);
}

void Application::Redraw() {
  PcScreen& s = ui_->screen();
  s.Window(1, 1, PcScreen::kCols, PcScreen::kRows);
  s.Fill(1, 2, PcScreen::kCols, PcScreen::kRows - 1, Cell{look::kDesktopChar, look::kDesktop});
  // A default MenuState has bar = -1, so no entry is highlighted; ExecMenu paints its selection
  // over this afterwards.
  DrawMenuBar(MenuState{});
  DrawStatusLine();
  s.SetCursorShape(kCursorOff);
}

int Application::ExecMenu(MenuState st) {
  // Step indexes the entries and divides by their number, so an empty bar must not get that far.
  if (bar_.size() == 0) return 0;
  for (;;) {
    // Repainting on each pass wipes the previous pull-down and its shadow before the new state is
    // drawn.
    Redraw();
    DrawMenuBar(st);
    DrawPullDown(st);
    MenuStep step = bar_.Step(st, ui_->GetKey());
    if (step.done) return step.command;
    st = step.state;
  }
}

void Application::HandleEvent(Event& e) {
  if (e.kind == Event::kKey) {
    const PcKey& k = e.key;
    int command = 0;
    if (k.click()) {
      if (k.click_row == 1) {
        if (int b = bar_.EntryAt(k.click_col); b >= 0) command = ExecMenu(MenuState{b, true, 0});
      } else if (k.click_row == PcScreen::kRows && k.click_col >= 2 && k.click_col <= 11) {
        command = cmQuit;  // "Alt-X Exit" on the status line
      }
    } else if (!k.extended()) {
      // Plain characters have no meaning on the desktop, so an override that calls this first sees
      // an empty event.
      e.Clear();
      return;
    } else if (k.scan == scan::kF10) {
      command = ExecMenu(MenuState{0, false, 0});
    } else if (int c = bar_.KeyCommand(k.scan); c != 0) {
      command = c;
    } else if (char letter = console::AltScanLetter(k.scan); letter != 0) {
      if (int b = bar_.FindHot(letter); b >= 0) command = ExecMenu(MenuState{b, true, 0});
    }
    e.Clear();
    // Removes what ExecMenu left on the screen before an override acts on the command.
    Redraw();
    if (command != 0) {
      // The key event is turned into a command event in place, which is how a derived class learns
      // of the choice after calling this method.
      e.kind = Event::kCommand;
      e.command = command;
    }
  }
  // Tested after the key handling so that it catches a quit produced just above as well as one
  // passed in as a command.
  if (e.kind == Event::kCommand && e.command == cmQuit) {
    EndLoop();
    e.Clear();
  }
}

int Application::ExecDialog(Dialog& d) {
  // Dialog::Draw paints just its window and shadow, so the desktop has to be fresh before it
  // starts, and again afterwards to erase the dialog.
  Redraw();
  int result = d.Execute(*ui_);
  Redraw();
  return result;
}

void Application::Run() {
  // InitMenuBar is pure virtual, so it is called here, when the derived object is complete, and
  // not from the constructor.
  bar_ = MenuBar(InitMenuBar());
  // Set after InitMenuBar, so an EndLoop called from there has no effect. Called during
  // HandleEvent, EndLoop stops the loop once that event is finished.
  running_ = true;
  Redraw();
  while (running_) {
    Event e;
    e.kind = Event::kKey;
    e.key = ui_->GetKey();
    HandleEvent(e);
  }
}

}  // namespace brivo::setup
