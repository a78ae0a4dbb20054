/*
 * Turns a description of a bulletin-board system into a working directory tree on the host disk.
 * MakeDemoInstallation fills an Installation with users, boards, nodes and settings;
 * WriteInstallation checks that it fits the storage formats and then runs the other writers one
 * after another. Generated messages are not kept in the description: they are recomputed from the
 * seed, the board number and the message's position whenever a pass needs them, so passes over
 * headers, texts and links agree. Names stay in DOS form in the description and become host paths
 * when files are touched.
 */
#include "tools/bbs_builder.h"

#include <algorithm>
#include <memory>
#include <set>

#include "door/storage/hudson.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "door/storage/msg_file.h"
#include "door/storage/storage_common.h"
#include "shared/drop_file.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"
#include "tools/sysop_files.h"

namespace brivo::testbbs {
namespace {

// ---- Dates ----------------------------------------------------------------------------

// The date `minutes` (not negative) after `start`.
DateTime AddMinutes(const DateTime& start, int64_t minutes) {
  // The clock counts in milliseconds, so one minute advances it by 60,000; it carries over into
  // hours, days, months and years.
  ManualClock clock(start);
  clock.Advance(minutes * 60 * 1000);
  DateTime t = clock.Now();
  // Cleared so that the result carries just a date and a time, whatever weekday the clock filled
  // in.
  t.day_of_week = 0;
  return t;
}

// Takes the last two digits, so a year of 1995 gives "95" and a month of 3 gives "03". Values must
// not be negative.
std::string Two(int v) {
  std::string s = std::to_string(v % 100);
  return s.size() < 2 ? "0" + s : s;
}

// ---- Text helpers -----------------------------------------------------------------------

std::string Lower(std::string_view s) {
  // Changes just the letters A to Z; bytes outside them, accented characters included, pass
  // unchanged and no locale is involved.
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

TextKind KindOf(const BoardSpec& b) {
  // Whatever is neither 3 nor 1 counts as echomail, so 2 is not tested for itself.
  if (b.kind == 3) return TextKind::kNetmail;
  if (b.kind == 1) return TextKind::kLocal;
  return TextKind::kEchomail;
}

// The header fields of generated message k (without the text).
MessageSpec GeneratedHeader(const Installation& inst, const BoardSpec& board, int k) {
  // `k` counts generated messages alone, `index` counts the board's hand-written ones first. With
  // five hand-written messages, k = 0 is index 5.
  const int explicit_count = static_cast<int>(board.messages.size());
  const int index = explicit_count + k;
  // The last argument picks a separate random stream: 1 for headers, 2 for texts, 3 for subjects,
  // 5 for hand-written messages. Drawing more numbers for a text therefore leaves the headers
  // alone. Within one stream the order of the draws matters: an extra draw here changes the later
  // fields of each generated message.
  Rng rng = Rng::For(inst.seed, static_cast<uint64_t>(board.number), static_cast<uint64_t>(k), 1);
  MessageSpec m;
  const int pos = k % 4;  // threads of four: a question and three answers
  const bool netmail = board.kind == 3;
  const bool local_board = board.kind == 1;
  const UserSpec* poster = nullptr;
  // A local board takes a user without spending the one-in-four draw; other boards do so for about
  // a quarter of their messages. Without users the poster stays null and the name is made up, even
  // on a local board.
  if (!inst.users.empty() && (local_board || rng.OneIn(4))) {
    poster = &inst.users[rng.Below(static_cast<uint32_t>(inst.users.size()))];
  }
  if (poster != nullptr) {
    // Local boards keep the stored capitals, netmail signs with the second name, and echomail with
    // the normal name; the last two are put in mixed case.
    m.from = local_board ? poster->name : Signed(netmail ? poster->second_name : poster->name);
    m.orig = inst.system_address;
  } else {
    m.from = MakePosterName(rng);
    m.orig = MakeSystemAddress(rng);
    // A made-up address can hit the system's own by chance. The node is changed then, because
    // MsgHeaderOf and FinishBase take an equal address to mean that the message was written here.
    if (m.orig == inst.system_address) m.orig.node = 17;
  }
  if (board.use_own_address && poster != nullptr) m.orig = board.own_address;
  // Seeded with k / 4 instead of k, so the four messages of a thread draw the same subject: k = 4,
  // 5, 6 and 7 all use thread 1.
  Rng thread_rng =
      Rng::For(inst.seed, static_cast<uint64_t>(board.number), static_cast<uint64_t>(k / 4), 3);
  std::string subject = MakeSubject(thread_rng);
  if (pos == 0) {
    m.subject = subject;
    m.to = "All";
    // The opening message of a netmail thread is addressed to a user whenever there are users; on
    // other boards about one in five is, and the rest go to "All".
    if (!inst.users.empty() && (netmail || rng.OneIn(5))) {
      const UserSpec& u = inst.users[rng.Below(static_cast<uint32_t>(inst.users.size()))];
      m.to = netmail ? u.second_name : u.name;
    }
  } else {
    m.subject = "Re: " + subject;
    // An answer goes to the author of the message before it, whose header is worked out again by
    // recursion. This ends at the thread's first message, so k = 7 visits 6, 5 and 4 and no
    // further.
    m.to = GeneratedHeader(inst, board, k - 1).from;
    // This is a position within the board, not a message number. Numbers are known only when the
    // board is written, and the writers translate it then.
    m.reply_to_index = index - 1;
  }
  m.is_private = netmail;
  m.dest = inst.system_address;
  // Messages on a board are 53 minutes apart and each board starts 7 minutes after the one
  // numbered before it. Board 3, index 5 falls 3 * 7 + 5 * 53 = 286 minutes after first_post.
  // FillHandWrittenTexts uses the same formula, so dates keep rising from the hand-written
  // messages into the generated ones.
  m.written = AddMinutes(inst.first_post,
                         static_cast<int64_t>(board.number) * 7 + static_cast<int64_t>(index) * 53);
  return m;
}

// Takes the header from stream 1 and builds the text to match it: names, addresses, origin and
// quote all come from the header fields. This is the costly half, so callers that need headers
// alone use GeneratedHeader or HeaderAt.
MessageSpec GeneratedMessage(const Installation& inst, const BoardSpec& board, int k) {
  MessageSpec m = GeneratedHeader(inst, board, k);
  Rng rng = Rng::For(inst.seed, static_cast<uint64_t>(board.number), static_cast<uint64_t>(k), 2);
  TextRequest rq;
  rq.kind = KindOf(board);
  rq.from = m.from;
  rq.to = m.to;
  rq.from_address = m.orig;
  rq.to_address = m.dest;
  rq.system_address = inst.system_address;
  rq.origin_text = board.origin_line.empty() ? inst.control.DefaultOrigin() : board.origin_line;
  // Only a message from this system, or from the board's own address where that is in use, carries
  // the board's or the default origin line. Others get a foreign one.
  if (!(m.orig == inst.system_address) && !(board.use_own_address && m.orig == board.own_address)) {
    rq.origin_text = "Somewhere else on the net";
  }
  // The draws run in a fixed order: message serial, reply serial for answers, size, and then
  // whatever the text itself takes.
  rq.msgid_serial = static_cast<uint32_t>(rng.Next());
  if (k % 4 != 0) {
    // The addressee of an answer is the author of the message before it, so `m.to` is also the one
    // being quoted.
    rq.quote_from = m.to;
    rq.reply_serial = static_cast<uint32_t>(rng.Next());
  }
  // The long text belongs to the first generated message alone; a board without generated messages
  // never shows one.
  if (k == 0 && board.long_message > 0) {
    rq.target_size = board.long_message;
  } else {
    // Between 50 and 150 percent of the typical size: 1000 gives a target of 500 to 1500.
    // Multiplying before dividing keeps the percentage from being rounded away.
    rq.target_size = inst.message_size * static_cast<size_t>(rng.Between(50, 150)) / 100;
  }
  m.text = MakeMessageText(rng, rq);
  return m;
}

// An upper bound of a message text's length, for dividing boards over bases: the target
// (at most 1.5 times the typical size) plus one paragraph past it, and the control lines,
// greeting, quote and closing lines that even the shortest text has.
size_t TextBound(const Installation& inst, const BoardSpec& board, int k) {
  // Has to stay in step with the sizes chosen in GeneratedMessage. For a typical size of 1000 the
  // bound is 1500 + 1200 = 2700; a wider range there without a change here would let AssignBases
  // put too much into a base.
  if (k == 0 && board.long_message > 0) return board.long_message + 1200;
  return inst.message_size * 3 / 2 + 1200;
}

// ---- Paths and directories ------------------------------------------------------------------

std::string Join(std::string_view dir, std::string_view name) {
  // An empty directory gives the bare name, so a relative path stays relative, and a slash already
  // at the end is not doubled.
  std::string out(dir);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Creates the host directory and every missing one above it.
Status MakeHostDirs(Env& env, const std::string& host_dir) {
  // The path grows by one component per round and is created where missing, so "/a/b" tries "/a"
  // and then "/a/b". The first failure ends the walk and leaves the directories made so far.
  std::string path;
  size_t i = 0;
  if (!host_dir.empty() && host_dir[0] == '/') {
    path = "/";
    i = 1;
  }
  while (i <= host_dir.size()) {
    size_t j = host_dir.find('/', i);
    if (j == std::string::npos) j = host_dir.size();
    // Skips the empty component that a doubled or trailing slash produces.
    if (j > i) {
      path = Join(path, host_dir.substr(i, j - i));
      if (!env.DirExists(path)) BRIVO_RETURN_IF_ERROR(env.MakeDir(path));
    }
    i = j + 1;
  }
  return Status::Ok();
}

// Base 1 has no number in its name, base 2 is in HUDSON2, and so on. The drive is C here whatever
// the installation uses; MakeDemoInstallation replaces the letter afterwards.
std::string BaseDosPath(int base) {
  return base == 1 ? std::string("C:\\TAG\\HUDSON\\")
                   : "C:\\TAG\\HUDSON" + std::to_string(base) + "\\";
}

// Paths without a drive come back unchanged, among them the empty path of a base board that has
// not been given its base yet.
std::string WithDrive(char drive, std::string path) {
  if (path.size() >= 2 && path[1] == ':') path[0] = drive;
  return path;
}

storage::StorageOptions StorageOptionsOf(const Installation& inst) {
  storage::StorageOptions o;
  o.sync = inst.sync;
  return o;
}

// ---- The demo's people and boards ---------------------------------------------------------

std::vector<UserSpec> DemoUsers() {
  // Other code refers to these users by number: DemoNodes picks callers by records 2 to 5, and
  // MakeDemoInstallation gives user 2 last-read values, a door record and a place in the holding
  // register. Renumbering a user here means changing those too.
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
  // The text stays empty on purpose: that is how FillHandWrittenTexts knows it has one to make. It
  // sets the date and the destination as well.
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
  // The reference returned points into inst.boards and is good only until the next board is added,
  // as the vector may move its elements. That is why each board is finished in a block of its own.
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
    // Positions in `deleted` count from 0, so this is the sixth message. When the board holds
    // fewer messages the entry is ignored.
    b.deleted = {5};
  }
  {
    // Boards of storage 2 start without a path; AssignBases gives them their base directory and
    // their number in it.
    BoardSpec& b = board(4, "Local news", 1, 2, "");
    b.write_level = 100;
    b.deleted = {2};
  }
  {
    // The name is split because a hex escape takes in every hex digit that follows: "\x05C" would
    // be read as the single character 0x5C instead of 0x05 and the letter C. The blank after the
    // second code ends that escape by itself.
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
    // Messages by this system's users on this board carry the address below instead of the system
    // address, and the writers count both as written here.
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

// Kind and storage follow from the number alone: 11 is netmail in a directory, 12 is local in a
// base, 13 is echomail in a directory. The cycle repeats every six boards.
void AddGeneratedBoard(Installation& inst, int number) {
  BoardSpec b;
  b.number = number;
  b.kind = static_cast<uint8_t>(1 + number % 3);
  b.storage = number % 2 == 0 ? 2 : 1;
  const char* kind_word[] = {"", "local", "echo", "netmail"};
  b.name = "Area " + std::to_string(number) + " (" + kind_word[b.kind] + ")";
  // Directory boards get their path now, base boards in AssignBases.
  if (b.storage == 1) b.path = "C:\\TAG\\MSGS\\AREA" + std::to_string(number) + "\\";
  if (b.kind != 1) b.echo_tag = "AREA" + std::to_string(number);
  // Replaces the tag set just above: netmail areas share one tag.
  if (b.kind == 3) b.echo_tag = "NETMAIL";
  inst.boards.push_back(std::move(b));
}

// Divides the boards of storage 2 over bases: a new base when the next board would pass
// a format limit of the current one (32,767 messages, 65,536 text records, 200 boards).
void AssignBases(Installation& inst) {
  // Boards are taken in list order and never split, so a base holds a run of consecutive base
  // boards. Both `path` and `base_board` are results of this pass, and the writers depend on them.
  int base = 1;
  int boards_in_base = 0;
  size_t messages = 0;
  size_t records = 0;
  for (BoardSpec& b : inst.boards) {
    if (b.storage != 2) continue;
    size_t m = static_cast<size_t>(MessageCount(b));
    size_t r = 0;
    for (int i = 0; i < MessageCount(b); ++i) {
      // A negative `k` marks a hand-written message, whose real text is measured, so
      // FillHandWrittenTexts has to run first. Generated texts are not made here; their upper
      // bound is used instead.
      int k = i - static_cast<int>(b.messages.size());
      size_t len = k < 0 ? b.messages[static_cast<size_t>(i)].text.size() : TextBound(inst, b, k);
      r += storage::TextRecordCount(len + 1);
    }
    // A base with 30,000 messages does not take a board of 5,000, as 35,000 passes 32,767. The
    // test for a non-empty base lets a board that is too large on its own still have one, instead
    // of opening a new base in vain; CheckInstallationFits judges such a board later.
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
    // Counted afresh in every base, from 1 on, so it generally differs from the board's number in
    // the installation.
    b.base_board = static_cast<uint8_t>(boards_in_base);
  }
}

void FillHandWrittenTexts(Installation& inst) {
  for (BoardSpec& b : inst.boards) {
    for (size_t i = 0; i < b.messages.size(); ++i) {
      MessageSpec& m = b.messages[i];
      // Date and destination are overwritten even for messages that brought their own text; only
      // the text is left alone below.
      m.written = AddMinutes(inst.first_post,
                             static_cast<int64_t>(b.number) * 7 + static_cast<int64_t>(i) * 53);
      m.dest = inst.system_address;
      if (!m.text.empty()) continue;
      Rng rng = Rng::For(inst.seed, static_cast<uint64_t>(b.number), i, 5);
      TextRequest rq;
      rq.kind = KindOf(b);
      // A name entirely in capitals is taken to be a user's stored name and is signed in mixed
      // case; "Bert Kramer" differs from its capitals and stays as it is.
      rq.from = m.from == UpperAscii(m.from) ? Signed(m.from) : m.from;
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
  // WriteSysopFiles creates this directory, reading it back from the control record.
  c.SetLocalPath(std::string(1, drive) + ":\\DOWNLOAD\\");
  return c;
}

// A command as the editor leaves it: padded with blanks to 35 characters.
std::string Padded(std::string_view command) {
  // A command longer than 35 characters is kept whole, not cut.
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

std::vector<std::string> DropLines(const Installation& inst, int node, const UserSpec& caller) {
  // The name is split at its first blank: "ANNA DE VRIES" gives "ANNA" and "DE VRIES". A single
  // word becomes the first name and leaves the last name empty.
  std::string first = caller.name.substr(0, caller.name.find(' '));
  std::string last = caller.name.find(' ') == std::string::npos
                         ? ""
                         : caller.name.substr(caller.name.find(' ') + 1);
  // The lines have no labels, so their order is the format; an absent value still needs its line.
  // The port is the last digit of the node: node 12 shows COM2.
  return {
      UpperAscii(inst.control.BbsName()),
      "PETER",
      "JANSEN",
      "COM" + std::to_string(node % 10),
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
    // The list wraps after four nodes, so node 5 gets record 2 again, as node 1 did.
    uint16_t rec = callers[static_cast<size_t>(n - 1) % 4];
    for (const UserSpec& u : inst.users) {
      if (u.record == rec) node.drop_lines = DropLines(inst, n, u);
    }
    // If no user has the chosen record, the first user calls instead. With no users at all the
    // lines stay empty and WriteDropFiles skips the node.
    if (node.drop_lines.empty() && !inst.users.empty()) {
      node.drop_lines = DropLines(inst, n, inst.users.front());
    }
    inst.nodes.push_back(std::move(node));
  }
}

// ---- Writers' helpers ----------------------------------------------------------------------

Status WriteBytes(Env& env, const std::string& host_name, std::string_view bytes) {
  Result<std::unique_ptr<File>> f = env.Create(host_name);
  if (!f.ok()) return f.status();
  // The file is closed even when the write failed, and the write's error is the one reported; a
  // failure of the close counts only after a good write.
  Status s = (*f)->Write(bytes);
  Status c = (*f)->Close();
  return s.ok() ? c : s;
}

// Every whole record of a file, read in one piece (a large base has tens of thousands).
template <typename R>
Result<std::vector<R>> ReadRecordsWhole(Env& env, const std::string& name) {
  std::string bytes;
  BRIVO_RETURN_IF_ERROR(env.ReadFile(name, &bytes));
  std::vector<R> out;
  out.reserve(bytes.size() / R::kSize);
  // Bytes after the last whole record are ignored: a file of two records and a few bytes more
  // gives two records.
  for (size_t at = 0; at + R::kSize <= bytes.size(); at += R::kSize) {
    Result<R> r = R::Decode(std::string_view(bytes).substr(at, R::kSize));
    if (!r.ok()) return r.status();
    out.push_back(std::move(*r));
  }
  return out;
}

// The file rewritten with exactly these records, in one write.
template <typename R>
Status WriteRecordsWhole(Env& env, const std::string& name, const std::vector<R>& recs) {
  std::string bytes;
  bytes.reserve(recs.size() * R::kSize);
  for (const R& r : recs) bytes += r.bytes();
  return WriteBytes(env, name, bytes);
}

// Needs `all` to hold the final numbers of the whole board, because the links are stored as
// message numbers and the next reply lies further on than the message being written.
storage::MsgHeader MsgHeaderOf(const Installation& inst, const BoardSpec& board,
                               const MessageSpec& m, const std::vector<MessageSpec>& all,
                               size_t index) {
  storage::MsgHeader h;
  h.SetFromName(m.from);
  h.SetToName(m.to);
  h.SetSubject(m.subject);
  h.SetDateTime(storage::FormatMsgDateTime(m.written));
  h.SetOrigZone(m.orig.zone);
  h.SetOrigNet(m.orig.net);
  h.SetOrigNode(m.orig.node);
  if (board.kind == 3) {
    h.SetDestZone(m.dest.zone);
    h.SetDestNet(m.dest.net);
    h.SetDestNode(m.dest.node);
  }
  uint16_t attr = 0;
  // The same test is made in FinishBase; both must agree for directory and base boards to mark the
  // same messages as local.
  const bool written_here =
      m.orig == inst.system_address || (board.use_own_address && m.orig == board.own_address);
  if (board.kind == 1 || written_here) attr |= storage::fts_attr::kLocal;
  if (m.is_private) attr |= storage::fts_attr::kPrivate;
  h.SetAttribute(attr);
  if (m.reply_to_index >= 0) {
    h.SetReplyTo(static_cast<uint16_t>(all[static_cast<size_t>(m.reply_to_index)].number));
  }
  // Looking one message ahead is enough, as a generated answer follows directly on the message it
  // answers. The last message of a thread gets no link, since the one after it opens a new thread.
  if (index + 1 < all.size() && all[index + 1].reply_to_index == static_cast<int>(index)) {
    h.SetNextReply(static_cast<uint16_t>(all[index + 1].number));
  }
  return h;
}

// Dates go in as month-day-year with two digits each: 5 March 1995, 14:07 becomes "03-05-95" and
// "14:07". Zones are cut to one byte.
storage::BaseMessage BaseMessageOf(const BoardSpec& board, const MessageSpec& m) {
  storage::BaseMessage b;
  b.to = m.to;
  b.from = m.from;
  b.subject = m.subject;
  b.date = Two(m.written.month) + "-" + Two(m.written.day) + "-" + Two(m.written.year);
  b.time = Two(m.written.hour) + ":" + Two(m.written.minute);
  b.is_private = m.is_private;
  b.board_kind = board.kind;
  b.orig_zone = static_cast<uint8_t>(m.orig.zone);
  b.orig_net = m.orig.net;
  b.orig_node = m.orig.node;
  if (m.is_private) {
    b.dest_zone = static_cast<uint8_t>(m.dest.zone);
    b.dest_net = m.dest.net;
    b.dest_node = m.dest.node;
  }
  b.text = m.text;
  return b;
}

// The last-read value for `count` messages read: the number of the last one.
uint16_t PointerFor(const std::vector<MessageSpec>& msgs, int count) {
  // A count above the number of messages stands for all of them, and zero or less gives 0. The
  // stored number need not equal the count: in a shared base the third message of a board may well
  // be number 8.
  if (count <= 0 || msgs.empty()) return 0;
  size_t i = std::min(msgs.size(), static_cast<size_t>(count)) - 1;
  return static_cast<uint16_t>(msgs[i].number);
}

uint16_t HighestUserNumber(const Installation& inst) {
  uint16_t n = 0;
  for (const UserSpec& u : inst.users) n = std::max(n, u.user_number);
  return n;
}

Status WriteDirectoryBoard(Env& env, const Installation& inst, const BoardSpec& board) {
  const std::string dir = inst.HostPath(board.path);
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  Result<int32_t> first = storage::NextMessageNumber(env, dir);
  if (!first.ok()) return first.status();
  const int count = MessageCount(board);
  // Numbers first, so that reply links can point forward.
  std::vector<MessageSpec> headers(static_cast<size_t>(count));
  // First pass: headers without generated texts, numbered upwards from the first free number.
  // MsgHeaderOf needs them complete before the first file is written.
  for (int i = 0; i < count; ++i) {
    int k = i - static_cast<int>(board.messages.size());
    headers[static_cast<size_t>(i)] =
        k < 0 ? board.messages[static_cast<size_t>(i)] : GeneratedHeader(inst, board, k);
    headers[static_cast<size_t>(i)].number = *first + i;
  }
  // The area is new and nothing reads it while it is built, so each message file is
  // written in place under its number, without the temporary name and the rename by which
  // the door's writer makes a message appear whole to other nodes. A number that is
  // already taken is an error.
  std::string bytes;
  for (int i = 0; i < count; ++i) {
    MessageSpec m = MessageAt(inst, board, i);
    // MessageAt returns number 0, so the number given in the first pass has to be put back.
    m.number = headers[static_cast<size_t>(i)].number;
    std::string text = m.text;
    // The terminating zero byte is part of the stored text and must be added explicitly, as the
    // string's own terminator is not counted in its length.
    text += '\0';
    bytes = storage::EncodeMessageFile(
        MsgHeaderOf(inst, board, m, headers, static_cast<size_t>(i)), text);
    const std::string name = storage::InDirectory(dir, storage::MessageFileName(m.number));
    Result<std::unique_ptr<File>> f = env.CreateNew(name);
    if (!f.ok()) return f.status();
    Status s = (*f)->Write(bytes);
    // Syncing per file is slow for a large area, so it happens only when the installation asks for
    // it. The close below runs in either case, and the first error wins.
    if (s.ok() && inst.sync) s = (*f)->Sync();
    Status c = (*f)->Close();
    BRIVO_RETURN_IF_ERROR(s.ok() ? c : s);
  }
  // Deletion comes after all files are written, so it leaves a gap in the numbers instead of
  // shifting later messages. Positions outside the board are skipped.
  for (int i : board.deleted) {
    if (i < 0 || i >= count) continue;
    BRIVO_RETURN_IF_ERROR(env.Delete(storage::InDirectory(
        dir, storage::MessageFileName(headers[static_cast<size_t>(i)].number))));
  }
  // The last-read file covers every user.
  BRIVO_RETURN_IF_ERROR(storage::CreateDirectoryLastRead(env, dir));
  const uint16_t top = HighestUserNumber(inst);
  if (top > 0) BRIVO_RETURN_IF_ERROR(storage::ExtendDirectoryLastRead(env, dir, top));
  for (const auto& [user, read] : board.read) {
    // `read` may name a user number above the highest in inst.users, so the file is lengthened for
    // that user before the value is put in.
    BRIVO_RETURN_IF_ERROR(storage::ExtendDirectoryLastRead(env, dir, user));
    BRIVO_RETURN_IF_ERROR(
        storage::WriteDirectoryLastRead(env, dir, user, PointerFor(headers, read)));
  }
  return Status::Ok();
}

// MsgAttr bit of a deleted base message.
constexpr uint8_t kDeletedAttr = 0x01;

// The header fields of message `index` (the text only for hand-written messages).
MessageSpec HeaderAt(const Installation& inst, const BoardSpec& board, int index) {
  int k = index - static_cast<int>(board.messages.size());
  return k < 0 ? board.messages[static_cast<size_t>(index)] : GeneratedHeader(inst, board, k);
}

// The base writer stores every message as one the door posted (written here, waiting for
// export). Make the base look as it does once TAG has tossed and exported its mail: mail
// from other systems without the "written locally" bit, nothing waiting for export,
// private netmail marked as such, reply links set, LowMsg at the first message, and
// ECHOMAIL.BBS gone.
Status FinishBase(Env& env, const Installation& inst, const std::string& dir,
                  const std::vector<BaseSlot>& order) {
  // A base without messages has nothing to mend and is left as the writer closed it.
  if (order.empty()) return Status::Ok();
  const std::string hdr_name = storage::InDirectory(dir, storage::kMsgHdrFile);
  Result<std::vector<storage::MsgHdrRecord>> headers =
      ReadRecordsWhole<storage::MsgHdrRecord>(env, hdr_name);
  if (!headers.ok()) return headers.status();
  // Everything below pairs header p with slot p of `order`; with a different count, attributes and
  // links would land on the wrong messages.
  if (headers->size() != order.size()) {
    return Status::Error(dos_error::kBadFormat, hdr_name + ": not one header per message");
  }
  // Message numbers by board and index.
  std::map<size_t, std::vector<uint16_t>> numbers;
  // A message's number is its position in the base plus 1. If board A has three messages and board
  // B two, the order is A0 B0 A1 B1 A2, so A gets 1, 3, 5 and B gets 2, 4.
  for (size_t p = 0; p < order.size(); ++p) {
    std::vector<uint16_t>& v = numbers[order[p].board];
    if (v.size() <= static_cast<size_t>(order[p].index))
      v.resize(static_cast<size_t>(order[p].index) + 1);
    v[static_cast<size_t>(order[p].index)] = static_cast<uint16_t>(p + 1);
  }
  for (size_t p = 0; p < order.size(); ++p) {
    const BoardSpec& board = inst.boards[order[p].board];
    const std::vector<uint16_t>& nums = numbers[order[p].board];
    const int index = order[p].index;
    MessageSpec m = HeaderAt(inst, board, index);
    storage::MsgHdrRecord& h = (*headers)[p];
    const bool written_here =
        m.orig == inst.system_address || (board.use_own_address && m.orig == board.own_address);
    uint8_t attr = written_here || board.kind == 1 ? storage::msg_attr::kLocal : 0;
    if (m.is_private) attr |= storage::msg_attr::kPrivate;
    if (board.kind == 3) attr |= storage::msg_attr::kNetmail;
    // Sets the whole attribute byte instead of adding to it, which is what clears the bits the
    // writer left for waiting mail.
    h.SetMsgAttr(attr);
    if (m.reply_to_index >= 0) h.SetPrevReply(nums[static_cast<size_t>(m.reply_to_index)]);
    if (index + 1 < MessageCount(board) &&
        HeaderAt(inst, board, index + 1).reply_to_index == index) {
      h.SetNextReply(nums[static_cast<size_t>(index) + 1]);
    }
  }
  // Deleted messages, as TAG deletes them.
  std::vector<size_t> deleted;
  // Turns positions within a board into zero-based positions in the base, one less than the
  // message number. In the example above, message 1 of board B is number 4 and so record 3.
  for (const auto& [b, nums] : numbers) {
    for (int i : inst.boards[b].deleted) {
      if (i >= 0 && static_cast<size_t>(i) < nums.size())
        deleted.push_back(nums[static_cast<size_t>(i)] - 1u);
    }
  }
  Result<storage::MsgInfoRecord> info = storage::ReadMsgInfo(env, dir);
  if (!info.ok()) return info.status();
  if (!deleted.empty()) {
    const std::string idx_name = storage::InDirectory(dir, storage::kMsgIdxFile);
    const std::string to_name = storage::InDirectory(dir, storage::kMsgToIdxFile);
    Result<std::vector<storage::MsgIdxRecord>> idx =
        ReadRecordsWhole<storage::MsgIdxRecord>(env, idx_name);
    Result<std::vector<storage::MsgToIdxRecord>> to =
        ReadRecordsWhole<storage::MsgToIdxRecord>(env, to_name);
    if (!idx.ok()) return idx.status();
    if (!to.ok()) return to.status();
    // A deletion has to show in four places that must agree: the index, the index of addressees,
    // the header's attribute and the totals. The record itself stays, so later numbers keep their
    // meaning. A position listed twice in `deleted` would lower the totals twice, so each should
    // appear once.
    for (size_t p : deleted) {
      storage::MsgHdrRecord& h = (*headers)[p];
      (*idx)[p] = storage::MsgIdxRecord(-1, h.Board());
      (*to)[p].SetWhoTo("* Deleted *");
      h.SetMsgAttr(static_cast<uint8_t>(h.MsgAttr() | kDeletedAttr));
      info->SetTotalMsgs(static_cast<uint16_t>(info->TotalMsgs() - 1));
      info->SetTotalOnBoard(h.Board(), static_cast<uint16_t>(info->TotalOnBoard(h.Board()) - 1));
    }
    BRIVO_RETURN_IF_ERROR(WriteRecordsWhole(env, idx_name, *idx));
    BRIVO_RETURN_IF_ERROR(WriteRecordsWhole(env, to_name, *to));
  }
  // The headers are rewritten even without deletions, because attributes and reply links were
  // changed above; the two index files are not.
  BRIVO_RETURN_IF_ERROR(WriteRecordsWhole(env, hdr_name, *headers));
  // Numbering in a new base starts at 1, and this holds even when that first message is among the
  // deleted ones.
  info->SetLowMsg(1);
  BRIVO_RETURN_IF_ERROR(
      WriteRecordAt(env, storage::InDirectory(dir, storage::kMsgInfoFile), 0, *info));
  return env.Delete(storage::InDirectory(dir, storage::kEchoMailFile));
}

Status WriteBase(Env& env, const Installation& inst, const std::string& dos_path) {
  const std::string dir = inst.HostPath(dos_path);
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  auto writer = storage::BaseWriter::Open(env, dir, StorageOptionsOf(inst), {.create = true});
  if (!writer.ok()) return writer.status();
  // MessagesOf works out message numbers from this same order, so messages must be added in
  // exactly this sequence.
  std::vector<BaseSlot> order = BaseOrder(inst, dos_path);
  for (size_t p = 0; p < order.size(); ++p) {
    const BoardSpec& board = inst.boards[order[p].board];
    MessageSpec m = MessageAt(inst, board, order[p].index);
    Result<uint16_t> n = (*writer)->Add(board.base_board, BaseMessageOf(board, m));
    if (!n.ok()) return n.status();
    // The number returned shows whether the base was empty: on one with 10 messages the first Add
    // gives 11 where 1 is expected. Going on would break the rule that number equals position plus
    // 1, on which FinishBase and the last-read values rest.
    if (*n != p + 1) {
      (void)(*writer)->Close();
      return Status::Error(dos_error::kAccessDenied,
                           dir + ": the base was not empty (message " + std::to_string(*n) + ")");
    }
  }
  // The writer must be closed before FinishBase, which reads the same files and replaces them.
  BRIVO_RETURN_IF_ERROR((*writer)->Close());
  BRIVO_RETURN_IF_ERROR(FinishBase(env, inst, dir, order));
  // LASTREAD.BBS, created empty, then one zero record per user.
  BRIVO_RETURN_IF_ERROR(WriteBytes(env, storage::InDirectory(dir, storage::kLastReadBbsFile), ""));
  const uint16_t top = HighestUserNumber(inst);
  if (top > 0) BRIVO_RETURN_IF_ERROR(storage::ExtendLastReadBbs(env, dir, top));
  for (const BoardSpec& board : inst.boards) {
    if (board.storage != 2 || board.path != dos_path) continue;
    std::vector<MessageSpec> msgs;
    // MessagesOf makes every text of the board anew, so it is called only when there are last-read
    // values to translate.
    if (!board.read.empty()) msgs = MessagesOf(inst, board);
    for (const auto& [user, read] : board.read) {
      BRIVO_RETURN_IF_ERROR(storage::ExtendLastReadBbs(env, dir, user));
      BRIVO_RETURN_IF_ERROR(
          storage::WriteLastReadBbs(env, dir, user, board.base_board, PointerFor(msgs, read)));
    }
  }
  return Status::Ok();
}

}  // namespace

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
  // Node 1 and anything below it use the main TAG directory; node 3 gets \TAG\NODE3 beneath it.
  return node <= 1 ? DriveDir() + "\\TAG" : DriveDir() + "\\TAG\\NODE" + std::to_string(node);
}
std::string Installation::DriveRoot() const {
  // A drive is a lower-case directory under the root: with root "/tmp/demo", drive C lives in
  // "/tmp/demo/c".
  return Join(root, Lower(std::string(1, drive)));
}
std::string Installation::DriveVariable() const {
  return "BRIVO_DRIVE_" + std::string(1, drive);
}
std::string Installation::DriveSetting() const {
  return DriveVariable() + "=" + DriveRoot();
}

std::string Installation::HostPath(std::string_view dos_name) const {
  // The drive letter is dropped without being compared, so a name on any drive lands under this
  // installation's one drive. With root "/tmp/demo" and drive C, "C:\TAG\DATA\" becomes
  // "/tmp/demo/c/TAG/DATA": backslashes turned, trailing slash removed, case kept.
  std::string_view rest = dos_name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  std::string out = DriveRoot();
  for (char c : rest) out += c == '\\' ? '/' : c;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// The name must match exactly, capitals included. The pointer goes into `users` and is good only
// as long as that vector is not changed; FindBoard's pointer is tied to `boards` in the same way.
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
    // Nothing can be escaped inside single quotes, so the quote is closed, an escaped one added
    // and a new quote opened: it's becomes 'it'\''s'.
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
  // The drive variable is set for this one command only, and "&&" keeps the program from starting
  // outside the door's directory. `brivo` is inserted as given, so a program path with blanks must
  // arrive already quoted.
  return "cd " + ShellQuote(HostPath(DoorDir())) + " && " + DriveVariable() + "=" +
         ShellQuote(DriveRoot()) + " " + std::string(brivo) + " -L" + std::to_string(user_record) +
         " " + ShellQuote("-D" + TagDir(1));
}

std::string Installation::RemoteCommand(std::string_view brivo, int node) const {
  return "cd " + ShellQuote(HostPath(DoorDir())) + " && " + DriveVariable() + "=" +
         ShellQuote(DriveRoot()) + " " + std::string(brivo) + " " + ShellQuote("-D" + TagDir(node));
}

int MessageCount(const BoardSpec& board) {
  return static_cast<int>(board.messages.size()) + board.generated;
}

MessageSpec MessageAt(const Installation& inst, const BoardSpec& board, int index) {
  // `index` must lie between 0 and MessageCount - 1; it is not checked here.
  int k = index - static_cast<int>(board.messages.size());
  MessageSpec m =
      k < 0 ? board.messages[static_cast<size_t>(index)] : GeneratedMessage(inst, board, k);
  m.number = 0;
  return m;
}

// Deals the messages out in rounds, one from each board of the base, so the boards are interleaved
// as in a base that grew day by day. Boards of 3 and 2 messages give A0 B0 A1 B1 A2. Boards are
// matched by their path text, so paths must be final, drive letter included.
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
  // Deleted messages stay in the list with a mark, since they still take up a number.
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
      // The board is found again by its number, so the caller may pass a copy. If the installation
      // has no such board, `self` matches no slot and the numbers stay 0.
      if (inst.boards[i].number == board.number) self = i;
    }
    for (size_t p = 0; p < order.size(); ++p) {
      if (order[p].board == self)
        out[static_cast<size_t>(order[p].index)].number = static_cast<int32_t>(p + 1);
    }
  }
  return out;
}

Installation MakeDemoInstallation(std::string root, const BuildOptions& o) {
  Installation inst;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  inst.root = std::move(root);
  // Kept as a capital for DOS names and the variable's name; DriveRoot makes it lower-case for the
  // host directory.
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
  // Asking for fewer boards than the demo has keeps the first ones; asking for more adds generated
  // boards up to kMaxBoards. A negative number gives none.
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
    // Without generated messages there is none to carry the long text, so the size is left unset.
    if ((b.number == 3 || b.number == 5) && b.generated > 0 && o.long_message_size > 0) {
      // A base message holds at most 200 text records.
      b.long_message =
          b.storage == 2 ? std::min<size_t>(o.long_message_size, 50000) : o.long_message_size;
    }
  }
  // The order of these steps matters: AssignBases measures the hand-written texts, so they must
  // exist, and it writes paths on drive C, so the drive letter has to be replaced once more after
  // it.
  FillHandWrittenTexts(inst);
  AssignBases(inst);
  for (BoardSpec& b : inst.boards) b.path = WithDrive(inst.drive, b.path);

  // What the callers have read, and who comes back.
  for (BoardSpec& b : inst.boards) {
    // These are counts of messages read, by user number. The writers turn them into message
    // numbers through PointerFor.
    if (b.number == 3) b.read[2] = 3;
    if (b.number == 5) b.read[2] = 2;
    if (b.number == 4) b.read[1] = MessageCount(b);
  }
  DoorUserSpec anna;
  anna.user_number = 2;
  // Boards cut off by a small board count are left out of the selection.
  for (int n : {1, 3, 4, 5, 7}) {
    if (inst.FindBoard(n) != nullptr) anna.boards.push_back(n);
  }
  // 29 days, 10 hours and 45 minutes, or 42,405 minutes, after the first post. Messages dated
  // later than this are new to her.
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

  // At least one node is made. Users and control record must be in place by now, as the drop file
  // lines are built from them.
  DemoNodes(inst, std::max(1, o.nodes));
  return inst;
}

// ---- Writers ----------------------------------------------------------------------------------

Status WriteStatusFiles(Env& env, const Installation& inst) {
  for (const NodeSpec& node : inst.nodes) {
    StatusRecord st;
    st.SetMainDataDir(node.main_data_dir);
    st.SetSecondDataDir(node.second_data_dir);
    st.SetStatusNode(static_cast<uint8_t>(node.number));
    st.SetMultiNodeFlag(inst.nodes.size() > 1 ? 1 : 0);
    const std::string dir = inst.HostPath(node.tag_dir);
    BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
    BRIVO_RETURN_IF_ERROR(WriteAllRecords<StatusRecord>(env, Join(dir, kStatusFileName), {st}));
  }
  return Status::Ok();
}

Status WriteUserFiles(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DataDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  uint16_t top = 0;
  for (const UserSpec& u : inst.users) top = std::max(top, u.record);
  // Record 0 is no user (a record number of 0 means "not found").
  std::vector<UserListRecord> records(static_cast<size_t>(top) + 1);
  for (const UserSpec& u : inst.users) {
    UserListRecord& r = records[u.record];
    r.SetUserName(u.name);
    r.SetSecondName(u.second_name);
    r.SetUserNumber(u.user_number);
    r.SetUserSecurity(u.security);
    for (char c : u.flags) r.SetFlag(c, true);
  }
  BRIVO_RETURN_IF_ERROR(WriteAllRecords(env, Join(dir, kUserListFileName), records));

  // names.lst: record 0 is not an entry; the entries in alphabetical order.
  std::vector<const UserSpec*> sorted;
  for (const UserSpec& u : inst.users) sorted.push_back(&u);
  // Pointers are sorted, not the users, so the order in the installation stays as it was. The
  // comparison uses the stored name, before it is normalized for the index.
  std::sort(sorted.begin(), sorted.end(),
            [](const UserSpec* a, const UserSpec* b) { return a->name < b->name; });
  std::vector<NamesListEntry> names(1);
  for (const UserSpec* u : sorted) {
    NamesListEntry e;
    e.SetIndexName(NormalizeIndexName(u->name));
    e.SetIndexRecord(u->record);
    names.push_back(e);
  }
  return WriteAllRecords(env, Join(dir, kNamesListFileName), names);
}

Status WriteBoardsFile(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DataDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  std::vector<BoardRecord> records;
  // The board's number is not put in the record; only its place in the file tells it. The list
  // must therefore stay in ascending order without gaps.
  for (const BoardSpec& b : inst.boards) {
    BoardRecord r;
    r.SetBoardName(b.name);
    r.SetBoardKind(b.kind);
    r.SetStorageType(b.storage);
    r.SetBaseBoard(b.base_board);
    r.SetBoardPath(b.path);
    r.SetOriginLine(b.origin_line);
    r.SetAccessFlag(b.access_flag);
    r.SetReadLevel(b.read_level);
    r.SetWriteLevel(b.write_level);
    r.SetBoardPassword(b.password);
    r.SetAnonymousMode(b.anonymous_mode);
    r.SetNameMode(b.name_mode);
    r.SetEchoTag(b.echo_tag);
    r.SetUseOwnAddress(b.use_own_address ? 1 : 0);
    if (b.use_own_address) {
      r.SetBoardZone(static_cast<uint8_t>(b.own_address.zone));
      r.SetBoardNet(b.own_address.net);
      r.SetBoardNode(b.own_address.node);
    }
    records.push_back(r);
  }
  const std::string name = Join(dir, kBoardsFileName);
  BRIVO_RETURN_IF_ERROR(WriteAllRecords(env, name, records));
  // Must follow the writing, which would otherwise leave the current time on the file.
  return env.SetFileTime(name, PackDosDateTime(inst.boards_stamp));
}

Status WriteMessageAreas(Env& env, const Installation& inst) {
  std::set<std::string> bases_done;
  for (const BoardSpec& b : inst.boards) {
    if (b.storage == 2) {
      // WriteBase writes all boards of a base together, so it runs for the first one met. A second
      // run would find the base filled and fail.
      if (bases_done.insert(b.path).second) BRIVO_RETURN_IF_ERROR(WriteBase(env, inst, b.path));
    } else {
      BRIVO_RETURN_IF_ERROR(WriteDirectoryBoard(env, inst, b));
    }
  }
  return Status::Ok();
}

Status WriteDoorUserFile(Env& env, const Installation& inst) {
  // Without door users no file is made at all, not even an empty one.
  if (inst.door_users.empty()) return Status::Ok();
  const std::string dir = inst.HostPath(inst.DataDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  std::vector<UserDoorRecord> records;
  for (const DoorUserSpec& d : inst.door_users) {
    UserDoorRecord r = UserDoorRecord::ForNewUser(d.user_number);
    for (int b : d.boards) r.SetAreaChosen(b, true);
    r.SetArchiverKey(d.archiver);
    r.SetProtocolKey(d.protocol);
    r.SetLastLogon(PackDosDateTime(d.last_logon));
    records.push_back(r);
  }
  return WriteAllRecords(env, Join(dir, kUserDoorFileName), records);
}

Status WriteDoorConfiguration(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DoorDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  BRIVO_RETURN_IF_ERROR(
      WriteAllRecords<ControlRecord>(env, Join(dir, kControlFileName), {inst.control}));
  // The two records are told apart by position: archivers first, protocols second.
  return WriteAllRecords<MenuRecord>(env, Join(dir, kMenuFileName),
                                     {inst.archivers, inst.protocols});
}

Status WriteSysopFiles(Env& env, const Installation& inst) {
  const std::string dir = inst.HostPath(inst.DoorDir());
  BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, dir));
  BRIVO_RETURN_IF_ERROR(
      WriteTextLines(env, Join(dir, kMainHelpFile), MainHelpScreen(inst.control.PacketName())));
  BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, kScanHelpFile), ScanHelpScreen()));
  BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, kHoldingHelpFile), HoldingHelpScreen()));
  // Written as raw bytes, so the script's line ends go out just as DoitScript gives them.
  BRIVO_RETURN_IF_ERROR(WriteBytes(env, Join(dir, kDoitScriptFile), DoitScript()));
  if (!inst.holding_register.empty()) {
    std::vector<std::string> lines;
    for (uint16_t r : inst.holding_register) lines.push_back(std::to_string(r));
    BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, "BRIVOHOL.DAT"), lines));
  }
  if (!inst.packet_files.empty()) {
    const std::string dos_dir = inst.DoorDir() + "\\QWKFILES\\";
    BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, inst.HostPath(dos_dir)));
    std::vector<std::string> list;
    for (const auto& [name, lines] : inst.packet_files) {
      BRIVO_RETURN_IF_ERROR(WriteTextLines(env, inst.HostPath(dos_dir + name), lines));
      // The list holds DOS names for the door to read, while the file itself was created under the
      // host path.
      list.push_back(dos_dir + name);
    }
    BRIVO_RETURN_IF_ERROR(WriteTextLines(env, Join(dir, "brivofil.lst"), list));
  }
  const std::string local = inst.control.LocalPath();
  if (!local.empty()) BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, inst.HostPath(local)));
  return Status::Ok();
}

