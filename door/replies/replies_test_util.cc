/*
 * Builds reply files byte by byte and runs a door session over a small installation for the tests.
 * The fixture's constructor prepares the installation in memory as plain data; a test may change
 * it, and Open then writes it out and loads the session from those files. Helpers that take a DOS
 * name or an upload name work on the underlying host files, while the session goes through the
 * fault-injecting env on top of them.
 */
#include "door/replies/replies_test_util.h"

#include <filesystem>
#include <memory>
#include <type_traits>

#include "door/session/board_table.h"
#include "door/session/session.h"
#include "shared/record_file.h"

namespace brivo::replies_test {

// The resize also cuts an identifier longer than 128 bytes, so the replies always start at byte
// 128.
std::string Block0(std::string_view id) {
  std::string b(id);
  b.resize(128, ' ');
  return b;
}

namespace {
// Cuts as well as pads, so an overlong value cannot push the later header fields out of their
// columns.
std::string Padded(std::string_view s, size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}
}  // namespace

// The header fields add up to exactly 128 bytes: 1 + 7 + 8 + 5 + 3 * 25 + 12 + 8 + 6 + 1 + 5. A
// changed width must be made up elsewhere, or the text no longer starts on a block boundary.
std::string ReplyBlocks(const Reply& r) {
  std::string text = r.text;
  for (char& c : text) {
    if (c == '\n') c = '\xE3';
  }
  // A text of 130 bytes grows to 256; one that already fills its blocks, or is empty, gets no
  // padding.
  if (text.size() % 128) text.resize(text.size() + 128 - text.size() % 128, ' ');
  std::string h;
  h += r.status;
  h += Padded(r.conference, 7);
  h += Padded(r.date, 8);
  h += Padded(r.time, 5);
  h += Padded(r.to, 25);
  h += Padded(r.from, 25);
  h += Padded(r.subject, 25);
  h += std::string(12, ' ');
  h += Padded("0", 8);
  // The count includes the header block, so 256 bytes of text give 3. A value set by the test is
  // written as it stands, which allows a wrong count to be built.
  h += Padded(r.block_count.empty() ? std::to_string(1 + text.size() / 128) : r.block_count, 6);
  h += '\xE1';
  // The explicit length is needed because of the zero byte, at which a string built from the bare
  // literal would end.
  h += std::string("\x01\x00   ", 5);
  return h + text;
}

std::string ReplyFile(std::string_view id, const std::vector<Reply>& replies) {
  std::string out = Block0(id);
  for (const Reply& r : replies) out += ReplyBlocks(r);
  return out;
}

std::vector<testbbs::BoardSpec> TestBoards() {
  std::vector<testbbs::BoardSpec> out;
  // The returned reference points into the vector and may dangle after the next add, so each one
  // is used up within its own statement.
  auto add = [&](std::string name, uint8_t kind, uint8_t storage, std::string path) -> testbbs::BoardSpec& {
    testbbs::BoardSpec b;
    b.number = static_cast<int>(out.size()) + 1;
    b.name = std::move(name);
    b.kind = kind;
    b.storage = storage;
    b.path = std::move(path);
    out.push_back(b);
    return out.back();
  };
  add("Local chat", 1, 1, "C:\\TAG\\MSGS\\LOCAL\\");
  add("Fido echo", 2, 1, "C:\\TAG\\MSGS\\ECHO\\").echo_tag = "FIDO_ECHO";
  out.back().origin_line = "Fido at the Test BBS";
  add("Netmail", 3, 1, "C:\\TAG\\MSGS\\NET\\").echo_tag = "NETMAIL";
  add("Base chat", 1, 2, "C:\\TAG\\HUDSON\\").base_board = 1;
  add("Base echo", 2, 2, "C:\\TAG\\HUDSON\\").base_board = 2;
  out.back().echo_tag = "BASE_ECHO";
  add("\x03\x05Secret\x03\x01 room", 1, 1, "C:\\TAG\\MSGS\\SECRET\\").password = "Moonlight";
  add("Announcements", 1, 1, "C:\\TAG\\MSGS\\NEWS\\").write_level = 100;
  add("Confessions", 1, 1, "C:\\TAG\\MSGS\\ANON\\").anonymous_mode = 2;
  add("Real names", 1, 1, "C:\\TAG\\MSGS\\REAL\\").name_mode = 2;
  add("Staff", 1, 1, "C:\\TAG\\MSGS\\STAFF\\").access_flag = 'Z';
  for (auto& b : out) b.generated = 0;
  return out;
}

template <class Files>
DoorFixtureOn<Files>::DoorFixtureOn()
    : clock(DateTime{2026, 12, 25, 18, 30, 0}),
      env(host),
      port(env, screen,
           [this](int) {
             // The port owns the line; the fixture keeps a bare pointer to read what was written.
             // That pointer is null until the port asks for its line.
             auto l = std::make_unique<FakeLine>(clock);
             line = l.get();
             return l;
           }),
      term(clock, port, screen),
      s(env, term) {
  env.SetClock(&clock);
  testbbs::BuildOptions o;
  o.messages_per_board = 0;
  o.long_message_size = 0;
  o.nodes = 1;
  // Below the scratch folder's host path ("mem:/C/T" in memory), which the drive variable
  // maps as C:.
  inst = testbbs::MakeDemoInstallation(Check(host.HostPath(dir.path())), o);
  // These settings must follow the assignment of `inst`, which replaces the whole installation.
  inst.boards = TestBoards();
  inst.door_users.clear();
  inst.control.SetPacketName("TESTBBS");
  env.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
  port.OpenPort(1);
}

template <class Files>
DoorFixtureOn<Files>::~DoorFixtureOn() {
  (void)s.log.Close();
  (void)s.boards.file.Close();
}

// The order matters: the files must exist before the session reads them, and the door's directory
// must be current before the relative upload folder and the log are made. Changes to `inst` after
// this call do not reach the files or the session.
template <class Files>
void DoorFixtureOn<Files>::Open() {
  Check(testbbs::WriteInstallation(host, inst));
  Check(env.ChangeDir(Host(inst.DoorDir())));
  s.node.NodeNumber = "1";
  s.config.UserDir = inst.DataDir() + "\\";
  s.config.BoardsDir = inst.DataDir() + "\\";
  s.config.control = inst.control;
  s.node.UploadDir = "UPLD1\\";
  if (!env.DirExists("upld1")) Check(env.MakeDir("upld1"));
  Check(s.log.Create(SessionLogName(s.node.NodeNumber)));
  s.caller.UserRecordNumber = 3;
  // Read back from the file just written, so the caller's security level and number are those of
  // the stored record.
  s.user = Check(ReadRecordAt<UserListRecord>(env, s.config.UserDir + "USER.LST", 3));
  s.caller.SecurityLevel = s.user.UserSecurity();
  s.caller.UserNumber = s.user.UserNumber();
  s.boards.ClearMarks();
  LoadBoardTable(s.config.BoardsDir, s.user, &s.boards);
  // Drops any output so far, so that a test's first TakeSeen starts with its own actions.
  TakeSeen();
}

namespace {
void WriteWhole(Env& env, const std::string& name, std::string_view bytes) {
  std::unique_ptr<File> f = Check(env.Create(name));
  Check(f->Write(bytes));
  Check(f->Close());
}
}  // namespace

// A failed read gives the same empty string as an empty file; HostExists tells the two apart.
template <class Files>
std::string DoorFixtureOn<Files>::ReadHost(std::string_view dos_name) const {
  std::string out;
  if (!host.ReadFile(Host(dos_name), &out).ok()) out.clear();
  return out;
}

template <class Files>
bool DoorFixtureOn<Files>::HostExists(std::string_view dos_name) const {
  if constexpr (std::is_same_v<Files, FilesOnDisk>) {
    // symlink_status does not follow the link, so a link whose target is gone still counts as
    // existing.
    return std::filesystem::exists(std::filesystem::symlink_status(Host(dos_name)));
  } else {
    return host.FileExists(Host(dos_name)) || host.DirExists(Host(dos_name));
  }
}

template <class Files>
void DoorFixtureOn<Files>::WriteHost(std::string_view dos_name, std::string_view bytes) {
  WriteWhole(host, Host(dos_name), bytes);
}

template <class Files>
void DoorFixtureOn<Files>::RemoveHostDir(std::string_view dos_name) {
  Check(host.EmptyDirectory(Host(dos_name)));
  Check(host.RemoveDir(Host(dos_name)));
}

template <class Files>
std::string DoorFixtureOn<Files>::UploadPath(std::string_view name) {
  // A whole path: the test reads and writes it itself, from the process's own directory.
  std::string path = Check(env.HostPath(s.node.UploadDir + std::string(name), true));
  // A path starting with "/" or "mem:/" is already whole. Any other gets the env's current
  // directory in front, which Open set to the door's directory.
  const bool whole = path.empty() || path[0] == '/' || path.compare(0, 5, "mem:/") == 0;
  return whole ? path : Check(env.CurrentDir()) + "/" + path;
}

template <class Files>
void DoorFixtureOn<Files>::WriteUpload(std::string_view name, std::string_view bytes) {
  WriteWhole(host, UploadPath(name), bytes);
}

template <class Files>
std::string DoorFixtureOn<Files>::TakeSeen() {
  term.Pause(0);
  return line ? line->TakeWritten() : std::string();
}

template <class Files>
std::string DoorFixtureOn<Files>::Log() const {
  return ReadHost(inst.DoorDir() + "\\brivo.log");
}

// The name comes from `inst`, which Open copies into the session; ReadReplyFile finds the file
// only while both hold the same packet name.
template <class Files>
void DoorFixtureOn<Files>::PutReplyFile(std::string_view bytes) {
  WriteUpload(inst.control.PacketName() + ".MSG", bytes);
}

// The member definitions are in this source file, so a further Files type needs its own
// instantiation here or its users will not link.
template class DoorFixtureOn<FilesOnDisk>;
template class DoorFixtureOn<FilesInMemory>;

}  // namespace brivo::replies_test
