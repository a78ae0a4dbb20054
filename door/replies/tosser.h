// Posting one reply: the board it is addressed to, the checks, the stored message.
//
// A reply names its board by the caller's area number. When MBOARDS.DAT changed since the
// caller's last call, the number is the one he had then and is mapped through the node's
// area change lists (MapOldArea); the board it maps to must be one the caller may use now.
// The reply is checked against the duplicate register (BRIVO.DUP), the board's password
// asked for, and then, under the register's lock, checked again, composed in memory with
// the next MSGID serial, stored in the board's *.MSG directory or the shared message base,
// and only then entered in the register. Every outcome is told to the caller; postings,
// senders that are not the caller and messages that could not be stored go to the session
// log.
//
// What has reached the disk when (with TossContext::sync): a stored message's bytes before
// it is visible under its number or counted in the base, so that no half message is ever
// seen, after a power loss too. The replies are stored in batches (TossBatch): the register's
// lock is held for the batch, its shared-base replies are appended to the base's files
// without a flush each, and at the batch's end the base's files are flushed once each (in
// the append's order) and the folders its *.MSG replies went to once each, and only then
// are the batch's register entries written, so that no entry reaches the disk before its
// message. FinishUpload ends the last batch and flushes the register. A node killed at any
// point loses nothing and posts nothing twice (see dup_register.h).
#pragma once

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "door/replies/dup_register.h"
#include "door/replies/posting_counters.h"
#include "door/session/session_context.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "shared/area_lists.h"

namespace brivo {

// Replies stored since the register's lock was taken, whose entries wait for their messages
// to reach the disk. A batch ends after kBatchReplies replies or kBatchTime, before the
// caller is asked anything, at a reply to another shared base and at FinishUpload, so that
// other nodes wait on the register's lock (and the base's) only for a bounded moment.
// While a batch is open the caller's line is only given what fits the line's queue, so
// that no write to a caller who stopped reading can hold the locks: the queue is emptied
// before the batch takes them, each reply of the batch queues at most a few short lines
// (kBatchReplies of them stay well under the queue's 4 KiB), and a reply whose outcome is
// an error screen (which pauses for the caller) ends the batch first.
struct TossBatch {
  static constexpr size_t kBatchReplies = 50;
  static constexpr std::chrono::milliseconds kBatchTime{200};

  bool locked = false;  // the register's lock is held for the batch
  Env* env = nullptr;
  std::chrono::steady_clock::time_point opened;
  // The shared base the batch's shared-base replies went to (it holds the base's lock),
  // and its folder.
  std::unique_ptr<storage::BaseWriter> base;
  std::string base_dir;
  // The stored replies' keys and MSGID serials, entered at the batch's end.
  std::vector<std::pair<DupKey, uint32_t>> entries;
  // The replies tossed in the batch, whatever became of them.
  size_t replies = 0;

  // Whether the batch has stored this reply already.
  bool Holds(const DupKey& k) const;
  bool Due() const {
    return replies >= kBatchReplies ||
           std::chrono::steady_clock::now() - opened >= kBatchTime;
  }
};

// What the tosser keeps for the length of one upload.
struct TossContext {
  explicit TossContext(PostingCounters& c) : counters(c) {}
  // Ends a batch still open (an upload cut short by an error): what is stored is entered.
  ~TossContext();
  TossContext(const TossContext&) = delete;
  TossContext& operator=(const TossContext&) = delete;
  PostingCounters& counters;
  // Each stored message reaches the disk before it is visible, and FinishUpload flushes
  // the upload's folders and register (off only for throw-away installations: benchmarks,
  // tests).
  bool sync = true;
  // BRIVO.DUP, read when the first reply reaches the duplicate check.
  std::unique_ptr<DupRegister> dups;
  // The previous area list and the delta, read at the first reply that needs them.
  bool lists_read = false;
  std::vector<AreaListEntry> previous;
  AreaDelta delta;
  // The message folders' numbering as this upload's appends left it (a cache: an upload
  // lists each folder once).
  mutable storage::FolderNumbering numbering;
  TossBatch batch;
};

// The node's former staging file, "TMP" + node + ".msg", which a session's start removes
// when it finds one (replies are now composed in memory).
std::string StagingFileName(std::string_view node);

// Old area n of the caller through the node's previous area list and delta list. A missing
// previous list shows and logs " Maintenance program hasn't been run" and ends the session
// with exit code 44; a missing delta list is a run-time error.
OldAreaMapping MapOldArea(Session& s, TossContext& ctx, int n);

// Adds the caller's area n (his area number, as a reply names it) to his selection or
// drops it, for an offline reader's configuration: a TODOOR.EXT line or a control message.
// The area is found as a reply's is; the caller sees one line for it, and a change goes to
// the session log.
void ChangeAreaSelection(Session& s, TossContext& ctx, int n, bool add);

// Posts one reply: `header` is the first 123 bytes of its header block, `text` its text
// blocks. The QWKE extension's Subject:, To: and From: lines at the top of the text give
// those fields whole (cut to the storage's own sizes: names 35 characters, subjects 71 in
// a *.MSG area and 72 in the shared base) and are not stored in the text; a From: line is
// the sender that is checked, so that it can name no one but the caller. A reply to
// CONTROLNAME (DOOR.ID) with the subject ADD or DROP is a plain QWK reader's control
// message: it changes the selection (ChangeAreaSelection) and is neither posted nor
// entered in the duplicate register. DOS errors on the staging file and on BRIVO.DUP are run-time
// errors; a message the storage cannot take is reported and kept, and does not count as posted.
void TossReply(Session& s, TossContext& ctx, std::string_view header, std::string_view text);

// Ends the batch: the base's files flushed once each in the append's order (its lock let
// go) and the batch's *.MSG folders synced, then its register entries written and the
// register's lock let go. After a write error no entry is written (the replies are stored
// or not; an upload again finds those stored) and the error is returned.
Status EndBatch(Env& env, TossContext& ctx);

// At the end of an upload: ends the last batch (its messages flushed, then its entries
// written), then one sync of the duplicate register, so that what the caller was told is
// posted is on the disk. The first failure is returned (after one, the register is not
// synced).
Status FinishUpload(Env& env, TossContext& ctx);

}  // namespace brivo
