// The main menu's screen and the archiver and protocol menus of brivo.mnu, on a scripted
// line.
#include "door/session/menus.h"

#include <gtest/gtest.h>

#include <string>

#include "door/session/test_fixtures.h"
#include "shared/menu_record.h"

namespace brivo {
namespace {

class Menus : public ScriptedSession {
 protected:
  // brivo.mnu with an archiver menu of up to four entries, keys from `keys` ('0' for none),
  // and an empty protocol menu.
  void WriteMenu(std::string keys) {
    MenuRecord arc = MenuRecord::NewFile();
    for (int i = 1; i <= 4; ++i) {
      char k = keys[static_cast<size_t>(i - 1)];
      if (k != '0')
        arc.SetEntry(i, {k, std::string("Archiver ") + k, std::string("pack ") + k,
                         std::string("unpack ") + k});
    }
    dir_.WriteFile("brivo.mnu", arc.bytes() + MenuRecord::NewFile().bytes());
  }
};

TEST_F(Menus, ChooseFromMenu) {
  struct Case {
    const char* what;
    const char* keys;  // the menu's four slots, '0' = empty
    bool ansi;
    const char* title;
    const char* typed;
    char current;
    char want;
    std::vector<std::string> shown;  // texts the caller must see
  } cases[] = {
      {"the current choice listed: Q leaves at once",
       "ZA00",
       true,
       "Archive selection",
       "Q\r",
       'A',
       'A',
       {"\x1b[9;8H(\x1b[1;31mZ\x1b[1;37m) \x1b[1;32mArchiver Z\r\n",
        "\x1b[11;7H\x1b[1;37m (\x1b[1;31mQ\x1b[1;37m)\x1b[1;32m Quit\r\n",
        "\x1b[10;7H\x1b[1;34m*"}},  // the mark on A
      // Had either Q been taken, the unchanged choice X would come back.
      {"a new caller must choose before Q", "ZA00", true, "Archive selection", "Q\rQ\rZ\rQ\r", 'X', 'Z', {}},
      // Slot 2 is empty, so key A in slot 3 is never offered.
      {"keys after an empty entry cannot be chosen", "Z0A0", true, "Archive selection", "A\rZ\rQ\r", 'X',
       'Z', {}},
      {"an empty menu leaves on Q", "0000", true, "Protocol selection", "Q\r", 0, 0, {"\x1b[13;7H"}},
      {"without ANSI a star marks the choice and the menu is drawn again",
       "ZA00",
       false,
       "Archive selection",
       "Z\rQ\r",
       'A',
       'Z',
       {" (Z) Archiver Z\r\n*(A) Archiver A\r\n (Q) Quit\r\nYour choice ---> ",
        "*(Z) Archiver Z\r\n (A) Archiver A\r\n"}},
      // Keys a caller cannot type as brivo.mnu holds them never trap him in the menu.
      {"lower-case keys are chosen by either case", "za00", true, "Archive selection", "Z\rQ\r", 0, 'z', {}},
      {"upper-case keys are chosen by either case", "ZA00", true, "Archive selection", "a\rq\r", 0, 'A', {}},
      {"a current choice in the other case is marked", "za00", true, "Archive selection", "Q\r", 'Z', 'Z',
       {}},
      {"control keys only: nothing to choose, Q leaves", "\x01\x02" "00", true, "Archive selection", "Q\r",
       0, 0, {}},
      {"DEL only: nothing to choose, Q leaves", "\x7f" "000", true, "Archive selection", "Q\r", 'X', 'X',
       {}},
      {"one typable key: it must be chosen first", "\x01z00", true, "Archive selection", "Q\rZ\rQ\r", 0,
       'z', {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteMenu(c.keys);
    term_.set_ansi_on(c.ansi);
    line_->Type(c.typed);
    EXPECT_EQ(ChooseFromMenu(session_, c.title, c.current, MenuKind::kArchiver), c.want);
    std::string out = line_->TakeWritten();
    for (const std::string& text : c.shown) EXPECT_NE(out.find(text), std::string::npos) << out;
  }
}

TEST_F(Menus, LoadMenuCommandsTakesTheFirstMatchingEntry) {
  WriteMenu("ZAZ0");
  LoadMenuCommands(session_.env, 'Z', MenuKind::kArchiver, session_.commands);
  EXPECT_EQ(session_.commands.PackCommand, "pack Z");
  EXPECT_EQ(session_.commands.UnpackCommand, "unpack Z");
  // No such key: unchanged.
  LoadMenuCommands(session_.env, 'Q', MenuKind::kArchiver, session_.commands);
  EXPECT_EQ(session_.commands.PackCommand, "pack Z");
}

TEST_F(Menus, MainMenuTellsOfHeldPackets) {
  dir_.WriteFile("brivo.mnu", MenuRecord::NewFile().bytes() + MenuRecord::NewFile().bytes());
  DrawMainMenu(term_, "JOHN SMITH", 0, true);
  port_.Flush();
  std::string out = line_->TakeWritten();
  EXPECT_NE(
      out.find("\x1b[20;2H\x1b[1;37mJOHN SMITH You have some packets ready to be downloaded\r\n"
               "Your choice ---> "),
      std::string::npos)
      << out;
}

}  // namespace
}  // namespace brivo
