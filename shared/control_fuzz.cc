// BRIVO.CTL and brivo.mnu as brivoset or a broken disk may leave them: the door's readers
// decode any bytes, every text stays within its field, and a record written back unchanged
// gives the file back byte for byte (the bytes no field names and a longer file's tail).
//
// Input: the BRIVO.CTL bytes, the separator line, the brivo.mnu bytes. The files live in a
// MemEnv: an execution touches no disk.
#include <cstdint>
#include <string>

#include "platform/fuzz_support.h"
#include "platform/mem_env.h"
#include "shared/control_record.h"
#include "shared/menu_record.h"
#include "shared/record_file.h"

namespace brivo {
namespace {

void CheckControl(MemEnv& env, const std::string& bytes) {
  const std::string name = "C:\\DOOR\\BRIVO.CTL";
  FUZZ_CHECK(env.WriteFile(name, bytes).ok());
  Result<ControlRecord> ctl = ReadControlFile(env, name);
  if (bytes.size() < ControlRecord::kSize) {
    FUZZ_CHECK(!ctl.ok() && ctl.status().code() == dos_error::kReadPastEof);
    return;
  }
  FUZZ_CHECK(ctl.ok(), ctl.status().ToString());
  FUZZ_CHECK(ctl->bytes() == bytes.substr(0, ControlRecord::kSize));
  using T = ControlRecord::Text;
  for (T t : {T::kBbsName, T::kWorkDrive, T::kReserved1, T::kPacketName, T::kFidoAddress,
              T::kTown, T::kPhone, T::kSysopName, T::kDefaultOrigin, T::kLocalPath}) {
    FUZZ_CHECK(ctl->Get(t).size() <= ControlRecord::Capacity(t));
  }
  for (int node = -1; node <= 6; ++node) {
    FUZZ_CHECK(ctl->BoardStamp(node).has_value() == (node >= 1 && node <= 4));
  }
  for (uint32_t rate : {0u, 300u, 1200u, 2400u, 9600u, 4000000000u}) {
    (void)ChooseLimits(*ctl, rate, false);
    (void)ChooseLimits(*ctl, rate, true);
  }
  FUZZ_CHECK(WriteControlFile(env, *ctl, name).ok());
  FUZZ_CHECK(fuzz::ReadOrFail(env, name) == bytes, "written back unchanged");
}

void CheckMenu(MemEnv& env, const std::string& bytes) {
  const std::string name = "C:\\DOOR\\brivo.mnu";
  FUZZ_CHECK(env.WriteFile(name, bytes).ok());
  for (uint64_t k = 0; k < 3; ++k) {
    Result<MenuRecord> menu = ReadMenuRecord(env, k, name);
    if (bytes.size() < (k + 1) * MenuRecord::kSize) {
      FUZZ_CHECK(!menu.ok());
      continue;
    }
    FUZZ_CHECK(menu.ok(), menu.status().ToString());
    const int n = menu->CountEntries();
    FUZZ_CHECK(n >= 0 && n <= MenuRecord::kEntries);
    for (int i = 1; i <= MenuRecord::kEntries; ++i) {
      FUZZ_CHECK(menu->Description(i).size() <= MenuRecord::Layout::kDescriptionCapacity);
      FUZZ_CHECK(menu->OutCommand(i).size() <= MenuRecord::Layout::kCommandCapacity);
      FUZZ_CHECK(menu->InCommand(i).size() <= MenuRecord::Layout::kCommandCapacity);
    }
    // Every key finds the first listed entry that a caller choosing it means.
    for (int c = 0; c < 256; ++c) {
      const char key = static_cast<char>(c);
      std::optional<int> i = menu->FindKey(key);
      int first = 0;
      for (int j = 1; j <= n && first == 0; ++j)
        if (SameMenuKey(menu->Key(j), key)) first = j;
      FUZZ_CHECK(i.value_or(0) == first, "key " + std::to_string(c));
    }
    // Packing keeps the non-empty entries, whole and in order.
    MenuRecord packed = *menu;
    packed.Pack();
    int to = 1;
    for (int from = 1; from <= MenuRecord::kEntries; ++from) {
      if (menu->Key(from) == kEmptyMenuKey) continue;
      FUZZ_CHECK(packed.Entry(to) == menu->Entry(from));
      ++to;
    }
    for (; to <= MenuRecord::kEntries; ++to) FUZZ_CHECK(packed.Key(to) == kEmptyMenuKey);
    FUZZ_CHECK(WriteMenuRecord(env, k, *menu, name).ok());
    FUZZ_CHECK(fuzz::ReadOrFail(env, name) == bytes, "written back unchanged");
  }
}

}  // namespace
}  // namespace brivo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  brivo::MemEnv env;
  std::vector<std::string> parts = brivo::fuzz::SplitParts(data, size, 2);
  brivo::CheckControl(env, parts[0]);
  brivo::CheckMenu(env, parts[1]);
  return 0;
}
