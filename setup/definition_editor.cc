/*
 * Edits the two records of the menu file, archivers and protocols, directly on the text screen.
 * The choice screen reads the picked record into a shared buffer, the definition screen changes
 * that buffer entry by entry, and the choice screen packs and writes it back afterwards. The field
 * editors work on a copy of one field and return the key that ended them. That key is stored where
 * both screen loops test it, so it also decides whether the definition screen goes on.
 */
#include "setup/definition_editor.h"

#include "shared/menu_record.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo::setup {

using console::PcKey;
namespace scan = console::scan;
namespace colour = console::pc_colour;

namespace {

constexpr uint8_t kCtrlC = 3;
constexpr uint8_t kCtrlP = 16;
constexpr console::CursorShape kUnderline{6, 7};
constexpr console::CursorShape kHidden{32, 7};

// Blank to small z only; braces, the bar and the tilde lie above 122 and are refused.
bool Typeable(const PcKey& k) { return !k.extended() && k.ch >= 32 && k.ch <= 122; }
bool Ends(const PcKey& k) {
  return !k.extended() && (k.ch == console::kKeyEnter || k.ch == console::kKeyEsc);
}

// Only lengthens: a string already longer than n stays as it is, which lets long stored commands
// pass through the editor uncut.
void PadTo(std::string& s, int n) {
  if (static_cast<int>(s.size()) < n) s.append(static_cast<size_t>(n) - s.size(), ' ');
}
void TrimRight(std::string& s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
}
std::string Padded(std::string_view s, int n) {
  std::string out(s);
  PadTo(out, n);
  return out;
}

// What differs on screen between the two records. Both command labels are 15 characters, so from
// column 3 the value starts at column 18, where the field editors expect it.
struct Form {
  const char* title;
  const char* out_label;
  const char* in_label;
};
constexpr Form kArchiverForm{"Archive Definition", "Compress Cmd : ", "Expand Cmd   : "};
constexpr Form kProtocolForm{"Protocol Definition", "Download Cmd : ", "Upload Cmd   : "};

class DefinitionEditor {
 public:
  DefinitionEditor(Ui& ui, Env& env) : ui_(ui), s_(ui.screen()), file_(env) {}

  void Run();

 private:
  void OpenFile();
  void ReadRecord(uint64_t n);
  void WriteRecord(uint64_t n);
  void ChoiceScreen();
  void DefinitionScreen(const Form& form);
  void DrawEntry(const Form& form, int a, int n);
  void EditField(int a, int n);
  void Colours(int fg, int bg) {
    s_.TextColor(fg);
    s_.TextBackground(bg);
  }

