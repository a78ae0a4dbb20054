// Byte-level helpers for the fixed-size binary records of the system's files.
//
// All numbers in the files are little-endian; strings are length-prefixed ("Pascal")
// strings: one length byte, then the declared number of character bytes. Characters are
// 8-bit PC text kept as bytes in std::string; nothing here converts them.
//
// Two styles are offered:
//  - field access at fixed offsets inside a record buffer (GetU16(rec, off), PutPString(...)),
//    used by the record classes, which keep their raw bytes so that bytes no field names
//    are written back unchanged;
//  - a sequential ByteReader / ByteWriter, for building or scanning byte streams.
//
// No function here reads or writes outside the buffer it is given: a field that does not
// fit reads as zero / empty and a put that does not fit changes nothing (both are
// programming errors, caught by assert in debug builds).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status.h"
#include "shared/text.h"  // UpperAscii of the records' names

namespace brivo {

// A length-prefixed string field: the length byte at `offset`, then `capacity` characters.
struct PStringField {
  size_t offset;
  size_t capacity;
  constexpr size_t size() const { return capacity + 1; }
  constexpr size_t end() const { return offset + capacity + 1; }
};

// A field of plain bytes (reserved areas, bit sets, arrays of characters).
struct BytesField {
  size_t offset;
  size_t size;
  constexpr size_t end() const { return offset + size; }
};

// ---- Fixed-offset access -------------------------------------------------------------

uint8_t GetU8(std::string_view b, size_t off);
uint16_t GetU16(std::string_view b, size_t off);
int16_t GetI16(std::string_view b, size_t off);
uint32_t GetU32(std::string_view b, size_t off);
int32_t GetI32(std::string_view b, size_t off);

void PutU8(std::string& b, size_t off, uint8_t v);
void PutU16(std::string& b, size_t off, uint16_t v);
void PutI16(std::string& b, size_t off, int16_t v);
void PutU32(std::string& b, size_t off, uint32_t v);
void PutI32(std::string& b, size_t off, int32_t v);

// The characters of a length-prefixed string: min(length byte, capacity) bytes, never more
// than the field (or the buffer) holds. A length byte above the capacity is read as the
// capacity.
std::string GetPString(std::string_view b, PStringField f);
// The same characters as a view into b.
std::string_view PStringView(std::string_view b, PStringField f);
// Writes min(s.size(), capacity) characters and their length byte. Only the length byte
// and those characters change; the field's bytes after them keep their old values (as a
// string assignment into a record does). When the field already reads as that text
// (GetPString), nothing changes: a field put back unedited keeps its stored bytes, even a
// length byte above the capacity.
void PutPString(std::string& b, PStringField f, std::string_view s);
// Like PutPString, and clears the field's bytes after the new text to zero (a fresh field).
void PutPStringZeroed(std::string& b, PStringField f, std::string_view s);

// The field's stored bytes, length byte included (for editors that show or keep them as
// they are).
std::string_view GetField(std::string_view b, BytesField f);
std::string_view GetField(std::string_view b, PStringField f);
// Overwrites the field with `bytes`, which must have the field's size.
void PutField(std::string& b, BytesField f, std::string_view bytes);
void PutField(std::string& b, PStringField f, std::string_view bytes);

// ---- Sequential cursors --------------------------------------------------------------

// Reads values one after the other from a byte span. Reading past the end yields zeros
// / empty strings and makes ok() false; the span is never read outside.
class ByteReader {
 public:
  explicit ByteReader(std::string_view data) : data_(data) {}

  uint8_t U8();
  uint16_t U16();
  int16_t I16();
  uint32_t U32();
  int32_t I32();
  // A String[capacity] field: reads capacity + 1 bytes, returns the characters.
  std::string PString(size_t capacity);
  // n bytes as they are (fewer at the end of the data, with ok() false).
  std::string_view Bytes(size_t n);
  void Skip(size_t n);

  bool ok() const { return ok_; }
  size_t position() const { return pos_; }
  size_t remaining() const { return data_.size() - pos_; }

 private:
  bool Take(size_t n, std::string_view* out);
  std::string_view data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Appends values to a std::string.
class ByteWriter {
 public:
  explicit ByteWriter(std::string* out) : out_(out) {}

  void U8(uint8_t v);
  void U16(uint16_t v);
  void I16(int16_t v);
  void U32(uint32_t v);
  void I32(int32_t v);
  // A String[capacity] field: length byte, the characters (clipped to capacity), zeros to
  // fill the field.
  void PString(size_t capacity, std::string_view s);
  void Bytes(std::string_view bytes);
  void Zeros(size_t n);

 private:
  std::string* out_;
};

// ---- Fixed-size records -------------------------------------------------------------

// Base of every record codec: the record's raw bytes, exactly kSize of them. Accessors of
// the derived class read and write fields at their offsets inside these bytes, so bytes no
// field names are written back as they were read.
template <typename Derived, size_t N>
class FixedRecord {
 public:
  static constexpr size_t kSize = N;
  // The first kSize bytes of `bytes`; kReadPastEof (100) when there are fewer.
  static Result<Derived> Decode(std::string_view bytes) {
    if (bytes.size() < N) return Status::Error(dos_error::kReadPastEof, "short record");
    Derived d;
    static_cast<FixedRecord&>(d).raw_.assign(bytes.substr(0, N));
    return d;
  }
  // Exactly kSize bytes, as they go to the file.
  const std::string& bytes() const { return raw_; }

 protected:
  FixedRecord() : raw_(N, '\0') {}  // all zeros
  std::string raw_;
};

// ---- Text helpers shared by the records ----------------------------------------------

// The directory as a prefix: "\" appended unless it already ends in "\" or "/".
std::string WithBackslash(std::string_view dir);

}  // namespace brivo
