// The replies part's entry points: the main menu's U command (a reply packet received or,
// for the sysop at the local keyboard, copied in; unpacked in the node's upload directory;
// its reply file walked and each reply posted) and, at the end of the call, the caller's
// posting counters added to his USER.LST record.
//
// The reply packet is the one file a remote caller hands the door, and every byte of it is
// hostile until checked. The door reads nothing of an unpacked archive but the reply file
// NAME.MSG in the upload directory, and only when it is a plain file there (never through
// a symbolic link); the upload directory is emptied afterwards, whatever the archive held.
#pragma once

#include "door/replies/posting_counters.h"
#include "door/replies/tosser.h"
#include "door/session/session_context.h"

namespace brivo {

// The reply packet's name: PacketName + ".REP".
std::string ReplyArchiveName(const ControlRecord& control);

// The U command.
void UploadReplies(Session& s, PostingCounters& counters);
// The protocol upload of PacketName + ".REP" into the upload directory; true on success.
bool ReceiveReplyPacket(Session& s);
// The sysop's local copy of PacketName + ".REP" from a directory he types; true on success.
bool CopyReplyFromPath(Session& s);
// Checks the unpacked reply file and posts its replies in file order. A reply whose text is
// longer than the session's `limits.reply_bytes` (BRIVO_MAX_REPLY) is told, logged and
// passed over unread.
void ReadReplyFile(Session& s, PostingCounters& counters);
void ReadReplyFile(Session& s, TossContext& ctx);
// Removes everything from the upload directory (the files the door names, and whatever
// else an archive left there).
void EmptyUploadDir(Session& s);

// At the end of the call: adds the counters to the caller's USER.LST record (record
// UserRecordNumber), read afresh and written back in place. Nothing happens when both are
// 0. File errors are run-time errors.
void SavePostingCounters(Session& s, const PostingCounters& counters);

}  // namespace brivo
