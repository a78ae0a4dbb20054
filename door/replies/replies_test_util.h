// Reply files for the tests and a door session over a small installation written by the
// installation builder: the caller JOHN O'BRIEN (second name JOHNNY B, security 50, flag
// B) on node 1, in the door's directory, with the boards each test needs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "door/replies/posting_counters.h"
#include "door/session/fake_line.h"
#include "door/session/fake_line_session.h"
#include "door/session/session_context.h"
#include "platform/fault_env.h"
#include "testbbs/bbs_builder.h"

namespace brivo::replies_test {

struct Reply {
  char status = ' ';
  std::string conference = "1";
  std::string date = "12-25-26";
  std::string time = "18:04";
  std::string to = "ALL";
  std::string from = "JOHNNY B";
  std::string subject = "Hello";
  // Lines end with "\n", written as 0xE3.
  std::string text;
  // The block count field; empty: the right count.
  std::string block_count;
};

// Block 0: the identifier padded with blanks to 128 bytes.
std::string Block0(std::string_view id);
// A reply's header block and text blocks (padded with blanks).
std::string ReplyBlocks(const Reply& r);
// Block 0 of `id` and the replies.
std::string ReplyFile(std::string_view id, const std::vector<Reply>& replies);

// The boards of the tests' installation (board number = index + 1).
std::vector<testbbs::BoardSpec> TestBoards();

// The door session on the tests' installation, its files in memory (MemDoorFixture: a
// MemEnv, the installation below mem:/C/T) or on the disk (DoorFixture: for the tests that
// run the real zip and unzip, or need symbolic links or processes of their own).
template <class Files>
class DoorFixtureOn {
 public:
  DoorFixtureOn();
  ~DoorFixtureOn();

  // Writes the installation (after a test changed inst) and opens the session for the
  // caller.
  void Open();
  // The host path of a DOS name of the installation.
  std::string Host(std::string_view dos_name) const { return inst.HostPath(dos_name); }
  // A file of the installation by its DOS name ("" when there is none), whether one is
  // there (a symbolic link too, on the disk), and the whole of one written.
  std::string ReadHost(std::string_view dos_name) const;
  bool HostExists(std::string_view dos_name) const;
  void WriteHost(std::string_view dos_name, std::string_view bytes);
  // Removes a folder of the installation with everything in it.
  void RemoveHostDir(std::string_view dos_name);
  // What the caller saw since the last call, and the session log so far.
  std::string TakeSeen();
  std::string Log() const;
  // The host path of a file in the upload directory, and the whole of one written.
  std::string UploadPath(std::string_view name);
  void WriteUpload(std::string_view name, std::string_view bytes);
  // Writes NAME.MSG into the upload directory.
  void PutReplyFile(std::string_view bytes);

 private:
  Files files_;

 public:
  decltype(Files::dir)& dir = files_.dir;
  testbbs::Installation inst;
  ManualClock clock;
  // The session's Env: faults over the files (host: a MemEnv, or the disk seen with the
  // test's own directory, drive mapping and clock), whose runner a test may replace.
  decltype(Files::below)& host = files_.below;
  FaultEnv env;
  RecordingScreen screen;
  FakeLine* line = nullptr;
  SerialPort port;
  Terminal term;
  Session s;
  PostingCounters counters;
};

using DoorFixture = DoorFixtureOn<FilesOnDisk>;
using MemDoorFixture = DoorFixtureOn<FilesInMemory>;

}  // namespace brivo::replies_test
