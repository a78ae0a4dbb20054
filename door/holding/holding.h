// Mail holding: the caller's mail-holding menu (M) and the unattended holding run (-M).
//
// The register BRIVOHOL.DAT (door directory) lists the callers who asked for held packets,
// one USER.LST record number a line (shared/holding.h). The holding run builds a packet for
// each of them and keeps it in "packet\" under his `UserNumber`, padded to four digits,
// with the month and day of the run: user 12 on 7 March gives 00120307.qwk, a second run
// that day 00120307.QW1. The menu finds a caller's packets by the same number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/session/session_context.h"

namespace brivo {

// The screen file of the menu's H command is brivohld.lst (ScreenFile::kHoldHelp).

// The menu loop until the caller chooses Q. `held_packets_waiting` is what the main menu
// showed; the answer is what it shows next: the same, or what the last D found.
bool MailHoldingMenu(Session& s, bool held_packets_waiting);
// V: user `user_number`'s held packets, name and size, then "Press any key".
void ListHeldPackets(Env& env, Terminal& t, uint16_t user_number);
// D: sends each held packet with the caller's protocol (the sysop at the local console
// copies them to a directory he types instead); a packet received is deleted. Returns
// whether held packets still wait for him.
bool DownloadHeldPackets(Session& s);

// The caller has the holding flag letter of BRIVO.CTL and his record number is in the
// register.
bool IsHoldingActive(Session& s);
// Adds the caller's line (only with the holding flag letter; once).
void ActivateHolding(Session& s);
// Removes the lines of the caller with that USER.LST record number (no flag needed).
void CancelHolding(Env& env, int user_record_number);

// The holding run: a packet for every user in the register, stored as a held packet, his
// last-read pointers saved after it. Called with the session log open.
void RunHoldingRun(Session& s);
// Keeps the packet `packet` (the one built in the work directory) as "packet\" + base name
// + the next free extension; true when it was copied. The copy is made under base name +
// "." + `partial_extension` (the run's own, which no caller is shown) and then renamed.
bool StoreHeldPacket(Env& env, std::string_view packet, std::string_view base_name,
                     std::string_view partial_extension);

// ---- Pieces of the above, for their tests

// A held packet in "packet\" (name without the directory).
struct HeldPacket {
  std::string name;
  int64_t size = 0;
};
// The caller's held packets, in directory order.
std::vector<HeldPacket> FindHeldPackets(Env& env, uint16_t user_number);
// The line speed a transfer time is estimated with: the connect speed, else the port
// speed of the drop file; none when neither is at least 8 bits per second.
std::optional<uint32_t> EstimateSpeed(const SessionNode& node);
// Minutes to send `size` bytes at `speed` bits per second: size div (speed div 8) div 60.
int64_t TransferMinutes(int64_t size, uint32_t speed);

}  // namespace brivo
