// The caller's postings of one call, counted by the tosser and added to his USER.LST record
// when the session ends.
#pragma once

#include <cstdint>

namespace brivo {

struct PostingCounters {
  uint8_t PrivatePosted = 0;
  uint8_t PublicPosted = 0;
};

}  // namespace brivo
