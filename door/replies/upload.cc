// The U command and the protocol upload: the parts that run the caller's programs, and the
// limits of what the caller may hand the door (DoorLimits: the reply packet's size, what
// it unpacks to).
#include "door/packet/runner.h"
#include "door/replies/replies.h"
#include "door/session/screens.h"
#include "door/session/session.h"
#include "shared/text.h"

namespace brivo {
namespace {

// Bytes in the files of dir and its subfolders, leaving out `except` (a name of dir itself);
// the count stops once it passes `stop`.
uint64_t FolderBytes(Env& env, const std::string& dir, std::string_view except, uint64_t stop,
                     int depth = 3) {
  uint64_t total = 0;
  Result<std::vector<DirEntry>> found = env.Find(dir + "*.*", dos_attr::kAnyFile);
  if (!found.ok()) return 0;
  for (const DirEntry& e : *found) {
    if (total > stop) break;
    if ((e.attr & dos_attr::kDirectory) != 0) {
      if (e.name != "." && e.name != ".." && depth > 0)
        total += FolderBytes(env, dir + e.name + "\\", {}, stop - total, depth - 1);
    } else if (UpperAscii(e.name) != UpperAscii(except)) {
      total += e.size;
    }
  }
  return total;
}

// Past a limit: the caller is told, the log says it, the upload folder is emptied and
// nothing is posted.
void RefuseUpload(Session& s, std::string_view shown, std::string_view logged) {
  ShowError(s.term, shown);
  s.LogLine(logged);
  EmptyUploadDir(s);
}

// True (and the upload refused) when the upload folder holds more than the reply packet
// may be, however it came there.
bool ReplyPacketTooLarge(Session& s) {
  const uint64_t limit = s.caller.limits.reply_packet_bytes;
  const uint64_t got = FolderBytes(s.env, s.node.UploadDir, {}, limit);
  if (got <= limit) return false;
  RefuseUpload(s, " Reply packet larger than " + std::to_string(limit) + " bytes < REFUSED >",
               "Reply packet refused: more than " + std::to_string(limit) + " bytes received");
  return true;
}

// True (and the upload refused) when what the archive unpacked, all but the archive
// itself, holds more than the limit.
bool UnpackedTooLarge(Session& s) {
  const uint64_t limit = s.caller.limits.unpacked_bytes;
  const uint64_t got =
      FolderBytes(s.env, s.node.UploadDir, ReplyArchiveName(s.config.control), limit);
  if (got <= limit) return false;
  RefuseUpload(s,
               " Reply packet unpacks to more than " + std::to_string(limit) +
                   " bytes < REFUSED >",
               "Reply packet refused: it unpacks to more than " + std::to_string(limit) +
                   " bytes");
  return true;
}

}  // namespace

bool ReceiveReplyPacket(Session& s) {
  Terminal& t = s.term;
  t.SendLine();
  t.SendLine("Get ready to upload the file " + ReplyArchiveName(s.config.control));
  t.Pause(1000);
  const bool received = RunProtocol(s, TransferDirection::kUpload, s.commands.UploadCommand,
                                    s.node.UploadDir, ReplyArchiveName(s.config.control));
  if (ReplyPacketTooLarge(s)) return false;
  if (!received) {
    ShowError(t, " Uploading packet ");
    t.SendLine();
    EmptyUploadDir(s);
    return false;
  }
  return true;
}

void UploadReplies(Session& s, PostingCounters& counters) {
  Terminal& t = s.term;
  // Nothing can be received without the upload folder; the caller and the log are told.
  if (!MakeWorkFolder(s, s.node.UploadDir)) return;
  if (s.caller.SecurityLevel == s.config.control.SysopSecurity() && s.node.PortNumber == 0) {
    t.SendLine();
    t.SendText("Load a QWK packet [Y/N] : ");
    InputBuffer answer;
    t.InputLine(answer, 2, true);
    if (answer.text.empty() || UpperAscii(answer.text[0]) != 'Y') return;
    if (!CopyReplyFromPath(s) || ReplyPacketTooLarge(s)) return;
  } else if (!ReceiveReplyPacket(s)) {
    return;
  }
  t.SendLine();
  t.SendLine("Extracting files");
  const bool unpacked =
      RunExpander(s, s.commands.UnpackCommand, s.node.UploadDir, s.config.control.PacketName());
  // Checked before anything unpacked is read, whether the archiver failed or not.
  if (UnpackedTooLarge(s)) return;
  if (!unpacked) {
    ShowError(t, " In archive. < ABORTED >");
    EmptyUploadDir(s);
    return;
  }
  t.SendLine("Processing messages");
  ReadReplyFile(s, counters);
  EmptyUploadDir(s);
}

}  // namespace brivo
