// brivoset as the sysop uses it: the real program in an 80 x 25 tmux pane (TERM=screen),
// keys sent, the screen read back, BRIVO.CTL and brivo.mnu compared byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console/cp437.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "tests/support/e2e.h"

namespace brivo {
namespace {

using e2e::TmuxSession;
using namespace std::chrono_literals;

// ---- Reading the screen -------------------------------------------------------------

// One cell as tmux shows it: the character as code page 437, its colours (-1 = the
// terminal's default) and the bold and blink attributes.
struct ScreenCell {
  uint8_t ch = ' ';
  int fg = -1;
  int bg = -1;
  bool bold = false;
  bool blink = false;
};

using Grid = std::vector<std::vector<ScreenCell>>;

// Decodes one UTF-8 character at s[i]; advances i.
char32_t NextUtf8(const std::string& s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i++]);
  if (c < 0x80) return c;
  int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
  char32_t v = c & (0x3F >> extra);
  for (int k = 0; k < extra && i < s.size(); ++k) v = (v << 6) | (static_cast<unsigned char>(s[i++]) & 0x3F);
  return v;
}

// The code page 437 byte shown as `u` (the glyphs of control bytes included); '?' when
// there is none.
uint8_t GlyphByte(char32_t u) {
  if (u == U' ') return ' ';
  for (int b = 1; b < 256; ++b)
    if (console::Cp437ToUnicode(static_cast<uint8_t>(b)) == u) return static_cast<uint8_t>(b);
  return '?';
}

// The pane with its attributes (capture-pane -e), as 25 rows of 80 cells.
Grid ReadGrid(TmuxSession& t) {
  std::string text = t.Capture(true);
  Grid g(25, std::vector<ScreenCell>(80));
  ScreenCell pen;
  int row = 0, col = 0;
  for (size_t i = 0; i < text.size() && row < 25;) {
    char c = text[i];
    if (c == '\n') {
      ++row;
      col = 0;
      ++i;
      continue;
    }
    if (c == '\033' && i + 1 < text.size() && text[i + 1] == '[') {
      size_t end = text.find_first_of("ABCDEFGHJKmsu", i + 2);
      if (end == std::string::npos) break;
      if (text[end] == 'm') {
        std::vector<int> ps;
        std::stringstream in(text.substr(i + 2, end - i - 2));
        std::string p;
        while (std::getline(in, p, ';')) ps.push_back(p.empty() ? 0 : std::stoi(p));
        if (ps.empty()) ps.push_back(0);
        for (size_t k = 0; k < ps.size(); ++k) {
          int v = ps[k];
          if (v == 0) pen = ScreenCell{};
          else if (v == 1) pen.bold = true;
          else if (v == 22) pen.bold = false;
          else if (v == 5) pen.blink = true;
          else if (v == 25) pen.blink = false;
          else if (v >= 30 && v <= 37) pen.fg = v - 30;
          else if (v == 39) pen.fg = -1;
          else if (v >= 40 && v <= 47) pen.bg = v - 40;
          else if (v == 49) pen.bg = -1;
          else if (v >= 90 && v <= 97) pen.fg = v - 90 + 8;
          else if ((v == 38 || v == 48) && k + 2 < ps.size() && ps[k + 1] == 5) {
            (v == 38 ? pen.fg : pen.bg) = ps[k + 2];
            k += 2;
          }
        }
      }
      i = end + 1;
      continue;
    }
    char32_t u = NextUtf8(text, i);
    if (col < 80) {
      ScreenCell cell = pen;
      cell.ch = GlyphByte(u);
      g[row][col] = cell;
    }
    ++col;
  }
  return g;
}

// Row `row` (0-based) as code page 437 text, 80 columns.
std::string RowAt(const Grid& g, int row) {
  std::string s;
  for (const ScreenCell& c : g[row]) s.push_back(static_cast<char>(c.ch));
  return s;
}

// Text at (col, row), 0-based, of the given length.
std::string TextAt(const Grid& g, int col, int row, size_t len) { return RowAt(g, row).substr(col, len); }

// Whether the cell shows PC colour `pc` as foreground (bright colours as bold).
bool ShowsForeground(const ScreenCell& c, int pc) {
  static const int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  int base = kAnsi[pc & 7];
  bool bright = pc >= 8;
  if (c.fg == base + 8) return bright;
  if (pc == 7 && c.fg == -1 && !c.bold) return true;  // light grey: the default colours
  return c.fg == base && c.bold == bright;
}

// ---- Files --------------------------------------------------------------------------

