/*
 * Draws the door's menus on the caller's terminal and turns typed keys into a choice. DrawMainMenu
 * only draws, from a fixed table, and leaves reading the key to its caller. The choice menus come
 * from records of brivo.mnu: ChooseFromMenu draws one, moves the mark as keys are typed and
 * returns the marked key on Q, and LoadMenuCommands looks such a key up to get its commands. Each
 * step reads the record afresh, so a key returned earlier may be gone by then.
 */
#include "door/session/menus.h"

#include <string>

#include "shared/menu_record.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo {
namespace {

const std::string kHorizontal(1, '\xC4');

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

void SendBlanks(Terminal& t, int n) {
  for (int i = 0; i < n; ++i) t.SendText(" ");
}

struct MainEntry {
  int row;
  char key;
  int colour;
  std::string_view text;
};
// Row 16 stays empty, which sets Quit apart from the rest.
constexpr MainEntry kMainEntries[] = {
    {9, 'H', 13, " Help!!!!"},           {10, 'S', 10, " Select Message Bases"},
    {11, 'A', 9, " Archive selection"},  {12, 'P', 14, " Protocol selection"},
    {13, 'D', 11, " Download Messages"}, {14, 'U', 15, " Upload Messages"},
    {15, 'M', 7, " Mail holding"},       {17, 'Q', 12, " Quit"},
};

// Whether one of the listed entries has a key the caller can type (a printable character).
bool HasChoosableEntry(const MenuRecord& menu) {
  const int n = menu.CountEntries();
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<unsigned char>(menu.Key(i));
    if (k >= 32 && k != 127) return true;
  }
  return false;
}

// The kind's numeric value selects the record, so the enumerators must keep to the order of the
// records in the file.
MenuRecord ReadMenu(Env& env, MenuKind kind) {
  return Check(ReadMenuRecord(env, static_cast<uint64_t>(kind)));
}

}  // namespace

void DrawMainMenu(Terminal& t, std::string_view caller_name, uint16_t packed_count,
                  bool held_packets_waiting) {
  LocalScreen& scr = t.screen();
  t.ClearScreen();
  t.UpdateStatusLine(t.SessionMinute(), "\xB3Mp " + std::to_string(packed_count));
  // These calls reach the sysop's screen alone; the colours are set before the clear so that it is
  // done with them.
  scr.GotoXY(1, 1);
  scr.SetTextBackground(0);
  scr.SetTextColour(15);
  scr.ClearWindow();

  t.SetColours(0, 7);
  // On an 80-column screen the blanks and the name take 32 + 11 + 33 = 76 columns, so a version of
  // four characters fills the row and the subtitle's blanks start on the next one without a line
  // end. A version of another length shifts the banner.
  SendBlanks(t, 32);
  t.SendText("Brivo/TAG  ");
  t.SendText(kDoorVersion);
  SendBlanks(t, 33);
  SendBlanks(t, 26);
  t.SendText(kBannerSubtitle);
  SendBlanks(t, 26);
  t.SendLine();

  t.SetColours(15, 0);
  t.CursorToOrPad(18, 5);
  t.SetForeground(9);
  t.SendLine(Repeat(kHorizontal, 39));
  t.CursorToOrPad(28, 6);
  t.SetForeground(12);
  t.SendText("**");
  t.SetForeground(11);
  t.SendText("   Main Menu   ");
  t.SetForeground(12);
  t.SendLine("**");
  t.CursorToOrPad(18, 7);
  t.SetForeground(9);
  t.SendLine(Repeat(kHorizontal, 39));
  t.SendLine();

  for (const MainEntry& e : kMainEntries) {
    t.CursorToOrPad(27, e.row);
    t.SetForeground(15);
    t.SendText("[");
    t.SetForeground(e.colour);
    t.SendText(std::string_view(&e.key, 1));
    t.SetForeground(15);
    t.SendText("]");
    t.SetForeground(e.colour);
    t.SendLine(e.text);
  }

  t.SendLine();
  t.SendLine();
  t.SendLine();
  t.CursorToOrPad(2, 20);
  t.SetForeground(15);
  t.SendText(caller_name);
  if (held_packets_waiting) {
    t.SendLine(" You have some packets ready to be downloaded");
  } else {
    t.SendLine();
  }
  t.SendText("Your choice ---> ");
}

