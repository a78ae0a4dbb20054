// The model of a TAG installation for tests and the demo: users, boards with their
// messages, nodes, the door's configuration and files, as plain values that a test may
// change before the writers (testbbs/installation_writer.h) put them on disk.
//
// Layout of an installation in host directory DIR (drive letter C by default):
//
//   DIR/c/                      drive C: (BRIVO_DRIVE_C=DIR/c)
//     TAG/                      TAG start-up directory of node 1: STATUS.DAT, Dorinfo1.def
//     TAG/NODE<n>/              start-up directory of node n >= 2: STATUS.DAT, Dorinfo<n>.def
//     TAG/DATA/                 USER.LST, names.lst, MBOARDS.DAT, OFLMSG.USR
//     TAG/MSGS/<AREA>/          *.MSG areas with their "lastread" files
//     TAG/HUDSON/               the shared message base (HUDSON2/ ... when one is full)
//     BRIVO/                    the door's directory: BRIVO.CTL, brivo.mnu, help screens,
//                               doit.sh, BRIVOHOL.DAT, brivofil.lst
//     BRIVO/QWKFILES/           HELLO, NEWS, GOODBYE: the files brivofil.lst adds to packets
//     DOWNLOAD/                 the sysop's local copy directory (LocalPath)
//
// Generated message texts are not kept in the model: message k of a board is made again
// from the seed whenever it is needed (MessagesOf), so that large bases cost no memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_time.h"
#include "platform/status.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "testbbs/message_text.h"

namespace brivo::testbbs {

// A USER.LST record and its names.lst entry.
struct UserSpec {
  uint16_t record = 0;       // USER.LST record number (also the names.lst IndexRecord)
  uint16_t user_number = 0;  // USER.LST offset 464; equal to the record number here
  std::string name;          // UserName, upper case
  std::string second_name;   // SecondName, upper case
  uint8_t security = 0;
  std::string flags;  // letters "@".."_"
  std::string city;
};

// One message as it is stored.
struct MessageSpec {
  int32_t number = 0;  // *.MSG file number or base message number; 0 = not yet written
  std::string from;
  std::string to;
  std::string subject;
  DateTime written;
  bool is_private = false;
  int reply_to_index = -1;  // index (in MessagesOf) of the message this one answers
  NodeAddress orig;
  NodeAddress dest;
  std::string text;  // CR line ends; a *.MSG file gets a closing NUL after it
  // Written, then deleted: a *.MSG file removed (a gap in the numbers), or a base message
  // marked deleted (MSGIDX.BBS number -1, "* Deleted *" in MSGTOIDX.BBS, attribute bit 1,
  // not counted in MSGINFO.BBS).
  bool deleted = false;
};

struct BoardSpec {
  int number = 0;  // board number: MBOARDS.DAT record number + 1
  std::string name;
  uint8_t kind = 1;        // 1 local, 2 echomail, 3 netmail
  uint8_t storage = 1;     // 1 *.MSG directory, 2 shared message base
  uint8_t base_board = 0;  // board number inside the base (storage 2)
  std::string path;        // BoardPath, DOS, ending in "\"
  std::string origin_line;
  char access_flag = '@';
  uint8_t read_level = 10;
  uint8_t write_level = 10;
  std::string password;
  uint8_t anonymous_mode = 0;
  uint8_t name_mode = 0;
  std::string echo_tag;
  bool use_own_address = false;
  NodeAddress own_address;
  // Hand-written messages, stored before the generated ones.
  std::vector<MessageSpec> messages;
  int generated = 0;         // generated messages after them
  size_t long_message = 0;   // when not 0, generated message 0 has this length
  std::vector<int> deleted;  // indexes (in MessagesOf) of messages deleted after writing
  // User number -> how many of the board's messages (in storage order) he has read; his
  // last-read pointer becomes the number of the last of them.
  std::map<uint16_t, int> read;
};

// What the door remembers of a returning caller (an OFLMSG.USR record).
struct DoorUserSpec {
  uint16_t user_number = 0;
  std::vector<int> boards;  // chosen boards
  char archiver = 'Z';
  char protocol = 'Z';
  DateTime last_logon;
};

struct NodeSpec {
  int number = 1;
  std::string tag_dir;        // DOS, no trailing "\": C:\TAG or C:\TAG\NODE<n>
  std::string main_data_dir;  // STATUS.DAT MainDataDir (ends in "\")
  std::string second_data_dir;
  // The drop file's twelve lines.
  std::vector<std::string> drop_lines;
};

struct Installation {
  std::string root;  // host directory DIR (absolute)
  char drive = 'C';
  uint64_t seed = 1;
  size_t message_size = 900;
  DateTime first_post;
  DateTime boards_stamp;  // MBOARDS.DAT's file date (before every last log-on)
  bool sync = false;
  NodeAddress system_address{1, 234, 5};

