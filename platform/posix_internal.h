// Helpers shared by the POSIX implementation files of the platform; not for other folders.
#pragma once

#include <time.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/status.h"

namespace brivo {

// A Status for errno `err` (via DosErrorFromErrno), with the host error in the context.
Status PosixError(const std::string& context, int err);

// The host path of a DOS name (see Env::HostPath), with drive mappings read through
// env.GetEnvVar. *exists (when given) tells whether the last component exists.
Result<std::string> ResolveDosName(Env& env, std::string_view dos, bool for_create, bool* exists);
// The host path a DOS name names when every component exists as spelled: the drive's
// directory and the components joined, without looking at the disk. False for a name
// with "." or ".." components or one that does not parse (ResolveDosName tells why).
bool ExactHostPath(Env& env, std::string_view dos, std::string* out);

// Host time -> local date and time (hundredths 0).
DateTime LocalDateTime(time_t t);

// Host time <-> packed DOS date-time, local time.
uint32_t DosTimeFromUnix(time_t t);
time_t UnixTimeFromDos(uint32_t packed);

// Whole-file advisory locks on an open descriptor; see File::Lock.
Status LockFd(int fd, const std::string& path, std::chrono::milliseconds timeout);
Status UnlockFd(int fd, const std::string& path);

// Starts and waits for a child; see Env::Run.
Result<ProcessResult> RunProcess(const ProcessSpec& child);

}  // namespace brivo
