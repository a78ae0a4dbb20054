// The 128-byte header block of a QWK message: the packet part writes it before each
// message of MESSAGES.DAT, and the replies part reads it back from each reply of a reply
// file (NAME.MSG), which is laid out the same way. Text fields are left-justified and
// blank-padded; numbers are decimal texts, blank-padded.
//
//      0   1  status: in a packet blank, or "*" for a message from a personal-only area;
//             in a reply "*" private, anything else public
//      1   7  number: in a packet the message's running number within its conference;
//             in a reply the caller's area number (blanks allowed)
//      8   8  date MM-DD-YY
//     16   5  time HH:MM
//     21  25  addressee (To)
//     46  25  sender (From)
//     71  25  subject
//     96  12  password: 12 blanks (ignored in a reply)
//    108   8  reference: the number of the message this one answers as the area stores
//             it (ignored in a reply)
//    116   6  block count: 1 + the text blocks (blanks allowed in a reply)
//    122   1  active flag 0xE1 (ignored in a reply)
//    123   2  conference number, Word little-endian (read and ignored in a reply)
//    125   3  three blanks
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace brivo {

inline constexpr size_t kQwkHeaderSize = 128;

// A field of the header block: where it starts and how many bytes it has.
struct QwkField {
  size_t offset;
  size_t width;
  constexpr size_t end() const { return offset + width; }
};

// The layout above, stated once for the writer and the readers.
struct QwkHeaderLayout {
  static constexpr QwkField kStatus{0, 1};
  static constexpr QwkField kNumber{1, 7};
  static constexpr QwkField kDate{8, 8};
  static constexpr QwkField kTime{16, 5};
  static constexpr QwkField kTo{21, 25};
  static constexpr QwkField kFrom{46, 25};
  static constexpr QwkField kSubject{71, 25};
  static constexpr QwkField kPassword{96, 12};
  static constexpr QwkField kReference{108, 8};
  static constexpr QwkField kBlocks{116, 6};
  static constexpr QwkField kActive{122, 1};
  static constexpr QwkField kConference{123, 2};
  static constexpr QwkField kPadding{125, 3};
};
static_assert(QwkHeaderLayout::kPadding.end() == kQwkHeaderSize);

inline constexpr char kQwkActiveFlag = '\xE1';

// The header fields of one message, as texts (cut or padded by EncodeQwkHeader).
struct QwkHeader {
  char status = ' ';
  uint32_t number = 0;
  std::string date;  // MM-DD-YY
  std::string time;  // HH:MM
  std::string to;
  std::string from;
  std::string subject;
  uint32_t reference = 0;
  uint32_t blocks = 1;
  uint16_t conference = 0;
};
// The 128-byte header block, written into the caller's `block`: each text cut to its field
// or padded with blanks.
void EncodeQwkHeader(const QwkHeader& h, std::span<char, kQwkHeaderSize> block);
// The same block as a string of its own.
std::string BuildQwkHeader(const QwkHeader& h);

// A field of a header block as it stands, blank-padded to its width: the part of `block`
// the field covers, and blanks for what lies past the end of a shorter block.
std::string QwkHeaderField(std::string_view block, QwkField field);

}  // namespace brivo
