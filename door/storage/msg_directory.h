// A message directory area: one "<number>.MSG" or "<number>.msg" file per message (layout
// in msg_file.h) in the board's directory.
//
// Numbering: the next message is one above the highest number found ("*.msg" in any case,
// any attribute; a name that is not a number counts as 0), and never below 2, so an empty
// directory starts with 2. Gaps are not filled.
//
// Spelling: a new message file is spelt as the folder's highest-numbered message file is:
// "<n>.MSG" when that one ends in ".MSG" exactly, "<n>.msg" for any other spelling (and for
// a tie between the two). A folder without numbered message files gets "<n>.msg": the
// tossers of Linux look for lower-case names only, DOS programs do not see case. Readers
// find either spelling.
//
// Several nodes may append at once. An append holds the directory's lock file (brivo.lck,
// never removed) while it writes the whole message under a temporary name ("BRVnnnnn.TMP")
// in the board's directory (with StorageOptions::sync, its bytes reach the disk there) and
// renames it to its number; a number that another program took meanwhile is passed and the
// next one tried. A message file thus appears whole or not at all, and every message gets
// its own number. Temporary files exist only while their writer holds the lock, so an
// append that takes the lock removes every "BRVnnnnn.TMP" there: one left by a writer
// killed before its rename (logged).
//
// A run of appends into one folder (an upload's replies) keeps what it learnt of the folder
// in a FolderNumbering, so that it lists the folder, and removes what a killed writer left
// there, once rather than once per message; SyncStoredFolders then brings the names the
// run gave to the disk with one sync of each folder.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/storage/msg_file.h"
#include "door/storage/storage_common.h"
#include "platform/env.h"
#include "platform/status.h"

namespace brivo::storage {

inline constexpr std::string_view kDirectoryLockFile = "brivo.lck";
// The highest number a directory message may get (the last-read file holds Words).
inline constexpr int32_t kMaxDirectoryMessageNumber = 65535;

struct DirectoryEntry {
  int32_t number = 0;  // from the name; 0 for a name that is not a number
  std::string name;    // as found
};

// Every "*.msg" entry of the directory, in directory order. An empty list when there is
// none; kPathNotFound when the directory does not exist.
Result<std::vector<DirectoryEntry>> ListMessageFiles(Env& env, std::string_view dir);

// max(1, every number found) + 1.
Result<int32_t> NextMessageNumber(Env& env, std::string_view dir);

// What a folder's listing says about its next message.
struct FolderState {
  int32_t highest = 1;  // max(1, every number found)
  MessageNameCase spelling = MessageNameCase::kLower;  // of the highest-numbered file
};
// Lists the folder (as NextMessageNumber does) for the numbering and spelling rules above.
Result<FolderState> ReadFolderState(Env& env, std::string_view dir);

// What the appends of one upload know of the folders they store into: for each folder (by
// the directory as given) its highest number and spelling as the last append there left
// them. An append into a folder held here tries the number after that highest first and
// lists the folder only when the number turns out taken (another node or program wrote
// meanwhile), then goes on above what the listing shows. A message another program writes
// meanwhile with a number of its own further up, without taking the next one, is seen at
// the next upload. Memory: one entry per folder, however many messages are stored.
class FolderNumbering {
 public:
  const FolderState* Find(std::string_view dir) const;
  void Note(std::string_view dir, const FolderState& state);
  // Each folder noted, by its directory as given.
  void ForEachFolder(const std::function<void(const std::string&)>& visit) const;

