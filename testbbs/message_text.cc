/*
 * Makes the texts, subjects, poster names and addresses of generated messages from fixed tables
 * and a seeded random number generator. Rng::For turns a seed and three numbers into a start
 * state, and the Make functions then draw from that generator one after another. The same start
 * state and request therefore give the same message again, which lets callers remake a message
 * instead of keeping it. The order of the draws and the order of the table entries are part of the
 * result: changing either changes the generated messages for a given seed.
 */
#include "testbbs/message_text.h"

#include <cstdio>
#include <iterator>

#include "shared/text.h"

namespace brivo::testbbs {
namespace {

constexpr char kCR = '\r';
constexpr char kSOH = '\x01';
// The width includes a quote prefix but not the CR that ends the line.
constexpr size_t kLineWidth = 72;

// Paragraph marks used sentences in a 64-bit mask, so the table may not grow beyond 64 entries.
constexpr std::string_view kSentences[] = {
    "I finally got the new modem working after swapping the cable.",
    "The connection held at 14400 all evening, which is a first for this line.",
    "Has anybody else noticed that the nightly mail run takes longer since the weekend?",
    "My offline reader imports the packet in a few seconds now.",
    "I read everything offline these days and only call in to fetch and send mail.",
    "The sysop says the new archiver settings save about a third of the download time.",
    "Remember to pick your message areas again after the board list changes.",
    "Echomail arrives twice a day, around two in the morning and again at noon.",
    "The upload of my reply packet failed once, but the second try went through.",
    "I keep the packets on a floppy so I can read them on the laptop.",
    "There was a thunderstorm last night, so I unplugged everything just in case.",
    "Does anyone have a working init string for the old external modem?",
    "The user group meets on the first Saturday of the month in the library.",
    "I wrote a small batch file that unpacks the packet and starts the reader.",
    "Thanks to everybody who answered my question about the serial card.",
    "The local echo has been quiet lately, so here is something to talk about.",
    "My replies seem to show up on the board within a minute of uploading.",
    "Please keep the quoting short, the echo costs the hub money to carry.",
    "I tried three different protocols and Zmodem was the fastest by far.",
    "The phone bill this month was lower since I started reading offline.",
    "Somebody left a great collection of utilities in the file area.",
    "If you see garbage on screen, check that your terminal has ANSI turned on.",
    "I still have the manual for that card somewhere in the attic.",
    "The network coordinator posted the new node list on Friday.",
    "My reader counts the messages per conference before it opens them.",
    "Is there a limit on how many messages go into one packet?",
    "The time limit is a bit short on weekdays, but fine on the weekend.",
    "I set the reader to wrap lines at seventy-two columns, as it should be.",
    "Lots of new callers this week, welcome to all of you.",
    "The sysop replaced the hard disk, so the board was down for an afternoon.",
    "It takes a while to learn the keys, but the menus are easy enough.",
    "Anybody going to the swap meet next month?",
    "I found that the packet unpacks fine with both archivers on my machine.",
    "The mail holding option is handy when you are away for a few days.",
    "My old machine has only a 2400 modem, yet the packets are small enough.",
    "Good to see this conference busy again after the summer.",
};

constexpr std::string_view kGreetings[] = {"Hi", "Hello", "Hallo", "Good evening", "Greetings"};
constexpr std::string_view kClosings[] = {"Regards,",   "Cheers,",    "Bye for now,",
                                          "Take care,", "Greetings,", "See you,"};
constexpr std::string_view kSubjects[] = {
    "New modem",      "Reading offline",     "Mail run times",
    "Packet size",    "Zmodem problems",     "User group meeting",
    "Serial cards",   "Init strings",        "Thunderstorms",
    "Reply packets",  "Time limits",         "File area",
    "Archivers",      "Welcome new callers", "Node list",
    "Swap meet",      "Hard disk crash",     "ANSI on the terminal",
    "Laptop reading", "Phone bills",         "Echo rules",
    "Quoting",        "Batch files",         "Old manuals",
    "Board downtime", "Mail holding",        "Line noise",
    "Weekend calls",
};
constexpr std::string_view kPosters[] = {
    "Anna de Vries", "Bert Kramer",   "Carla Smit",     "Dirk Bakker",   "Eva Lindgren",
    "Frank Olsen",   "Greta Hansen",  "Hugo Peeters",   "Ingrid Berg",   "Jan Visser",
    "Karin Mol",     "Lars Nygaard",  "Marta Kowalska", "Nils Dahl",     "Olga Petrova",
    "Paul Verbeek",  "Rita Molenaar", "Sven Aalto",     "Tessa Brouwer", "Uwe Richter",
};
// The first entry equals the default system_address of an Installation, so a picked address can be
// that of the home system itself.
constexpr NodeAddress kSystems[] = {
    {1, 234, 5},    {1, 234, 17}, {1, 234, 99},  {1, 235, 2}, {1, 240, 12},
    {2, 280, 1024}, {2, 512, 33}, {1, 234, 250}, {1, 236, 7}, {3, 712, 4},
};

// Appends `text` to `out` as wrapped lines (each ended by CR), with `prefix` in front of
// every line.
void AppendWrapped(std::string& out, std::string_view text, std::string_view prefix) {
  while (!text.empty()) {
    // The prefix must be shorter than the line width, or this unsigned subtraction wraps round. A
    // prefix of five characters leaves 67 for the text.
    size_t room = kLineWidth - prefix.size();
    size_t take = text.size();
    if (take > room) {
      // The search starts at position `room`, so a line whose last word ends exactly at the limit
      // is kept whole. If there is no blank to break at, the text is cut at the limit; that keeps
      // `take` above zero and the loop moving.
      take = text.rfind(' ', room);
      if (take == std::string_view::npos || take == 0) take = room;
    }
    out += prefix;
    out.append(text.substr(0, take));
    out += kCR;
    text.remove_prefix(take);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  }
}

// Takes the first letter of each word and keeps two: "Anna de Vries" gives "ADV" and then "AD". A
// word that does not start with a letter adds nothing.
std::string Initials(std::string_view name) {
  std::string out;
  bool at_start = true;
  for (char c : name) {
    if (c == ' ') {
      at_start = true;
    } else if (at_start) {
      c = UpperAscii(c);
      if (c >= 'A' && c <= 'Z') out += c;
      at_start = false;
    }
  }
  return out.substr(0, 2);
}

std::string FirstWord(std::string_view name) {
  // Without a blank the whole name is taken. "ANNA DE VRIES" becomes "Anna"; the first character
  // is left as it is.
  size_t cut = name.find(' ');
  std::string w(name.substr(0, cut));
  // Names arrive in upper case from the user list; sign with a capital and lower case.
  for (size_t i = 1; i < w.size(); ++i) {
    if (w[i] >= 'A' && w[i] <= 'Z') w[i] = static_cast<char>(w[i] - 'A' + 'a');
  }
  return w;
}

std::string Hex8(uint32_t v) {
  // Eight digits and the closing NUL; 255 becomes "000000ff".
  char buf[9];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Sentences in a row, none twice within the paragraph.
std::string Paragraph(Rng& rng, int sentences) {
  constexpr uint32_t kCount = std::size(kSentences);
  std::string p;
  uint64_t used = 0;
  static_assert(kCount <= 64);
  for (int i = 0; i < sentences; ++i) {
    // A sentence already used is replaced by the next free one, going on from the end of the table
    // to its start. The number of sentences must not exceed the table, or this search would never
    // end; the callers here ask for five at most.
    uint32_t k = rng.Below(kCount);
    while (used & (uint64_t{1} << k)) k = (k + 1) % kCount;
    used |= uint64_t{1} << k;
    if (!p.empty()) p += ' ';
    p.append(kSentences[k]);
  }
  return p;
}

}  // namespace

// Each number is folded in only after the previous state has gone through Next, so the same values
// in another order give another stream. The multipliers are odd, so with the other inputs equal,
// two different values of c cannot lead to the same state.
Rng Rng::For(uint64_t seed, uint64_t a, uint64_t b, uint64_t c) {
  Rng r(seed ^ 0x9E3779B97F4A7C15ULL);
  uint64_t s = r.Next() ^ (a * 0xBF58476D1CE4E5B9ULL);
  Rng r2(s);
  s = r2.Next() ^ (b * 0x94D049BB133111EBULL);
  Rng r3(s);
  s = r3.Next() ^ (c * 0xD6E8FEB86659FD93ULL);
  return Rng(s);
}

uint64_t Rng::Next() {
  // This is the SplitMix64 generator: the state advances by a fixed odd step and wraps at 64 bits,
  // and the lines below scramble a copy of it.
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

std::string NodeAddress::ToString() const {
  return std::to_string(zone) + ":" + std::to_string(net) + "/" + std::to_string(node);
}

// The form without the zone, such as "234/5", is the one that the SEEN-BY and PATH lines use.
std::string NodeAddress::NetNode() const {
  return std::to_string(net) + "/" + std::to_string(node);
}

std::string MakeMessageText(Rng& rng, const TextRequest& rq) {
  std::string out;
  out.reserve(rq.target_size + 256);

  // Control lines.
  if (rq.kind == TextKind::kNetmail) {
    out += kSOH;
    // In an INTL line the destination comes before the origin.
    out += "INTL " + rq.to_address.ToString() + " " + rq.from_address.ToString();
    out += kCR;
  }
  out += kSOH;
  out += "MSGID: " + rq.from_address.ToString() + " " + Hex8(rq.msgid_serial);
  out += kCR;
  // A serial of 0 means that there is none to refer to; the text may then still quote, but has no
  // REPLY line.
  if (!rq.quote_from.empty() && rq.reply_serial != 0) {
    out += kSOH;
    out += "REPLY: " + rq.from_address.ToString() + " " + Hex8(rq.reply_serial);
    out += kCR;
  }
  out += kSOH;
  out += "PID: TAG 2.6d";
  out += kCR;

  // Greeting.
  std::string to_word = rq.to.empty() || rq.to == "All" ? std::string("All") : FirstWord(rq.to);
  out.append(rng.Pick(kGreetings));
  out += ' ';
  out += to_word;
  out += ',';
  out += kCR;
  out += kCR;

  // Quote of the message answered.
  if (!rq.quote_from.empty()) {
    // A quote from "Anna de Vries" gets the prefix " AD> " on each of its lines.
    std::string prefix(1, ' ');
    prefix += Initials(rq.quote_from);
    prefix += "> ";
    AppendWrapped(out, Paragraph(rng, rng.Between(1, 2)), prefix);
    out += kCR;
  }

  // The closing lines, made first so that the body can be sized to fit.
  std::string tail;
  // The closing is picked before the body is made, so moving this block below the body would
  // change the text for a given seed.
  tail += kCR;
  tail.append(rng.Pick(kClosings));
  tail += kCR;
  tail += FirstWord(rq.from);
  tail += kCR;
  tail += kCR;
  tail += rq.tear_line;
  tail += kCR;
  if (rq.kind == TextKind::kEchomail) {
    tail += " * Origin: " + rq.origin_text + " (" + rq.from_address.ToString() + ")";
    tail += kCR;
    std::string seen = "SEEN-BY: " + rq.from_address.NetNode();
    // The home system is added only if it differs from the writer's, so no address is listed
    // twice.
    if (!(rq.system_address == rq.from_address)) seen += " " + rq.system_address.NetNode();
    tail += seen;
    tail += kCR;
    tail += kSOH;
    tail += "PATH: " + rq.from_address.NetNode();
    tail += kCR;
  }

  // Body paragraphs until the text reaches its size (at least one paragraph).
  bool first = true;
  // The size is tested before each paragraph, so the text can pass the target by most of a
  // paragraph. With a target of 900, a tail of 100 and 700 so far, one more paragraph of 300 is
  // added and the text ends at 1,101 with the CR between. TextSizeBound has to allow for this.
  while (first || out.size() + tail.size() < rq.target_size) {
    if (!first) out += kCR;
    AppendWrapped(out, Paragraph(rng, rng.Between(2, 5)), "");
    first = false;
  }
  out += tail;
  return out;
}

std::string MakeSubject(Rng& rng) {
  return std::string(rng.Pick(kSubjects));
}

std::string MakePosterName(Rng& rng) {
  return std::string(rng.Pick(kPosters));
}

NodeAddress MakeSystemAddress(Rng& rng) {
  return rng.Pick(kSystems);
}

}  // namespace brivo::testbbs
