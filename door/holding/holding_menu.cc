// The caller's mail-holding menu: activate and cancel holding, list and fetch held packets.
#include "door/holding/holding.h"

#include "door/runner/runner.h"
#include "door/session/file_utils.h"
#include "door/session/menus.h"
#include "door/session/prompts.h"
#include "door/session/screens.h"
#include "door/session/session.h"
#include "shared/holding.h"
#include "shared/text.h"

namespace brivo {
namespace {

// Runs a menu that redraws after every command and returns only on Q. Activating and cancelling
// edit the register by USER.LST record number, while listing and fetching find packets by user
// number, so the two numbers must not be swapped. The packet directory itself is the only record
// of what is held: a fetched packet is deleted there, and the waiting answer is read back from it.
constexpr MenuLine kEntries[] = {
    {8, 'H', 13, " Help!!!!"},
    {9, 'A', 10, " Activate mail holding"},
    {10, 'C', 15, " Cancel mail holding"},
    {11, 'D', 14, " Download packet"},
    {12, 'V', 11, " View list of packets"},
    {13, 'Q', 12, " Quit"},
};

void DrawHoldingMenu(Session& s) {
  Terminal& t = s.term;
  t.ClearScreen();
  t.CursorToOrPad(8, 5);
  DrawMenuTitle(t, "Mail holding");
  // The 8 is the column and each entry brings its own row, so Quit lands at row 13, column 8.
  DrawMenuLines(t, 8, kEntries);
  t.SendLine();
  t.SendLine();
  t.SendLine();
  // The register is read on each draw, so the effect of A or C shows as soon as the menu comes
  // back.
  if (IsHoldingActive(s)) {
    t.CursorToOrPad(2, 19);
    t.SetForeground(10);
    t.SendLine("Mail holding activated");
  }
  t.CursorToOrPad(2, 20);
  t.SetForeground(15);
  t.SendText("Your choice ---> ");
}

char UpperFirst(const InputBuffer& b) {
  // An empty line gives '\0', which matches no command and no 'Y': the menu just redraws, and the
  // copy question counts it as a no.
  char c = b.text.empty() ? '\0' : b.text[0];
  return UpperAscii(c);
}

bool HasHoldingFlag(Session& s) {
  char flag = s.config.control.HoldFlag();
  // A '\0' letter means no flag is configured, and then nobody may activate holding.
  return flag != '\0' && s.user.HasFlag(flag);
}

}  // namespace

bool IsHoldingActive(Session& s) {
  // The flag is tested first, so a register line left from before counts for nothing once the
  // caller has lost the flag.
  return HasHoldingFlag(s) &&
         Check(RegisterContains(s.env, kHoldRegisterName, s.caller.UserRecordNumber));
}

void ActivateHolding(Session& s) {
  if (!HasHoldingFlag(s)) return;
  Check(RegisterAdd(s.env, kHoldRegisterName, s.caller.UserRecordNumber));
}

void CancelHolding(Env& env, int user_record_number) {
  Check(RegisterRemove(env, kHoldRegisterName, kHoldRegisterTempName, user_record_number));
}

void ListHeldPackets(Env& env, Terminal& t, uint16_t user_number) {
  t.ClearScreen();
  t.SendLine();
  t.SendLine(" Filename     Length");
  t.SetForeground(9);
  t.SendLine(std::string(12, '\xC4') + " " + std::string(8, '\xC4'));
  t.SetForeground(15);
  for (const HeldPacket& p : FindHeldPackets(env, user_number))
    t.SendLine(p.name + " " + IntToStr(p.size));
  t.SendText(" ");
  t.SendText("Press any key");
  // Waiting here keeps the list readable, since the menu clears the screen on its next draw.
  t.GetKey();
}

namespace {

// D's transfers or copies, until the first transfer that fails.
void SendHeldPackets(Session& s) {
  Terminal& t = s.term;
  t.ClearScreen();
  // The list is taken once, before the loop deletes any of the files it names.
  std::vector<HeldPacket> packets = FindHeldPackets(s.env, s.caller.UserNumber);
  const bool copy = IsLocalSysop(s);
  std::string path;
  if (copy) {
    t.SendLine();
    t.SendText("Copy QWK packet [Y/N] : ");
    InputBuffer answer;
    t.InputLine(answer, 3, true);
    if (UpperFirst(answer) != 'Y') return;
    path = AskLocalCopyFolder(t, s.config.control.LocalPath(), 35, PathPrompt::kLocalScreen);
  }
  for (const HeldPacket& p : packets) {
    std::string held = std::string(kHeldPacketDir) + p.name;
    if (copy) {
      t.screen().Write("Copying file : " + p.name + "\r\n");
      // The held packet goes only after a complete copy; after a failed one it stays and the next
      // packet is still tried.
      if (CopyFile(s.env, held, path + p.name) == CopyResult::kDone) (void)DeleteFile(s.env, held);
      continue;
    }
    std::optional<uint32_t> speed = EstimateSpeed(s.node);
    // An estimate equal to the time left is refused too: 300000 bytes at 2400 bits per second is
    // 300000 div 300 div 60 = 16 minutes, so 17 must be left. Without a known speed the check is
    // skipped.
    if (speed && t.MinutesLeft() <= TransferMinutes(p.size, *speed)) {
      ShowError(t, "Not enough time to download this packet");
      // Only this packet is passed over; a smaller one later in the list may still fit.
      continue;
    }
    // A failed transfer ends the command: what was not received stays held.
    if (!RunProtocol(s, TransferDirection::kHeld, s.commands.DownloadCommand, kHeldPacketDir,
                     p.name))
      return;
    (void)DeleteFile(s.env, held);
  }
}

}  // namespace

bool DownloadHeldPackets(Session& s) {
  SendHeldPackets(s);
  // Looking in the directory again gives the right answer however the sending ended: declined, cut
  // short, or with packets passed over.
  return CheckHeldPackets(s.env, s.caller.UserNumber);
}

bool MailHoldingMenu(Session& s, bool held_packets_waiting) {
  Terminal& t = s.term;
  for (;;) {
    DrawHoldingMenu(s);
    InputBuffer answer;
    t.InputLine(answer, 3, false);
    switch (UpperFirst(answer)) {
      case 'A':
        ActivateHolding(s);
        break;
      case 'C':
        CancelHolding(s.env, s.caller.UserRecordNumber);
        break;
      case 'D':
        held_packets_waiting = DownloadHeldPackets(s);
        break;
      case 'H':
        ShowTextFile(s.env, t, ScreenFile::kHoldHelp, s.node.NodeNumber);
        break;
      case 'V':
        ListHeldPackets(s.env, t, s.caller.UserNumber);
        break;
      case 'Q':
        return held_packets_waiting;
      default:
        break;
    }
  }
}

}  // namespace brivo
