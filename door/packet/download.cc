/*
 * Hands a waiting packet to the caller through the protocol runner, or copies it to a folder the
 * sysop names. DownloadCommand scans first when no packet is ready, then chooses between the two.
 * PacketReady links the steps: they clear it only after a transfer or copy succeeds, so a failed
 * or abandoned one leaves the packet for another try.
 */
#include "door/packet/download.h"

#include <string>

#include "door/packet/packet.h"
#include "door/packet/runner.h"
#include "door/session/file_utils.h"
#include "door/session/screens.h"
#include "door/session/terminal.h"
#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {
namespace {

// The archive as the download names it; the runner finds it whatever case the archiver
// wrote it in.
std::string DownloadName(const Session& s) {
  return s.config.control.PacketName() + ".QWK";
}

bool SendPacket(Session& s) {
  return RunProtocol(s, TransferDirection::kDownload, s.commands.DownloadCommand, s.node.WorkDir,
                     DownloadName(s));
}

}  // namespace

void DownloadCommand(Session& s, PacketState& p) {
  if (!p.PacketReady) ScanAreas(s, p);
  // The scan reports through PacketReady; if it is still false there is nothing to hand over.
  if (!p.PacketReady) return;
  // Both conditions must hold: the sysop's level on port 1 gets the normal transfer, and so does
  // any other level on port 0.
  if (s.caller.SecurityLevel == s.config.control.SysopSecurity() && s.node.PortNumber == 0) {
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

void DownloadPacket(Session& s, PacketState& p) {
  Terminal& t = s.term;
  if (s.record.ProtocolKey() == kAutoStartProtocol) {
    // One attempt only: failure shows the error, pauses and returns with the packet still ready.
    if (SendPacket(s)) {
      p.PacketReady = false;
    } else {
      t.SendLine();
      ShowError(t, " Downloading packet");
      t.Pause(1000);
    }
    return;
  }
  // A failed transfer brings the prompt back; any key but G gives up.
  for (;;) {
    t.SendLine();
    t.SendLine(kPrepareDownload);
    t.SendLine(kStartTransfer);
    char key = UpperAscii(t.GetKey());
    t.FlashChar(key);
    if (key != 'G') return;
    t.SendLine(kStartingDownload);
    if (SendPacket(s)) {
      p.PacketReady = false;
      return;
    }
  }
}

bool CopyPacketLocally(Session& s) {
  Terminal& t = s.term;
  LocalScreen& screen = t.screen();
  screen.Write("Enter Pathname ");
  InputBuffer answer;
  answer.text = s.config.control.LocalPath();
  // Input starts one past the offered path, so typing extends it: "QW" offered and "K" typed gives
  // "QWK".
  t.InputLine(answer, 36, false, static_cast<int>(answer.text.size()) + 1);
  screen.Write("\r\n");
  // "QWK" becomes "QWK\", while an empty answer becomes "\" alone.
  std::string dir = answer.text;
  // Either separator closes the folder name on this system.
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  const std::string name = s.config.control.PacketName() + ".qwk";
  const bool ok = CopyFile(s.env, s.node.WorkDir + name, dir + name) == CopyResult::kDone;
  if (ok) {
    screen.Write("File copied");
  } else {
    ShowError(t, " Copying file");
  }
  t.Pause(2000);
  return ok;
}

}  // namespace brivo
