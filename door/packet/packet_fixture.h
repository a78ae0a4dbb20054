// A small installation for the packet tests, made by hand in a scratch directory that is
// the door's directory: a board file, *.MSG areas and a shared base written through the
// storage's own writers, the caller's records, and a doit.sh that packs with the real zip.
// The session runs on a scripted line and a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "door/packet/packet.h"
#include "door/session/fake_line_session.h"
#include "door/session/serial.h"
#include "door/session/terminal.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "platform/fault_env.h"
#include "shared/tag_records.h"

namespace brivo::packet_test {

// doit.sh: "zip <archive> <files...>" packs the files with the real zip; exit.txt, when
// present, holds an exit code that replaces zip's.
inline constexpr std::string_view kZipBatch =
    "if [ -f exit.txt ]; then exit $(cat exit.txt); fi\n"
    "case $1 in\n"
    "  zip) shift; archive=$1; shift; exec zip -q -j \"$archive\" \"$@\" ;;\n"
    "esac\n"
    "exit 9\n";

// Little-endian Words.
inline std::string Words(std::initializer_list<uint16_t> values) {
  std::string out;
  for (uint16_t v : values) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
  }
  return out;
}

inline std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

class PacketFixture : public ::testing::Test, protected FakeLineSession {
 protected:
  static constexpr uint16_t kUser = 3;  // the caller's user number

  PacketFixture() : FakeLineSession(DateTime{1993, 3, 7, 9, 5, 0}) {
  }

  void SetUp() override {
    ASSERT_TRUE(env_.ChangeDir(dir_.path()).ok());
    env_.SetEnvVar("COMSPEC", std::nullopt);
    port_.OpenPort(1);
    dir_.WriteFile("doit.sh", kZipBatch);
    dir_.WriteFile("WORK1/.keep", "");
    ASSERT_TRUE(env_.Delete("WORK1\\.keep").ok());
    ASSERT_TRUE(session_.log.Create("brivo.log").ok());
    session_.node.NodeNumber = "1";
    session_.node.WorkDir = "WORK1\\";
    session_.caller.UserNumber = kUser;
    session_.config.BbsName = "Harbour BBS";
    session_.config.DropSysopName = "Sam Sysop";
    session_.config.control.SetPacketName("HARBOUR");
    session_.config.control.SetTown("Portsmouth");
    session_.config.control.SetPhone("555-0100");
    session_.config.control.SetSysopName("Config Sysop");
    session_.commands.PackCommand = "zip";
    session_.user.SetUserName("JOHN DOE");
    session_.user.SetSecondName("Johnny Doe");
    session_.user.SetUserNumber(kUser);
    session_.user.SetUserSecurity(50);
  }

  // ---- boards
  BoardRecord& AddBoard(std::string name, uint8_t storage, std::string path, uint8_t kind = 1,
                        uint8_t base_board = 0) {
    BoardRecord b;
    b.SetBoardName(name);
    b.SetStorageType(storage);
    b.SetBoardPath(path);
    b.SetBoardKind(kind);
    b.SetBaseBoard(base_board);
    b.SetAccessFlag('@');
    b.SetReadLevel(10);
    b.SetWriteLevel(10);
    boards_.push_back(b);
    return boards_.back();
  }
  // A *.MSG area in directory `dir` (below the door's directory).
  BoardRecord& AddDirBoard(std::string name, std::string dir, uint8_t kind = 1) {
    return AddBoard(std::move(name), 1, dir + "\\", kind);
  }
  BoardRecord& AddBaseBoard(std::string name, int base_board, uint8_t kind = 1) {
    return AddBoard(std::move(name), 2, "HUDSON\\", kind, static_cast<uint8_t>(base_board));
  }
  // Writes mboards.DAT, loads the table and selects every listed board (or `selected`).
  void LoadBoards(std::vector<int> selected = {}) {
    std::string bytes;
    for (const BoardRecord& b : boards_) bytes += b.bytes();
    dir_.WriteFile("mboards.DAT", bytes);
    session_.boards.ClearMarks();
    LoadBoardTable("", session_.user, &session_.boards);
    for (int b = 1; b <= session_.boards.BoardCount; ++b) {
      bool on = selected.empty() ? session_.boards.Listed(b)
                                 : std::find(selected.begin(), selected.end(), b) != selected.end();
      session_.boards.Selected[static_cast<size_t>(b)] = on;
    }
  }