std::string Le16(uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// BRIVO.CTL as a new file holds it, written out by hand from the record's table.
std::string NewControlBytes() {
  std::string b(434, '\0');
  b[36] = 1;
  b[37] = ' ';
  b[72] = static_cast<char>(255);
  b.replace(376, 2, Le16(200));
  b.replace(400, 2, Le16(1000));
  const uint16_t limits[8] = {200, 200, 200, 400, 200, 800, 200, 1000};
  for (int i = 0; i < 8; ++i) b.replace(418 + 2 * i, 2, Le16(limits[i]));
  return b;
}


// A string field's length byte and characters; the bytes after them are left alone.
void PutString(std::string& b, size_t off, std::string_view s) {
  b[off] = static_cast<char>(s.size());
  b.replace(off + 1, s.size(), s);
}

// A record as another tool might leave it: every field used, the bytes no field uses
// marked, the phone 20 characters and the packet name 10.
std::string RichControlBytes() {
  std::string b(434, '\0');
  for (int i = 0; i < 434; ++i) b[i] = static_cast<char>(0xA0 + (i % 7));
  PutString(b, 0, "Night Owl BBS");
  PutString(b, 36, "D");
  b[72] = 100;
  PutString(b, 109, "NIGHTOWL99");
  PutString(b, 145, "2:123/456");
  PutString(b, 181, "Springfield");
  PutString(b, 217, "+1-555-0100-2222-333");
  PutString(b, 253, "Sam Sysop");
  PutString(b, 325, "Where owls meet");
  b.replace(376, 2, Le16(7));
  b.replace(378, 16, std::string("\x11\x22\x33\x44\x55\x66\x77\x88\x99\xAA\xBB\xCC\xDD\xEE\xFF\x01", 16));
  b[399] = 'h';
  b.replace(400, 2, Le16(1234));
  PutString(b, 402, "C:\\QWK");
  const uint16_t limits[8] = {200, 200, 200, 400, 200, 800, 200, 1000};
  for (int i = 0; i < 8; ++i) b.replace(418 + 2 * i, 2, Le16(limits[i]));
  return b;
}

// Everything except the byte ranges [from, to) listed.
std::string Without(std::string b, std::vector<std::pair<size_t, size_t>> ranges) {
  for (auto it = ranges.rbegin(); it != ranges.rend(); ++it) b.erase(it->first, it->second - it->first);
  return b;
}

MenuRecord MenuOf(std::vector<MenuEntry> entries) {
  MenuRecord r = MenuRecord::NewFile();
  for (size_t i = 0; i < entries.size(); ++i) r.SetEntry(static_cast<int>(i) + 1, entries[i]);
  return r;
}

MenuRecord ArchiversABCD() {
  return MenuOf({{'A', "Zip", "pkzip -a", "pkunzip -o"},
                 {'B', "Arj", "arj a", "arj e"},
                 {'C', "Lha", "lha a", "lha e"},
                 {'D', "Rar", "rar a", "rar e"}});
}

MenuRecord ProtocolsXZ() { return MenuOf({{'X', "Xmodem", "sx %1", "rx %1"}, {'Z', "Zmodem", "sz %1", "rz %1"}}); }

// ---- The fixture --------------------------------------------------------------------

class BrivosetTest : public ::testing::Test {
 protected:
  // Starts brivoset in the scratch directory under a shell that keeps its standard error
  // in "stderr.txt" and its exit status in "status.txt" (the pane of an ended program
  // cannot be read back reliably).
  void Start() {
    std::string bin = e2e::ProgramPath("brivoset");
    ASSERT_FALSE(bin.empty()) << "brivoset not built";
    TmuxSession::Options o;
    o.cwd = dir_.path();
    o.env = {"ASAN_OPTIONS=detect_leaks=0", "LANG=C.UTF-8"};
    tmux_.reset();
    if (dir_.Exists("status.txt")) std::remove(dir_.Path("status.txt").c_str());
    tmux_ = std::make_unique<TmuxSession>(
        "/bin/sh",
        std::vector<std::string>{"-c", "\"$0\" 2>stderr.txt; echo $? >status.tmp; mv status.tmp status.txt", bin},
        o);
    ASSERT_TRUE(tmux_->started()) << tmux_->error();
    ASSERT_TRUE(tmux_->WaitForText("Alt-X Exit")) << tmux_->last_screen();
  }
  // Waits for `text`; fails the test with the screen when it does not come.
  void Expect(std::string_view text) {
    ASSERT_TRUE(tmux_->WaitForText(text)) << "waiting for \"" << text << "\"\n" << tmux_->last_screen();
  }
  void ExpectGone(std::string_view text) {
    ASSERT_TRUE(tmux_->WaitForNoText(text)) << "waiting for \"" << text << "\" to go\n" << tmux_->last_screen();
  }
  void Keys(std::vector<std::string> k) { tmux_->SendKeys(k); }
  void Type(std::string_view s) { tmux_->SendText(s); }
  // Waits until the cursor is at (col, row), 0-based.
  bool CursorAt(int col, int row) {
    for (int i = 0; i < 250; ++i) {
      if (tmux_->Cursor() == std::make_pair(col, row)) return true;
      Pause();
    }
    return false;
  }
  // The program's exit status once it has ended; -1 when it is still running after 10 s.
  int WaitExit() {
    for (int i = 0; i < 500; ++i) {
      if (dir_.Exists("status.txt")) return std::atoi(dir_.ReadFile("status.txt").c_str());
      Pause();
    }
    return -1;
  }
  static void Pause() { std::this_thread::sleep_for(20ms); }
  int Quit() {
    Keys({"M-x"});
    int code = WaitExit();
    if (code != 0) ADD_FAILURE() << "Alt-X gave " << code << ":\n" << tmux_->Capture() << Stderr();
    return code;
  }
  void OpenMainSettings() {
    Keys({"M-s"});
    Expect("Brivo setup");
    Keys({"b"});
    Expect("Brivo config.");
  }
  void OpenLimits() {
    Keys({"M-s"});
    Expect("Limit dnld");
    Keys({"l"});
    Expect("Dnld. Limit");
  }
  void OpenDefinitions() {
    Keys({"M-s"});
    Expect("Menu setup");
    Keys({"m"});
    Expect("F1-Archive  F2-Protocol  Esc-Exit");
  }
  // Esc, then waits for the screen to answer before anything else is sent (a key sent
  // right behind Esc would arrive as Alt and that key).
  void Esc(std::string_view then_gone) {
    Keys({"Escape"});
    ExpectGone(then_gone);
  }
  std::string Ctl() { return dir_.ReadFile("BRIVO.CTL"); }
  std::string Stderr() { return dir_.ReadFile("stderr.txt"); }

  e2e::ScratchDir dir_;
  std::unique_ptr<TmuxSession> tmux_;
};

// ---- Start-up and the shell ---------------------------------------------------------

TEST_F(BrivosetTest, CreatesNewControlFileAndLeavesItAloneAfterwards) {
  Start();
  ASSERT_TRUE(dir_.Exists("BRIVO.CTL"));
  EXPECT_EQ(Ctl(), NewControlBytes());
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(Ctl(), NewControlBytes());
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"BRIVO.CTL", "status.txt", "stderr.txt"}));
  EXPECT_EQ(Stderr(), "");

  Start();
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(Ctl(), NewControlBytes());
}