  Ui& ui_;
  PcScreen& s_;
  RecordFile<MenuRecord> file_;
  MenuRecord buf_;
  std::string edit_line_;
  PcKey key_;  // the last key read, shared with the field editors
};

void DefinitionEditor::OpenFile() {
  Status st = file_.Open(kMenuFileName, OpenMode::kReadWrite);
  // Only a missing file is created, with one empty record for each of the two forms. Each step
  // runs only if the one before succeeded, so Check sees the first error.
  if (st.code() == dos_error::kFileNotFound) {
    st = file_.Create(kMenuFileName);
    if (st.ok()) st = file_.Write(MenuRecord::NewFile());
    if (st.ok()) st = file_.Write(MenuRecord::NewFile());
  }
  Check(st);
}

void DefinitionEditor::ReadRecord(uint64_t n) {
  Check(file_.Seek(n));
  buf_ = Check(file_.Read());
}

void DefinitionEditor::WriteRecord(uint64_t n) {
  // The seek puts the write on record n wherever the earlier read left the file pointer.
  Check(file_.Seek(n));
  Check(file_.Write(buf_));
}

void DefinitionEditor::Run() {
  s_.SetCursorShape(kUnderline);
  Colours(colour::kWhite, colour::kBlack);
  OpenFile();
  // ChoiceScreen reads the picked record again, so this read serves to stop on a file without this
  // record before any screen is drawn.
  ReadRecord(kArchiverMenuRecord);
  ChoiceScreen();
  Check(file_.Close());
  s_.SetCursorShape(kHidden);
}

void DefinitionEditor::ChoiceScreen() {
  do {
    // Set again on each pass, because the definition screen leaves the smaller entry window
    // active.
    s_.Window(2, 4, 79, 21);
    s_.ClrScr();
    s_.GotoXY(1, 1);
    Colours(colour::kBlack, colour::kCyan);
    s_.Write(Padded(" F1-Archive  F2-Protocol  Esc-Exit", 78));
    Colours(colour::kWhite, colour::kBlack);
    key_ = ui_.GetKey();
    if (key_.extended() && (key_.scan == scan::kF1 || key_.scan == scan::kF2)) {
      bool protocol = key_.scan == scan::kF2;
      uint64_t record = protocol ? kProtocolMenuRecord : kArchiverMenuRecord;
      ReadRecord(record);
      DefinitionScreen(protocol ? kProtocolForm : kArchiverForm);
      // The record is written back on each return from the definition screen, changed or not;
      // there is no way to leave without saving.
      buf_.Pack();
      WriteRecord(record);
      key_ = PcKey{};  // the Esc that ended the definition screen ends nothing more
    }
  } while (key_.extended() || key_.ch != console::kKeyEsc);
}

void DefinitionEditor::DefinitionScreen(const Form& form) {
  s_.GotoXY(3, 3);
  s_.TextColor(colour::kWhite);
  s_.Write(form.title);
  s_.GotoXY(2, 4);
  s_.TextColor(colour::kLightBlue);
  s_.Write(std::string(21, '\xC4'));
  s_.GotoXY(1, 15);
  Colours(colour::kBlack, colour::kCyan);
  // Padded to 78, the full window width, the first line wraps the cursor to the next row, where
  // the second line goes.
  s_.Write(Padded("<Pgup >-Prv \xB3 <Up >-Prv field \xB3 <Enter>-Edit      \xB3", 78));
  s_.Write(Padded("<Pgdnw>-Nxt \xB3 <Dwn>-nxt Field \xB3 <Alt C>-Clear all \xB3 <Esc>-Exit", 78));
  Colours(colour::kWhite, colour::kBlack);

  // Row 1 is now screen row 8. The heading on screen rows 6 and 7 and the help on rows 18 and 19
  // lie outside this window, so the ClrScr in DrawEntry leaves them alone.
  s_.Window(2, 8, 77, 14);
  int a = 1;
  int n = 1;
  DrawEntry(form, a, n);
  do {
    key_ = ui_.GetKey();
    if (key_.extended()) {
      switch (key_.scan) {
        case scan::kAltC:
          // Clears the entry in the buffer only; the file changes when the screen is left.
          buf_.SetEntry(a, MenuEntry{});
          break;
        case scan::kUp:
          --n;
          break;
        case scan::kDown:
          ++n;
          break;
        case scan::kPgUp:
          --a;
          n = 1;
          break;
        case scan::kPgDn:
          ++a;
          n = 1;
          break;
        default:
          break;
      }
    }
    // Stepping wraps around, 0 to 4 and 5 to 1. This must come before a and n are used below,
    // which expect 1 to 4.
    if (a == 0) a = 4;
    if (a == 5) a = 1;
    if (n == 0) n = 4;
    if (n == 5) n = 1;
    // EditField replaces key_ with the key that ended the field. Esc there also ends this screen,
    // with the edit kept; Enter stays. Up or Down from the colour editor only ends the field, as
    // the switch above has already been passed.
    if (!key_.extended() && key_.ch == console::kKeyEnter) EditField(a, n);
    DrawEntry(form, a, n);
  } while (key_.extended() || key_.ch != console::kKeyEsc);
}

void DefinitionEditor::DrawEntry(const Form& form, int a, int n) {
  s_.ClrScr();
  s_.GotoXY(10, 2);
  s_.TextColor(colour::kLightGreen);
  s_.Write("Menu : ");
  s_.TextColor(colour::kWhite);
  s_.Write(std::to_string(a));
  s_.GotoXY(3, 3);
  s_.TextColor(colour::kLightGreen);
  s_.Write("Key          :");
  s_.GotoXY(17, 3);
  s_.TextColor(colour::kWhite);
  s_.Write("[ ]");
  s_.GotoXY(18, 3);
  s_.TextColor(colour::kLightRed);
  s_.WriteChar(static_cast<uint8_t>(buf_.Key(a)));
  s_.GotoXY(3, 4);
  s_.TextColor(colour::kLightGreen);
  s_.Write("Description  : ");
  // Ends in white on black whatever codes the text holds; the labels below set only the foreground
  // and rely on that.
  DrawColourText(s_, buf_.Description(a));
  s_.GotoXY(3, 5);
  s_.TextColor(colour::kLightGreen);
  s_.Write(form.out_label);
  s_.TextColor(colour::kWhite);
  s_.Write(buf_.OutCommand(a));
  s_.GotoXY(3, 6);
  s_.TextColor(colour::kLightGreen);
  s_.Write(form.in_label);
  s_.TextColor(colour::kWhite);
  s_.Write(buf_.InCommand(a));
  // Fields 1 to 4 sit on rows 3 to 6. PlainLineEditor writes its line at the cursor before
  // positioning it, so the cursor must already be here when a field is opened.
  s_.GotoXY(18, 2 + n);
}

void DefinitionEditor::EditField(int a, int n) {
  using T = MenuRecord::Text;
  switch (n) {
    case 1: {
      edit_line_ = std::string(1, buf_.Key(a));
      key_ = PlainLineEditor(ui_, edit_line_, 1, 18, 3);
      buf_.SetKey(a, UpperAscii(edit_line_.empty() ? ' ' : edit_line_[0]));
      break;
    }
    case 2: {
      edit_line_ = buf_.Description(a);
      key_ = ColourLineEditor(ui_, edit_line_, 35, 18, 4);
      buf_.Set(a, T::kDescription, edit_line_.substr(0, 35));
      // A description under two characters empties the entry's key. After Enter or Esc a lone "x"
      // has size 1 and does so; after Up or Down the line is still padded to 35, so the key stays.
      if (edit_line_.size() < 2) buf_.SetKey(a, kEmptyMenuKey);
      break;
    }
    case 3:
    case 4: {
      T field = n == 3 ? T::kOutCommand : T::kInCommand;
      edit_line_ = buf_.Get(a, field);
      key_ = PlainLineEditor(ui_, edit_line_, 35, 18, n == 3 ? 5 : 6);
      // The editor lets 35 characters be typed but returns a longer stored command at its own
      // length, so up to 50 are kept.
      buf_.Set(a, field, edit_line_.substr(0, 50));
      break;
    }
    default:
      break;
  }
}

}  // namespace

