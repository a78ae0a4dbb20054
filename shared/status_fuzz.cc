// TAG's STATUS.DAT, USER.LST and names.lst as a broken disk or another program may leave
// them: the readers decode any bytes, the directories come from the record's own fields,
// the user found is the first names.lst entry of the caller's name, and nothing is written.
//
// Input: STATUS.DAT, USER.LST, names.lst and the caller's name, separated by the separator
// line. The files live in a MemEnv: an execution touches no disk.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"

namespace brivo {
namespace {

// TAG's directory, where the files are.
constexpr std::string_view kDir = "C:\\TAG\\";

std::string Path(std::string_view name) {
  return std::string(kDir) + std::string(name);
}

void Put(MemEnv& env, std::string_view name, const std::string& bytes) {
  fuzz::WriteOrFail(env, Path(name), bytes);
}
std::string Get(MemEnv& env, std::string_view name) {
  return fuzz::ReadOrFail(env, Path(name));
}

void CheckStatus(MemEnv& env, const std::string& bytes) {
  Put(env, "STATUS.DAT", bytes);
  Result<StatusRecord> rec = ReadStatusRecord(env, "C:\\TAG");
  if (bytes.size() < StatusRecord::kSize) {
    FUZZ_CHECK(!rec.ok() && rec.status().code() == dos_error::kReadPastEof);
    return;
  }
  FUZZ_CHECK(rec.ok(), rec.status().ToString());
  StatusRecord st = *StatusRecord::Decode(std::string_view(bytes).substr(0, StatusRecord::kSize));
  FUZZ_CHECK(rec->bytes() == st.bytes());
  // The directories are the sysop's: which of them holds a file is asked, not looked up on
  // this machine (the fuzzed names would be probed all over it).
  const uint8_t answers =
      bytes.size() > StatusRecord::kSize ? static_cast<uint8_t>(bytes.back()) : 0;
  for (NodeSource src : {NodeSource::kAlways, NodeSource::kMultiNodeOnly}) {
    int asked = 0;
    std::optional<SystemDirs> d = ResolveSystemDirs(*rec, src, [&](const std::string&) {
      return ((answers >> (asked++ % 8)) & 1) != 0;
    });
    for (const std::string* got : {&d->UserDir, &d->BoardsDir}) {
      FUZZ_CHECK(*got == st.MainDataDir() || *got == st.SecondDataDir());
      FUZZ_CHECK(got->size() <= 255);
    }
    if (st.MultiNodeFlag() == 0) FUZZ_CHECK(d->UserDir == st.MainDataDir());
    const bool node_from_file = src == NodeSource::kAlways || st.MultiNodeFlag() != 0;
    FUZZ_CHECK(d->NodeNumber == (node_from_file ? std::to_string(st.StatusNode()) : "1"));
  }
  FUZZ_CHECK(Get(env, "STATUS.DAT") == bytes);
}

void CheckUsers(MemEnv& env, const std::string& users, const std::string& names,
                const std::string& caller) {
  Put(env, "USER.LST", users);
  Put(env, "names.lst", names);
  std::string name = caller;
  Result<uint16_t> found = FindUserInNamesList(env, std::string(kDir), &name);
  FUZZ_CHECK(name == NormalizeIndexName(caller));
  const size_t entries = names.size() / NamesListEntry::kSize;
  if (!found.ok()) {
    FUZZ_CHECK(
        (entries <= 1 && found.status().code() == dos_error::kReadPastEof) ||
            (entries > kMaxNamesListEntries + 1 && found.status().code() == dos_error::kBadFormat),
        found.status().ToString());
  } else {
    // The first entry from record 1 on whose name is the caller's.
    uint16_t expect = 0;
    for (size_t i = 1; i < entries; ++i) {
      NamesListEntry e = *NamesListEntry::Decode(
          std::string_view(names).substr(i * NamesListEntry::kSize, NamesListEntry::kSize));
      if (e.IndexName() == name) {
        expect = e.IndexRecord();
        break;
      }
    }
    FUZZ_CHECK(*found == expect);
    if (*found != 0) {
      Result<UserListRecord> u = ReadRecordAt<UserListRecord>(env, Path("USER.LST"), *found);
      const bool whole = users.size() >= (uint64_t{*found} + 1) * UserListRecord::kSize;
      FUZZ_CHECK(u.ok() == whole, u.status().ToString());
      if (u.ok()) {
        FUZZ_CHECK(u->UserName().size() <= 255 && u->SecondName().size() <= 255);
        FUZZ_CHECK(u->UserFlags().size() == 4);
      }
    }
  }
  FUZZ_CHECK(Get(env, "USER.LST") == users && Get(env, "names.lst") == names);
}

}  // namespace
}  // namespace brivo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brivo::MemEnv env;
  std::vector<std::string> parts = brivo::fuzz::SplitParts(data, size, 4);
  brivo::CheckStatus(env, parts[0]);
  brivo::CheckUsers(env, parts[1], parts[2], parts[3]);
  return 0;
}