 private:
  std::map<std::string, FolderState, std::less<>> folders_;
};

struct DirectoryMessage {
  MsgHeader header;
  std::string text;  // the bytes after the header, up to the reader's limit
};

inline constexpr size_t kWholeText = static_cast<size_t>(-1);

// Reads one message file (any name in the directory, e.g. from ListMessageFiles): its
// header and at most text_limit bytes of its text. A file shorter than a header is
// kReadPastEof.
Result<DirectoryMessage> ReadMessageFile(Env& env, std::string_view dir,
                                         std::string_view file_name,
                                         size_t text_limit = kWholeText);
// The same into a message the caller keeps from one file to the next: its header and text
// storage are reused, so a pass over an area allocates nothing per message once the
// longest text has been seen. On an error *out holds no text.
Status ReadMessageFile(Env& env, std::string_view dir, std::string_view file_name,
                       DirectoryMessage* out, size_t text_limit = kWholeText);
// The same for "<number>.MSG".
Result<DirectoryMessage> ReadDirectoryMessage(Env& env, std::string_view dir, int32_t number,
                                              size_t text_limit = kWholeText);

// Where a directory message should go and what to note about it.
struct DirectoryTarget {
  std::string board_dir;  // BoardPath
  uint8_t board_kind = 1;  // 2 echomail and 3 netmail get a toss-log line
  std::string echo_tag;
  std::string user_dir;    // where the toss logs are
};

struct DirectoryAppendResult {
  int32_t number = 0;  // the message's number in the board's directory
};

// Keeps a staged reply that could not be stored: renames it to the first free
// "KEPTnnnn.MSG" (0001 - 9999) beside it, unless the replies kept there already (every
// "KEPT*.MSG" beside it) number options.kept_replies, or would with this one hold more
// than options.kept_bytes; such a reply is not kept, and nothing is written. Returns what
// became of the reply, for the log: "kept as <name>", or "not kept: " and the reason, e.g.
// "not kept: 100 kept replies (limit 100)".
std::string KeepStagedReply(Env& env, std::string_view staging_file,
                            const StorageOptions& options);
// The same for a reply held in memory (a whole message file): written to the first free
// "KEPTnnnn.MSG" of options.kept_dir, within the same limits.
std::string KeepReplyBytes(Env& env, std::string_view message_file,
                           const StorageOptions& options);

// Moves the staged reply (a complete message file, e.g. "TMP1.msg") into the board's
// directory as its next message, keeping the staged file's date and time, and appends the
// toss-log line. On success the staged file is deleted. When the message cannot be stored,
// nothing is reported as posted: the staged reply is kept (KeepStagedReply) so that the
// next reply does not overwrite it, the failure is written to the log sink (with what
// became of the reply), and the error is returned. With options.numbering the folder is
// listed only as FolderNumbering says.
Result<DirectoryAppendResult> AppendDirectoryMessage(Env& env, std::string_view staging_file,
                                                     const DirectoryTarget& target,
                                                     const StorageOptions& options);
// The same for a message held in memory (`message_file`: the header and text as in
// msg_file.h), written once, under the temporary name, with the time of writing; a message
// that cannot be stored is kept with KeepReplyBytes.
Result<DirectoryAppendResult> StoreDirectoryMessage(Env& env, std::string_view message_file,
                                                    const DirectoryTarget& target,
                                                    const StorageOptions& options);
// Syncs each folder of the run (SyncDirectory), so that the numbers its appends gave are on
// the disk; the first error is returned, every folder is tried.
Status SyncStoredFolders(Env& env, const FolderNumbering& numbering);

// True when a message file of the directory has a text that begins with `text_start`
// (for a reply that a stopped upload may have stored: its control lines and text). Reads
// the files from the highest number down, each only as far as `text_start` reaches.
Result<bool> DirectoryHoldsText(Env& env, std::string_view dir, std::string_view text_start);

// Writes many messages into one directory (the installation builder, tests): holds the
// directory's lock from Open to Close, lists it once and numbers and spells the messages on
// from what the listing shows.
// Each file gets exactly the bytes of EncodeMessageFile and appears whole under its
// number, as with AppendDirectoryMessage.
class DirectoryWriter {
 public:
  static Result<std::unique_ptr<DirectoryWriter>> Open(Env& env, std::string_view dir,
                                                       const StorageOptions& options);
  ~DirectoryWriter();

  // Adds one message; returns its number.
  Result<int32_t> Add(const MsgHeader& header, std::string_view text);
  // Adds a complete message file's bytes.
  Result<int32_t> AddFile(std::string_view file_bytes);
  Status Close();

 private:
  DirectoryWriter(Env& env, std::string dir, std::unique_ptr<File> lock, FolderState folder,
                  bool sync);
  Env& env_;
  std::string dir_;
  std::unique_ptr<File> lock_;
  FolderState folder_;
  bool sync_;
};

// The last-read file of a directory area. Read and write return the file's errors
// (kFileNotFound when it is missing, kReadPastEof when the user's word is not there); a
// user number of 0 is kRangeCheck.
Result<uint16_t> ReadDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number);
// Creates the file empty when it is missing; a file that exists by now (another node
// created it meanwhile) is left as it is, every user's pointer with it.
Status CreateDirectoryLastRead(Env& env, std::string_view dir);
// Number of whole Words in the file.
Result<uint64_t> DirectoryLastReadSize(Env& env, std::string_view dir);
// When the file has fewer than user_number Words, appends zero Words so that it ends two
// records past the user's (user_number + 2 Words).
Status ExtendDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number);
// Writes the user's word in place (the file must already cover it).
Status WriteDirectoryLastRead(Env& env, std::string_view dir, uint16_t user_number,
                              uint16_t value);

}  // namespace brivo::storage