TEST_F(BrivosetTest, QuittingAtOnceChangesNoFile) {
  std::string ctl = RichControlBytes() + "tail bytes of another tool";
  std::string mnu = ArchiversABCD().bytes() + ProtocolsXZ().bytes();
  dir_.WriteFile("BRIVO.CTL", ctl);
  dir_.WriteFile("brivo.mnu", mnu);
  Start();
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(Ctl(), ctl);
  EXPECT_EQ(dir_.ReadFile("brivo.mnu"), mnu);
}

TEST_F(BrivosetTest, MenuBarDesktopAndStatusLine) {
  Start();
  Grid g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, 0, 0, 13), "  Exit  Setup");
  EXPECT_EQ(g[0][0].bg, 7);           // grey menu bar
  EXPECT_EQ(g[0][4].bg, 7);
  EXPECT_TRUE(ShowsForeground(g[0][3], 0));  // black text
  EXPECT_TRUE(ShowsForeground(g[0][2], 4));  // the hot letter E in red
  EXPECT_TRUE(ShowsForeground(g[0][8], 4));  // S
  for (int row = 1; row <= 23; ++row) {
    EXPECT_EQ(RowAt(g, row), std::string(80, '\xB0')) << "desktop row " << row;
  }
  EXPECT_EQ(g[12][40].bg, 7);
  EXPECT_TRUE(ShowsForeground(g[12][40], 1));  // blue shading on grey
  EXPECT_EQ(TextAt(g, 0, 24, 12), " Alt-X Exit ");
  EXPECT_EQ(g[24][1].bg, 7);
  EXPECT_TRUE(ShowsForeground(g[24][1], 4));  // "Alt-X" highlighted
  EXPECT_TRUE(ShowsForeground(g[24][7], 0));

  // F10 reaches the bar; Right selects "Setup", Enter opens it.
  Keys({"F10"});
  for (int i = 0; i < 250 && ReadGrid(*tmux_)[0][2].bg != 2; ++i) Pause();
  g = ReadGrid(*tmux_);
  EXPECT_EQ(g[0][2].bg, 2);  // "Exit" selected (green)
  Keys({"Right", "Enter"});
  Expect("Limit dnld");
  g = ReadGrid(*tmux_);
  EXPECT_EQ(g[0][8].bg, 2);  // "Setup" selected
  EXPECT_EQ(TextAt(g, 7, 1, 15), " \xDA\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4\xC4");
  EXPECT_EQ(TextAt(g, 10, 2, 11), "Brivo setup");
  EXPECT_EQ(TextAt(g, 10, 3, 10), "Menu setup");
  EXPECT_EQ(TextAt(g, 10, 4, 10), "Limit dnld");
  EXPECT_EQ(g[2][10].bg, 2);  // the first item selected
  EXPECT_TRUE(ShowsForeground(g[3][10], 4));  // hot letter M
  EXPECT_TRUE(ShowsForeground(g[4][10], 4));  // hot letter L

  // Left shows the Exit menu with its shortcut.
  Keys({"Left"});
  Expect("Quit");
  g = ReadGrid(*tmux_);
  EXPECT_NE(RowAt(g, 2).find("Quit"), std::string::npos);
  EXPECT_NE(RowAt(g, 2).find("Alt-X"), std::string::npos);
  Esc("Quit");
  Keys({"Escape"});
  for (int i = 0; i < 250 && ReadGrid(*tmux_)[0][2].bg == 2; ++i) Pause();
  EXPECT_EQ(ReadGrid(*tmux_)[0][2].bg, 7);
  EXPECT_EQ(Quit(), 0);
}

TEST_F(BrivosetTest, AfterMenuSetupTheScreenIsWholeAndAltXQuitsWithOneKey) {
  Start();
  OpenDefinitions();
  Esc("F1-Archive");
  Expect("Alt-X Exit");
  Grid g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, 0, 0, 13), "  Exit  Setup");
  for (int row = 1; row <= 23; ++row) EXPECT_EQ(RowAt(g, row), std::string(80, '\xB0')) << "row " << row;
  EXPECT_EQ(TextAt(g, 0, 24, 12), " Alt-X Exit ");
  Keys({"M-x"});
  EXPECT_EQ(WaitExit(), 0);
}

TEST_F(BrivosetTest, QuitFromTheExitMenu) {
  Start();
  Keys({"F10", "Enter"});
  Expect("Quit");
  Keys({"Enter"});
  EXPECT_EQ(WaitExit(), 0);
  EXPECT_EQ(Ctl(), NewControlBytes());
}