void DrawColourText(PcScreen& s, std::string_view text) {
  s.TextColor(colour::kLightGrey);
  s.TextBackground(colour::kBlack);
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t b = static_cast<uint8_t>(text[i]);
    if (b == kCtrlC) {
      if (i + 1 < text.size()) {
        // The byte after a control-C is consumed either way: a known code sets both colours, an
        // unknown one leaves them. A control-C at the very end shows nothing.
        if (auto p = console::ColourCodePair(static_cast<uint8_t>(text[i + 1]))) {
          s.TextColor(p->fg);
          s.TextBackground(p->bg);
        }
        ++i;
      }
      continue;
    }
    s.WriteChar(b);
  }
  s.TextColor(colour::kWhite);
  s.TextBackground(colour::kBlack);
}

PcKey PlainLineEditor(Ui& ui, std::string& line, int n, int x, int y) {
  PcScreen& s = ui.screen();
  s.TextColor(colour::kLightGrey);
  s.Write(line);
  s.GotoXY(x, y);
  // Padding to n makes positions 1 to n valid indexes, so typing can overwrite without a length
  // check.
  PadTo(line, n);
  // Cursor position counted from 1. After typing into the last position it is n + 1, where further
  // characters are ignored.
  int p = 1;
  bool insert = false;
  auto rewrite = [&] {
    s.GotoXY(x, y);
    s.Write(line);
    s.GotoXY(x + p - 1, y);
  };
  for (;;) {
    PcKey k = ui.GetKey();
    if (Ends(k)) return k;
    if (k.extended()) {
      switch (k.scan) {
        case scan::kLeft:
          if (--p < 1) {
            p = 1;
          } else {
            s.GotoXY(s.WhereX() - 1, s.WhereY());
          }
          break;
        case scan::kRight:
          if (p < n) {
            // Writing the character under the cursor again moves the screen cursor on by one.
            s.WriteChar(static_cast<uint8_t>(line[p - 1]));
            ++p;
          }
          break;
        case scan::kIns:
          insert = !insert;
          break;
        case scan::kHome:
          s.GotoXY(x, y);
          p = 1;
          break;
        case scan::kEnd:
          // Trimming finds the end of the text: "abc" padded to 10 gives p = 4. The padding is
          // then put back.
          TrimRight(line);
          p = static_cast<int>(line.size()) + 1;
          PadTo(line, n);
          s.GotoXY(x + p - 1, y);
          break;
        case scan::kDel:
          if (p <= static_cast<int>(line.size())) line.erase(static_cast<size_t>(p - 1), 1);
          // The blank added at the end also overwrites the last character's old place on the
          // screen.
          PadTo(line, n);
          rewrite();
          break;
        default:
          break;
      }
      continue;
    }
    if (k.ch == console::kKeyBackspace) {
      if (--p < 1) {
        p = 1;
        continue;
      }
      // With p already moved back, the erase takes the character before the cursor. Beyond the
      // trimmed text there is nothing to erase, and only the cursor moves.
      TrimRight(line);
      if (p <= static_cast<int>(line.size())) line.erase(static_cast<size_t>(p - 1), 1);
      s.GotoXY(x, y);
      s.ClrEol();
      s.Write(line);
      PadTo(line, n);
      s.GotoXY(x + p - 1, y);
      continue;
    }
    if (Typeable(k) && p <= n) {
      s.WriteChar(k.ch);
      // p moves on before the character is stored, so index p - 2 is where it was typed: typed at
      // p = 1, it goes to index 0.
      ++p;
      if (insert) {
        line.insert(static_cast<size_t>(p - 2), 1, static_cast<char>(k.ch));
        if (static_cast<int>(line.size()) > n) line.pop_back();  // the last one drops off
        rewrite();
      } else {
        line[static_cast<size_t>(p - 2)] = static_cast<char>(k.ch);
      }
    }
  }
}

