/*
 * Asks for a local copy's folder and for an area's password through the terminal's line editor.
 */
#include "door/session/prompts.h"

#include "door/session/terminal.h"
#include "shared/text.h"

namespace brivo {

std::string AskLocalCopyFolder(Terminal& term, std::string_view offered, int max_chars,
                               PathPrompt where) {
  const bool local = where == PathPrompt::kLocalScreen;
  if (local) {
    term.screen().Write("Enter Pathname ");
  } else {
    term.SendText("Enter Pathname ");
  }
  InputBuffer answer;
  answer.text = std::string(offered.substr(0, static_cast<size_t>(max_chars)));
  // The editor's limit is one more than the characters it takes: with 3 allowed, ABCDE comes back
  // as ABC. The cursor starts just past the offered text, so a back-space removes its last
  // character.
  term.InputLine(answer, max_chars + 1, !local, static_cast<int>(answer.text.size()) + 1);
  if (local) term.screen().Write("\r\n");
  std::string dir = answer.text;
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  return dir;
}

bool AskAreaPassword(Terminal& term, std::string_view prompt, int max_chars,
                     std::string_view password) {
  term.SendText(prompt);
  InputBuffer answer;
  term.InputLine(answer, max_chars + 1, false);
  std::string wipe;
  // A six-letter answer gets 16 wipes: 6 for itself and 10 for a prompt such as "Password :".
  for (size_t i = 0; i < answer.text.size() + 10; ++i) wipe += "\b \b";
  term.SendText(wipe);
  if (UpperAscii(answer.text) == UpperAscii(password)) return true;
  term.SendLine();
  return false;
}

}  // namespace brivo
