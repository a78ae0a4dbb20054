// The QWKE extension's TODOOR.EXT: the offline reader's changes to the caller's areas, a
// text file beside NAME.MSG in the reply packet.
//
//   AREA n c      CR LF (or LF) ended; n the conference number (the caller's area number,
//                 as in his replies), c "a", "p" or "g" to add the area, "D" to drop it
//
// Other QWKE lines (RESET, ...) are not read. The file is read only when it is a plain file
// of the upload directory no larger than kMaxToDoorSize; a line that is none of the above
// is skipped and logged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "door/replies/tosser.h"
#include "door/session/session_context.h"

namespace brivo {

inline constexpr std::string_view kToDoorFile = "TODOOR.EXT";
inline constexpr size_t kMaxToDoorSize = 64 * 1024;

struct AreaChange {
  int conference = 0;
  bool add = false;
};
// The changes a TODOOR.EXT text asks for, in its order; each line that is not one of them
// (blank lines aside) goes to *bad.
std::vector<AreaChange> ParseToDoor(std::string_view text, std::vector<std::string>* bad);

// Reads UploadDir + TODOOR.EXT, when the packet holds one, and applies its changes
// (ChangeAreaSelection); false when there is none.
bool ApplyToDoorFile(Session& s, TossContext& ctx);

}  // namespace brivo
