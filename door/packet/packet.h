// The packet part's entry points for the session driver and the holding run.
#pragma once

#include "door/packet/packet_state.h"
#include "door/packet/scan.h"
#include "door/session/session_context.h"

namespace brivo {

// The area scan of the caller's selected areas and its command prompt; builds the packet on
// the caller's command (in a holding run at once, without a prompt). Returns what the scan
// found, the caller's options applied.
ScanResult ScanAreas(Session& s, PacketState& p);
// Exports the new messages the scan found, writes the packet files and runs the archiver;
// on success sets p.PacketReady and leaves the new last-read pointers in p.NewLastRead. A
// build that fails part-way leaves p.PacketReady clear and records no pointer of that
// build.
void BuildPacket(Session& s, const ScanResult& scan, PacketState& p);
// At the end of a call (and after a held packet was stored): writes p.NewLastRead into the
// areas' lastread files and LASTREAD.BBS; asks the caller first when a built packet was
// never received (not in a holding run).
void SaveLastreadPointers(Session& s, PacketState& p);

// The main menu's D command: the scan when no packet waits, then the download (or, for the
// sysop at the local console, the local copy) of the waiting packet.
void DownloadCommand(Session& s, PacketState& p);
// Sends the waiting packet with the caller's protocol; clears p.PacketReady on success.
void DownloadPacket(Session& s, PacketState& p);
// The sysop's local copy of the waiting packet to a directory he types; true on success.
bool CopyPacketLocally(Session& s);

}  // namespace brivo