PcKey ColourLineEditor(Ui& ui, std::string& line, int n, int x, int y) {
  PcScreen& s = ui.screen();
  PadTo(line, n);
  // i is the next byte position in the line, e the number of visible characters before the cursor.
  // A colour code takes two bytes but no column: Ctrl-P, 5, h, i gives i = 5 and e = 2.
  int i = 1;
  int e = 0;
  bool code_pending = false;
  auto redraw = [&] {
    s.GotoXY(x, y);
    // A code turns two shown characters into none, so the drawn text can get shorter and its old
    // tail must be cleared.
    s.ClrEol();
    DrawColourText(s, line);
  };
  for (;;) {
    PcKey k = ui.GetKey();
    if (Ends(k)) {
      TrimRight(line);
      return k;
    }
    if (k.extended()) {
      if (k.scan == scan::kUp || k.scan == scan::kDown) return k;
      continue;
    }
    if (k.ch == kCtrlP) {
      // One control-C waits for its digit at a time: a second would take the first's
      // place as its code byte and show the digit after it as a character.
      if (i <= n && !code_pending) {
        line[static_cast<size_t>(i - 1)] = static_cast<char>(kCtrlC);
        ++i;
        code_pending = true;
      }
      continue;
    }
    if (k.ch == console::kKeyBackspace) {
      if (--i < 1) {
        i = 1;
        continue;
      }
      uint8_t b = static_cast<uint8_t>(line[static_cast<size_t>(i - 1)]);
      if (code_pending) {
        // The control-C still waiting for its digit goes alone. (A code byte of 3 is the
        // same byte as a control-C; only the flag tells them apart.)
        line.erase(static_cast<size_t>(i - 1), 1);
        code_pending = false;
      } else if (b < 10 && i >= 2 &&
                 static_cast<uint8_t>(line[static_cast<size_t>(i - 2)]) == kCtrlC) {
        // The pair took no column, so e stays. After a, Ctrl-P, 7 the Backspace makes i 3, this
        // makes it 2, and both bytes go while e remains 1.
        --i;
        line.erase(static_cast<size_t>(i - 1), 2);  // control-C and its code
      } else {
        line.erase(static_cast<size_t>(i - 1), 1);
        if (e > 0) --e;
      }
      PadTo(line, n);
      redraw();
      s.WriteChar(console::kKeyBackspace);
      s.GotoXY(x + e, y);
      continue;
    }
    if (Typeable(k) && i <= n) {
      if (!code_pending) {
        line[static_cast<size_t>(i - 1)] = static_cast<char>(k.ch);
        ++i;
        ++e;
      } else if (k.ch >= '0' && k.ch <= '9') {
        // The code is stored as the digit's value, byte 5 and not the character 5; the test for b
        // < 10 under Backspace depends on it.
        line[static_cast<size_t>(i - 1)] = static_cast<char>(k.ch - '0');
        ++i;
        code_pending = false;
      } else {
        continue;  // only a digit completes a colour code
      }
      redraw();
      s.GotoXY(x + e, y);
    }
  }
}

void RunDefinitionEditor(Ui& ui, Env& env) {
  DefinitionEditor editor(ui, env);
  editor.Run();
}

}  // namespace brivo::setup