  ControlRecord control;
  MenuRecord archivers;
  MenuRecord protocols;
  std::vector<UserSpec> users;  // record 0 of USER.LST is an empty record, not listed here
  std::vector<BoardSpec> boards;
  std::vector<NodeSpec> nodes;
  std::vector<DoorUserSpec> door_users;
  std::vector<uint16_t> holding_register;  // BRIVOHOL.DAT lines
  // Files added to every packet: written into the door's QWKFILES\ directory and listed
  // in brivofil.lst (name -> lines). Empty: no brivofil.lst.
  std::map<std::string, std::vector<std::string>> packet_files;

  // DOS directories (no trailing "\").
  std::string DriveDir() const;  // "C:"
  std::string DataDir() const;   // "C:\TAG\DATA"
  std::string DoorDir() const;   // "C:\BRIVO"
  std::string TagDir(int node) const;
  // The host directory mapped to the drive, and the setting that maps it.
  std::string DriveRoot() const;
  std::string DriveVariable() const;  // "BRIVO_DRIVE_C"
  std::string DriveSetting() const;   // "BRIVO_DRIVE_C=" + DriveRoot()
  // The host path of a DOS name on the installation's drive ("C:\TAG\X" -> DIR/c/TAG/X).
  std::string HostPath(std::string_view dos_name) const;

  const UserSpec* FindUser(std::string_view name) const;  // by UserName, exact
  const BoardSpec* FindBoard(int number) const;
  // The shell command that starts a local session of `user_record` on node 1.
  std::string LocalCommand(std::string_view brivo, int user_record) const;
  // The same for a remote session on `node` from its drop file.
  std::string RemoteCommand(std::string_view brivo, int node) const;
};

// Every message of a board in storage order: the hand-written ones, then the generated
// ones (made again from the seed), with numbers as WriteMessageAreas gives them.
std::vector<MessageSpec> MessagesOf(const Installation& inst, const BoardSpec& board);
// Message `index` of the board (hand-written or generated), without its number.
MessageSpec MessageAt(const Installation& inst, const BoardSpec& board, int index);
// The header fields of message `index` (the text only for hand-written messages), as
// cheap as the header alone: a generated text is not made.
MessageSpec HeaderAt(const Installation& inst, const BoardSpec& board, int index);
int MessageCount(const BoardSpec& board);
// An upper bound of the length of message `index`'s text without making it: a
// hand-written text's own length; for a generated one its target (at most 1.5 times the
// typical size, or the long message's) plus one paragraph past it, and the control lines,
// greeting, quote and closing lines that even the shortest text has.
size_t TextSizeBound(const Installation& inst, const BoardSpec& board, int index);
// The kind of text a board's messages get (local, echomail, netmail).
TextKind TextKindOf(const BoardSpec& board);
// The date `minutes` (not negative) after `start`, without a day of the week.
DateTime AddMinutes(const DateTime& start, int64_t minutes);

// The order in which the boards of one shared base (by its BoardPath) are written: a
// list of (index in inst.boards, message index), interleaved as a busy base is.
struct BaseSlot {
  size_t board;
  int index;
};
std::vector<BaseSlot> BaseOrder(const Installation& inst, std::string_view base_path);

// Whether every board fits its storage: a board of the shared base needs a base of its own
// at most (32,767 messages, 65,536 text records), a message area numbers up to 65,535.
// kRangeCheck naming the first board that cannot be stored. Costs no disk access, and
// makes the board's texts only for a board whose estimate does not fit.
Status CheckInstallationFits(const Installation& inst);

// What was written and how to start the door, for people.
std::string DescribeInstallation(const Installation& inst, std::string_view brivo = "brivo");

}  // namespace brivo::testbbs
