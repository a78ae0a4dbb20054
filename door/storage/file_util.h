// Small file helpers of the message storage, over Env (a record by number is
// ReadTypedRecord's, platform/typed_file.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"
#include "platform/typed_file.h"

namespace brivo::storage {

// The whole file.
Result<std::string> ReadWholeFile(Env& env, std::string_view name);
// Whole records in the file.
Result<uint64_t> RecordCount(Env& env, std::string_view name, size_t record_size);
// When the file has fewer than `needed` whole records, appends zero records (over a partial
// one at the end) so that it holds needed + 2.
Status ExtendRecords(Env& env, std::string_view name, size_t record_size, uint64_t needed);
// Writes bytes at offset of an existing file that is at least required_size long
// (kReadPastEof otherwise).
Status WriteInPlace(Env& env, std::string_view name, uint64_t offset, std::string_view bytes,
                    uint64_t required_size);
// Opens the file read/write (creating it first when asked and missing) and takes its
// advisory lock, waiting at most `timeout`. A lock that cannot be had is kAccessDenied
// naming `what`.
Result<std::unique_ptr<File>> OpenLocked(Env& env, std::string_view name, bool create,
                                         std::chrono::milliseconds timeout,
                                         std::string_view what);

}  // namespace brivo::storage