  // ---- messages
  static storage::MsgHeader Header(std::string from, std::string to, std::string subject,
                                   std::string date = "05 Mar 93  14:07:00", uint16_t reply = 0) {
    storage::MsgHeader h;
    h.SetFromName(from);
    h.SetToName(to);
    h.SetSubject(subject);
    h.SetDateTime(date);
    h.SetReplyTo(reply);
    return h;
  }
  void WriteMsg(const std::string& dir, int32_t number, const storage::MsgHeader& h,
                std::string_view text) {
    dir_.WriteFile(dir + "/" + std::to_string(number) + ".MSG", storage::EncodeMessageFile(h, text));
  }
  // Messages first..last, "Message <n>" as subject, to "ALL".
  void WriteMsgs(const std::string& dir, int32_t first, int32_t last) {
    for (int32_t n = first; n <= last; ++n)
      WriteMsg(dir, n, Header("Ann Writer", "All", "Message " + std::to_string(n)),
               "Text of " + std::to_string(n) + "\r");
  }
  void SetDirPointer(const std::string& dir, uint16_t value) {
    std::string words;
    for (uint16_t u = 1; u <= kUser + 1; ++u) words += Words({u == kUser ? value : uint16_t(0)});
    dir_.WriteFile(dir + "/lastread", words);
  }
  uint16_t DirPointer(const std::string& dir) {
    return *storage::ReadDirectoryLastRead(env_, dir + "\\", kUser);
  }
  // The shared base in HUDSON\ (created on first use).
  storage::BaseWriter& Base() {
    if (!base_) {
      storage::StorageOptions o;
      o.sync = false;
      if (!env_.DirExists("HUDSON")) Check(env_.MakeDir("HUDSON"));
      base_ = Check(storage::BaseWriter::Open(env_, "HUDSON\\", o, {.create = true}));
    }
    return *base_;
  }
  uint16_t AddBaseMessage(int board, std::string to, std::string subject, std::string text,
                          std::string from = "Ann Writer") {
    storage::BaseMessage m;
    m.to = std::move(to);
    m.from = std::move(from);
    m.subject = std::move(subject);
    m.date = "03-05-93";
    m.time = "14:07";
    m.text = std::move(text);
    return Check(Base().Add(board, m));
  }
  void CloseBase() {
    if (base_) Check(base_->Close());
    base_.reset();
  }
  void SetBasePointers(std::initializer_list<std::pair<int, uint16_t>> pointers) {
    CloseBase();
    std::string bytes(400 * (kUser + 1), '\0');
    storage::LastReadBbsRecord r;
    for (auto [board, value] : pointers) r.SetPointer(board, value);
    bytes.replace(400 * (kUser - 1), 400, r.bytes());
    if (!env_.DirExists("HUDSON")) Check(env_.MakeDir("HUDSON"));
    dir_.WriteFile("HUDSON/LASTREAD.BBS", bytes);
  }
  uint16_t BasePointer(int board) {
    return Check(storage::ReadLastReadBbs(env_, "HUDSON\\", kUser)).Pointer(board);
  }

  // ---- the run
  // The caller's keys, typed at once.
  void Type(std::string keys) { line_->Type(std::move(keys)); }
  // Everything sent to the caller since the last call.
  std::string Sent() {
    port_.Flush();
    return line_->TakeWritten();
  }
  std::string Work(std::string_view name) const { return dir_.ReadFile("WORK1/" + std::string(name)); }
  bool InWork(std::string_view name) const { return dir_.Exists("WORK1/" + std::string(name)); }
  std::vector<std::string> WorkFiles() const { return dir_.List("WORK1"); }
  std::string Log() const { return dir_.ReadFile("brivo.log"); }
  // The 128-byte header of the message whose header block is `block`.
  std::string HeaderAt(uint32_t block) const {
    return Work("MESSAGES.DAT").substr((block - 1) * 128, 128);
  }

  PacketState packet_;
  std::vector<BoardRecord> boards_;
  std::unique_ptr<storage::BaseWriter> base_;
};

}  // namespace brivo::packet_test
