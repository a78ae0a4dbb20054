/*
 * Takes a caller's reply packet from the upload directory to posted messages and, later, to his
 * stored posting counts. Reading the reply file passes each reply to the tosser, which shares one
 * TossContext with the area changes and the final flush. The PostingCounters given to that context
 * are what the saving function adds to the user record, so it has to run after the last toss.
 */
#include "door/replies/replies.h"

#include "door/replies/offline_config.h"
#include "door/replies/reply_file.h"
#include "door/replies/reply_message.h"
#include "door/session/file_utils.h"
#include "door/session/screens.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo {
std::string ReplyArchiveName(const ControlRecord& control) {
  return control.PacketName() + ".REP";
}

// A failure here is logged and not raised, so the session goes on with whatever could not be
// removed.
void EmptyUploadDir(Session& s) {
  ClearDirectory(s.env, s.node.UploadDir);
  Status st = s.env.EmptyDirectory(s.node.UploadDir);
  if (!st.ok()) s.LogLine("Upload directory not emptied: " + st.ToString());
}


bool CopyReplyFromPath(Session& s) {
  Terminal& t = s.term;
  t.SendText("Enter Pathname ");
  InputBuffer path;
  path.text = s.config.control.LocalPath();
  // Cut to 34 characters so that the length plus one, passed below, never exceeds the 35 given to
  // InputLine.
  if (path.text.size() > 34) path.text.resize(34);
  t.InputLine(path, 35, true, static_cast<int>(path.text.size()) + 1);
  std::string dir = path.text;
  // Either separator closes the folder name on this system.
  if (dir.empty() || (dir.back() != '\\' && dir.back() != '/')) dir += '\\';
  const std::string archive = ReplyArchiveName(s.config.control);
  if (CopyFile(s.env, dir + archive, s.node.UploadDir + archive) != CopyResult::kDone) {
    ShowError(t, " copying file");
    return false;
  }
  // The unpacking and the toss follow at once; their lines scroll this one up, not away.
  t.SendLine("File copied");
  return true;
}

// The context made here lasts for this one file. A caller that needs other settings, such as no
// flushing, prepares its own and uses the overload below.
void ReadReplyFile(Session& s, PostingCounters& counters) {
  TossContext ctx(counters);
  ReadReplyFile(s, ctx);
}

void ReadReplyFile(Session& s, TossContext& ctx) {
  Terminal& t = s.term;
  const std::string packet = s.config.control.PacketName();
  const std::string name = s.node.UploadDir + packet + ".MSG";
  // Only a plain file of the upload directory is read: a symbolic link an archive put
  // there could point anywhere.
  // A packet of the reader's area changes alone (TODOOR.EXT) holds no reply file.
  if (!s.env.IsPlainFile(name)) {
    if (s.env.FileExists(name)) s.LogLine("Reply file refused, not a plain file: " + name);
    if (!ApplyToDoorFile(s, ctx)) ShowError(t, " No Reply found in the upload");
    return;
  }
  Result<std::unique_ptr<File>> file = s.env.Open(name, OpenMode::kRead);
  if (!file.ok()) {
    ShowError(t, " No Reply found in the upload");
    return;
  }
  ReplyLimit limit;
  limit.max_text = s.caller.limits.reply_bytes;
  // Runs in place of the toss for an oversized reply. It captures `limit` by reference, so `limit`
  // has to outlive the walk.
  limit.too_long = [&](std::string_view header, uint64_t text_size) {
    const std::string max = std::to_string(limit.max_text);
    ShowError(t, " Reply too long, not posted (limit " + max + " bytes)");
    s.LogLine(" - Refused a msg. of " + std::to_string(text_size) + " bytes to area # " +
              std::to_string(StrToInt(ParseReplyHeader(header).conference)) +
              ", longer than the limit of " + max + " bytes");
  };
  // A wrong packet name or a damaged block comes back in end.kind and is handled further down,
  // after the replies already tossed have been flushed.
  ReplyWalkEnd end = Check(WalkReplyFile(
      **file, packet,
      [&](std::string_view header, std::string_view text) {
        TossReply(s, ctx, header, text);
        return true;
      },
      limit));
  (void)(*file)->Close();
  // The reader's area changes, from a packet of this BBS.
  if (end.kind != ReplyWalkEnd::kWrongPacket) ApplyToDoorFile(s, ctx);
  // Comes before the outcome is shown, so replies posted ahead of a damaged block are flushed too.
  // A failed flush is logged and leaves those replies counted.
  Status flushed = FinishUpload(s.env, ctx);
  if (!flushed.ok()) s.LogLine("Upload not flushed to the disk: " + flushed.ToString());
  switch (end.kind) {
    case ReplyWalkEnd::kDone:
      break;
    case ReplyWalkEnd::kWrongPacket:
      t.SendLine("*** ERROR wrong packet name ***");
      t.Pause(2000);
      s.LogLine("User attempted to upl wrong packet " + Printable(end.packet_id));
      break;
    case ReplyWalkEnd::kDamaged:
      ShowError(t, " Damaged reply packet, the rest is not posted");
      s.LogLine("Damaged reply packet at block " + std::to_string(end.block) + " after " +
                std::to_string(end.replies) + " replies: " + end.reason);
      break;
  }
}


// The counters are not cleared here, so a second call with the same ones would add them twice.
void SavePostingCounters(Session& s, const PostingCounters& counters) {
  if (counters.PrivatePosted == 0 && counters.PublicPosted == 0) return;
  const std::string name = s.config.UserDir + std::string(kUserListFileName);
  const uint64_t record = static_cast<uint64_t>(s.caller.UserRecordNumber);
  // Both the read and the write of the record belong between this call and ResetFileMode.
  SetShareWriteMode(s.config);
  UserListRecord user = Check(ReadRecordAt<UserListRecord>(s.env, name, record));
  // Adds in 32 bits and stops at the top of the 16-bit field: 65530 plus 10 is stored as 65535,
  // where plain 16-bit addition would wrap to 4.
  auto add = [](uint16_t count, uint16_t posted) {
    const uint32_t sum = static_cast<uint32_t>(count) + posted;
    return static_cast<uint16_t>(sum > 0xFFFF ? 0xFFFF : sum);
  };
  user.SetPublicCount(add(user.PublicCount(), counters.PublicPosted));
  user.SetPrivateCount(add(user.PrivateCount(), counters.PrivatePosted));
  Check(WriteRecordAt(s.env, name, record, user));
  ResetFileMode(s.config);
  // Only the two counts are copied back, so the other fields of the session's user record stay as
  // the session has them.
  s.user.SetPublicCount(user.PublicCount());
  s.user.SetPrivateCount(user.PrivateCount());
}

}  // namespace brivo
