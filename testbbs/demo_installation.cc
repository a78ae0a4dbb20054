// The demo installation, as a model: the Brivo Demo BBS with its people, boards, mail,
// configuration and nodes.
#include "testbbs/demo_installation.h"

#include <algorithm>

#include "door/storage/hudson.h"
#include "shared/drop_file.h"
#include "shared/user_door_record.h"

namespace brivo::testbbs {
namespace {

std::string BaseDosPath(int base) {
  return base == 1 ? std::string("C:\\TAG\\HUDSON\\")
                   : "C:\\TAG\\HUDSON" + std::to_string(base) + "\\";
}

std::string WithDrive(char drive, std::string path) {
  if (path.size() >= 2 && path[1] == ':') path[0] = drive;
  return path;
}

// ---- The demo's people and boards ---------------------------------------------------------

std::vector<UserSpec> DemoUsers() {
  return {
      {1, 1, "PETER JANSEN", "PETER JANSEN", 255, "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "LAKESIDE"},
      {2, 2, "ANNA DE VRIES", "ANNA DE VRIES", 100, "AH", "LAKESIDE"},
      {3, 3, "JOHN O'BRIEN", "JOHNNY B", 50, "B", "RIVERTON"},
      {4, 4, "KLAUS MEIER", "KLAUS MEIER", 20, "", "HILLDALE"},
      {5, 5, "ELLEN GRAY", "GREY LADY", 150, "BH", "LAKESIDE"},
  };
}

MessageSpec Mail(std::string from, std::string to, std::string subject, bool is_private,
                 NodeAddress orig) {
  MessageSpec m;
  m.from = std::move(from);
  m.to = std::move(to);
  m.subject = std::move(subject);
  m.is_private = is_private;
  m.orig = orig;
  return m;
}

void AddDemoBoards(Installation& inst) {
  const NodeAddress here = inst.system_address;
  auto board = [&](int number, std::string name, uint8_t kind, uint8_t storage,
                   std::string path) -> BoardSpec& {
    BoardSpec b;
    b.number = number;
    b.name = std::move(name);
    b.kind = kind;
    b.storage = storage;
    b.path = std::move(path);
    inst.boards.push_back(std::move(b));
    return inst.boards.back();
  };
  {
    BoardSpec& b = board(1, "Personal mail", 1, 1, "C:\\TAG\\MSGS\\MAIL\\");
    b.messages = {
        Mail("PETER JANSEN", "ANNA DE VRIES", "Welcome back", true, here),
        Mail("ANNA DE VRIES", "JOHN O'BRIEN", "Your modem question", true, here),
        Mail("ELLEN GRAY", "PETER JANSEN", "Board hours", true, here),
        Mail("PETER JANSEN", "KLAUS MEIER", "Welcome to the board", true, here),
        Mail("JOHN O'BRIEN", "ANNA DE VRIES", "Saturday", true, here),
    };
  }
  {
    BoardSpec& b = board(2, "Netmail", 3, 1, "C:\\TAG\\MSGS\\NETMAIL\\");
    b.read_level = 30;
    b.write_level = 50;
    b.echo_tag = "NETMAIL";
    b.messages = {
        Mail("Bert Kramer", "JOHNNY B", "Meeting on Saturday", true, {1, 234, 17}),
        Mail("Frank Olsen", "PETER JANSEN", "Hub schedule", true, {2, 280, 1024}),
    };
  }
  {
    BoardSpec& b = board(3, "Linux and friends", 2, 1, "C:\\TAG\\MSGS\\LINUX\\");
    b.echo_tag = "LINUX";
    b.write_level = 20;
    b.origin_line = "Linux and friends at the Brivo Demo BBS";
    b.deleted = {5};
  }
  {
    BoardSpec& b = board(4, "Local news", 1, 2, "");
    b.write_level = 100;
    b.deleted = {2};
  }
  {
    BoardSpec& b = board(5,
                         "\x03\x05"
                         "C\x03\x03 and C++ programming",
                         2, 2, "");
    b.echo_tag = "C_ECHO";
    b.write_level = 20;
  }
  {
    BoardSpec& b = board(6, "Netmail (base)", 3, 2, "");
    b.read_level = 30;
    b.write_level = 50;
    b.echo_tag = "NETMAIL";
    b.messages = {Mail("Greta Hansen", "GREY LADY", "Your netmail", true, {1, 240, 12})};
  }
  {
    BoardSpec& b = board(7, "Private club", 1, 2, "");
    b.password = "MOONLIGHT";
  }
  {
    BoardSpec& b = board(8, "Members' corner", 2, 1, "C:\\TAG\\MSGS\\MEMBERS\\");
    b.echo_tag = "MEMBERS";
    b.access_flag = 'B';
    b.use_own_address = true;
    b.own_address = {1, 234, 500};
  }
  {
    BoardSpec& b = board(9, "Sysop's lounge", 1, 1, "C:\\TAG\\MSGS\\SYSOP\\");
    b.read_level = 200;
    b.write_level = 200;
  }
  {
    BoardSpec& b = board(10, "Anonymous confessions", 1, 1, "C:\\TAG\\MSGS\\ANON\\");
    b.anonymous_mode = 2;
  }
}

void AddGeneratedBoard(Installation& inst, int number) {
  BoardSpec b;
  b.number = number;
  b.kind = static_cast<uint8_t>(1 + number % 3);
  b.storage = number % 2 == 0 ? 2 : 1;
  const char* kind_word[] = {"", "local", "echo", "netmail"};
  b.name = "Area " + std::to_string(number) + " (" + kind_word[b.kind] + ")";
  if (b.storage == 1) b.path = "C:\\TAG\\MSGS\\AREA" + std::to_string(number) + "\\";
  if (b.kind != 1) b.echo_tag = "AREA" + std::to_string(number);
  if (b.kind == 3) b.echo_tag = "NETMAIL";
  inst.boards.push_back(std::move(b));
}

// Divides the boards of storage 2 over bases: a new base when the next board would pass
// a format limit of the current one (32,767 messages, 65,536 text records, 200 boards).
void AssignBases(Installation& inst) {
  int base = 1;
  int boards_in_base = 0;
  size_t messages = 0;
  size_t records = 0;
  for (BoardSpec& b : inst.boards) {
    if (b.storage != 2) continue;
    size_t m = static_cast<size_t>(MessageCount(b));
    size_t r = 0;
    for (int i = 0; i < MessageCount(b); ++i)
      r += storage::TextRecordCount(TextSizeBound(inst, b, i) + 1);
    if (boards_in_base > 0 && (boards_in_base + 1 > storage::kMaxBaseBoard ||
                               messages + m > static_cast<size_t>(storage::kMaxBaseMessageNumber) ||
                               records + r > storage::kMaxTextRecords)) {
      ++base;
      boards_in_base = 0;
      messages = 0;
      records = 0;
    }
    ++boards_in_base;
    messages += m;
    records += r;
    b.path = BaseDosPath(base);
    b.base_board = static_cast<uint8_t>(boards_in_base);
  }
}

void FillHandWrittenTexts(Installation& inst) {
  for (BoardSpec& b : inst.boards) {
    for (size_t i = 0; i < b.messages.size(); ++i) {
      MessageSpec& m = b.messages[i];
      m.written = AddMinutes(inst.first_post,
                             static_cast<int64_t>(b.number) * 7 + static_cast<int64_t>(i) * 53);
      m.dest = inst.system_address;
      if (!m.text.empty()) continue;
      Rng rng = Rng::For(inst.seed, static_cast<uint64_t>(b.number), i, 5);
      TextRequest rq;
      rq.kind = TextKindOf(b);
      // An upper-case name signs as "Anna De Vries".
      rq.from = m.from == UpperAscii(m.from) ? ProperCase(m.from) : m.from;
      rq.to = m.to;
      rq.from_address = m.orig;
      rq.to_address = m.dest;
      rq.system_address = inst.system_address;
      rq.origin_text = inst.control.DefaultOrigin();
      rq.msgid_serial = static_cast<uint32_t>(rng.Next());
      rq.target_size = inst.message_size;
      m.text = MakeMessageText(rng, rq);
    }
  }
}

ControlRecord DemoControl(char drive) {
  ControlRecord c = ControlRecord::NewFile();
  c.SetBbsName("Brivo Demo BBS");
  c.SetWorkDrive(std::string(1, drive));
  c.SetSysopSecurity(255);
  c.SetPacketName("DEMOBBS");
  c.SetFidoAddress("1:234/5");
  c.SetTown("Lakeside");
  c.SetPhone("1-555-0142");
  c.SetSysopName("Peter Jansen");
  c.SetDefaultOrigin("The Brivo Demo BBS, Lakeside");
  c.SetReservedWord1(200);
  c.SetHoldFlag('H');
  c.SetLocalPath(std::string(1, drive) + ":\\DOWNLOAD\\");
  return c;
}

// A command as the editor leaves it: padded with blanks to 35 characters.
std::string Padded(std::string_view command) {
  std::string s(command);
  if (s.size() < 35) s.resize(35, ' ');
  return s;
}

void DemoMenus(Installation& inst) {
  inst.archivers = MenuRecord::NewFile();
  inst.archivers.SetEntry(
      1, {'Z', "\x03\x05ZIP\x03\x01 (zip and unzip)", Padded("zip"), Padded("unzip")});
  inst.archivers.SetEntry(2, {'A', "ARJ", Padded("arj a"), Padded("arj e")});
  inst.protocols = MenuRecord::NewFile();
  inst.protocols.SetEntry(1, {'Z', "\x03\x03Zmodem\x03\x01 (batch, crash recovery)",
                              Padded("sz port %1"), Padded("rz port %1")});
}

}  // namespace

int DemoPort(int node) { return (node - 1) % 9 + 1; }

namespace {

std::vector<std::string> DropLines(const Installation& inst, int node, const UserSpec& caller) {
  std::string first = caller.name.substr(0, caller.name.find(' '));
  std::string last = caller.name.find(' ') == std::string::npos
                         ? ""
                         : caller.name.substr(caller.name.find(' ') + 1);
  return {
      UpperAscii(inst.control.BbsName()),
      "PETER",
      "JANSEN",
      "COM" + std::to_string(DemoPort(node)),
      node == 1 ? "38400 BAUD" : "19200 BAUD",
      "0",
      first,
      last,
      caller.city,
      "1",
      std::to_string(caller.security),
      "60",
  };
}

void DemoNodes(Installation& inst, int count) {
  const std::string data = inst.DataDir() + "\\";
  // Node 1 calls in as Anna, node 2 as John, further nodes as the others in turn.
  const uint16_t callers[] = {2, 3, 5, 4};
  for (int n = 1; n <= count; ++n) {
    NodeSpec node;
    node.number = n;
    node.tag_dir = inst.TagDir(n);
    if (count == 1 || n == 1) {
      node.main_data_dir = data;
      node.second_data_dir = data;
    } else {
      // The node's own main data directory holds neither USER.LST nor MBOARDS.DAT, so both
      // are found in the second one.
      node.main_data_dir = node.tag_dir + "\\";
      node.second_data_dir = data;
    }
    uint16_t rec = callers[static_cast<size_t>(n - 1) % 4];
    for (const UserSpec& u : inst.users) {
      if (u.record == rec) node.drop_lines = DropLines(inst, n, u);
    }
    if (node.drop_lines.empty() && !inst.users.empty()) {
      node.drop_lines = DropLines(inst, n, inst.users.front());
    }
    inst.nodes.push_back(std::move(node));
  }
}

}  // namespace

Installation MakeDemoInstallation(std::string root, const BuildOptions& o) {
  Installation inst;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  inst.root = std::move(root);
  inst.drive = static_cast<char>(UpperAscii(std::string(1, o.drive))[0]);
  inst.seed = o.seed;
  inst.message_size = o.message_size;
  inst.first_post = o.first_post;
  // MBOARDS.DAT dates from the first of the month, before every message and log-on.
  inst.boards_stamp = DateTime{o.first_post.year, o.first_post.month, 1, 0, 0, 0};
  inst.sync = o.sync;
  inst.control = DemoControl(inst.drive);
  DemoMenus(inst);
  inst.users = DemoUsers();

  AddDemoBoards(inst);
  if (o.boards < static_cast<int>(inst.boards.size())) {
    inst.boards.resize(static_cast<size_t>(std::max(0, o.boards)));
  }
  for (int n = kDemoBoardCount + 1; n <= o.boards && n <= kMaxBoards; ++n)
    AddGeneratedBoard(inst, n);
  for (BoardSpec& b : inst.boards) {
    b.generated = std::max(0, o.messages_per_board);
    b.path = WithDrive(inst.drive, b.path);
  }
  // The long messages: in the echomail *.MSG area and the echomail board of the base.
  for (BoardSpec& b : inst.boards) {
    if ((b.number == 3 || b.number == 5) && b.generated > 0 && o.long_message_size > 0) {
      // A base message holds at most 200 text records.
      b.long_message =
          b.storage == 2 ? std::min<size_t>(o.long_message_size, 50000) : o.long_message_size;
    }
  }
  FillHandWrittenTexts(inst);
  AssignBases(inst);
  for (BoardSpec& b : inst.boards) b.path = WithDrive(inst.drive, b.path);

  // What the callers have read, and who comes back.
  for (BoardSpec& b : inst.boards) {
    if (b.number == 3) b.read[2] = 3;
    if (b.number == 5) b.read[2] = 2;
    if (b.number == 4) b.read[1] = MessageCount(b);
  }
  DoorUserSpec anna;
  anna.user_number = 2;
  for (int n : {1, 3, 4, 5, 7}) {
    if (inst.FindBoard(n) != nullptr) anna.boards.push_back(n);
  }
  anna.last_logon = AddMinutes(o.first_post, 29 * 24 * 60 + 10 * 60 + 45);
  inst.door_users.push_back(anna);
  inst.holding_register = {2};
  inst.packet_files = {
      {"HELLO",
       {"Welcome to the Brivo Demo BBS in Lakeside.", "",
        "This packet holds the new mail of the areas you selected. Reply with your",
        "reader and upload the reply packet DEMOBBS.REP on your next call."}},
      {"NEWS",
       {"News from the sysop", "",
        "- The shared message base now carries the C and C++ programming echo.",
        "- Members with flag B can read the Members' corner.",
        "- Mail holding is open to members with flag H: M at the main menu."}},
      {"GOODBYE", {"Thanks for calling the Brivo Demo BBS. See you soon!"}},
  };

  DemoNodes(inst, std::max(1, o.nodes));
  return inst;
}

}  // namespace brivo::testbbs