Status WriteDropFiles(Env& env, const Installation& inst) {
  for (const NodeSpec& node : inst.nodes) {
    if (node.drop_lines.empty()) continue;
    BRIVO_RETURN_IF_ERROR(MakeHostDirs(env, inst.HostPath(node.tag_dir)));
    std::string dos = DropFileName(node.tag_dir, std::to_string(node.number));
    BRIVO_RETURN_IF_ERROR(WriteTextLines(env, inst.HostPath(dos), node.drop_lines));
  }
  return Status::Ok();
}

Status CheckInstallationFits(const Installation& inst) {
  // Each board is judged on its own: AssignBases can move a board to another base but cannot
  // divide it, so one that passes a limit alone fits nowhere.
  for (const BoardSpec& b : inst.boards) {
    const int count = MessageCount(b);
    const std::string which = "board " + std::to_string(b.number);
    // Because numbering starts at 2, a highest number of N leaves room for N - 1 messages.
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
    for (int i = 0; i < count; ++i) {
      const int k = i - static_cast<int>(b.messages.size());
      records += storage::TextRecordCount(
          k < 0 ? b.messages[static_cast<size_t>(i)].text.size() : TextBound(inst, b, k));
    }
    // The bound is at least as large as the generated texts should need, so staying within the
    // limit settles the matter without making a single one. Only a board above it pays for the
    // exact count below.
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

Status WriteInstallation(Env& env, const Installation& inst) {
  // Runs before anything is written, so a board that cannot be stored leaves the disk untouched.
  // An error in a later step ends the run there and leaves the files written so far.
  BRIVO_RETURN_IF_ERROR(CheckInstallationFits(inst));
  BRIVO_RETURN_IF_ERROR(WriteStatusFiles(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteUserFiles(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteMessageAreas(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteBoardsFile(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteDoorUserFile(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteDoorConfiguration(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteSysopFiles(env, inst));
  BRIVO_RETURN_IF_ERROR(WriteDropFiles(env, inst));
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
      // A byte of 3 and the one after it form a colour code, and both are left out: board 5 is
      // listed as "C and C++ programming".
      if (b.name[i] == '\x03') {
        ++i;
        continue;
      }
      name += b.name[i];
    }
    // Kinds above 3 are shown as "?", which also keeps the lookup inside the table.
    out += "  " + std::to_string(b.number) + "  " + name + ": " + kinds[b.kind <= 3 ? b.kind : 0] +
           ", " + (b.storage == 2 ? "base board " + std::to_string(b.base_board) + " in " : "") +
           b.path + ", " + std::to_string(MessageCount(b)) + " messages";
    // A read level of 10 and the flag '@' are passed over in silence, so the line shows only what
    // sets a board apart.
    if (b.read_level != 10) out += ", read level " + std::to_string(b.read_level);
    if (b.access_flag != '@') out += ", flag " + std::string(1, b.access_flag);
    if (!b.password.empty()) out += ", password " + b.password;
    if (b.anonymous_mode == 2) out += ", anonymous";
    out += "\n";
    total += static_cast<size_t>(MessageCount(b));
  }
  out += "  (" + std::to_string(total) + " messages in all)\n\n";
  out += "Local session of the sysop on node 1:\n  " + inst.LocalCommand(brivo, 1) + "\n";
  // With a single node there is no second drop file to start from, so the remote example is left
  // out.
  if (inst.nodes.size() > 1) {
    out += "Remote session on node 2 from its drop file:\n  " + inst.RemoteCommand(brivo, 2) + "\n";
  }
  return out;
}

}  // namespace brivo::testbbs
