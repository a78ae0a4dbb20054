// The packet build (BuildPacket, entry point in packet.h) in its steps: the packet files
// opened in the emptied work folder; each board listed as a conference and, when the scan
// found new messages in it and its password is given, exported; the files finished; the
// archive made; the build's pointers joined to the session's.
#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/packet/export.h"
#include "door/packet/packet.h"
#include "door/packet/qwk_files.h"
#include "door/packet/qwke.h"
#include "door/runner/runner.h"
#include "door/session/file_utils.h"
#include "door/session/prompts.h"
#include "door/session/screens.h"
#include "door/session/session.h"
#include "door/storage/msg_directory.h"
#include "platform/typed_file.h"
#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {
namespace {

using NewPointers = std::array<uint16_t, BoardTable::kSlots + 1>;

// Board record 1 and every netmail board carry only the caller's own mail.
bool PersonalOnly(int b, const BoardRecord& board) {
  return b == 1 || board.BoardKind() == 3;
}

// The name a personal-only area's mail is addressed to: the second name in netmail boards,
// else (board record 1) the first name.
std::string PersonalName(const UserListRecord& user, const BoardRecord& board) {
  return board.BoardKind() == 3 ? user.SecondName() : user.UserName();
}

// The files a build keeps open from start to end; closed on every way out.
struct BuildFiles {
  std::unique_ptr<MessagesWriter> messages;
  std::unique_ptr<IndexWriter> personal;
  TextFile conferences;
  explicit BuildFiles(Env& env) : conferences(env) {}
};

// The packet's conferences as the boards are listed: how many, the netmail conference (the
// place of the first netmail board, counted whether or not the caller may read it) and
// what TOREADER.EXT tells of each.
struct Conferences {
  int count = 0;
  int netmail = 0;
  std::vector<ReaderArea> areas;
};

// The build's own state, from the caller's limits and names and the call's packed count.
PacketBuild NewBuild(Session& s, const PacketState& p) {
  PacketBuild build(s.env, s.term, [&s](std::string_view line) { s.LogLine(line); });
  build.packed = p.PackedCount;
  build.area_limit = s.caller.AreaLimit;
  build.packet_limit = s.caller.PacketLimit;
  build.second_name_upper = UpperAscii(s.user.SecondName());
  build.qwke = s.caller.limits.qwke;
  return build;
}

// The files written from start to end, in the emptied work folder: the conference list
// (temp.dat), MESSAGES.DAT and personal.NDX.
void OpenPacketFiles(Session& s, PacketState& p, BuildFiles& files, PacketBuild& build) {
  const std::string& dir = s.node.WorkDir;
  // An earlier build's archive and index files must not go into this packet.
  if (!dir.empty()) ClearDirectory(s.env, dir);
  Check(files.conferences.Create(dir + std::string(kConferenceListFile)));
  files.messages =
      Check(MessagesWriter::Create(s.env, dir + std::string(kMessagesFile), p.output_buffer));
  files.personal = Check(IndexWriter::Create(s.env, dir + std::string(kPersonalIndexFile)));
  build.messages = files.messages.get();
  build.personal = files.personal.get();
}

// Board b as the packet's next conference, when the caller may read it and it is shown
// (read level above 0): its number and name in temp.dat, its entry for TOREADER.EXT. False
// for a board that is no conference.
bool ListConference(Session& s, int b, const BoardRecord& board, BuildFiles& files,
                    Conferences& c) {
  const size_t i = static_cast<size_t>(b);
  if (board.BoardKind() == 3 && c.netmail == 0) c.netmail = c.count + 1;
  if (!s.boards.Accessible[i] || board.ReadLevel() == 0) return false;
  ++c.count;
  Check(files.conferences.WriteLine(IntToStr(c.count)));
  Check(files.conferences.WriteLine(BoardNameOf(board).substr(0, 64)));
  c.areas.push_back(ReaderArea{c.count, s.boards.Selected[i], PersonalOnly(b, board),
                               board.BoardKind(), s.caller.SecurityLevel < board.WriteLevel()});
  return true;
}

// The area password: true when the board has none or the caller gives it. Nobody can answer
// in a holding run: such an area is passed over there.
bool AreaPasswordGiven(Session& s, const BoardRecord& board) {
  const std::string password = board.BoardPassword();
  if (password.empty()) return true;
  if (s.node.HoldRunMode) {
    s.term.SendLine();
    return false;
  }
  return AskAreaPassword(s.term, "Password :", 17, password);
}

// One board exported into conference `conference`: its index file, the caller's pointer
// (the -L option's newest messages counted back from it) and the area's exporter. The
// board's new pointer (0: none); none when its *.MSG lastread file cannot be read, which
// stops the build.
std::optional<uint16_t> ExportBoard(Session& s, PacketBuild& build, int b,
                                    const BoardRecord& board, int conference,
                                    const ScanResult& scan) {
  const size_t i = static_cast<size_t>(b);
  build.conference = static_cast<uint16_t>(conference);
  build.message_number = 0;
  std::unique_ptr<IndexWriter> index =
      Check(IndexWriter::Create(s.env, s.node.WorkDir + IndexFileName(conference)));
  build.index = index.get();
  const bool personal = PersonalOnly(b, board);
  const std::string personal_name = personal ? PersonalName(s.user, board) : std::string();
  uint16_t returned = 0;
  if (board.StorageType() == 1) {
    Result<uint16_t> stored =
        storage::ReadDirectoryLastRead(s.env, board.BoardPath(), s.caller.UserNumber);
    if (!stored.ok()) {
      // The build stops at once; nothing of it is delivered.
      s.LogLine("ERROR " + IntToStr(stored.status().code()) + " In scan Area #" +
                IntToStr(b - 1));
      return std::nullopt;
    }
    int32_t pointer = *stored;
    if (scan.take_last_limit[i] > 0)
      pointer = std::max(0, scan.highest_number[i] - scan.take_last_limit[i]);
    returned =
        personal
            ? ExportPersonalMsgArea(build, board, static_cast<uint16_t>(pointer), personal_name)
            : ExportMsgArea(build, board, scan.new_count[i], static_cast<uint16_t>(pointer));
  } else if (std::optional<uint16_t> pointer =
                 BaseAreaPointer(build, board, s.caller.UserNumber)) {
    BaseArea area{.pointer = *pointer, .new_count = scan.new_count[i], .personal_only = personal,
                  .name = personal_name};
    if (!personal && scan.take_last_limit[i] > 0)
      area.skip = scan.new_count[i] - scan.take_last_limit[i];
    returned = ExportBaseArea(build, board, area);
  } else {
    LogPacked(build, 0, board);  // an unreadable LASTREAD.BBS: the area is not exported
  }
  Check(index->Close());
  build.index = nullptr;
  return returned;
}

// DOOR.ID, and with the QWKE extension TOREADER.EXT, in the work directory.
void WriteReaderFiles(Session& s, const std::vector<ReaderArea>& areas) {
  auto write = [&s](std::string_view name, const std::string& text) {
    std::unique_ptr<File> f = Check(s.env.Create(s.node.WorkDir + std::string(name)));
    Check(f->Write(text));
    Check(f->Close());
  };
  write(kDoorIdFile, DoorIdText());
  if (!s.caller.limits.qwke) return;
  // TAG's first name is the caller's alias where it is not his second name.
  const std::string first = s.user.UserName();
  const bool alias = !first.empty() && UpperAscii(first) != UpperAscii(s.user.SecondName());
  write(kToReaderFile, ToReaderText(alias ? first : std::string(), areas));
}

// The packet files finished: temp.dat and MESSAGES.DAT closed, CONTROL.DAT (which takes in
// temp.dat), DOOR.ID and TOREADER.EXT written, personal.NDX closed. The size of
// MESSAGES.DAT.
uint64_t FinishPacketFiles(Session& s, BuildFiles& files, const Conferences& c) {
  Terminal& t = s.term;
  Check(files.conferences.Close());
  const uint64_t messages_size = files.messages->size();
  Check(files.messages->Close());
  Check(WriteControlFile(s.env, s.config, s.node.WorkDir, s.user.SecondName(), c.count,
                         c.netmail));
  WriteReaderFiles(s, c.areas);
  DrawRule(t);
  t.SendLine("Bundling done");
  DrawRule(t);
  Check(files.personal->Close());
  return messages_size;
}

// The archive of the packet files (with the sysop's own files), or nothing to send. True
// when the build delivered: the archiver ended with 0 and the archive is there (the packet
// then waits: p.PacketReady), or nothing was to be sent.
bool DeliverPacket(Session& s, PacketState& p, uint64_t messages_size) {
  Terminal& t = s.term;
  if (messages_size <= kQwkBlock) {
    // Nothing to send: what was passed over (control messages, mail to others in a
    // personal-only area) needs no packet to be done with.
    if (!s.node.HoldRunMode) {
      t.SendLine("No messages in the bundle");
      t.Pause(3000);
    }
    return true;
  }
  t.SendLine("Creating QWK archive file");
  AddPacketFiles(s.env, s.node.WorkDir, [&s](std::string_view line) { s.LogLine(line); });
  if (!RunArchiver(s, s.commands.PackCommand, s.node.WorkDir, s.config.control.PacketName()))
    return false;
  // An archiver that ends with 0 but made no archive built nothing to send.
  const std::string archive = s.config.control.PacketName() + ".qwk";
  if (!s.env.IsPlainFile(s.node.WorkDir + archive)) {
    s.LogLine(" *** The archive prg. made no " + archive);
    ShowError(t, " Creating QWK packet: the archiver made no " + archive);
    return false;
  }
  p.PacketReady = true;
  return true;
}

// A delivered build's packed count and pointers join the call's.
void CommitPointers(PacketState& p, uint32_t packed, const NewPointers& new_last_read) {
  // A Word: it stays at 65535 once there (65535 is no limit).
  p.PackedCount = static_cast<uint16_t>(std::min<uint32_t>(packed, kNoLimit));
  for (size_t i = 1; i < new_last_read.size(); ++i)
    if (new_last_read[i] != 0) p.NewLastRead[i] = new_last_read[i];
}

}  // namespace

