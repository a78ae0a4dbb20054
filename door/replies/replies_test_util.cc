#include "door/replies/replies_test_util.h"

#include <filesystem>
#include <fstream>

#include "door/session/board_table.h"
#include "door/session/session.h"
#include "shared/record_file.h"

namespace brivo::replies_test {

std::string Block0(std::string_view id) {
  std::string b(id);
  b.resize(128, ' ');
  return b;
}

namespace {
std::string Padded(std::string_view s, size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}
}  // namespace

std::string ReplyBlocks(const Reply& r) {
  std::string text = r.text;
  for (char& c : text) {
    if (c == '\n') c = '\xE3';
  }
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
  h += Padded(r.block_count.empty() ? std::to_string(1 + text.size() / 128) : r.block_count, 6);
  h += '\xE1';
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

DoorFixture::DoorFixture()
    : clock(DateTime{2026, 12, 25, 18, 30, 0}),
      env(host),
      port(env, screen,
           [this](int) {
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
  inst = testbbs::MakeDemoInstallation(dir.path(), o);
  inst.boards = TestBoards();
  inst.door_users.clear();
  inst.control.SetPacketName("TESTBBS");
  env.SetEnvVar(inst.DriveVariable(), inst.DriveRoot());
  port.OpenPort(1);
}

DoorFixture::~DoorFixture() {
  (void)s.log.Close();
  (void)s.boards.file.Close();
}

void DoorFixture::Open() {
  Check(testbbs::WriteInstallation(Env::Default(), inst));
  Check(env.ChangeDir(Host(inst.DoorDir())));
  s.node.NodeNumber = "1";
  s.config.UserDir = inst.DataDir() + "\\";
  s.config.BoardsDir = inst.DataDir() + "\\";
  s.config.control = inst.control;
  s.node.UploadDir = "UPLD1\\";
  if (!env.DirExists("upld1")) Check(env.MakeDir("upld1"));
  Check(s.log.Create(SessionLogName(s.node.NodeNumber)));
  s.caller.UserRecordNumber = 3;
  s.user = Check(ReadRecordAt<UserListRecord>(env, s.config.UserDir + "USER.LST", 3));
  s.caller.SecurityLevel = s.user.UserSecurity();
  s.caller.UserNumber = s.user.UserNumber();
  s.boards.ClearMarks();
  LoadBoardTable(s.config.BoardsDir, s.user, &s.boards);
  TakeSeen();
}

std::string DoorFixture::ReadHost(std::string_view dos_name) const {
  std::ifstream in(Host(dos_name), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool DoorFixture::HostExists(std::string_view dos_name) const {
  return std::filesystem::exists(std::filesystem::symlink_status(Host(dos_name)));
}

std::string DoorFixture::UploadPath(std::string_view name) {
  // A whole path: the test reads and writes it itself, from the process's own directory.
  std::string path = Check(env.HostPath(s.node.UploadDir + std::string(name), true));
  return path.empty() || path[0] == '/' ? path : Check(env.CurrentDir()) + "/" + path;
}

std::string DoorFixture::TakeSeen() {
  term.Pause(0);
  return line ? line->TakeWritten() : std::string();
}

std::string DoorFixture::Log() const {
  std::ifstream in(Host(inst.DoorDir() + "\\brivo.log"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void DoorFixture::PutReplyFile(std::string_view bytes) {
  std::ofstream out(UploadPath(inst.control.PacketName() + ".MSG"), std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace brivo::replies_test
