// The main menu and the archiver and protocol menus of brivo.mnu.
#pragma once

#include <cstdint>
#include <string_view>

#include "door/session/session_context.h"

namespace brivo {

// The second line of the main menu's banner, 28 characters, centred under the name.
inline constexpr std::string_view kBannerSubtitle = "QWK Offline Mail for TAG BBS";
static_assert(kBannerSubtitle.size() == 28);

enum class MenuKind { kArchiver = 0, kProtocol = 1 };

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