TEST_F(BrivosetTest, ShortControlFileEndsWithDiskReadError) {
  dir_.WriteFile("BRIVO.CTL", std::string(100, 'x'));
  Start();  // not checked at start
  Keys({"M-s"});
  Expect("Brivo setup");
  Keys({"b"});
  EXPECT_EQ(WaitExit(), 100);
  // One line, written after the screen was given back (no terminal control in it).
  EXPECT_EQ(Stderr(), "brivoset: run-time error 100: BRIVO.CTL (Disk read error, read past eof on Typed File)\n");
  EXPECT_EQ(dir_.ReadFile("BRIVO.CTL"), std::string(100, 'x'));
}

// ---- "Brivo config." ----------------------------------------------------------------

struct FieldRow {
  int row;  // in the dialog
  const char* label;
  int width;
};
const FieldRow kMainFields[11] = {
    {2, "Bbs Name             :", 45}, {3, "Town of the BBS      :", 30}, {4, "BBS Phone number     :", 14},
    {5, "Fido address         :", 20}, {6, "QWK packet name      :", 10}, {7, "Sysop security       :", 5},
    {8, "Your Name            :", 42}, {10, "Default Origin       :", 53}, {11, "Work Drive           :", 3},
    {12, "Mail holding sec flag:", 3}, {13, "Local Upld/dnld path :", 17},
};
// The dialog's (0, 0) on the screen (0-based): bounds (0, 1) on the desktop, which starts
// on the second row.
constexpr int kMainY = 2;

TEST_F(BrivosetTest, MainSettingsLayoutAndTabOrder) {
  dir_.WriteFile("BRIVO.CTL", RichControlBytes());
  Start();
  OpenMainSettings();
  Grid g = ReadGrid(*tmux_);
  // Frame, title, close box.
  EXPECT_EQ(g[kMainY][0].ch, 0xC9);
  EXPECT_EQ(g[kMainY][79].ch, 0xBB);
  EXPECT_EQ(g[kMainY + 17][0].ch, 0xC8);
  EXPECT_EQ(TextAt(g, 2, kMainY, 3), "[\xFE]");
  size_t title = RowAt(g, kMainY).find(" Brivo config. ");
  ASSERT_NE(title, std::string::npos);
  EXPECT_NEAR(static_cast<int>(title) + 7, 40, 2);  // centred
  EXPECT_EQ(g[kMainY + 5][75].bg, 7);               // grey dialog
  for (const FieldRow& f : kMainFields) {
    int row = kMainY + f.row;
    EXPECT_EQ(TextAt(g, 2, row, 22), f.label) << f.label;
    // The input line: columns 25 to 25 + width - 1 in the input colours (white on blue).
    EXPECT_EQ(g[row][25].bg, 4) << f.label;
    EXPECT_EQ(g[row][25 + f.width - 1].bg, 4) << f.label;
    EXPECT_NE(g[row][25 + f.width].bg, 4) << f.label;
    EXPECT_NE(g[row][24].bg, 4) << f.label;
  }
  // The values as loaded: texts cut to the inputs' maximum lengths.
  EXPECT_EQ(TextAt(g, 26, kMainY + 2, 13), "Night Owl BBS");
  EXPECT_EQ(TextAt(g, 26, kMainY + 4, 13), "+1-555-0100- ");  // 12 of 20
  EXPECT_EQ(TextAt(g, 26, kMainY + 6, 9), "NIGHTOWL ");      // 8 of 10
  EXPECT_EQ(TextAt(g, 26, kMainY + 7, 4), "100 ");
  EXPECT_EQ(TextAt(g, 26, kMainY + 11, 1), "D");
  EXPECT_EQ(TextAt(g, 26, kMainY + 12, 1), "H");  // the flag shown in upper case
  EXPECT_EQ(TextAt(g, 3, kMainY + 16, 27), "Tab next field / Enter save");
  // "OK" on the default button at columns 5 to 14 of row 17.
  EXPECT_NE(TextAt(g, 5, kMainY + 17, 9).find("OK"), std::string::npos);
  EXPECT_EQ(g[kMainY + 17][6].bg, 2);

  // The focus starts on the first field; Tab walks the table, then the button, then back.
  const int ends[11] = {13, 11, 12, 9, 8, 3, 9, 15, 1, 1, 6};  // text lengths
  for (int i = 0; i < 11; ++i) {
    EXPECT_TRUE(CursorAt(26 + ends[i], kMainY + kMainFields[i].row)) << "tab stop " << i + 1;
    Keys({"Tab"});
  }
  // On the button the label of no field is lit; one more Tab is the first field again.
  Keys({"Tab"});
  EXPECT_TRUE(CursorAt(26 + 13, kMainY + 2));
  Keys({"BTab", "BTab"});
  EXPECT_TRUE(CursorAt(26 + 6, kMainY + 13));

  // While the dialog is open Alt-X and Alt-S do nothing: the Tabs sent behind them are
  // taken by the dialog, the program still runs and no menu opened. Esc closes it and saves.
  Keys({"M-x", "M-s", "Tab", "Tab"});
  EXPECT_TRUE(CursorAt(26 + 13, kMainY + 2));
  EXPECT_EQ(tmux_->Capture().find("Limit dnld"), std::string::npos);
  EXPECT_FALSE(dir_.Exists("status.txt"));
  Esc("Brivo config.");
  EXPECT_EQ(Quit(), 0);

  std::string before = RichControlBytes();
  std::string after = Ctl();
  ASSERT_EQ(after.size(), 434u);
  auto rec = ControlRecord::Decode(after);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->ReservedWord1(), 200);
  EXPECT_EQ(rec->Phone(), "+1-555-0100-");
  EXPECT_EQ(rec->PacketName(), "NIGHTOWL");
  EXPECT_EQ(rec->BbsName(), "Night Owl BBS");
  EXPECT_EQ(rec->SysopSecurity(), 100);
  EXPECT_EQ(rec->HoldFlag(), 'H');
  EXPECT_EQ(rec->WorkDrive(), "D");
  EXPECT_EQ(rec->LocalPath(), "C:\\QWK");
  EXPECT_EQ(rec->DefaultOrigin(), "Where owls meet");
  // Every other byte is as it was: the length bytes of the cut fields, the flag, the
  // reserved word and the characters they no longer use are the only changes.
  auto unchanged = [](const std::string& b) {
    return Without(b, {{109, 110}, {217, 218}, {376, 378}, {399, 400}});
  };
  EXPECT_EQ(unchanged(after), unchanged(before));
}

