// The held packets in "packet\": finding a caller's, keeping a new one, and the time a
// transfer of one takes.
#include "door/holding/holding.h"

#include "door/session/file_utils.h"
#include "shared/holding.h"
#include "shared/text.h"

namespace brivo {

std::vector<HeldPacket> FindHeldPackets(Env& env, uint16_t user_number) {
  std::vector<HeldPacket> packets;
  std::string number = IntToStr(user_number);
  Result<std::vector<DirEntry>> found = env.Find(HeldPacketPattern(kHeldPacketDir, number), dos_attr::kAnyFile);
  if (!found.ok()) return packets;
  for (const DirEntry& e : *found) {
    if (e.attr & (dos_attr::kDirectory | dos_attr::kVolume)) continue;
    if (!IsHeldPacketOf(e.name, number)) continue;
    packets.push_back({e.name, static_cast<int64_t>(e.size)});
  }
  return packets;
}

std::optional<uint32_t> EstimateSpeed(const SessionNode& node) {
  if (node.ConnectSpeed >= 8) return node.ConnectSpeed;
  if (node.PortSpeed >= 8) return node.PortSpeed;
  return std::nullopt;
}

int64_t TransferMinutes(int64_t size, uint32_t speed) {
  return size / static_cast<int64_t>(speed / 8) / 60;
}

bool StoreHeldPacket(Env& env, std::string_view packet, std::string_view base_name,
                     std::string_view partial_extension) {
  (void)env.MakeDir(std::string(kHeldPacketDir.substr(0, kHeldPacketDir.size() - 1)));
  const std::string source(packet);
  // Copied under a name the menu does not list, then given its own: a caller on another
  // node never sees half a packet (the next run removes what a killed one left).
  std::string partial =
      std::string(kHeldPacketDir) + std::string(base_name) + "." + std::string(partial_extension);
  if (CopyFile(env, source, partial) != CopyResult::kDone) {
    (void)DeleteFile(env, partial);
    return false;
  }
  // On the disk before it takes its name, and so before the pointers move past its
  // messages: after a power loss the held packet is whole, or the messages come again.
  Result<std::unique_ptr<File>> copy = env.Open(partial, OpenMode::kReadWrite);
  Status synced = copy.ok() ? (*copy)->Sync() : copy.status();
  if (copy.ok()) (void)(*copy)->Close();
  if (!synced.ok()) {
    (void)DeleteFile(env, partial);
    return false;
  }
  Result<std::string> name = NextHeldPacketName(env, kHeldPacketDir, base_name);
  if (name.ok() && env.Rename(partial, *name).ok()) return true;
  (void)DeleteFile(env, partial);
  return false;
}

}  // namespace brivo
