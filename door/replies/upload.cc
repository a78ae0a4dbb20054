// The U command and the protocol upload: the parts that run the caller's programs.
#include "door/packet/runner.h"
#include "door/replies/replies.h"
#include "door/session/screens.h"
#include "door/session/session.h"
#include "shared/text.h"

namespace brivo {
namespace {

std::string ReplyArchiveName(Session& s) { return s.ctx.control.PacketName() + ".REP"; }

}  // namespace

bool ReceiveReplyPacket(Session& s) {
  Terminal& t = s.term;
  t.SendLine();
  t.SendLine("Get ready to upload the file " + ReplyArchiveName(s));
  t.Pause(1000);
  if (!RunProtocol(s, TransferDirection::kUpload, s.commands.UploadCommand, s.ctx.UploadDir,
                   ReplyArchiveName(s))) {
    ShowError(t, " Uploading packet ");
    t.SendLine();
    EmptyUploadDir(s);
    return false;
  }
  return true;
}

void UploadReplies(Session& s, PostingCounters& counters) {
  Terminal& t = s.term;
  const SessionContext& c = s.ctx;
  // Nothing can be received without the upload folder; the caller and the log are told.
  if (!MakeWorkFolder(s, c.UploadDir)) return;
  if (c.SecurityLevel == c.control.SysopSecurity() && c.PortNumber == 0) {
    t.SendLine();
    t.SendText("Load a QWK packet [Y/N] : ");
    InputBuffer answer;
    t.InputLine(answer, 2, true);
    if (answer.text.empty() || UpperAscii(answer.text[0]) != 'Y') return;
    if (!CopyReplyFromPath(s)) return;
  } else if (!ReceiveReplyPacket(s)) {
    return;
  }
  t.SendLine();
  t.SendLine("Extracting files");
  if (!RunExpander(s, s.commands.UnpackCommand, c.UploadDir, c.control.PacketName())) {
    ShowError(t, " In archive. < ABORTED >");
    EmptyUploadDir(s);
    return;
  }
  t.SendLine("Processing messages");
  ReadReplyFile(s, counters);
  EmptyUploadDir(s);
}

}  // namespace brivo
