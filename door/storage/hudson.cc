/*
 * Implements the record accessors and encoders whose offsets or sizes are computed: per-board
 * words, text split into length-prefixed records, and echomail words. Board numbers are checked
 * before they become offsets, so one outside 1-200 never indexes the raw bytes.
 */
#include "door/storage/hudson.h"

#include <algorithm>

namespace brivo::storage {
uint16_t MsgInfoRecord::TotalOnBoard(int board) const {
  if (!IsValidBaseBoard(board)) return 0;
  // Board 200 reads at 6 + 2 * 199 = 404, the last word of the 406-byte record.
  return GetU16(raw_, Layout::kTotalOnBoard + 2 * static_cast<size_t>(board - 1));
}

void MsgInfoRecord::SetTotalOnBoard(int board, uint16_t v) {
  if (!IsValidBaseBoard(board)) return;
  PutU16(raw_, Layout::kTotalOnBoard + 2 * static_cast<size_t>(board - 1), v);
}

MsgIdxRecord::MsgIdxRecord(int16_t msg_num, uint8_t board) {
  PutI16(raw_, Layout::kMsgNum, msg_num);
  PutU8(raw_, Layout::kBoard, board);
}

size_t TextRecordCount(size_t length, size_t max_records) {
  // Every record but the last is full; the last holds length mod 255 bytes (0 included).
  return std::min(length / kTextRecordCapacity + 1, max_records);
}

std::string EncodeTextRecords(std::string_view text, size_t max_records) {
  const size_t records = TextRecordCount(text.size(), max_records);
  std::string out(records * kTextRecordSize, '\0');
  for (size_t i = 0; i < records; ++i) {
    const size_t begin = i * kTextRecordCapacity;
    // A 510-byte text makes three records; the third begins at 510, so n is 0 and it stays all
    // NUL.
    const size_t n = begin < text.size() ? std::min(kTextRecordCapacity, text.size() - begin) : 0;
    out[i * kTextRecordSize] = static_cast<char>(n);
    std::copy_n(text.data() + begin, n,
                out.begin() + static_cast<std::ptrdiff_t>(i * kTextRecordSize + 1));
  }
  return out;
}


uint16_t LastReadBbsRecord::Pointer(int board) const {
  if (!IsValidBaseBoard(board)) return 0;
  return GetU16(raw_, PointerOffset(board));
}

void LastReadBbsRecord::SetPointer(int board, uint16_t v) {
  if (!IsValidBaseBoard(board)) return;
  PutU16(raw_, PointerOffset(board), v);
}

std::string EncodeEchoMailWord(uint16_t message_number) {
  std::string out(kEchoMailRecordSize, '\0');
  // Message 1 is stored as 0. Number 0 wraps to 65535, which EchoMailMessageNumber returns as
  // 65536, since it adds in int.
  PutU16(out, 0, static_cast<uint16_t>(message_number - 1));
  return out;
}

int EchoMailMessageNumber(std::string_view word) {
  return GetU16(word, 0) + 1;
}

}  // namespace brivo::storage