TEST_F(BrivosetTest, MainSettingsStoresWhatWasTyped) {
  Start();
  OpenMainSettings();
  const std::string town50 = "Llanfairpwllgwyngyllgogerychwyrndrobwllllantysilio";  // 50
  ASSERT_EQ(town50.size(), 50u);
  const std::string name40 = "Bartholomew Fitzgerald Worthington-Smyth";  // 40
  ASSERT_EQ(name40.size(), 40u);
  Type("Owl Roost");
  Keys({"Tab"});
  Type(town50);
  EXPECT_TRUE(tmux_->WaitForText("ndrobwllllantysilio"));
  // The town scrolled: its start is gone and the left arrow shows.
  Grid g = ReadGrid(*tmux_);
  EXPECT_EQ(g[kMainY + 3][25].ch, 0x11);
  Keys({"Tab", "Tab", "Tab", "Tab"});  // to "Sysop security"; typing replaces "255"
  Type("300");
  Keys({"Tab"});
  Type(name40);
  Keys({"Tab", "Tab", "Tab"});  // to the flag
  Type("m");
  Keys({"Enter"});
  ExpectGone("Brivo config.");
  EXPECT_EQ(Quit(), 0);
  auto rec = ControlRecord::Decode(Ctl());
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->BbsName(), "Owl Roost");
  EXPECT_EQ(rec->Town(), town50.substr(0, 35));
  EXPECT_EQ(rec->SysopName(), name40.substr(0, 35));
  EXPECT_EQ(rec->SysopSecurity(), 44);  // 300 in one byte
  EXPECT_EQ(rec->HoldFlag(), 'M');
  EXPECT_EQ(rec->ReservedWord1(), 200);
  // Limits, stamps, reserved bytes and ReservedWord2 as in the new file.
  std::string fresh = NewControlBytes();
  EXPECT_EQ(Ctl().substr(376), fresh.substr(376, 23) + Ctl().substr(399, 1) + fresh.substr(400));
  EXPECT_EQ(Ctl().substr(73, 36), fresh.substr(73, 36));
  EXPECT_EQ(Ctl().substr(289, 36), fresh.substr(289, 36));

  // Letters as the security level store 0; emptied drive and flag store a blank and 0.
  Start();
  OpenMainSettings();
  Keys({"Tab", "Tab", "Tab", "Tab", "Tab"});
  Type("abc");
  Keys({"Tab", "Tab", "Tab", "BSpace", "Tab", "BSpace"});
  Esc("Brivo config.");
  EXPECT_EQ(Quit(), 0);
  rec = ControlRecord::Decode(Ctl());
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->SysopSecurity(), 0);
  EXPECT_EQ(rec->WorkDrive(), " ");
  EXPECT_EQ(rec->HoldFlag(), '\0');
  EXPECT_EQ(rec->Town(), town50.substr(0, 35));
}

TEST_F(BrivosetTest, APacketNameTheDoorRefusesIsNotSaved) {
  Start();
  OpenMainSettings();
  Type("Owl Roost");
  Keys({"Tab", "Tab", "Tab", "Tab"});  // to "QWK packet name"
  Type("DEMOBBS.");
  Keys({"Enter"});
  Expect("Not saved: the QWK packet name must be a file name,");
  Grid g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, 3, kMainY + 14, 51), "Not saved: the QWK packet name must be a file name,");
  EXPECT_EQ(TextAt(g, 3, kMainY + 15, 56),
            "no blanks, control characters or any of \"*+,./:;<=>?[\\]|");
  EXPECT_EQ(TextAt(g, 26, kMainY + 6, 8), "DEMOBBS.");
  EXPECT_TRUE(CursorAt(26 + 8, kMainY + 6)) << "the focus is back on the packet name";
  EXPECT_EQ(Ctl(), NewControlBytes());
  // Esc does not end the dialog either while the name is refused.
  Keys({"Escape"});
  std::this_thread::sleep_for(300ms);  // a key right behind Esc would arrive as Alt and that key
  Keys({"Tab"});  // taken by the dialog that is still open: the focus moves on
  EXPECT_TRUE(CursorAt(26 + 3, kMainY + 7));
  EXPECT_TRUE(tmux_->WaitForText("Not saved: the QWK packet name"));
  EXPECT_EQ(Ctl(), NewControlBytes());
  EXPECT_FALSE(dir_.Exists("status.txt"));
  // Mended, it saves with everything else typed.
  Keys({"BTab"});
  Type("DEMOBBS");
  Keys({"Enter"});
  ExpectGone("Brivo config.");
  EXPECT_EQ(Quit(), 0);
  auto rec = ControlRecord::Decode(Ctl());
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->PacketName(), "DEMOBBS");
  EXPECT_EQ(rec->BbsName(), "Owl Roost");

  // A name another tool left in the file is held to the same rule: closing at once does
  // not save it back, and it is shown why.
  std::string ctl = RichControlBytes();
  PutString(ctl, 109, "OWL BBS");
  dir_.WriteFile("BRIVO.CTL", ctl);
  Start();
  OpenMainSettings();
  Keys({"Escape"});
  Expect("Not saved: the QWK packet name must be a file name,");
  EXPECT_EQ(Ctl(), ctl);
  EXPECT_TRUE(CursorAt(26 + 7, kMainY + 6));
  Type("OWLBBS");
  Esc("Brivo config.");
  EXPECT_EQ(Quit(), 0);
  rec = ControlRecord::Decode(Ctl());
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->PacketName(), "OWLBBS");
}

