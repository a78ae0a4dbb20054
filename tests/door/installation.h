// A small TAG installation for the door's end-to-end tests, written through the shared
// codecs: drive C: mapped to <scratch>/c; STATUS.DAT and the drop files in C:\TAG; the
// user files and MBOARDS.DAT in C:\DATA; the door's own files in <scratch>/door, the
// directory brivo runs in.
//
// USER.LST: record 1 JOHN SMITH (user number 12, security 50), record 2 MARY JONES (user
// number 13, security 20, flag B). Boards 1-8 read level 10 (all listed for John); board 9
// needs level 100.
#pragma once

#include <string>
#include <vector>

#include "platform/fault_env.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"

namespace brivo::door_test {

struct DropFile {
  std::string first = "JOHN";
  std::string last = "SMITH";
  std::string graphics = "1";
  std::string minutes = "60";
  std::string port = "COM1";
  std::string speed = "19200 BAUD";
};

class Installation {
 public:
  explicit Installation(const TempDir& dir) : dir_(dir) {
    StatusRecord st;
    st.SetMainDataDir("C:\\DATA\\");
    st.SetSecondDataDir("C:\\DATA\\");
    st.SetStatusNode(1);
    dir_.WriteFile("c/TAG/STATUS.DAT", st.bytes());

    std::string users;
    users += UserListRecord().bytes();  // record 0: no caller
    users += User("JOHN SMITH", "JOHNNY", 12, 50, "").bytes();
    users += User("MARY JONES", "MJ", 13, 20, "B").bytes();
    dir_.WriteFile("c/DATA/USER.LST", users);
    std::string names = NamesListEntry().bytes();
    names += Name("JOHN SMITH", 1).bytes();
    names += Name("MARY JONES", 2).bytes();
    dir_.WriteFile("c/DATA/names.lst", names);

    std::string boards;
    const char* board_names[] = {"General chat", "Sysop news", "Linux talk",
                                 "Fido echo",    "Netmail",    "Games",
                                 "Trading post", "Music",      "Staff only"};
    for (int b = 1; b <= 9; ++b) {
      BoardRecord r;
      r.SetBoardName(board_names[b - 1]);
      r.SetBoardKind(1);
      r.SetStorageType(1);
      r.SetBoardPath("C:\\MSGS\\B" + std::to_string(b) + "\\");
      r.SetAccessFlag('@');
      r.SetReadLevel(b == 9 ? 100 : 10);
      r.SetWriteLevel(10);
      boards += r.bytes();
    }
    dir_.WriteFile("c/DATA/mboards.DAT", boards);

    ControlRecord ctl = ControlRecord::NewFile();
    ctl.SetBbsName("Test BBS");
    ctl.SetPacketName("TESTBBS");
    ctl.SetSysopName("Sam Sysop");
    dir_.WriteFile("door/BRIVO.CTL", ctl.bytes());

    MenuRecord arc = MenuRecord::NewFile();
    arc.SetEntry(1, {'Z', "Zip archives", "zip -j %1 %2", "unzip -o %1"});
    arc.SetEntry(2, {'A', "Arj archives", "arj a %1 %2", "arj e %1"});
    MenuRecord pro = MenuRecord::NewFile();
    pro.SetEntry(1, {'Z', "Zmodem", "sz %3", "rz"});
    dir_.WriteFile("door/brivo.mnu", arc.bytes() + pro.bytes());
    dir_.WriteFile("door/BRIVOHLP.lst", "Brivo help\r\nD builds a packet.\r\n");
    WriteDropFile(DropFile());
  }

  void WriteDropFile(const DropFile& d, int node = 1) const {
    std::string text = "Test BBS\r\nSAM\r\nSYSOP\r\n" + d.port + "\r\n" + d.speed + "\r\n0\r\n" +
                       d.first + "\r\n" + d.last + "\r\nTOWN\r\n" + d.graphics + "\r\n50\r\n" +
                       d.minutes + "\r\n";
    dir_.WriteFile("c/TAG/Dorinfo" + std::to_string(node) + ".def", text);
  }

  // The environment brivo needs on top of the test's own.
  std::vector<std::string> Env() const {
    return {"BRIVO_DRIVE_C=" + dir_.Path("c"), "BRIVO_CONSOLE", "BRIVO_COM1"};
  }
  std::string DoorDir() const { return dir_.Path("door"); }

  static UserListRecord User(const std::string& name, const std::string& second, uint16_t number,
                             uint8_t security, const std::string& flags) {
    UserListRecord u;
    u.SetUserName(name);
    u.SetSecondName(second);
    u.SetUserNumber(number);
    u.SetUserSecurity(security);
    for (char f : flags) u.SetFlag(f, true);
    return u;
  }
  static NamesListEntry Name(const std::string& name, uint16_t record) {
    NamesListEntry n;
    n.SetIndexName(name);
    n.SetIndexRecord(record);
    return n;
  }

 private:
  const TempDir& dir_;
};

}  // namespace brivo::door_test
