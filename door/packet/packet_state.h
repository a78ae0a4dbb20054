// What the packet part keeps for the length of one call: the messages packed so far (the
// packet limit counts all packets of one call together), whether a built packet waits in the
// work directory, the new last-read pointers of the areas exported, and the writer's output
// buffer. The session driver owns one and hands it to the download, the Q path and the
// holding run; a holding run starts a fresh one for each user.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "door/session/board_table.h"

namespace brivo {

struct PacketState {
  uint16_t PackedCount = 0;
  bool PacketReady = false;
  // Per board b = 1..999 (index 0 unused); 0 = no new pointer for the board.
  std::array<uint16_t, BoardTable::kSlots + 1> NewLastRead{};
  std::string output_buffer;
};

}  // namespace brivo
