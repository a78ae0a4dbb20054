// The installation model: its directories, the messages of its boards (generated ones
// made again from the seed), the check that every board fits its storage, and the
// description for people.
#include "testbbs/installation.h"

#include <algorithm>

#include "door/storage/hudson.h"
#include "door/storage/msg_directory.h"
#include "shared/drop_file.h"

namespace brivo::testbbs {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The user's name as he signs: "ANNA DE VRIES" -> "Anna De Vries".
std::string Signed(std::string_view upper) {
  return ProperCase(upper);
}

// ---- Generated messages ------------------------------------------------------------------

// The header fields of generated message k (without the text).
MessageSpec GeneratedHeader(const Installation& inst, const BoardSpec& board, int k) {
  const int explicit_count = static_cast<int>(board.messages.size());
  const int index = explicit_count + k;
  Rng rng = Rng::For(inst.seed, static_cast<uint64_t>(board.number), static_cast<uint64_t>(k), 1);
  MessageSpec m;
  const int pos = k % 4;  // threads of four: a question and three answers
  const bool netmail = board.kind == 3;
  const bool local_board = board.kind == 1;
  const UserSpec* poster = nullptr;
  if (!inst.users.empty() && (local_board || rng.OneIn(4))) {
    poster = &inst.users[rng.Below(static_cast<uint32_t>(inst.users.size()))];
  }
  if (poster != nullptr) {
    m.from = local_board ? poster->name : Signed(netmail ? poster->second_name : poster->name);
    m.orig = inst.system_address;
  } else {
    m.from = MakePosterName(rng);
    m.orig = MakeSystemAddress(rng);
    if (m.orig == inst.system_address) m.orig.node = 17;
  }
  if (board.use_own_address && poster != nullptr) m.orig = board.own_address;
  Rng thread_rng =
      Rng::For(inst.seed, static_cast<uint64_t>(board.number), static_cast<uint64_t>(k / 4), 3);
  std::string subject = MakeSubject(thread_rng);
  if (pos == 0) {
    m.subject = subject;
    m.to = "All";
    if (!inst.users.empty() && (netmail || rng.OneIn(5))) {
      const UserSpec& u = inst.users[rng.Below(static_cast<uint32_t>(inst.users.size()))];
      m.to = netmail ? u.second_name : u.name;
    }
  } else {
    m.subject = "Re: " + subject;
    m.to = GeneratedHeader(inst, board, k - 1).from;
    m.reply_to_index = index - 1;
  }
  m.is_private = netmail;
  m.dest = inst.system_address;
  m.written = AddMinutes(inst.first_post,
                         static_cast<int64_t>(board.number) * 7 + static_cast<int64_t>(index) * 53);
  return m;
}

MessageSpec GeneratedMessage(const Installation& inst, const BoardSpec& board, int k) {
  MessageSpec m = GeneratedHeader(inst, board, k);
  Rng rng = Rng::For(inst.seed, static_cast<uint64_t>(board.number), static_cast<uint64_t>(k), 2);
  TextRequest rq;
  rq.kind = TextKindOf(board);
  rq.from = m.from;
  rq.to = m.to;
  rq.from_address = m.orig;
  rq.to_address = m.dest;
  rq.system_address = inst.system_address;
  rq.origin_text = board.origin_line.empty() ? inst.control.DefaultOrigin() : board.origin_line;
  if (!(m.orig == inst.system_address) && !(board.use_own_address && m.orig == board.own_address)) {
    rq.origin_text = "Somewhere else on the net";
  }
  rq.msgid_serial = static_cast<uint32_t>(rng.Next());
  if (k % 4 != 0) {
    rq.quote_from = m.to;
    rq.reply_serial = static_cast<uint32_t>(rng.Next());
  }
  if (k == 0 && board.long_message > 0) {
    rq.target_size = board.long_message;
  } else {
    rq.target_size = inst.message_size * static_cast<size_t>(rng.Between(50, 150)) / 100;
  }
  m.text = MakeMessageText(rng, rq);
  return m;
}

// The bound of TextSizeBound for generated message k.
size_t TextBound(const Installation& inst, const BoardSpec& board, int k) {
  if (k == 0 && board.long_message > 0) return board.long_message + 1200;
  return inst.message_size * 3 / 2 + 1200;
}

}  // namespace

// ---- Helpers of the model and the demo ----------------------------------------------------

DateTime AddMinutes(const DateTime& start, int64_t minutes) {
  ManualClock clock(start);
  clock.Advance(minutes * 60 * 1000);
  DateTime t = clock.Now();
  t.day_of_week = 0;
  return t;
}

TextKind TextKindOf(const BoardSpec& b) {
  if (b.kind == 3) return TextKind::kNetmail;
  if (b.kind == 1) return TextKind::kLocal;
  return TextKind::kEchomail;
}

