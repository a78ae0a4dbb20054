/*
 * Converts between structs and the raw bytes of FidoNet packets, and decodes stored message files,
 * all on strings in memory. Offset tables drive the three public functions, with PutWord and Word
 * moving little-endian 16-bit values. The writer starts from zero-filled headers, so fields it
 * does not set stay zero. The readers reset their output first and check the length before they
 * use a fixed offset.
 */
#include "tests/support/ftn_packet.h"

#include <cstring>

namespace brivo::e2e {
namespace {

// Packet header offsets.
constexpr size_t kPktHeaderSize = 58;
constexpr size_t kOrigNode = 0, kDestNode = 2, kYear = 4, kMonth = 6, kDay = 8, kHour = 10,
                 kMinute = 12, kSecond = 14, kBaud = 16, kPacketType = 18, kOrigNet = 20,
                 kDestNet = 22, kProductLow = 24, kPassword = 26, kQOrigZone = 34,
                 kQDestZone = 36, kCapabilityCopy = 40, kCapability = 44, kOrigZone = 46,
                 kDestZone = 48, kOrigPoint = 50, kDestPoint = 52;
// Packed message offsets.
constexpr size_t kMsgFixedSize = 14;
constexpr size_t kMsgType = 0, kMsgOrigNode = 2, kMsgDestNode = 4, kMsgOrigNet = 6,
                 kMsgDestNet = 8, kMsgAttribute = 10, kMsgCost = 12;
// Stored message offsets.
constexpr size_t kStoredHeaderSize = 190;
constexpr size_t kStFrom = 0, kStTo = 36, kStSubject = 72, kStDateTime = 144, kStTimesRead = 164,
                 kStDestNode = 166, kStOrigNode = 168, kStOrigNet = 172, kStDestNet = 174,
                 kStReplyTo = 184, kStAttribute = 186;

// Low byte first whatever the host's byte order: 0x0100 is stored as 00 01. The string must
// already reach at + 1, since this overwrites bytes and never grows it.
void PutWord(std::string& out, size_t at, uint16_t v) {
  out[at] = static_cast<char>(v & 0xFF);
  out[at + 1] = static_cast<char>(v >> 8);
}

uint16_t Word(std::string_view in, size_t at) {
  // The unsigned char casts keep a byte such as 0xFE from being sign-extended where char is
  // signed: FE 00 reads as 254.
  return static_cast<uint16_t>(static_cast<unsigned char>(in[at]) |
                               static_cast<unsigned char>(in[at + 1]) << 8);
}

// The text of a fixed field: up to its first NUL.
std::string FieldText(std::string_view in, size_t at, size_t size) {
  std::string_view f = in.substr(at, size);
  // With no NUL in the field, find gives npos and the whole field is the text.
  return std::string(f.substr(0, f.find('\0')));
}

}  // namespace

std::string WriteFtnPacket(const FtnPacket& p) {
  std::string out(kPktHeaderSize, '\0');
  PutWord(out, kOrigNode, p.orig.node);
  PutWord(out, kDestNode, p.dest.node);
  PutWord(out, kYear, p.year);
  PutWord(out, kMonth, p.month);
  PutWord(out, kDay, p.day);
  PutWord(out, kHour, p.hour);
  PutWord(out, kMinute, p.minute);
  PutWord(out, kSecond, p.second);
  PutWord(out, kBaud, 0);
  PutWord(out, kPacketType, 2);
  PutWord(out, kOrigNet, p.orig.net);
  PutWord(out, kDestNet, p.dest.net);
  out[kProductLow] = '\xFE';  // no registered product
  // Replacing as many bytes as the password has keeps the header at 58 bytes: "abc" takes offsets
  // 26 to 28, and 29 to 33 stay NUL.
  out.replace(kPassword, p.password.size(), p.password);
  PutWord(out, kQOrigZone, p.orig.zone);
  PutWord(out, kQDestZone, p.dest.zone);
  PutWord(out, kCapabilityCopy, 0x0100);
  PutWord(out, kCapability, 0x0001);
  PutWord(out, kOrigZone, p.orig.zone);
  PutWord(out, kDestZone, p.dest.zone);
  PutWord(out, kOrigPoint, p.orig.point);
  PutWord(out, kDestPoint, p.dest.point);
  for (const PackedMessage& m : p.messages) {
    std::string h(kMsgFixedSize, '\0');
    PutWord(h, kMsgType, 2);
    PutWord(h, kMsgOrigNode, m.orig_node);
    PutWord(h, kMsgDestNode, m.dest_node);
    PutWord(h, kMsgOrigNet, m.orig_net);
    PutWord(h, kMsgDestNet, m.dest_net);
    PutWord(h, kMsgAttribute, m.attribute);
    PutWord(h, kMsgCost, m.cost);
    out += h;
    // ReadFtnPacket takes the strings in this same order. Nothing but the NUL separates them, so
    // an empty string still needs its own.
    for (const std::string* s : {&m.date_time, &m.to, &m.from, &m.subject, &m.text}) {
      out += *s;
      out += '\0';
    }
  }
  // Built with a count because a literal of two NULs would be taken as an empty C string and
  // append nothing.
  out += std::string(2, '\0');
  return out;
}

// One position, `at`, walks through the messages. When one of them is bad, the header fields and
// the messages completed before it stay in *p.
bool ReadFtnPacket(std::string_view in, FtnPacket* p, std::string* error) {
  *p = FtnPacket();
  if (in.size() < kPktHeaderSize) {
    *error = "packet header cut short";
    return false;
  }
  if (Word(in, kPacketType) != 2) {
    *error = "not a type 2 packet";
    return false;
  }
  // Zones come from offsets 46 and 48; the copies at 34 and 36 are not compared with them.
  p->orig = {Word(in, kOrigZone), Word(in, kOrigNet), Word(in, kOrigNode), Word(in, kOrigPoint)};
  p->dest = {Word(in, kDestZone), Word(in, kDestNet), Word(in, kDestNode), Word(in, kDestPoint)};
  p->year = Word(in, kYear);
  p->month = Word(in, kMonth);
  p->day = Word(in, kDay);
  p->hour = Word(in, kHour);
  p->minute = Word(in, kMinute);
  p->second = Word(in, kSecond);
  p->password = FieldText(in, kPassword, 8);
  size_t at = kPktHeaderSize;
  for (;;) {
    // `at` never passes the end of the input, because it moves past a header whose length was
    // checked or a NUL that was found, so this unsigned subtraction cannot wrap.
    if (in.size() - at < 2) {
      *error = "packet ends without its closing word at " + std::to_string(at);
      return false;
    }
    const uint16_t type = Word(in, at);
    // Bytes after the closing word are ignored.
    if (type == 0) return true;
    if (type != 2 || in.size() - at < kMsgFixedSize) {
      *error = "bad message header at " + std::to_string(at);
      return false;
    }
    PackedMessage m;
    m.orig_node = Word(in, at + kMsgOrigNode);
    m.dest_node = Word(in, at + kMsgDestNode);
    m.orig_net = Word(in, at + kMsgOrigNet);
    m.dest_net = Word(in, at + kMsgDestNet);
    m.attribute = Word(in, at + kMsgAttribute);
    m.cost = Word(in, at + kMsgCost);
    at += kMsgFixedSize;
    struct Field {
      std::string* value;
      size_t most;  // characters before the NUL; 0: any (the text)
    };
    for (Field f : {Field{&m.date_time, 19}, Field{&m.to, 35}, Field{&m.from, 35},
                    Field{&m.subject, 71}, Field{&m.text, 0}}) {
      const size_t end = in.find('\0', at);
      if (end == std::string_view::npos) {
        *error = "message cut short at " + std::to_string(at);
        return false;
      }
      // The length leaves out the NUL: a date of 19 characters passes, one of 20 fails.
      if (f.most != 0 && end - at > f.most) {
        *error = "header string too long at " + std::to_string(at);
        return false;
      }
      *f.value = std::string(in.substr(at, end - at));
      at = end + 1;
    }
    // Reached once all five strings are complete, so a half-read message never enters the list.
    p->messages.push_back(std::move(m));
  }
}

bool ReadStoredMessage(std::string_view in, StoredMessage* m, std::string* error) {
  *m = StoredMessage();
  if (in.size() < kStoredHeaderSize) {
    *error = "shorter than the 190-byte header: " + std::to_string(in.size());
    return false;
  }
  m->from = FieldText(in, kStFrom, 36);
  m->to = FieldText(in, kStTo, 36);
  m->subject = FieldText(in, kStSubject, 72);
  m->date_time = FieldText(in, kStDateTime, 20);
  m->times_read = Word(in, kStTimesRead);
  m->dest_node = Word(in, kStDestNode);
  m->orig_node = Word(in, kStOrigNode);
  m->orig_net = Word(in, kStOrigNet);
  m->dest_net = Word(in, kStDestNet);
  m->reply_to = Word(in, kStReplyTo);
  m->attribute = Word(in, kStAttribute);
  // A file of exactly 190 bytes gives an empty view here, and so an empty text, which is still a
  // success.
  std::string_view text = in.substr(kStoredHeaderSize);
  m->text = std::string(text.substr(0, text.find('\0')));
  return true;
}

}  // namespace brivo::e2e
