/*
 * Holds the wording of the help screens and the script in the program itself, so that a caller can
 * write them out without reading other files. The screens are built anew on each call, as lines
 * without line ends; the script is a view of a constant. Nothing is shared between the calls and
 * their order does not matter.
 */
#include "testbbs/sysop_files.h"

namespace brivo::testbbs {
namespace {

// A rule of PC box-drawing characters (0xC4).
std::string Rule(size_t n) {
  // The leading space lines the rule up with the text, so Rule(76) is 77 bytes long.
  return " " + std::string(n, '\xC4');
}

// The included file must consist of string literals alone, since it stands where the initializer
// does; the compiler joins them into one array.
constexpr char kDoitScript[] =
#include "doit_sh.inc"
    ;

}  // namespace

// `packet_name` comes without an extension: "DEMO" gives "DEMO.REP" in the Upload line. With a
// name of eight characters that line is 65 wide.
std::vector<std::string> MainHelpScreen(std::string_view packet_name) {
  std::string rep = std::string(packet_name) + ".REP";
  return {
      "                        Brivo offline mail - Help",
      Rule(76),
      " Brivo packs the new messages of your message areas into a QWK packet for",
      " your offline mail reader, and posts the replies you upload into the areas.",
      "",
      " [H] Help       This screen.",
      " [S] Select     Choose the areas that go into your packets: type numbers,",
      "                lists and ranges (3  or  3,5  or  3,5-7). A marked area is",
      "                taken off again. N and P page the list, Enter alone leaves.",
      " [A] Archive    Choose the archiver that packs your packets.",
      " [P] Protocol   Choose the file transfer protocol.",
      " [D] Download   Scan your areas, build the packet and send it to you.",
      "                At the scan prompt, ? shows the scan commands.",
      " [U] Upload     Send your reply packet " + rep + " to the board.",
      " [M] Mail hold  Have packets built for you while you are away.",
      " [Q] Quit       Back to the BBS. When a packet was built but not received,",
      "                you are asked whether to save your new last-read pointers.",
      "",
      " Enter alone at the menu repeats the last command.",
  };
}

// The text is fixed: C and P near the end stay letters, because the limits are not passed in.
std::vector<std::string> ScanHelpScreen() {
  return {
      "                        Scan commands",
      Rule(76),
      " The scan lists every area you selected with your last-read pointer and",
      " the number of new messages. At the prompt  Command (Q G -# -Lx/y ?=Help )",
      " type:",
      "",
      "   Enter    build the packet from every new message listed",
      "   G        build the packet at once",
      "   Q        leave the scan without a packet",
      "   -#       leave area # out of this packet, for example  -3",
      "   -Lx/y    take only the last y new messages of area x, for example",
      "            -L5/20  for the 20 newest messages of area 5",
      "   ?        this help, then the scan list again",
      "",
      " Options go together on one line:  -3 -7 -L5/20",
      " A packet holds at most C messages of one area and P in all, as the",
      " status line shows. Areas with a password ask for it while the packet",
      " is built; a wrong answer leaves that area out.",
  };
}

// The sample name reads as four digits of user number, two of month and two of day: 0002, 03, 07.
std::vector<std::string> HoldingHelpScreen() {
  return {
      "                        Mail holding",
      Rule(76),
      " With mail holding on, the sysop's holding run builds a packet of your",
      " selected areas while you are away, so that it is ready when you call.",
      "",
      "   [A] Activate   switch mail holding on",
      "   [C] Cancel     switch mail holding off",
      "   [D] Download   send your held packets with your protocol; a packet",
      "                  that reached you is deleted from the board",
      "   [V] View       list your held packets and their sizes",
      "   [Q] Quit       back to the main menu",
      "",
      " Mail holding is open to members with the holding flag; ask the sysop",
      " when Activate does not switch it on for you. Packets are named after",
      " your user number and the day: 00020307.qwk for user 2 on 7 March, then",
      " 00020307.QW1 for a second packet of the same day.",
      " A packet that cannot be sent in the time you have left stays held for",
      " your next call.",
  };
}

std::string_view DoitScript() {
  // sizeof counts the NUL that ends the literal, hence the minus one. The array is static, so the
  // view stays valid for the whole run.
  return std::string_view(kDoitScript, sizeof kDoitScript - 1);
}

}  // namespace brivo::testbbs