// ---- "Dnld. Limit" ------------------------------------------------------------------

// Dialog (6, 1) on the desktop: its (0, 0) is screen column 6, row 2 (0-based).
constexpr int kLimX = 6, kLimY = 2;

TEST_F(BrivosetTest, LimitsDialogShowsStoresAndShowsAgain) {
  std::string before = RichControlBytes();
  dir_.WriteFile("BRIVO.CTL", before);
  Start();
  OpenLimits();
  Grid g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, kLimX + 3, kLimY + 3, 58), "Default:  Connect Rate    Msgs Per Conf    Msgs Per Packet");
  const char* rates[4] = {"300 ", "1200 ", "2400 ", "9600+"};
  const int rate_cols[4] = {16, 15, 15, 15};
  const char* shown[4][2] = {{"200", "200"}, {"200", "400"}, {"200", "800"}, {"200", "1000"}};
  for (int i = 0; i < 4; ++i) {
    int row = kLimY + 5 + i;
    EXPECT_EQ(TextAt(g, kLimX + rate_cols[i] + 1, row, 5).substr(0, std::string(rates[i]).size()), rates[i]);
    EXPECT_EQ(g[row][kLimX + 43].ch, '-');
    EXPECT_EQ(TextAt(g, kLimX + 33, row, 5), (std::string(shown[i][0]) + "     ").substr(0, 5));
    EXPECT_EQ(TextAt(g, kLimX + 50, row, 5), (std::string(shown[i][1]) + "     ").substr(0, 5));
    EXPECT_EQ(g[row][kLimX + 32].bg, 4);
    EXPECT_EQ(g[row][kLimX + 38].bg, 4);
    EXPECT_NE(g[row][kLimX + 39].bg, 4);
  }
  EXPECT_EQ(TextAt(g, kLimX + 3, kLimY + 11, 27), "Tab next field / Enter save");
  EXPECT_TRUE(CursorAt(kLimX + 33 + 3, kLimY + 5));  // on the 300 per-conference input

  Type("-1");
  Keys({"Tab"});
  EXPECT_TRUE(CursorAt(kLimX + 50 + 3, kLimY + 5));  // then the same row's per-packet input
  Type("99999");
  Keys({"Tab"});
  Type("lots");
  Keys({"Tab", "BSpace"});  // emptied
  Esc("Dnld. Limit");       // Esc saves like OK

  std::string after = Ctl();
  ASSERT_EQ(after.size(), 434u);
  auto rec = ControlRecord::Decode(after);
  ASSERT_TRUE(rec.ok());
  EXPECT_EQ(rec->Limit(0), (LimitPair{65535, 34463}));
  EXPECT_EQ(rec->Limit(1), (LimitPair{0, 0}));
  EXPECT_EQ(rec->Limit(2), (LimitPair{200, 800}));
  EXPECT_EQ(rec->Limit(3), (LimitPair{200, 1000}));
  EXPECT_EQ(after.substr(0, 418), before.substr(0, 418));  // text settings and ReservedWord1 (7) untouched

  OpenLimits();
  EXPECT_TRUE(tmux_->WaitForText("65535"));
  g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, kLimX + 33, kLimY + 5, 5), "65535");
  EXPECT_EQ(TextAt(g, kLimX + 50, kLimY + 5, 5), "34463");
  EXPECT_EQ(TextAt(g, kLimX + 33, kLimY + 6, 2), "0 ");
  Keys({"Enter"});
  ExpectGone("Dnld. Limit");
  EXPECT_EQ(Quit(), 0);
  EXPECT_EQ(Ctl(), after);
}

// ---- The definition editor ----------------------------------------------------------

// The entry window is screen columns 2-77, rows 8-14 (1-based); (x, y) inside it is
// 0-based screen (x, y + 6).
constexpr int EntryCol(int x) { return x; }
constexpr int EntryRow(int y) { return y + 6; }

TEST_F(BrivosetTest, NoMenuFileThenEscCreatesEmptyDefinitions) {
  Start();
  OpenDefinitions();
  Esc("F1-Archive");
  Expect("Alt-X Exit");
  EXPECT_EQ(Quit(), 0);
  std::string expect(1112, '\0');
  for (int i = 0; i < 4; ++i) expect[i] = expect[556 + i] = '0';
  EXPECT_EQ(dir_.ReadFile("brivo.mnu"), expect);
}

