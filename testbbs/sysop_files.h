// The sysop's files in the door's directory: the help screens the door shows (main menu,
// scan command, mail-holding menu) and doit.sh, the script the door's program runner starts
// for every archiver and transfer run.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brivo::testbbs {

inline constexpr std::string_view kMainHelpFile = "BRIVOHLP.lst";
inline constexpr std::string_view kScanHelpFile = "BRIVOSCN.lst";
inline constexpr std::string_view kHoldingHelpFile = "brivohld.lst";
inline constexpr std::string_view kDoitScriptFile = "doit.sh";

// Lines of the help screens (each fits the door's 23-row window with the "Press any key"
// line after it). The main help names the reply packet of `packet_name`.
std::vector<std::string> MainHelpScreen(std::string_view packet_name);
std::vector<std::string> ScanHelpScreen();
std::vector<std::string> HoldingHelpScreen();

// The text of doit.sh (testbbs/doit.sh of the source tree).
std::string_view DoitScript();

}  // namespace brivo::testbbs
