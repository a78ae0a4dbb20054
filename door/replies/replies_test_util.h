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

class DoorFixture {
 public:
  DoorFixture();
  ~DoorFixture();

  // Writes the installation (after a test changed inst) and opens the session for the
  // caller.
  void Open();
  // The host path of a DOS name of the installation.
  std::string Host(std::string_view dos_name) const { return inst.HostPath(dos_name); }
  std::string ReadHost(std::string_view dos_name) const;
  bool HostExists(std::string_view dos_name) const;
  // What the caller saw since the last call, and the session log so far.
  std::string TakeSeen();
  std::string Log() const;
  // The host path of a file in the upload directory.
  std::string UploadPath(std::string_view name);
  // Writes NAME.MSG into the upload directory.
  void PutReplyFile(std::string_view bytes);

  TempDir dir;
  testbbs::Installation inst;
  ManualClock clock;
  // The session's Env: faults over the disk, seen with the test's own directory, drive
  // mapping and clock (host), whose runner a test may replace.
  HostEnv host;
  FaultEnv env;
  RecordingScreen screen;
  FakeLine* line = nullptr;
  SerialPort port;
  Terminal term;
  Session s;
  PostingCounters counters;
};

}  // namespace brivo::replies_test
