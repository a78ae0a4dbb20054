/*
 * Lays message header fields into a fixed 128-byte block and cuts single fields back out of it.
 * Writing blanks the block first, then overlays texts, decimal numbers and raw bytes at the
 * offsets of the shared layout; reading takes the block as it comes, even a short one.
 */
#include "door/qwk/qwk_header.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace brivo {
namespace {

using Block = std::span<char, kQwkHeaderSize>;

// The text cut to the field (the block is blank already).
void PutText(Block block, QwkField f, std::string_view text) {
  std::memcpy(block.data() + f.offset, text.data(), std::min(text.size(), f.width));
}

// The number as a decimal text, cut to the field as a text is.
void PutNumber(Block block, QwkField f, uint32_t n) {
  // Ten digits hold the largest value, 4294967295, so the conversion cannot run out of room.
  char digits[10];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, n);
  PutText(block, f, std::string_view(digits, static_cast<size_t>(end - digits)));
}

}  // namespace

void EncodeQwkHeader(const QwkHeader& h, Block block) {
  using L = QwkHeaderLayout;
  // PutText copies only the text's own bytes, so the padding, the password and the last three
  // bytes all come from this fill.
  std::memset(block.data(), ' ', block.size());
  block[L::kStatus.offset] = h.status;
  PutNumber(block, L::kNumber, h.number);
  PutText(block, L::kDate, h.date);
  PutText(block, L::kTime, h.time);
  PutText(block, L::kTo, h.to);
  PutText(block, L::kFrom, h.from);
  PutText(block, L::kSubject, h.subject);
  PutNumber(block, L::kReference, h.reference);
  PutNumber(block, L::kBlocks, h.blocks);
  block[L::kActive.offset] = kQwkActiveFlag;
  // Low byte first: conference 0x0102 is stored as 02 01.
  block[L::kConference.offset] = static_cast<char>(h.conference & 0xFF);
  block[L::kConference.offset + 1] = static_cast<char>(h.conference >> 8);
}

std::string BuildQwkHeader(const QwkHeader& h) {
  std::string block(kQwkHeaderSize, ' ');
  EncodeQwkHeader(h, Block(block.data(), kQwkHeaderSize));
  return block;
}

std::string QwkHeaderField(std::string_view block, QwkField field) {
  std::string out(field.width, ' ');
  // substr throws when the offset lies past the end, so a field beyond a short block stays blank.
  if (field.offset < block.size()) {
    std::string_view part = block.substr(field.offset, field.width);
    out.replace(0, part.size(), part);
  }
  return out;
}

}  // namespace brivo
