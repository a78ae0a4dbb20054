// The prompts several parts of the door ask alike: the folder of the sysop's local copy and
// an area's password.
#pragma once

#include <string>
#include <string_view>

namespace brivo {

class Terminal;

// Where the local copy's folder prompt is shown.
enum class PathPrompt {
  kLocalScreen,  // on the local screen only, which also gets the line end
  kTerminal,     // sent as any text, the editor ending the line
};
// Asks the sysop at the console for the folder of a local copy: "Enter Pathname " and an
// answer of up to `max_chars` characters, pre-filled with `offered` (cut to fit). The answer
// comes back closed by a separator: "\" is added unless it ends in "\" or "/", either of
// which closes a folder name on this system.
std::string AskLocalCopyFolder(Terminal& term, std::string_view offered, int max_chars,
                               PathPrompt where);

// Sends `prompt`, reads an answer of up to `max_chars` characters (echoed, no line end),
// then wipes prompt and answer with back-space, blank, back-space (the answer's length + 10
// times). True when the answer is `password`, both upper-cased; a wrong answer ends the line.
bool AskAreaPassword(Terminal& term, std::string_view prompt, int max_chars,
                     std::string_view password);

}  // namespace brivo
