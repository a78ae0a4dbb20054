// The export of new messages into the packet files: one area at a time, each message as a
// header block and its cleaned text (formats in qwk_files.h).
//
// Messages are taken in number order. A message that cannot be read, or whose subject
// begins with byte 1 (a control message), is passed over: nothing of it reaches the packet,
// but it takes a message number and counts towards the limits. Texts are exported whole;
// only one message is held in memory at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "door/packet/qwk_files.h"
#include "door/session/terminal.h"
#include "door/storage/storage_common.h"
#include "door/storage/hudson.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "door/storage/msg_file.h"

namespace brivo {

// Cleans the text pieces of one message in place (in order) and returns the text's length:
//   - a piece that begins with 0 1 loses its first line (through the first CR);
//   - every control line - from a byte 1 through the next CR - is removed; one that has no
//     CR in its piece goes on into the following pieces up to their first CR;
//   - every LF and every 0x8D is removed;
//   - every CR becomes 0xE3 and every NUL a blank.
// `check_carrier` (when set) is called once for each piece that holds a control line.
uint64_t PrepareText(std::vector<std::string>& pieces,
                     const std::function<void()>& check_carrier = {});
// The same cleaning of pieces read elsewhere (records left in a reader's window, parts of a
// message file), into *text (replacing what it held and reusing its storage).
void PrepareText(const std::vector<std::string_view>& pieces, std::string* text,
                 const std::function<void()>& check_carrier = {});

// The QWK date (MM-DD-YY) and time (HH:MM) of a *.MSG DateTime field "DD Mon YY  HH:MM:SS".
// The month is one of "Jan" .. "Dec" in that case. A field whose month is none of them is
// no date the door can trust, and a QWK reader takes the month as an index into its
// tables: such a message is dated 01-01-80 (the earliest DOS date), its time kept.
struct QwkDateTime {
  std::string date;
  std::string time;
};
QwkDateTime ConvertMsgDate(std::string_view field);

inline constexpr uint16_t kNoLimit = 65535;

// One packet being built: where it reports (the files of the Env, the progress marks and the
// carrier check on the terminal, the session log), the open files, the running block and
// message numbers, the limits and the storage kept from one message and area to the next.
// BuildPacket fills it; the exporters use it.
struct PacketBuild {
  PacketBuild(Env& e, Terminal& t, storage::LogSink l) : env(e), term(t), log(std::move(l)) {}
  Env& env;
  Terminal& term;
  storage::LogSink log;
  MessagesWriter* messages = nullptr;
  IndexWriter* index = nullptr;     // the conference's index file
  IndexWriter* personal = nullptr;  // personal.NDX
  uint32_t block = 2;               // block number of the next header
  uint16_t conference = 0;
  uint32_t message_number = 0;      // last number given in the conference
  uint32_t packed = 0;              // PackedCount as this build goes on
  // The limits; kNoLimit (65535) is none.
  uint16_t area_limit = kNoLimit;
  uint16_t packet_limit = kNoLimit;
  bool AreaFull(int taken) const { return area_limit != kNoLimit && taken >= area_limit; }
  bool PacketFull() const { return packet_limit != kNoLimit && packed >= packet_limit; }
  std::string second_name_upper;    // the caller's SecondName, upper-cased
  // The QWKE extension: a long sender, addressee or subject is given whole in a line at
  // the top of the text (qwke.h).
  bool qwke = false;
  // The message being written, kept from one message to the next so that their storage is
  // reused: its text pieces (views of what a reader holds) and the cleaned text.
  std::vector<std::string_view> pieces;
  std::string text;
  QwkHeader header;
  storage::MsgHdrRecord base_header;
  storage::DirectoryMessage directory_message;
  // The reader of the shared base last exported, kept for the next area of the same base:
  // a base's boards lie interleaved in its files, which it then reads once for all of them.
  std::unique_ptr<storage::BaseReader> base_reader;
  std::string base_reader_dir;
  // The caller's LASTREAD.BBS record of the base last exported, for its next board.
  std::optional<storage::LastReadBbsRecord> base_lastread;
  std::string base_lastread_dir;
  // Progress marks of the area being exported.
  int32_t progress_step = 0;
  int32_t progress_count = 0;
};

// The area's name in the packet and the log: colour codes removed.
std::string BoardNameOf(const BoardRecord& board);
// The log's line of what an area gave the packet.
void LogPacked(PacketBuild& b, int taken, const BoardRecord& board);

// Writes a *.MSG message (already read) into the packet; false when it is passed over
// (control subject). Adds the index record, the message and, when it is addressed to the
// caller and `personal_handling`, its personal.NDX record. The message number must be set.
bool WriteQwkMessage(PacketBuild& b, const storage::DirectoryMessage& m, char status,
                     bool personal_handling = true);
// The same for a message of the shared base: its header record, with the parts of its text
// records in b.pieces.
bool WriteQwkMessage(PacketBuild& b, const storage::MsgHdrRecord& h, char status,
                     bool personal_handling = true);

// The exporters of one area. Each returns the area's new last-read pointer, or 0 when it
// is not above the old one (the area keeps its stored pointer).
//
// A personal-only *.MSG area: every message above the pointer addressed to `name`
// (upper-cased comparison of the field's text, which ends at its first NUL), with status "*"; no
// limits, not counted in PackedCount, no progress marks, not entered in personal.NDX. The new
// pointer is the highest number above the old one, addressed to the caller or not.
uint16_t ExportPersonalMsgArea(PacketBuild& b, const BoardRecord& board, uint16_t pointer,
                               std::string_view name);
// An ordinary *.MSG area: the messages above the pointer, at most AreaLimit of them and
// none once PackedCount reaches PacketLimit. The new pointer is the last message handled,
// or the highest number in the area when the walk ran to its end; the message at which
// the area limit stopped the walk stays new.
uint16_t ExportMsgArea(PacketBuild& b, const BoardRecord& board, int32_t new_count,
                       uint16_t pointer);
// An area of the shared base: the caller's pointer (from LASTREAD.BBS; one above 32767
// counts as 0), the scan's count of its new messages, how many of them the -L option skips,
// and whether it is personal-only (messages to `name` only, status "*").
struct BaseArea {
  uint16_t pointer = 0;
  int32_t new_count = 0;
  int32_t skip = 0;
  bool personal_only = false;
  std::string_view name{};
};
// The caller's pointer of the board from LASTREAD.BBS as BaseArea takes it; none when the
// file cannot be read (the area is then not exported).
std::optional<uint16_t> BaseAreaPointer(Env& env, const BoardRecord& board, uint16_t user_number);
// The same through the build, which keeps the record of the base last read for its next
// board.
std::optional<uint16_t> BaseAreaPointer(PacketBuild& b, const BoardRecord& board,
                                        uint16_t user_number);
// Exports the new messages of a shared-base area; the new pointer is the last message
// taken.
uint16_t ExportBaseArea(PacketBuild& b, const BoardRecord& board, const BaseArea& area);

}  // namespace brivo