void BuildPacket(Session& s, const ScanResult& scan, PacketState& p) {
  Terminal& t = s.term;
  t.StopwatchStart();
  p.PacketReady = false;
  // No packet without its folder (one the session could not make, or one removed under
  // it): the caller and the log are told why, and no pointer moves.
  if (!MakeWorkFolder(s, s.node.WorkDir)) {
    t.StopwatchStop();
    return;
  }
  PacketBuild build = NewBuild(s, p);
  t.SendLine();
  t.SendLine("Preparing messages");
  BuildFiles files(s.env);
  OpenPacketFiles(s, p, files, build);
  Conferences conferences;
  // The pointers of this build; they join p.NewLastRead only when the build delivered.
  NewPointers new_last_read{};
  bool stopped = false;
  for (int b = 1; b <= s.boards.BoardCount; ++b) {
    const size_t i = static_cast<size_t>(b);
    const BoardRecord board = ReadBoard(s.boards, b);
    if (!ListConference(s, b, board, files, conferences)) continue;
    if (!s.boards.Selected[i] || scan.new_count[i] <= 0 || build.PacketFull()) continue;
    t.SetForeground(15);
    t.SendText(PadRight("Processing : " + BoardNameOf(board), 50, ' '));
    if (!AreaPasswordGiven(s, board)) continue;
    const std::optional<uint16_t> pointer =
        ExportBoard(s, build, b, board, conferences.count, scan);
    if (!pointer) {
      stopped = true;
      break;
    }
    if (*pointer > 0) new_last_read[i] = *pointer;
    t.SendLine(" ");
  }
  // The last base's reader and its buffers are not needed while the archiver runs.
  build.base_reader.reset();
  build.base_reader_dir.clear();
  const uint64_t messages_size = FinishPacketFiles(s, files, conferences);
  t.StopwatchStop();
  if (stopped) {
    ClearDirectory(s.env, s.node.WorkDir);
    return;
  }
  if (!DeliverPacket(s, p, messages_size)) return;
  CommitPointers(p, build.packed, new_last_read);
}

}  // namespace brivo
