// The caller's postings of one call, counted by the tosser and added to his USER.LST record
// when the session ends.
#pragma once

#include <cstdint>

namespace brivo {

// 16 bits, as USER.LST counts them: an upload of more than 255 replies is counted whole.
struct PostingCounters {
  uint16_t PrivatePosted = 0;
  uint16_t PublicPosted = 0;
};

}  // namespace brivo
