// A hostile message through the export: the first byte chooses the storage, the rest is
//   0: a whole *.MSG file (header and text), the area's only message;
//   1: a MSGHDR.BBS record (187 bytes, zero-filled when short) followed by the bytes of
//      MSGTXT.BBS, the base's only message on board 1.
// Properties: MESSAGES.DAT is whole blocks, the header's block count covers exactly what
// follows it, the text holds no byte the cleaning removes, every kept byte comes from the
// message, a message without control lines loses nothing but LF and 0x8D, the index record
// names the header, and nothing is written outside the work directory. For a *.MSG file:
// the QWK header's To, From and Subject are the first 25 bytes of each field's text (up to
// its first NUL), blank-padded, and personal.NDX has the message exactly when that To,
// upper-cased, is the caller's name; with the QWKE extension (bit 1 of the first byte) the
// text begins with exactly the long-field lines of those fields' whole texts, and the rest
// of it holds to the properties above.
//
// The installation lives in a fresh in-memory Env per input, so that an execution makes no
// system call for its files.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "door/packet/export.h"
#include "door/packet/qwk_files.h"
#include "door/packet/qwke.h"
#include "door/session/local_screen.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "door/storage/hudson.h"
#include "door/storage/msg_file.h"
#include "platform/ascii.h"
#include "platform/mem_env.h"
#include "shared/tag_records.h"

namespace brivo {
namespace {

void Require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "export_fuzz: %s\n", what);
    std::abort();
  }
}

std::string Word(uint16_t v) {
  return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
}

// `kept` is `from` with bytes left out, CR shown as 0xE3 and NUL as a blank.
bool KeptFrom(const std::string& kept, const std::string& from) {
  size_t j = 0;
  for (char c : from) {
    if (j == kept.size()) break;
    char shown = c == '\r' ? '\xE3' : c == '\0' ? ' ' : c;
    if (kept[j] == shown) ++j;
  }
  return j == kept.size();
}

// The names in the root of the installation, sorted.
std::vector<std::string> RootNames(MemEnv& env) {
  Result<std::vector<std::string>> names = env.FindNames("C:\\*.*", dos_attr::kAnyFile);
  std::vector<std::string> out = names.ok() ? *names : std::vector<std::string>();
  std::sort(out.begin(), out.end());
  return out;
}

std::string Contents(MemEnv& env, const std::string& name) {
  Result<std::string> bytes = env.ReadFile(name);
  Require(bytes.ok(), "a file to compare is missing");
  return *bytes;
}

void Put(MemEnv& env, const std::string& name, const std::string& bytes) {
  Require(env.WriteFile(name, bytes).ok(), "writing a fixture file");
}