TEST_F(BrivosetTest, DefinitionScreenLayoutAndStepping) {
  dir_.WriteFile("brivo.mnu", ArchiversABCD().bytes() + ProtocolsXZ().bytes());
  Start();
  OpenDefinitions();
  Grid g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, 1, 3, 78), " F1-Archive  F2-Protocol  Esc-Exit" + std::string(44, ' '));
  EXPECT_EQ(g[3][1].bg, 6);  // black on cyan
  EXPECT_EQ(g[3][78].bg, 6);
  EXPECT_EQ(TextAt(g, 0, 0, 13), "  Exit  Setup");  // the framework's lines stay
  Keys({"F1"});
  Expect("Archive Definition");
  g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, 3, 5, 18), "Archive Definition");
  EXPECT_EQ(TextAt(g, 2, 6, 21), std::string(21, '\xC4'));
  EXPECT_TRUE(ShowsForeground(g[6][2], 9));
  EXPECT_EQ(TextAt(g, 1, 17, 78),
            std::string("<Pgup >-Prv \xB3 <Up >-Prv field \xB3 <Enter>-Edit      \xB3") + std::string(27, ' '));
  const std::string help2 = "<Pgdnw>-Nxt \xB3 <Dwn>-nxt Field \xB3 <Alt C>-Clear all \xB3 <Esc>-Exit";
  EXPECT_EQ(TextAt(g, 1, 18, 78), help2 + std::string(78 - help2.size(), ' '));
  EXPECT_EQ(TextAt(g, EntryCol(10), EntryRow(2), 8), "Menu : 1");
  EXPECT_TRUE(ShowsForeground(g[EntryRow(2)][EntryCol(10)], 10));
  EXPECT_EQ(TextAt(g, EntryCol(3), EntryRow(3), 17), "Key          :[A]");
  EXPECT_TRUE(ShowsForeground(g[EntryRow(3)][EntryCol(18)], 12));
  EXPECT_EQ(TextAt(g, EntryCol(3), EntryRow(4), 18), "Description  : Zip");
  EXPECT_EQ(TextAt(g, EntryCol(3), EntryRow(5), 23), "Compress Cmd : pkzip -a");
  EXPECT_EQ(TextAt(g, EntryCol(3), EntryRow(6), 25), "Expand Cmd   : pkunzip -o");
  EXPECT_TRUE(CursorAt(EntryCol(18), EntryRow(3)));

  // PgUp from entry 1 is entry 4, PgDn from entry 4 is entry 1.
  Keys({"PPage"});
  Expect("Menu : 4");
  Keys({"NPage"});
  Expect("Menu : 1");
  // Up on field 1 is field 4; Down from field 4 is field 1.
  Keys({"Up"});
  EXPECT_TRUE(CursorAt(EntryCol(18), EntryRow(6)));
  Keys({"Down"});
  EXPECT_TRUE(CursorAt(EntryCol(18), EntryRow(3)));
  Keys({"Down", "Down"});
  EXPECT_TRUE(CursorAt(EntryCol(18), EntryRow(5)));
  Esc("Archive Definition");
  Keys({"F2"});
  Expect("Protocol Definition");
  Expect("Download Cmd : sx %1");
  Expect("Upload Cmd   : rx %1");
  Esc("Protocol Definition");
  Esc("F1-Archive");
  EXPECT_EQ(Quit(), 0);
  // Leaving a definition screen writes its record packed, the same bytes here.
  EXPECT_EQ(dir_.ReadFile("brivo.mnu"), ArchiversABCD().bytes() + ProtocolsXZ().bytes());
}

