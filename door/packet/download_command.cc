// The main menu's D command: the scan, then the download or the sysop's local copy.
#include "door/packet/download.h"
#include "door/packet/packet.h"
#include "door/session/terminal.h"
#include "shared/codec.h"

namespace brivo {

void DownloadCommand(Session& s, PacketState& p) {
  if (!p.PacketReady) ScanAreas(s, p);
  if (!p.PacketReady) return;
  const SessionContext& c = s.ctx;
  if (c.SecurityLevel == c.Control.SysopSecurity() && c.PortNumber == 0) {
    s.term.screen().ClearWindow();
    s.term.SendLine();
    s.term.SendText(kSavePacketQuestion);
    InputBuffer answer;
    s.term.InputLine(answer, 3, true);  // up to 2 characters
    if (UpperAscii(answer.text) == "Y" && CopyPacketLocally(s)) p.PacketReady = false;
    return;
  }
  DownloadPacket(s, p);
}

}  // namespace brivo
