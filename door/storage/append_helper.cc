/*
 * Drives one writer of a concurrent append test: the arguments become an AppendJob, and the job
 * then stores each of its messages twice, first in the message base and then in the message
 * directory. Subject and text depend on nothing but the writer and the message number, so another
 * process can rebuild them for comparison. One FolderNumbering lives through the whole run and is
 * what the final folder sync works from.
 */
#include "door/storage/append_helper.h"

#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "door/storage/msg_file.h"
#include "door/storage/storage_common.h"

namespace brivo::storage {

bool ParseAppendJob(int argc, char** argv, AppendJob* job, std::string* error) {
  // argc counts the program name, so 6 means the five required arguments; argv[6] is read only
  // once argc is known to be 7.
  if (argc < 6 || argc > 7 || (argc == 7 && std::string(argv[6]) != "--no-sync")) {
    *error = "usage: storage_append_helper WRITER COUNT BASE_DIR MSG_DIR USER_DIR [--no-sync]";
    return false;
  }
  job->writer = DecimalOrZero(argv[1]);
  job->count = DecimalOrZero(argv[2]);
  job->base_dir = argv[3];
  job->msg_dir = argv[4];
  job->user_dir = argv[5];
  job->sync = argc == 6;
  return true;
}

std::string AppendJobSubject(int writer, int k) {
  return "Message " + std::to_string(writer) + "/" + std::to_string(k);
}

std::string AppendJobText(int writer, int k) {
  // Lengths vary so that messages take one to four text records.
  std::string text = "writer " + std::to_string(writer) + " message " + std::to_string(k) + "\r";
  // Writer 1, message 1 gives 168 filler letters; writer 2, message 20 gives 1002 % 900 = 102.
  const size_t extra = static_cast<size_t>((writer * 131 + k * 37) % 900);
  // Starting the alphabet at k shifts the filler between neighbouring messages, so mixed-up text
  // shows.
  for (size_t i = 0; i < extra; ++i) text.push_back(static_cast<char>('a' + (i + k) % 26));
  text.push_back('\r');
  return text;
}

Status RunAppendJob(Env& env, const AppendJob& job) {
  StorageOptions options;
  options.sync = job.sync;
  options.lock_timeout = std::chrono::milliseconds(60000);
  // As the door stores an upload: the folder is listed again only when another node took
  // the number after this one's last.
  FolderNumbering numbering;
  options.numbering = &numbering;
  for (int k = 1; k <= job.count; ++k) {
    MsgHeader h;
    h.SetFromName("Writer " + std::to_string(job.writer));
    h.SetToName("All");
    h.SetSubject(AppendJobSubject(job.writer, k));
    h.SetDateTime("22 Dec 26  12:00:00");
    h.SetTimesRead(1);
    h.SetAttribute(fts_attr::kLocal);
    const std::string text = AppendJobText(job.writer, k);

    BaseMessage m;
    m.to = "All";
    m.from = h.FromName();
    m.subject = h.Subject();
    m.date = "12-22-26";
    m.time = "12:00";
    m.board_kind = 2;
    m.text = text;
    Result<uint16_t> n = AppendBaseMessage(env, BaseLocation{job.base_dir, 1}, m, options);
    if (!n.ok()) return n.status();

    DirectoryTarget t;
    t.board_dir = job.msg_dir;
    t.board_kind = 2;
    t.echo_tag = "ECHO" + std::to_string(job.writer);
    t.user_dir = job.user_dir;
    // By now message k is already in the base, and a failure here does not take it out again.
    Result<DirectoryAppendResult> r =
        StoreDirectoryMessage(env, EncodeMessageFile(h, text), t, options);
    if (!r.ok()) return r.status();
  }
  // Reached only when every append succeeded; an early return above skips this sync.
  return job.sync ? SyncStoredFolders(env, numbering) : Status::Ok();
}

}  // namespace brivo::storage
