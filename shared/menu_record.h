// brivo.mnu: archiver (record 0) and protocol (record 1) definitions, 556-byte records.
//
// Four entries, numbered 1 to 4, stored column by column:
//
//   off size type                   field
//     0    4 Char[1..4]             Keys          entry i at i-1; "0" marks an empty entry
//     4  144 String[35][1..4]       Descriptions  entry i at 4 + 36*(i-1); may hold colour
//                                                 pairs (byte 3 + code byte)
//   148  204 String[50][1..4]       OutCommands   entry i at 148 + 51*(i-1); archivers: pack
//                                                 the QWK packet, protocols: download
//   352  204 String[50][1..4]       InCommands    entry i at 352 + 51*(i-1); archivers:
//                                                 unpack the reply, protocols: upload
//
// Entries are packed: non-empty ones first. Readers count the non-empty keys and use that
// many entries from entry 1 on. Records from 2 on are neither read nor changed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "shared/codec.h"

namespace brivo {

inline constexpr char kEmptyMenuKey = '0';
inline constexpr uint64_t kArchiverMenuRecord = 0;
inline constexpr uint64_t kProtocolMenuRecord = 1;

struct MenuEntry {
  char Key = kEmptyMenuKey;
  std::string Description;
  std::string OutCommand;
  std::string InCommand;
  bool empty() const { return Key == kEmptyMenuKey; }
  bool operator==(const MenuEntry&) const = default;
};

class MenuRecord : public FixedRecord<MenuRecord, 556> {
 public:
  static constexpr int kEntries = 4;

  enum class Text { kDescription, kOutCommand, kInCommand };

  struct Layout {
    static constexpr size_t kKeys = 0;
    static constexpr size_t kDescriptions = 4;
    static constexpr size_t kDescriptionCapacity = 35;
    static constexpr size_t kOutCommands = 148;
    static constexpr size_t kInCommands = 352;
    static constexpr size_t kCommandCapacity = 50;
  };
  static_assert(Layout::kDescriptions + 4 * (Layout::kDescriptionCapacity + 1) ==
                Layout::kOutCommands);
  static_assert(Layout::kOutCommands + 4 * (Layout::kCommandCapacity + 1) == Layout::kInCommands);
  static_assert(Layout::kInCommands + 4 * (Layout::kCommandCapacity + 1) == kSize);

  // All zeros.
  MenuRecord() = default;  // all zeros
  // Four empty entries: key "0", empty strings (zeros), as the editor creates them.
  static MenuRecord NewFile();

  // Entry number i is 1 to 4; outside that range getters give empty values and setters do
  // nothing.
  static std::optional<PStringField> FieldOf(int i, Text t);
  char Key(int i) const;
  void SetKey(int i, char key);
  std::string Get(int i, Text t) const;
  void Set(int i, Text t, std::string_view s);  // clipped to capacity; only its bytes change
  std::string_view RawField(int i, Text t) const;
  std::string Description(int i) const { return Get(i, Text::kDescription); }
  std::string OutCommand(int i) const { return Get(i, Text::kOutCommand); }
  std::string InCommand(int i) const { return Get(i, Text::kInCommand); }

  MenuEntry Entry(int i) const;
  // Writes the entry's key and its three strings (each field freshly zeroed after the text).
  void SetEntry(int i, const MenuEntry& e);

  // The number of entries among 1 to 4 whose key is not "0".
  int CountEntries() const;
  // The first entry among 1 to CountEntries() whose key is `key`, ASCII letters compared
  // without regard to case (a caller types 'a' or 'A' alike), if any.
  std::optional<int> FindKey(char key) const;
  // Moves the non-empty entries to the front in their order (with all their bytes); the
  // positions left free become empty entries.
  void Pack();

};

// Menu keys as a caller chooses them: ASCII letters alike in either case.
bool SameMenuKey(char a, char b);

}  // namespace brivo
