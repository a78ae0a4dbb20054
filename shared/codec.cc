/*
 * Converts integers and length-prefixed strings to and from little-endian record bytes. The
 * fixed-offset functions go through GetLE and PutLE, which share one bounds test, and signed
 * values travel as the unsigned type of the same width. ByteReader's methods get their bytes from
 * Take, which alone moves the cursor, and decode the slice with the same getters. ByteWriter
 * appends to the caller's string, so it has no bounds to check.
 */
#include "shared/codec.h"

#include <algorithm>
#include <cassert>

namespace brivo {
namespace {

// The subtraction runs only once off <= b.size() holds, so it cannot wrap, as off + n could for a
// huge offset. With 4 bytes, off 3 and n 2, it compares 2 <= 1 and fails.
bool Fits(std::string_view b, size_t off, size_t n) { return off <= b.size() && n <= b.size() - off; }

uint64_t GetLE(std::string_view b, size_t off, size_t n) {
  assert(Fits(b, off, n));
  if (!Fits(b, off, n)) return 0;
  uint64_t v = 0;
  // The inner cast to uint8_t keeps a negative char from sign-extending over the higher bytes.
  // Bytes 34 12 (hex) give 0x34 | 0x1200 = 0x1234.
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(static_cast<uint8_t>(b[off + i])) << (8 * i);
  return v;
}

// Never resizes b, and keeps only the low n bytes of v.
void PutLE(std::string& b, size_t off, size_t n, uint64_t v) {
  assert(Fits(b, off, n));
  if (!Fits(b, off, n)) return;
  for (size_t i = 0; i < n; ++i) b[off + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

void AppendLE(std::string* out, size_t n, uint64_t v) {
  for (size_t i = 0; i < n; ++i) out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

uint8_t GetU8(std::string_view b, size_t off) { return static_cast<uint8_t>(GetLE(b, off, 1)); }
uint16_t GetU16(std::string_view b, size_t off) { return static_cast<uint16_t>(GetLE(b, off, 2)); }
int16_t GetI16(std::string_view b, size_t off) { return static_cast<int16_t>(GetU16(b, off)); }
uint32_t GetU32(std::string_view b, size_t off) { return static_cast<uint32_t>(GetLE(b, off, 4)); }
int32_t GetI32(std::string_view b, size_t off) { return static_cast<int32_t>(GetU32(b, off)); }

void PutU8(std::string& b, size_t off, uint8_t v) { PutLE(b, off, 1, v); }
void PutU16(std::string& b, size_t off, uint16_t v) { PutLE(b, off, 2, v); }
void PutI16(std::string& b, size_t off, int16_t v) { PutLE(b, off, 2, static_cast<uint16_t>(v)); }
void PutU32(std::string& b, size_t off, uint32_t v) { PutLE(b, off, 4, v); }
void PutI32(std::string& b, size_t off, int32_t v) { PutLE(b, off, 4, static_cast<uint32_t>(v)); }

std::string_view PStringView(std::string_view b, PStringField f) {
  if (f.offset >= b.size()) {
    assert(false && "string field outside the buffer");
    return {};
  }
  // The length byte is taken as unsigned: 200 in a 35-character field counts as 35, not as a
  // negative number.
  size_t n = std::min<size_t>(static_cast<uint8_t>(b[f.offset]), f.capacity);
  // Cannot wrap, because the offset was found to be below b.size(). A field cut off by the
  // buffer's end still yields the characters present, whereas PutPString refuses to write one.
  n = std::min(n, b.size() - f.offset - 1);  // never outside the buffer
  return b.substr(f.offset + 1, n);
}

std::string GetPString(std::string_view b, PStringField f) {
  return std::string(PStringView(b, f));
}

void PutPString(std::string& b, PStringField f, std::string_view s) {
  assert(Fits(b, f.offset, f.size()));
  if (!Fits(b, f.offset, f.size())) return;
  size_t n = std::min(s.size(), f.capacity);
  // The comparison uses the clipped text, so an overlong s whose first `capacity` characters are
  // already stored changes nothing either.
  if (GetPString(b, f) == s.substr(0, n)) return;  // the text it holds: stored bytes stay
  // One byte holds the length, so a field's capacity must not exceed 255.
  b[f.offset] = static_cast<char>(n);
  std::copy_n(s.data(), n, b.begin() + static_cast<std::ptrdiff_t>(f.offset + 1));
}

void PutPStringZeroed(std::string& b, PStringField f, std::string_view s) {
  if (!Fits(b, f.offset, f.size())) {
    assert(false && "string field outside the buffer");
    return;
  }
  // Clearing must come first: afterwards it would wipe the new text. An empty s then matches the
  // cleared field, and PutPString returns early with the length already 0.
  std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(f.offset), f.size(), '\0');
  PutPString(b, f, s);
}

std::string_view GetField(std::string_view b, BytesField f) {
  assert(Fits(b, f.offset, f.size));
  if (!Fits(b, f.offset, f.size)) return {};
  return b.substr(f.offset, f.size);
}

std::string_view GetField(std::string_view b, PStringField f) {
  return GetField(b, BytesField{f.offset, f.size()});
}

void PutField(std::string& b, BytesField f, std::string_view bytes) {
  assert(Fits(b, f.offset, f.size) && bytes.size() == f.size);
  if (!Fits(b, f.offset, f.size) || bytes.size() != f.size) return;
  std::copy(bytes.begin(), bytes.end(), b.begin() + static_cast<std::ptrdiff_t>(f.offset));
}

void PutField(std::string& b, PStringField f, std::string_view bytes) {
  PutField(b, BytesField{f.offset, f.size()}, bytes);
}

// ---- ByteReader ----

bool ByteReader::Take(size_t n, std::string_view* out) {
  if (n > remaining()) {
    *out = data_.substr(pos_);
    // A short read uses up what is left, and ok_ is never set back to true, so callers can read a
    // whole series and test ok() once. With 3 bytes left, U32 returns 0 and leaves the cursor at
    // the end.
    pos_ = data_.size();
    ok_ = false;
    return false;
  }
  *out = data_.substr(pos_, n);
  pos_ += n;
  return true;
}

uint8_t ByteReader::U8() {
  std::string_view v;
  return Take(1, &v) ? GetU8(v, 0) : 0;
}
uint16_t ByteReader::U16() {
  std::string_view v;
  return Take(2, &v) ? GetU16(v, 0) : 0;
}
int16_t ByteReader::I16() { return static_cast<int16_t>(U16()); }
uint32_t ByteReader::U32() {
  std::string_view v;
  return Take(4, &v) ? GetU32(v, 0) : 0;
}
int32_t ByteReader::I32() { return static_cast<int32_t>(U32()); }

std::string ByteReader::PString(size_t capacity) {
  std::string_view v;
  // Takes the full field whatever its length byte says, so the next read starts at the next field.
  if (!Take(capacity + 1, &v)) return {};
  return GetPString(v, PStringField{0, capacity});
}

std::string_view ByteReader::Bytes(size_t n) {
  std::string_view v;
  // The result can be ignored: on a short read v already holds the leftover bytes and ok_ records
  // the failure.
  Take(n, &v);
  return v;
}

void ByteReader::Skip(size_t n) {
  std::string_view v;
  Take(n, &v);
}

// ---- ByteWriter ----

void ByteWriter::U8(uint8_t v) { AppendLE(out_, 1, v); }
void ByteWriter::U16(uint16_t v) { AppendLE(out_, 2, v); }
void ByteWriter::I16(int16_t v) { AppendLE(out_, 2, static_cast<uint16_t>(v)); }
void ByteWriter::U32(uint32_t v) { AppendLE(out_, 4, v); }
void ByteWriter::I32(int32_t v) { AppendLE(out_, 4, static_cast<uint32_t>(v)); }

void ByteWriter::PString(size_t capacity, std::string_view s) {
  size_t n = std::min(s.size(), capacity);
  out_->push_back(static_cast<char>(n));
  out_->append(s.substr(0, n));
  // The padding makes every field capacity + 1 bytes, as ByteReader::PString expects: "Main" at
  // capacity 35 takes 1 + 4 + 31 = 36.
  out_->append(capacity - n, '\0');
}

void ByteWriter::Bytes(std::string_view bytes) { out_->append(bytes); }
void ByteWriter::Zeros(size_t n) { out_->append(n, '\0'); }

// ---- Text ----

std::string WithBackslash(std::string_view dir) {
  std::string out(dir);
  // The empty test must precede back(), which is undefined on an empty string. An empty dir
  // becomes a lone backslash.
  if (out.empty() || (out.back() != '\\' && out.back() != '/')) out.push_back('\\');
  return out;
}

}  // namespace brivo