// ---- Installation ---------------------------------------------------------------------------

std::string Installation::DriveDir() const {
  return std::string(1, drive) + ":";
}
std::string Installation::DataDir() const {
  return DriveDir() + "\\TAG\\DATA";
}
std::string Installation::DoorDir() const {
  return DriveDir() + "\\BRIVO";
}
std::string Installation::TagDir(int node) const {
  return node <= 1 ? DriveDir() + "\\TAG" : DriveDir() + "\\TAG\\NODE" + std::to_string(node);
}
std::string Installation::DriveRoot() const {
  std::string out = root;
  if (!out.empty() && out.back() != '/') out += '/';
  return out + Lower(std::string(1, drive));
}
std::string Installation::DriveVariable() const {
  return "BRIVO_DRIVE_" + std::string(1, drive);
}
std::string Installation::DriveSetting() const {
  return DriveVariable() + "=" + DriveRoot();
}

std::string Installation::HostPath(std::string_view dos_name) const {
  std::string_view rest = dos_name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  std::string out = DriveRoot();
  for (char c : rest) out += c == '\\' ? '/' : c;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

const UserSpec* Installation::FindUser(std::string_view name) const {
  for (const UserSpec& u : users) {
    if (u.name == name) return &u;
  }
  return nullptr;
}

const BoardSpec* Installation::FindBoard(int number) const {
  for (const BoardSpec& b : boards) {
    if (b.number == number) return &b;
  }
  return nullptr;
}

namespace {

// A word for the POSIX shell: in single quotes, each ' as '\''.
std::string ShellQuote(std::string_view word) {
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

std::string Installation::LocalCommand(std::string_view brivo, int user_record) const {
  return "cd " + ShellQuote(HostPath(DoorDir())) + " && " + DriveVariable() + "=" +
         ShellQuote(DriveRoot()) + " " + std::string(brivo) + " -L" + std::to_string(user_record) +
         " " + ShellQuote("-D" + TagDir(1));
}

std::string Installation::RemoteCommand(std::string_view brivo, int node) const {
  return "cd " + ShellQuote(HostPath(DoorDir())) + " && " + DriveVariable() + "=" +
         ShellQuote(DriveRoot()) + " " + std::string(brivo) + " " + ShellQuote("-D" + TagDir(node));
}

// ---- Messages -------------------------------------------------------------------------------

int MessageCount(const BoardSpec& board) {
  return static_cast<int>(board.messages.size()) + board.generated;
}

MessageSpec MessageAt(const Installation& inst, const BoardSpec& board, int index) {
  int k = index - static_cast<int>(board.messages.size());
  MessageSpec m =
      k < 0 ? board.messages[static_cast<size_t>(index)] : GeneratedMessage(inst, board, k);
  m.number = 0;
  return m;
}

MessageSpec HeaderAt(const Installation& inst, const BoardSpec& board, int index) {
  int k = index - static_cast<int>(board.messages.size());
  return k < 0 ? board.messages[static_cast<size_t>(index)] : GeneratedHeader(inst, board, k);
}

size_t TextSizeBound(const Installation& inst, const BoardSpec& board, int index) {
  const int k = index - static_cast<int>(board.messages.size());
  return k < 0 ? board.messages[static_cast<size_t>(index)].text.size() : TextBound(inst, board, k);
}

std::vector<BaseSlot> BaseOrder(const Installation& inst, std::string_view base_path) {
  std::vector<size_t> members;
  int longest = 0;
  for (size_t i = 0; i < inst.boards.size(); ++i) {
    const BoardSpec& b = inst.boards[i];
    if (b.storage == 2 && b.path == base_path) {
      members.push_back(i);
      longest = std::max(longest, MessageCount(b));
    }
  }
  std::vector<BaseSlot> order;
  for (int round = 0; round < longest; ++round) {
    for (size_t i : members) {
      if (round < MessageCount(inst.boards[i])) order.push_back({i, round});
    }
  }
  return order;
}

std::vector<MessageSpec> MessagesOf(const Installation& inst, const BoardSpec& board) {
  const int count = MessageCount(board);
  std::vector<MessageSpec> out;
  out.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) out.push_back(MessageAt(inst, board, i));
  for (int i : board.deleted) {
    if (i >= 0 && i < count) out[static_cast<size_t>(i)].deleted = true;
  }
  if (board.storage == 1) {
    // A fresh directory numbers from 2 on.
    for (int i = 0; i < count; ++i) out[static_cast<size_t>(i)].number = 2 + i;
  } else {
    std::vector<BaseSlot> order = BaseOrder(inst, board.path);
    size_t self = inst.boards.size();
    for (size_t i = 0; i < inst.boards.size(); ++i) {
      if (inst.boards[i].number == board.number) self = i;
    }
    for (size_t p = 0; p < order.size(); ++p) {
      if (order[p].board == self)
        out[static_cast<size_t>(order[p].index)].number = static_cast<int32_t>(p + 1);
    }
  }
  return out;
}

Status CheckInstallationFits(const Installation& inst) {
  for (const BoardSpec& b : inst.boards) {
    const int count = MessageCount(b);
    const std::string which = "board " + std::to_string(b.number);
    if (b.storage != 2) {
      // Numbered from 2 on; the last-read file holds Words.
      if (count > storage::kMaxDirectoryMessageNumber - 1) {
        return Status::Error(dos_error::kRangeCheck,
                             which + " cannot be stored: " + std::to_string(count) +
                                 " messages, and a message area numbers them up to " +
                                 std::to_string(storage::kMaxDirectoryMessageNumber));
      }
      continue;
    }
    if (count > storage::kMaxBaseMessageNumber) {
      return Status::Error(dos_error::kRangeCheck,
                           which + " cannot be stored: " + std::to_string(count) +
                               " messages, and a shared message base holds at most " +
                               std::to_string(storage::kMaxBaseMessageNumber));
    }
    // The bound the division over bases uses first; the texts themselves only when it
    // is passed.
    size_t records = 0;
    for (int i = 0; i < count; ++i) records += storage::TextRecordCount(TextSizeBound(inst, b, i));
    if (records <= storage::kMaxTextRecords) continue;
    records = 0;
    for (int i = 0; i < count; ++i) {
      records += storage::TextRecordCount(MessageAt(inst, b, i).text.size());
    }
    if (records > storage::kMaxTextRecords) {
      return Status::Error(dos_error::kRangeCheck,
                           which + " cannot be stored: its " + std::to_string(count) +
                               " messages take " + std::to_string(records) +
                               " text records, and a shared message base holds at most " +
                               std::to_string(storage::kMaxTextRecords));
    }
  }
  return Status::Ok();
}

std::string DescribeInstallation(const Installation& inst, std::string_view brivo) {
  const char* kinds[] = {"?", "local", "echomail", "netmail"};
  std::string out;
  out += "TAG installation written to " + inst.root + "\n";
  out +=
      "Drive " + inst.DriveDir() + " is " + inst.DriveRoot() + ": " + inst.DriveSetting() + "\n\n";
  for (const NodeSpec& n : inst.nodes) {
    out += "Node " + std::to_string(n.number) + ": " + n.tag_dir + "\\STATUS.DAT (main data " +
           n.main_data_dir + ", second " + n.second_data_dir + "), " +
           DropFileName(n.tag_dir, std::to_string(n.number)) + "\n";
  }
  out += "Data: " + inst.DataDir() + "\\USER.LST, names.lst, mboards.DAT, oflmsg.usr\n";
  out += "Door: " + inst.DoorDir() +
         "\\BRIVO.CTL, brivo.mnu, BRIVOHLP.lst, BRIVOSCN.lst, "
         "brivohld.lst, doit.sh, BRIVOHOL.DAT, brivofil.lst (QWKFILES\\HELLO, NEWS, GOODBYE)\n\n";
  out += "Users (USER.LST record, security, flags):\n";
  for (const UserSpec& u : inst.users) {
    out += "  " + std::to_string(u.record) + "  " + u.name;
    if (u.second_name != u.name) out += " (second name " + u.second_name + ")";
    out += ", security " + std::to_string(u.security) +
           (u.flags.empty() ? std::string(", no flags") : ", flags " + u.flags) + "\n";
  }
  out += "\nBoards:\n";
  size_t total = 0;
  for (const BoardSpec& b : inst.boards) {
    std::string name;
    for (size_t i = 0; i < b.name.size(); ++i) {
      if (b.name[i] == '\x03') {
        ++i;
        continue;
      }
      name += b.name[i];
    }
    out += "  " + std::to_string(b.number) + "  " + name + ": " + kinds[b.kind <= 3 ? b.kind : 0] +
           ", " + (b.storage == 2 ? "base board " + std::to_string(b.base_board) + " in " : "") +
           b.path + ", " + std::to_string(MessageCount(b)) + " messages";
    if (b.read_level != 10) out += ", read level " + std::to_string(b.read_level);
    if (b.access_flag != '@') out += ", flag " + std::string(1, b.access_flag);
    if (!b.password.empty()) out += ", password " + b.password;
    if (b.anonymous_mode == 2) out += ", anonymous";
    out += "\n";
    total += static_cast<size_t>(MessageCount(b));
  }
  out += "  (" + std::to_string(total) + " messages in all)\n\n";
  out += "Local session of the sysop on node 1:\n  " + inst.LocalCommand(brivo, 1) + "\n";
  if (inst.nodes.size() > 1) {
    out += "Remote session on node 2 from its drop file:\n  " + inst.RemoteCommand(brivo, 2) + "\n";
  }
  return out;
}

}  // namespace brivo::testbbs
