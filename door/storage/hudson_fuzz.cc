// The shared message base as a broken disk, a killed node or another program may leave it:
// read, repaired and appended to.
//  - Reading: every position the reader counts has its header, To-index entry and text
//    records within their sizes.
//  - Repair and append: a counted message is never cut. Every record of MSGIDX.BBS,
//    MSGTOIDX.BBS and MSGHDR.BBS at a position where the index or the header names a
//    message MSGINFO.BBS counts (1 to HighMsg), and every whole MSGTXT.BBS record, is still
//    there byte for byte afterwards; a refused append changes no file at all; an accepted
//    one can be read back under its number.
//
// Input: MSGINFO.BBS, MSGIDX.BBS, MSGTOIDX.BBS, MSGHDR.BBS, MSGTXT.BBS, ECHOMAIL.BBS,
// separated by the separator line.
//
// The base lives in a fresh in-memory Env per input, so that an execution makes no system
// call for its files.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "door/storage/hudson.h"
#include "door/storage/message_base.h"
#include "platform/fuzz_support.h"
#include "platform/mem_env.h"

namespace brivo::storage {
namespace {

constexpr std::string_view kFiles[] = {kMsgInfoFile, kMsgIdxFile,  kMsgToIdxFile,
                                       kMsgHdrFile,  kMsgTxtFile, kEchoMailFile};

void CheckRead(Env& env, const std::string& dir) {
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, dir);
  FUZZ_CHECK(r.ok(), r.status().ToString());
  // The held reader (the packet's) reads what the windowed one reads.
  Result<std::unique_ptr<BaseReader>> held = BaseReader::Open(env, dir, BaseReader::Access::kHeld);
  FUZZ_CHECK(held.ok(), held.status().ToString());
  Result<uint32_t> n = (*r)->IndexCount();
  FUZZ_CHECK(n.ok(), n.status().ToString());
  for (uint32_t p = 0; p < *n && p < 64; ++p) {
    Result<MsgHdrRecord> h = (*r)->ReadHeader(p);
    FUZZ_CHECK(h.ok(), h.status().ToString());
    (void)(*r)->ReadToIndex(p);
    Result<std::vector<std::string>> text = (*r)->ReadText(*h);
    FUZZ_CHECK(text.ok(), text.status().ToString());
    FUZZ_CHECK(text->size() <= kMaxBlocksPerMessage);
    for (const std::string& t : *text) FUZZ_CHECK(t.size() <= kTextRecordSize);
    Result<MsgHdrRecord> held_h = (*held)->ReadHeader(p);
    FUZZ_CHECK(held_h.ok() && held_h->bytes() == h->bytes(), "held header " + std::to_string(p));
    Result<std::vector<std::string>> held_text = (*held)->ReadText(*h);
    FUZZ_CHECK(held_text.ok() && *held_text == *text, "held text " + std::to_string(p));
  }
  for (int board : {0, 1, 7, 200, 201}) {
    Result<uint32_t> fresh = (*r)->CountNew(board, 0);
    FUZZ_CHECK(fresh.ok() && *fresh <= *n, fresh.ok() ? std::to_string(*fresh) : fresh.status().ToString());
  }
}

}  // namespace
}  // namespace brivo::storage

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  using namespace brivo::storage;
  MemEnv env;
  const std::string dir = "C:\\BASE";
  std::vector<std::string> parts = fuzz::SplitParts(data, size, 6);
  for (size_t i = 0; i < 6; ++i)
    FUZZ_CHECK(env.WriteFile(dir + "\\" + std::string(kFiles[i]), parts[i]).ok());

  CheckRead(env, dir);

  const std::string& info = parts[0];
  const int high = info.size() >= MsgInfoRecord::kSize
                       ? MsgInfoRecord::Decode(info.substr(0, MsgInfoRecord::kSize))->HighMsg()
                       : 0;
  auto number_at = [](const std::string& file, size_t rec, uint64_t p) -> int {
    if ((p + 1) * rec > file.size()) return 0;
    return GetI16(std::string_view(file).substr(p * rec, 2), 0);
  };
  const std::string& idx = parts[1];
  const std::string& toidx = parts[2];
  const std::string& hdr = parts[3];
  std::vector<uint64_t> counted;
  for (uint64_t p = 0; p * MsgIdxRecord::kSize < idx.size() || p * MsgHdrRecord::kSize < hdr.size(); ++p) {
    const int a = number_at(idx, MsgIdxRecord::kSize, p);
    const int b = number_at(hdr, MsgHdrRecord::kSize, p);
    if ((a >= 1 && a <= high) || (b >= 1 && b <= high)) counted.push_back(p);
  }

  FUZZ_CHECK(env.WriteFile("C:\\TMP1.msg", std::string(190, 'h') + "fuzz reply\r").ok());
  BaseMessage m;
  m.to = "SYSOP";
  m.from = "Fuzz";
  m.subject = "Repair";
  m.date = "12-25-26";
  m.time = "03:00";
  StorageOptions options;
  options.sync = false;
  options.lock_timeout = std::chrono::milliseconds(0);
  Result<uint16_t> added = AppendBaseMessage(env, BaseLocation{dir, 1}, "C:\\TMP1.msg", m, options);

  std::vector<std::string> after;
  for (std::string_view f : kFiles) {
    Result<std::string> bytes = env.ReadFile(dir + "\\" + std::string(f));
    FUZZ_CHECK(bytes.ok(), std::string(f) + " gone: " + bytes.status().ToString());
    after.push_back(*bytes);
  }
  if (!added.ok() && added.status().code() == dos_error::kBadFormat) {
    // Files that disagree about counted messages are left exactly as they are.
    for (size_t i = 0; i < 6; ++i) FUZZ_CHECK(after[i] == parts[i], std::string(kFiles[i]) + " changed by a refused append: " + added.status().ToString());
    return 0;
  }
  // Otherwise the repair may have run (and the append then failed, e.g. on a full base):
  // what it cut must still spare every counted message.
  struct Parallel {
    size_t file, rec;
  } par[] = {{1, MsgIdxRecord::kSize}, {2, MsgToIdxRecord::kSize}, {3, MsgHdrRecord::kSize}};
  for (uint64_t p : counted) {
    for (const Parallel& q : par) {
      const std::string& before = parts[q.file];
      if ((p + 1) * q.rec > before.size()) continue;  // not whole before
      FUZZ_CHECK(after[q.file].size() >= (p + 1) * q.rec &&
                     after[q.file].compare(p * q.rec, q.rec, before, p * q.rec, q.rec) == 0,
                 std::string(kFiles[q.file]) + " record " + std::to_string(p) + " of a counted message cut");
    }
  }
  const size_t whole_text = parts[4].size() / kTextRecordSize * kTextRecordSize;
  FUZZ_CHECK(after[4].compare(0, whole_text, parts[4], 0, whole_text) == 0, "MSGTXT.BBS records cut");
  if (!added.ok()) return 0;
  FUZZ_CHECK(*added > high, "number " + std::to_string(*added) + " not above " + std::to_string(high));
  // The new message can be read back under its number.
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, dir);
  FUZZ_CHECK(r.ok());
  Result<uint32_t> n = (*r)->IndexCount();
  FUZZ_CHECK(n.ok() && *n >= 1);
  Result<MsgHdrRecord> h = (*r)->ReadHeader(*n - 1);
  FUZZ_CHECK(h.ok() && h->MsgNum() == *added, "last header " + std::to_string(h.ok() ? h->MsgNum() : -1));
  FUZZ_CHECK(MsgInfoRecord::Decode(after[0].substr(0, MsgInfoRecord::kSize))->HighMsg() == *added);
  (void)idx;
  (void)toidx;
  return 0;
}