namespace {

// The menu's frame and entries; `found` is set when the current choice is listed (the
// mark of a menu without ANSI is drawn here).
void DrawChoiceMenu(Session& s, std::string_view title, char current, const MenuRecord& menu,
                    bool* found) {
  Terminal& t = s.term;
  t.ClearScreen();
  t.CursorTo(8, 5);
  t.SetForeground(9);
  t.SendText(Repeat(kHorizontal, 7));
  t.SetForeground(15);
  t.SendText(title);
  t.SetForeground(9);
  t.SendLine(Repeat(kHorizontal, 19));
  t.SetForeground(15);
  t.SendLine();
  int n = menu.CountEntries();
  for (int i = 1; i <= n; ++i) {
    t.CursorTo(8, 8 + i);
    if (!t.ansi_on()) {
      if (SameMenuKey(menu.Key(i), current)) {
        *found = true;
        t.SendText("*");
      } else {
        t.SendText(" ");
      }
    }
    char key = menu.Key(i);
    t.SetForeground(15);
    t.SendText("(");
    t.SetForeground(12);
    t.SendText(std::string_view(&key, 1));
    t.SetForeground(15);
    t.SendText(") ");
    t.SetForeground(10);
    std::string description = menu.Description(i);
    if (s.node.ColourCodes && t.ansi_on()) {
      t.SendColourText(description);
    } else {
      // The codes go before the cut, so the 35 counts only characters that show.
      std::string plain = StripColourCodes(description);
      if (plain.size() > 35) plain.resize(35);
      t.SendLine(plain);
    }
  }
  // Quit goes right below the last entry: three entries fill rows 9 to 11 and Quit takes 12. An
  // empty menu puts it on row 13. Column 7 plus the leading blank lines its bracket up with those
  // in column 8.
  t.CursorTo(7, 9 + (n > 0 ? n : 4));
  t.SetForeground(15);
  t.SendText(" (");
  t.SetForeground(12);
  t.SendText("Q");
  t.SetForeground(15);
  t.SendText(")");
  t.SetForeground(10);
  t.SendLine(" Quit");
  if (!t.ansi_on()) t.SendText("Your choice ---> ");
}

// Rewrites the mark column only, with a blank at each entry that is not current, which wipes the
// old mark. It sets `found` but does not clear it, and leaves the cursor at the prompt for the
// next key.
void DrawMarks(Session& s, char current, const MenuRecord& menu, bool* found) {
  Terminal& t = s.term;
  int n = menu.CountEntries();
  for (int i = 1; i <= n; ++i) {
    t.CursorTo(7, 8 + i);
    if (SameMenuKey(menu.Key(i), current)) {
      t.SetForeground(9);
      t.SendText("*");
      *found = true;
    } else {
      t.SendText(" ");
    }
  }
  t.CursorTo(2, 16);
  t.SetForeground(15);
  t.SendText("Your choice ---> ");
}

}  // namespace

// A listed key moves the mark and the loop goes on; Q ends it. If `current` is not in the menu, Q
// is refused until a listed key is typed: with entries A and Z and current X, Q does nothing, then
// A and Q return A. An entry whose own key is Q is chosen and returned in one step.
char ChooseFromMenu(Session& s, std::string_view title, char current, MenuKind kind) {
  Terminal& t = s.term;
  t.ClearScreen();
  bool found = false;
  MenuRecord menu = ReadMenu(s.env, kind);
  DrawChoiceMenu(s, title, current, menu, &found);
  if (t.ansi_on()) DrawMarks(s, current, menu, &found);
  bool chosen = false;
  InputBuffer input;
  for (;;) {
    // A limit of 2 leaves room for one character.
    t.InputLine(input, 2, false);
    char c = UpperAscii(input.text.empty() ? input.first : input.text[0]);
    // brivo.mnu is read afresh for every menu and every choice.
    menu = ReadMenu(s.env, kind);
    int n = menu.CountEntries();
    for (int i = 1; i <= n; ++i) {
      if (c != 0 && SameMenuKey(menu.Key(i), c)) {
        chosen = true;
        current = menu.Key(i);  // as brivo.mnu spells it
        break;
      }
    }
    t.SendText("\b \b");
    if (t.ansi_on()) {
      // Drawing comes before the test for leaving because it can set `found` from the record just
      // read.
      DrawMarks(s, current, menu, &found);
    } else if (c != 'Q') {
      DrawChoiceMenu(s, title, current, menu, &found);
    }
    // A menu that offers nothing a caller can type (no entries, or only keys such as control
    // characters) cannot hold him: Q leaves it at once.
    if (c == 'Q' && (chosen || found || !HasChoosableEntry(menu))) return current;
  }
}

void LoadMenuCommands(Env& env, char choice, MenuKind kind, MenuCommands& commands) {
  MenuRecord menu = ReadMenu(env, kind);
  std::optional<int> i = menu.FindKey(choice);
  // A choice the menu does not list leaves the commands as they were.
  if (!i) return;
  if (kind == MenuKind::kArchiver) {
    commands.PackCommand = menu.OutCommand(*i);
    commands.UnpackCommand = menu.InCommand(*i);
  } else {
    commands.DownloadCommand = menu.OutCommand(*i);
    commands.UploadCommand = menu.InCommand(*i);
  }
}

}  // namespace brivo
