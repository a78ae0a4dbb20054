// A message directory area as a broken disk or another program may leave it: *.MSG files
// and the "lastread" file, read, their pointers written, and a reply appended.
//  - Reading: a message file gives its header and exactly the bytes after it (up to the
//    limit asked); one shorter than a header is kReadPastEof. A character field's text is
//    its bytes up to the first NUL (all of them without one), whatever follows the NUL.
//  - The last-read file: a caller's word reads as stored; extending it and writing it
//    change no other caller's word.
//  - Appending: the reply arrives whole under the next free number, spelt as the
//    highest-numbered file is (".MSG" or ".msg"); no other message file changes. A second
//    append of the upload (which knows the folder from the first) takes the number after.
//
// Input: three message files, the lastread file, three bytes of caller, message number and
// the third file's spelling, and the staged reply, separated by the separator line.
//
// The area lives in a fresh in-memory Env per input, so that an execution makes no system
// call for its files.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "door/storage/msg_directory.h"
#include "platform/fuzz_support.h"
#include "platform/mem_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace brivo;
  using namespace brivo::storage;
  MemEnv env;
  std::vector<std::string> parts = fuzz::SplitParts(data, size, 6);
  const std::string& numbers = parts[4];
  const uint16_t user = numbers.size() >= 1 ? static_cast<uint8_t>(numbers[0]) % 64 : 0;
  const int32_t third = numbers.size() >= 2 ? 8 + static_cast<uint8_t>(numbers[1]) * 200 : 300;
  const bool third_lower = numbers.size() >= 3 && (numbers[2] & 1) != 0;
  const std::string ext = third_lower ? ".msg" : ".MSG";
  std::map<std::string, std::string> files = {
      {"1.MSG", parts[0]}, {"7.msg", parts[1]}, {std::to_string(third) + ext, parts[2]}};
  for (auto& [name, bytes] : files) FUZZ_CHECK(env.WriteFile("C:\\AREA\\" + name, bytes).ok());
  FUZZ_CHECK(env.WriteFile("C:\\AREA\\lastread", parts[3]).ok());
  const std::string dir = "C:\\AREA";
  auto read = [&env](const std::string& name) {
    Result<std::string> bytes = env.ReadFile(name);
    FUZZ_CHECK(bytes.ok(), name + ": " + bytes.status().ToString());
    return *bytes;
  };

  Result<std::vector<DirectoryEntry>> list = ListMessageFiles(env, dir);
  FUZZ_CHECK(list.ok() && list->size() == 3, list.status().ToString());
  for (const DirectoryEntry& e : *list) {
    FUZZ_CHECK(files.count(e.name) == 1, e.name);
    FUZZ_CHECK(e.number == std::stoi(e.name), e.name);
    const std::string& bytes = files[e.name];
    for (size_t limit : {kWholeText, size_t{0}, size_t{100}}) {
      Result<DirectoryMessage> m = ReadMessageFile(env, dir, e.name, limit);
      if (bytes.size() < MsgHeader::kSize) {
        FUZZ_CHECK(!m.ok() && m.status().code() == dos_error::kReadPastEof, m.status().ToString());
        continue;
      }
      FUZZ_CHECK(m.ok(), m.status().ToString());
      FUZZ_CHECK(m->header.bytes() == bytes.substr(0, MsgHeader::kSize));
      FUZZ_CHECK(m->text == bytes.substr(MsgHeader::kSize, limit), e.name);
      auto text_of = [&bytes](size_t at, size_t width) {
        const std::string field = bytes.substr(at, width);
        return field.substr(0, field.find('\0'));
      };
      FUZZ_CHECK(m->header.FromNameText() == text_of(0, 36), e.name);
      FUZZ_CHECK(m->header.ToNameText() == text_of(36, 36), e.name);
      FUZZ_CHECK(m->header.SubjectText() == text_of(72, 72), e.name);
      FUZZ_CHECK(m->header.DateTimeText() == text_of(144, 20), e.name);
    }
  }
  Result<int32_t> next = NextMessageNumber(env, dir);
  FUZZ_CHECK(next.ok() && *next == third + 1);

  const std::string& lastread = parts[3];
  if (user != 0) {
    Result<uint16_t> word = ReadDirectoryLastRead(env, dir, user);
    const size_t at = 2 * (static_cast<size_t>(user) - 1);  // word of caller 1 first
    if (lastread.size() >= at + 2) {
      FUZZ_CHECK(word.ok() && *word == GetU16(lastread, at), word.status().ToString());
    } else {
      FUZZ_CHECK(!word.ok());
    }
    FUZZ_CHECK(ExtendDirectoryLastRead(env, dir, user).ok());
    FUZZ_CHECK(WriteDirectoryLastRead(env, dir, user, 0xBEEF).ok());
    const std::string now = read("C:\\AREA\\lastread");
    FUZZ_CHECK(now.size() >= std::max(lastread.size(), at + 2));
    FUZZ_CHECK(GetU16(now, at) == 0xBEEF);
    // What was there, with the new words as zeros; a byte past the last whole word is no
    // caller's pointer and the new words may take its place.
    std::string padded = lastread;
    if (now.size() > lastread.size()) padded.resize(lastread.size() / 2 * 2);
    padded.resize(std::max(padded.size(), now.size()), '\0');
    for (size_t w = 0; w + 2 <= now.size(); w += 2) {
      if (w == at) continue;
      FUZZ_CHECK(GetU16(now, w) == GetU16(padded, w),
                 "word " + std::to_string(w / 2) + " of another caller");
    }
  }

  const std::string& reply = parts[5];
  FUZZ_CHECK(env.WriteFile("C:\\STAGE\\TMP1.msg", reply).ok());
  DirectoryTarget target;
  target.board_dir = dir;
  target.user_dir = "C:\\STAGE";
  StorageOptions options;
  options.sync = false;
  options.lock_timeout = std::chrono::milliseconds(0);
  FolderNumbering numbering;
  options.numbering = &numbering;
  // The names of the area's files exactly as spelt.
  auto names = [&env] {
    Result<std::vector<std::string>> found = env.FindNames("C:\\AREA\\*.*", dos_attr::kAnyFile);
    FUZZ_CHECK(found.ok());
    return std::set<std::string>(found->begin(), found->end());
  };
  for (int32_t number : {third + 1, third + 2}) {
    FUZZ_CHECK(env.WriteFile("C:\\STAGE\\TMP1.msg", reply).ok());
    Result<DirectoryAppendResult> r =
        AppendDirectoryMessage(env, "C:\\STAGE\\TMP1.msg", target, options);
    for (auto& [name, bytes] : files)
      FUZZ_CHECK(read("C:\\AREA\\" + name) == bytes, name + " changed");
    const std::string name = std::to_string(number) + ext;
    if (r.ok()) {
      FUZZ_CHECK(r->number == number);
      FUZZ_CHECK(names().count(name) == 1, name + " not spelt as " + ext);
      FUZZ_CHECK(read("C:\\AREA\\" + name) == reply, "reply not whole");
      FUZZ_CHECK(!env.FileExists("C:\\STAGE\\TMP1.msg"));
    } else {
      FUZZ_CHECK(!env.FileExists("C:\\AREA\\" + name));
      break;
    }
  }
  return 0;
}