struct World {
  ManualClock clock{DateTime{1993, 3, 7, 9, 5, 0}};
  NoLocalScreen screen;
  MemEnv env;  // with C:\ as its current directory
  SerialPort port{env, screen};
  Terminal term{clock, port, screen};
  Session session{env, term};
};

}  // namespace
}  // namespace brivo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  if (size < 1) return 0;
  const bool base = (data[0] & 1) != 0;
  const bool qwke = !base && (data[0] & 2) != 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  World w;
  MemEnv& env = w.env;
  Require(env.MakeDir("C:\\WORK1").ok(), "making the work directory");
  w.session.caller.UserNumber = 1;
  w.session.node.WorkDir = "WORK1\\";
  w.session.user.SetSecondName("JOHN DOE");

  BoardRecord board;
  board.SetBoardName("Fuzz");
  std::string text;  // what the message holds, for the comparison
  if (!base) {
    board.SetStorageType(1);
    board.SetBoardPath("AREA\\");
    Put(env, "C:\\AREA\\1.MSG", input);
    if (input.size() > storage::MsgHeader::kSize) text = input.substr(storage::MsgHeader::kSize);
  } else {
    board.SetStorageType(2);
    board.SetBoardPath("BASE\\");
    board.SetBaseBoard(1);
    std::string header = input.substr(0, std::min<size_t>(input.size(), 187));
    header.resize(187, '\0');
    header[0] = 1;  // MsgNum 1
    header[1] = 0;
    header[26] = 1;  // board 1
    const std::string txt = input.size() > 187 ? input.substr(187) : std::string();
    Put(env, "C:\\BASE\\MSGHDR.BBS", header);
    Put(env, "C:\\BASE\\MSGIDX.BBS", Word(1) + std::string(1, '\1'));
    Put(env, "C:\\BASE\\MSGTOIDX.BBS", std::string(36, '\0'));
    Put(env, "C:\\BASE\\MSGTXT.BBS", txt);
    Put(env, "C:\\BASE\\LASTREAD.BBS", std::string(400, '\0'));
    // The records the header names: NumBlocks of them from StartBlock.
    const size_t start = static_cast<unsigned char>(header[8]) |
                         static_cast<size_t>(static_cast<unsigned char>(header[9])) << 8;
    const int16_t count = static_cast<int16_t>(static_cast<unsigned char>(header[10]) |
                                               static_cast<unsigned char>(header[11]) << 8);
    const size_t end = start + static_cast<size_t>(count > 0 ? count : 0);
    for (size_t at = start * 256; at + 256 <= txt.size() && at < end * 256; at += 256) {
      const size_t n = std::min<size_t>(static_cast<unsigned char>(txt[at]), 255);
      text += txt.substr(at + 1, n);
    }
  }
  const std::vector<std::string> before = RootNames(env);

  std::string output_buffer;
  PacketBuild b(w.session.env, w.session.term, [](std::string_view) {});
  auto messages = Check(MessagesWriter::Create(env, "WORK1\\MESSAGES.DAT", output_buffer));
  auto index = Check(IndexWriter::Create(env, "WORK1\\001.NDX"));
  auto personal = Check(IndexWriter::Create(env, "WORK1\\personal.NDX"));
  b.messages = messages.get();
  b.index = index.get();
  b.personal = personal.get();
  b.conference = 1;
  b.second_name_upper = "JOHN DOE";
  b.qwke = qwke;
  try {
    if (base) {
      if (std::optional<uint16_t> pointer = BaseAreaPointer(env, board, 1))
        ExportBaseArea(b, board, BaseArea{.pointer = *pointer, .new_count = 1});
    } else
      ExportMsgArea(b, board, 1, 0);
  } catch (const RunError&) {
    return 0;  // a storage error ends the door through its run-time error path
  }
  Require(messages->Close().ok() && index->Close().ok() && personal->Close().ok(), "close");

  Require(RootNames(env) == before, "files appeared outside the work directory");
  const std::string dat = Contents(env, "C:\\WORK1\\MESSAGES.DAT");
  Require(dat.size() % 128 == 0 && dat.size() >= 128, "MESSAGES.DAT is not whole blocks");
  if (dat.size() == 128) {
    Require(!env.FileExists("C:\\WORK1\\001.NDX"), "an index record without a message");
    return 0;
  }
  const std::string h = dat.substr(128, 128);
  if (!base) {
    // The field's text, cut to 25 and blank-padded.
    auto shown = [&](size_t at, size_t size) {
      std::string v = input.substr(at, size);
      v = v.substr(0, std::min<size_t>(v.find('\0'), 25));
      return v + std::string(25 - v.size(), ' ');
    };
    Require(h.substr(21, 25) == shown(36, 36), "To is not the field's text");
    Require(h.substr(46, 25) == shown(0, 36), "From is not the field's text");
    Require(h.substr(71, 25) == shown(72, 72), "Subject is not the field's text");
    const std::string to = input.substr(36, 36);
    const bool mine = UpperAscii(to.substr(0, std::min<size_t>(to.find('\0'), 25))) == "JOHN DOE";
    Require(env.FileExists("C:\\WORK1\\personal.NDX") == mine, "personal.NDX");
  }
  // The long-field lines, from the fields' whole texts.
  size_t lines_size = 0;
  if (qwke) {
    auto whole = [&](size_t at, size_t size) {
      std::string v = input.substr(at, size);
      return v.substr(0, v.find('\0'));
    };
    const std::string lines = LongFieldLines(whole(36, 36), whole(0, 36), whole(72, 72));
    Require(dat.substr(256, lines.size()) == lines, "long-field lines");
    lines_size = lines.size();
  }
  const int blocks = std::atoi(h.substr(116, 6).c_str());
  Require(static_cast<size_t>(blocks) * 128 + 128 == dat.size(), "block count");
  Require(h[122] == '\xE1' && h[123] == 1 && h[124] == 0, "flag and conference");
  Require(Contents(env, "C:\\WORK1\\001.NDX") == BlockNumberToMbf(2) + "\x01", "index record");
  std::string out = dat.substr(256 + lines_size);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  for (char c : out)
    Require(c != '\x01' && c != '\r' && c != '\n' && c != '\x8D' && c != '\0', "uncleaned byte");
  Require(KeptFrom(out, text), "a byte the message does not hold");
  if (text.find('\x01') == std::string::npos) {
    size_t expected = 0;
    for (char c : text) expected += (c != '\n' && c != '\x8D');
    std::string all = dat.substr(256 + lines_size, expected);
    Require(all.size() == expected && (dat.size() - 256 - lines_size - expected) < 128,
            "text cut");
  }
  return 0;
}
