/*
 * Hands the caller's last-read pointers to the storage layer: two thin wrappers lengthen the
 * pointer files, and the save walks the board table, choosing the file to write by each board's
 * storage type.
 */
#include "door/packet/lastread.h"

#include "door/packet/packet.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

Status ExtendLastreadFile(Env& env, uint16_t user_number, std::string_view dir) {
  return storage::ExtendDirectoryLastRead(env, dir, user_number);
}

Status ExtendLastreadBbs(Env& env, uint16_t user_number, std::string_view dir) {
  return storage::ExtendLastReadBbs(env, dir, user_number);
}

void SaveLastreadPointers(Session& s, PacketState& p) {
  Terminal& t = s.term;
  SetShareWriteMode(s.config);
  t.SendLine();
  if (p.PacketReady && !s.node.HoldRunMode) {
    t.SendText("Save Lastread Pointers [Y/N] :");
    InputBuffer answer;
    t.InputLine(answer, 3, true);
    // Only an answer beginning with N or n declines; an empty line saves.
    if (!answer.text.empty() && UpperAscii(answer.text.substr(0, 1)) == "N") {
      ResetFileMode(s.config);
      return;
    }
  }
  t.SendLine("Saving current mail session");
  const int last = std::min(s.boards.BoardCount, BoardTable::kSlots);
  for (int b = 1; b <= last; ++b) {
    const uint16_t value = p.NewLastRead[static_cast<size_t>(b)];
    // Zero means no new pointer for this board; writing it would overwrite the stored one and make
    // old messages new again.
    if (value == 0) continue;
    BoardRecord board = ReadBoard(s.boards, b);
    if (board.StorageType() == 1) {
      Check(storage::WriteDirectoryLastRead(s.env, board.BoardPath(), s.caller.UserNumber, value));
    } else {
      // Every type other than 1 lands here, where the user number alone is not enough: BaseBoard
      // tells the base's boards apart.
      Check(storage::WriteLastReadBbs(s.env, board.BoardPath(), s.caller.UserNumber,
                                      board.BaseBoard(), value));
    }
  }
  ResetFileMode(s.config);
}

}  // namespace brivo
