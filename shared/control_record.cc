/*
 * Supplies the defaults, bounds-checked array access and rate-to-limit choice for the sysop's
 * settings record. Accessors work directly on the record's raw bytes through the codec helpers,
 * turning a node or index into an offset only after its range check. ChooseLimits reads its pairs
 * through the same accessors.
 */
#include "shared/control_record.h"

namespace brivo {

ControlRecord ControlRecord::NewFile() {
  ControlRecord r;
  // Stores length 1 and a blank, so WorkDriveLetter reads a space here instead of a zero byte.
  r.SetWorkDrive(" ");
  r.SetSysopSecurity(255);
  r.SetReservedWord1(200);
  r.SetReservedWord2(1000);
  r.SetLimit(RateClass::k300, {200, 200});
  r.SetLimit(RateClass::k1200, {200, 400});
  r.SetLimit(RateClass::k2400, {200, 800});
  r.SetLimit(RateClass::k9600Plus, {200, 1000});
  return r;
}

PStringField ControlRecord::FieldOf(Text t) {
  switch (t) {
    case Text::kBbsName: return Layout::kBbsName;
    case Text::kWorkDrive: return Layout::kWorkDrive;
    case Text::kReserved1: return Layout::kReserved1;
    case Text::kPacketName: return Layout::kPacketName;
    case Text::kFidoAddress: return Layout::kFidoAddress;
    case Text::kTown: return Layout::kTown;
    case Text::kPhone: return Layout::kPhone;
    case Text::kSysopName: return Layout::kSysopName;
    case Text::kDefaultOrigin: return Layout::kDefaultOrigin;
    case Text::kLocalPath: return Layout::kLocalPath;
  }
  // Reached only by a value outside the enum. With no default case, compilers can warn when a new
  // enumerator is left out.
  return Layout::kBbsName;
}

std::optional<uint32_t> ControlRecord::BoardStamp(int node) const {
  if (node < 1 || node > 4) return std::nullopt;
  // Nodes count from 1, slots from 0: node 4 reads at 378 + 12 = 390, ending where Reserved3
  // starts.
  return GetU32(raw_, Layout::kBoardStamps + 4 * static_cast<size_t>(node - 1));
}

bool ControlRecord::SetBoardStamp(int node, uint32_t packed) {
  if (node < 1 || node > 4) return false;
  PutU32(raw_, Layout::kBoardStamps + 4 * static_cast<size_t>(node - 1), packed);
  return true;
}

LimitPair ControlRecord::Limit(int index) const {
  if (index < 0 || index > 3) return {};
  // Four bytes per pair: index 3 gives 430, and its second Word at 432 ends the 434-byte record.
  size_t off = Layout::kLimits + 4 * static_cast<size_t>(index);
  return {GetU16(raw_, off), GetU16(raw_, off + 2)};
}

void ControlRecord::SetLimit(int index, LimitPair p) {
  if (index < 0 || index > 3) return;
  size_t off = Layout::kLimits + 4 * static_cast<size_t>(index);
  PutU16(raw_, off, p.PerConference);
  PutU16(raw_, off + 2, p.PerPacket);
}

bool IsPacketFileName(std::string_view name) {
  constexpr std::string_view kNotInName = "\"*+,./:;<=>?[\\]|";
  // With a signed char, bytes from 0x80 up would be negative and fail the <= ' ' test; unsigned,
  // they are accepted.
  for (unsigned char ch : name) {
    if (ch <= ' ' || ch == 0x7F) return false;
    if (kNotInName.find(static_cast<char>(ch)) != std::string_view::npos) return false;
  }
  return true;
}

LimitPair ChooseLimits(const ControlRecord& ctl, uint32_t connect_rate, bool local_or_maintenance) {
  uint32_t rate = local_or_maintenance ? 0 : connect_rate;
  switch (rate) {
    case 0: return {65535, 65535};
    case 300: return ctl.Limit(RateClass::k300);
    case 1200: return ctl.Limit(RateClass::k1200);
    case 2400: return ctl.Limit(RateClass::k2400);
    // Also catches slow rates without a case of their own: 110 or 4800 gets the k9600Plus pair.
    default: return ctl.Limit(RateClass::k9600Plus);
  }
}

}  // namespace brivo
