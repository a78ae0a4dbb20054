/*
 * Reads and edits the four entries of a menu record directly in its raw bytes. Text access goes
 * through FieldOf, which turns an entry number and a column into a place in the record; the key
 * methods compute their own offset. CountEntries and FindKey depend on non-empty entries standing
 * first, so an edit that leaves a gap must be followed by Pack.
 */
#include "shared/menu_record.h"

#include "shared/text.h"

namespace brivo {

MenuRecord MenuRecord::NewFile() {
  MenuRecord r;
  for (int i = 1; i <= kEntries; ++i) r.SetKey(i, kEmptyMenuKey);
  return r;
}

// The + 1 in each stride is the string's length byte: OutCommand of entry 3 starts at 148 + 51 * 2
// = 250.
std::optional<PStringField> MenuRecord::FieldOf(int i, Text t) {
  if (i < 1 || i > kEntries) return std::nullopt;
  size_t k = static_cast<size_t>(i - 1);
  switch (t) {
    case Text::kDescription:
      return PStringField{Layout::kDescriptions + (Layout::kDescriptionCapacity + 1) * k,
                          Layout::kDescriptionCapacity};
    case Text::kOutCommand:
      return PStringField{Layout::kOutCommands + (Layout::kCommandCapacity + 1) * k,
                          Layout::kCommandCapacity};
    case Text::kInCommand:
      return PStringField{Layout::kInCommands + (Layout::kCommandCapacity + 1) * k,
                          Layout::kCommandCapacity};
  }
  return std::nullopt;
}

char MenuRecord::Key(int i) const {
  if (i < 1 || i > kEntries) return kEmptyMenuKey;
  return static_cast<char>(GetU8(raw_, Layout::kKeys + static_cast<size_t>(i - 1)));
}

void MenuRecord::SetKey(int i, char key) {
  if (i < 1 || i > kEntries) return;
  PutU8(raw_, Layout::kKeys + static_cast<size_t>(i - 1), static_cast<uint8_t>(key));
}

std::string MenuRecord::Get(int i, Text t) const {
  auto f = FieldOf(i, t);
  return f ? GetPString(raw_, *f) : std::string();
}

void MenuRecord::Set(int i, Text t, std::string_view s) {
  if (auto f = FieldOf(i, t)) PutPString(raw_, *f, s);
}

std::string_view MenuRecord::RawField(int i, Text t) const {
  auto f = FieldOf(i, t);
  return f ? GetField(raw_, *f) : std::string_view();
}

MenuEntry MenuRecord::Entry(int i) const {
  return {Key(i), Description(i), OutCommand(i), InCommand(i)};
}

void MenuRecord::SetEntry(int i, const MenuEntry& e) {
  // FieldOf gives nullopt outside 1 to 4, so this check is what makes the dereferences below
  // valid.
  if (i < 1 || i > kEntries) return;
  SetKey(i, e.Key);
  PutPStringZeroed(raw_, *FieldOf(i, Text::kDescription), e.Description);
  PutPStringZeroed(raw_, *FieldOf(i, Text::kOutCommand), e.OutCommand);
  PutPStringZeroed(raw_, *FieldOf(i, Text::kInCommand), e.InCommand);
}

bool SameMenuKey(char a, char b) {
  return UpperAscii(a) == UpperAscii(b);
}

int MenuRecord::CountEntries() const {
  int n = 0;
  for (int i = 1; i <= kEntries; ++i)
    if (Key(i) != kEmptyMenuKey) ++n;
  return n;
}

std::optional<int> MenuRecord::FindKey(char key) const {
  // With keys A, 0, B, 0 the count is 2, so B at entry 3 is not found until Pack has moved it to
  // 2.
  int n = CountEntries();
  for (int i = 1; i <= n; ++i)
    if (SameMenuKey(Key(i), key)) return i;
  return std::nullopt;
}

void MenuRecord::Pack() {
  static constexpr Text kTexts[] = {Text::kDescription, Text::kOutCommand, Text::kInCommand};
  MenuRecord packed = *this;
  int to = 1;
  for (int from = 1; from <= kEntries; ++from) {
    if (Key(from) == kEmptyMenuKey) continue;
    if (to != from) {
      packed.SetKey(to, Key(from));
      // Copies the whole field, so bytes beyond the string's current length move along too.
      for (Text t : kTexts) PutField(packed.raw_, *FieldOf(to, t), RawField(from, t));
    }
    ++to;
  }
  // Without this, a moved entry would also remain at its old position.
  for (; to <= kEntries; ++to) packed.SetEntry(to, MenuEntry{});
  *this = std::move(packed);
}

}  // namespace brivo
