// usrlift on whatever a directory holds: an OFLMSG.USR of either record size or of none, and
// oflmsg.old / oflmsg.new left by earlier runs.
//  - Nothing is lost: the bytes of OFLMSG.USR and of oflmsg.old before the run are still in
//    one of the files afterwards, and the directory is never left without an OFLMSG.USR
//    it had (or that an interrupted run's files stood for).
//  - A file of current records, or a directory where oflmsg.old is already there, changes
//    not at all.
//  - A conversion that reports success leaves the old file as oflmsg.old and its converted
//    records, record by record, as OFLMSG.USR.
//
// Input: OFLMSG.USR, oflmsg.old, oflmsg.new, and one byte saying which of them exist
// (bits 0, 1, 2); separated by the separator line. The directory lives in a MemEnv: an
// execution touches no disk.
#include <cstdint>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "convert/record_converter.h"
#include "platform/fuzz_support.h"
#include "platform/mem_env.h"

namespace {

// The file stored under exactly this spelling in the directory, if any.
std::optional<std::string> StoredFile(brivo::MemEnv& env, const std::string& dir,
                                      const std::string& name) {
  brivo::Result<std::vector<brivo::DirEntry>> found =
      env.Find(dir + name, brivo::dos_attr::kAnyFile);
  if (!found.ok()) return std::nullopt;
  for (const brivo::DirEntry& e : *found)
    if (e.name == name) return *env.ReadFile(dir + name);
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  MemEnv env;
  const std::string dir = "C:\\D\\";
  FUZZ_CHECK(env.MakeDir("C:\\D").ok());
  std::vector<std::string> parts = fuzz::SplitParts(data, size, 4);
  const uint8_t present = parts[3].empty() ? 1 : static_cast<uint8_t>(parts[3][0]);
  const char* names[] = {"oflmsg.usr", "oflmsg.old", "oflmsg.new"};
  std::map<std::string, std::optional<std::string>> before;
  for (int i = 0; i < 3; ++i) {
    if (present & (1 << i)) {
      FUZZ_CHECK(env.WriteFile(dir + names[i], parts[static_cast<size_t>(i)]).ok());
      before[names[i]] = parts[static_cast<size_t>(i)];
    } else {
      before[names[i]] = std::nullopt;
    }
  }
  std::ostringstream out;
  const int code = RunRecordConverter(env, {"C:\\D"}, out);
  std::map<std::string, std::optional<std::string>> after;
  for (const char* n : names) after[n] = StoredFile(env, dir, n);
  auto kept = [&](const std::optional<std::string>& bytes) {
    if (!bytes) return true;
    for (auto& [n, b] : after)
      if (b == bytes) return true;
    return false;
  };
  FUZZ_CHECK(kept(before["oflmsg.usr"]), "OFLMSG.USR's bytes lost: " + out.str());
  FUZZ_CHECK(kept(before["oflmsg.old"]), "oflmsg.old's bytes lost: " + out.str());
  const bool had_usr = before["oflmsg.usr"].has_value();
  const bool interrupted = !had_usr && before["oflmsg.old"] && before["oflmsg.new"];
  if (had_usr || interrupted)
    FUZZ_CHECK(after["oflmsg.usr"].has_value(), "no OFLMSG.USR left: " + out.str());
  if (had_usr && (before["oflmsg.old"] || HoldsCurrentRecords(*before["oflmsg.usr"]))) {
    FUZZ_CHECK(code != 0);
    FUZZ_CHECK(after == before, "refused, yet changed: " + out.str());
  }
  if (had_usr && code == 0) {
    FUZZ_CHECK(after["oflmsg.old"] == before["oflmsg.usr"]);
    FUZZ_CHECK(after["oflmsg.usr"] == LiftUserFile(*before["oflmsg.usr"]));
    FUZZ_CHECK(!after["oflmsg.new"].has_value());
    const std::string& old = *before["oflmsg.usr"];
    const std::string& now = *after["oflmsg.usr"];
    FUZZ_CHECK(now.size() == old.size() / OldUserDoorRecord::kSize * UserDoorRecord::kSize);
    for (size_t i = 0; i * UserDoorRecord::kSize < now.size(); ++i) {
      UserDoorRecord r = *UserDoorRecord::Decode(
          std::string_view(now).substr(i * UserDoorRecord::kSize, UserDoorRecord::kSize));
      OldUserDoorRecord o = *OldUserDoorRecord::Decode(
          std::string_view(old).substr(i * OldUserDoorRecord::kSize, OldUserDoorRecord::kSize));
      FUZZ_CHECK(r.UserNumber() == o.UserNumber() && r.LastLogon() == o.LastLogon() &&
                 r.ArchiverKey() == o.ArchiverKey() && r.ProtocolKey() == o.ProtocolKey() &&
                 r.Reserved() == 0);
      // Boards 1-255 chosen as before, board 0 and boards 256-999 not: both fields keep board
      // b in bit b mod 8 of byte b div 8, so the new field is the old one without bit 0,
      // then zeros. Board by board through the records' own reading as well, for the first
      // and the last record (every board of each costs a lookup).
      std::string want(r.AreaBits().size(), '\0');
      want.replace(0, o.AreaBits().size(), o.AreaBits());
      want[0] = static_cast<char>(want[0] & ~1);
      FUZZ_CHECK(r.AreaBits() == want, "boards of record " + std::to_string(i));
      if (i == 0 || (i + 1) * UserDoorRecord::kSize == now.size()) {
        for (int b = 0; b <= 999; ++b)
          FUZZ_CHECK(r.IsAreaChosen(b) == (b >= 1 && b <= 255 && o.IsAreaChosen(b)));
      }
    }
  }
  return 0;
}
