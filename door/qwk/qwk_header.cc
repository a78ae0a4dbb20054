#include "door/qwk/qwk_header.h"

#include <algorithm>

namespace brivo {
namespace {

// The text cut to the field or padded with blanks to it, in place.
void PutText(std::string& block, QwkField f, std::string_view text) {
  block.replace(f.offset, std::min(text.size(), f.width), text.substr(0, f.width));
}

}  // namespace

std::string BuildQwkHeader(const QwkHeader& h) {
  using L = QwkHeaderLayout;
  std::string block(kQwkHeaderSize, ' ');
  block[L::kStatus.offset] = h.status;
  PutText(block, L::kNumber, std::to_string(h.number));
  PutText(block, L::kDate, h.date);
  PutText(block, L::kTime, h.time);
  PutText(block, L::kTo, h.to);
  PutText(block, L::kFrom, h.from);
  PutText(block, L::kSubject, h.subject);
  PutText(block, L::kReference, std::to_string(h.reference));
  PutText(block, L::kBlocks, std::to_string(h.blocks));
  block[L::kActive.offset] = kQwkActiveFlag;
  block[L::kConference.offset] = static_cast<char>(h.conference & 0xFF);
  block[L::kConference.offset + 1] = static_cast<char>(h.conference >> 8);
  return block;
}

std::string QwkHeaderField(std::string_view block, QwkField field) {
  std::string out(field.width, ' ');
  if (field.offset < block.size()) {
    std::string_view part = block.substr(field.offset, field.width);
    out.replace(0, part.size(), part);
  }
  return out;
}

}  // namespace brivo
