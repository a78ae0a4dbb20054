// The main menu and the archiver and protocol menus of brivo.mnu, and the pieces the door's
// menus draw alike.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "door/session/session_context.h"

namespace brivo {

// The second line of the main menu's banner, 28 characters, centred under the name.
inline constexpr std::string_view kBannerSubtitle = "QWK Offline Mail for TAG BBS";
static_assert(kBannerSubtitle.size() == 28);

enum class MenuKind { kArchiver = 0, kProtocol = 1 };

// A menu's title line from the cursor on: colour 9 and seven 0xC4, colour 15 the title,
// colour 9 and nineteen 0xC4 with line end; then colour 15 and an empty line.
void DrawMenuTitle(Terminal& t, std::string_view title);
// A line of a fixed menu, at (column, row): "[" in colour 15, the key in the entry's
// colour, "]" in colour 15, then the text in the entry's colour with line end.
struct MenuLine {
  int row;
  char key;
  int colour;
  std::string_view text;
};
void DrawMenuLines(Terminal& t, int column, std::span<const MenuLine> lines);

// The main menu screen, ending with the prompt "Your choice ---> "; no input. The status line
// shows `packed_count`, the messages packed so far in this call; under the entries, the
// caller's name and, when `held_packets_waiting`, that packets are ready for him.
void DrawMainMenu(Terminal& t, std::string_view caller_name, uint16_t packed_count,
                  bool held_packets_waiting);
// The archiver (kind 0) or protocol (kind 1) menu titled `title`. Choosing an entry moves
// the mark; keys compare without regard to case. Q leaves once something is chosen or
// marked, or at once when the menu has no entry whose key a caller can type (no entries,
// or only control characters). Returns the choice, spelt as brivo.mnu spells the key.
char ChooseFromMenu(Session& s, std::string_view title, char current, MenuKind kind);
// Sets the pack and unpack commands (kind 0) or the download and upload commands (kind 1)
// from the first of brivo.mnu's entries of that menu whose key is `choice`; nothing changes
// without one.
void LoadMenuCommands(Env& env, char choice, MenuKind kind, MenuCommands& commands);

}  // namespace brivo