// Alt C clears the entry shown; leaving the screen packs the record, the cleared entries
// last and the others in their order in front.
TEST_F(BrivosetTest, AltCClearsEntriesAndThePackMovesThemLast) {
  const MenuRecord abcd = ArchiversABCD();
  struct Case {
    const char* what;
    // Pressed on entry 1 (Zip) before Alt C on entry 2 (Arj).
    std::vector<std::string> keys;
    std::vector<MenuEntry> kept;
  } cases[] = {
      {"the second entry", {"NPage"}, {abcd.Entry(1), abcd.Entry(3), abcd.Entry(4)}},
      {"the first two", {"M-c", "NPage"}, {abcd.Entry(3), abcd.Entry(4)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("brivo.mnu", abcd.bytes() + ProtocolsXZ().bytes());
    Start();
    OpenDefinitions();
    Keys({"F1"});
    Expect("Menu : 1");
    Expect("Description  : Zip");
    Keys(c.keys);
    Expect("Description  : Arj");
    Keys({"M-c"});
    Expect("Key          :[0]");
    Esc("Archive Definition");
    Esc("F1-Archive");
    EXPECT_EQ(Quit(), 0);
    EXPECT_EQ(dir_.ReadFile("brivo.mnu"), MenuOf(c.kept).bytes() + ProtocolsXZ().bytes());
  }
}

TEST_F(BrivosetTest, KeyAndDescriptionEditsEmptyEntries) {
  // Entry 1 A, entry 2 B with a one-letter description, entry 3 C, entry 4 D.
  MenuRecord r = MenuOf({{'A', "Zip", "pkzip -a", "pkunzip -o"},
                         {'B', "Q", "arj a", "arj e"},
                         {'C', "Lha", "lha a", "lha e"},
                         {'D', "Rar", "rar a", "rar e"}});
  dir_.WriteFile("brivo.mnu", r.bytes() + ProtocolsXZ().bytes());
  Start();
  OpenDefinitions();
  Keys({"F1"});
  Expect("Menu : 1");
  // Key x is stored as X.
  Keys({"Enter"});
  Type("x");
  Keys({"Enter"});
  Expect("Key          :[X]");
  // Entry 2: its one-character description, left as it is, empties the entry.
  Keys({"NPage"});
  Expect("Menu : 2");
  Keys({"Down", "Enter", "Enter"});
  Expect("Key          :[0]");
  // Entry 3: the key "0" empties it.
  Keys({"NPage"});
  Expect("Menu : 3");
  Keys({"Enter"});
  Type("0");
  Keys({"Enter"});
  Expect("Key          :[0]");
  Esc("Archive Definition");
  Esc("F1-Archive");
  EXPECT_EQ(Quit(), 0);
  std::string file = dir_.ReadFile("brivo.mnu");
  ASSERT_EQ(file.size(), 1112u);
  auto got = MenuRecord::Decode(file.substr(0, 556));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Entry(1), (MenuEntry{'X', "Zip", "pkzip -a", "pkunzip -o"}));
  EXPECT_EQ(got->Entry(2), (MenuEntry{'D', "Rar", "rar a", "rar e"}));
  EXPECT_EQ(got->Entry(3), MenuEntry{});
  EXPECT_EQ(got->Entry(4), MenuEntry{});
}

TEST_F(BrivosetTest, EscInsideAFieldEditorKeepsTheTextAndWritesTheRecord) {
  dir_.WriteFile("brivo.mnu", ArchiversABCD().bytes() + ProtocolsXZ().bytes());
  Start();
  OpenDefinitions();
  Keys({"F1"});
  Expect("Menu : 1");
  Keys({"Down", "Down", "Enter"});  // the compress command "pkzip -a"
  Type("zz|");                      // the bar cannot be typed
  Expect("zzzip -a");
  Keys({"Escape"});
  ExpectGone("Archive Definition");
  Expect("F1-Archive  F2-Protocol  Esc-Exit");  // back at the choice screen
  Esc("F1-Archive");
  EXPECT_EQ(Quit(), 0);
  auto got = MenuRecord::Decode(dir_.ReadFile("brivo.mnu").substr(0, 556));
  ASSERT_TRUE(got.ok());
  // The command comes back padded with blanks to 35 characters.
  EXPECT_EQ(got->OutCommand(1), "zzzip -a" + std::string(27, ' '));
  EXPECT_EQ(got->Entry(2), ArchiversABCD().Entry(2));
}

TEST_F(BrivosetTest, ColourCodesInDescriptions) {
  MenuRecord r = MenuOf({{'A', "", "zip", "unzip"}, {'B', "", "arj a", "arj e"}});
  dir_.WriteFile("brivo.mnu", r.bytes() + ProtocolsXZ().bytes());
  Start();
  OpenDefinitions();
  Keys({"F1"});
  Expect("Menu : 1");
  Keys({"Down", "Enter", "C-p", "5"});
  Type("hi");
  Expect("Description  : hi");
  Grid g = ReadGrid(*tmux_);
  EXPECT_TRUE(ShowsForeground(g[EntryRow(4)][EntryCol(18)], 14)) << "h in yellow";
  EXPECT_TRUE(ShowsForeground(g[EntryRow(4)][EntryCol(19)], 14)) << "i in yellow";
  Keys({"Enter"});
  Expect("Key          :[A]");  // drawn again with the cursor back on the entry
  g = ReadGrid(*tmux_);
  EXPECT_EQ(TextAt(g, EntryCol(18), EntryRow(4), 3), "hi ");
  EXPECT_TRUE(ShowsForeground(g[EntryRow(4)][EntryCol(18)], 14));

  // Entry 2: a code, Backspace (both bytes go, the cursor stays), then "ab|c".
  Keys({"NPage"});
  Expect("Menu : 2");
  Keys({"Down", "Enter", "C-p", "7"});
  EXPECT_TRUE(CursorAt(EntryCol(18), EntryRow(4)));
  Keys({"BSpace"});
  EXPECT_TRUE(CursorAt(EntryCol(18), EntryRow(4)));
  Type("ab|c");
  Expect("Description  : abc");
  Keys({"Enter"});
  Esc("Archive Definition");
  Esc("F1-Archive");
  EXPECT_EQ(Quit(), 0);
  auto got = MenuRecord::Decode(dir_.ReadFile("brivo.mnu").substr(0, 556));
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Description(1), std::string("\x03\x05hi"));
  EXPECT_EQ(got->Description(2), "abc");
  EXPECT_EQ(got->Key(2), 'B');
}

TEST_F(BrivosetTest, MenuFileWithoutTheRecordEndsWithDiskReadError) {
  dir_.WriteFile("brivo.mnu", ArchiversABCD().bytes());  // no protocol record
  Start();
  OpenDefinitions();
  Keys({"F2"});
  EXPECT_EQ(WaitExit(), 100);
  EXPECT_EQ(Stderr(), "brivoset: run-time error 100: brivo.mnu (Disk read error, read past eof on Typed File)\n");
  EXPECT_EQ(dir_.ReadFile("brivo.mnu"), ArchiversABCD().bytes());
}

}  // namespace
}  // namespace brivo
