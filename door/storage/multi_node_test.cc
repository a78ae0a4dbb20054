// Several nodes appending at the same moment: eight processes, each storing 200 messages
// into one shared base and 200 into one message directory.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "door/storage/append_helper.h"
#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "door/storage/storage_test_util.h"
#include "platform/fault_env.h"

namespace brivo::storage {
namespace {

// Starts one helper process per writer, each run from its own thread, while a reader thread
// follows the shared base as it grows. Once all of them are joined, the base, the message
// directory and the toss log are checked from what is on disk. A message is known by the writer
// and sequence number in its subject; from that pair AppendJobText gives the text it must carry,
// so both stores are held to the same expectation.
constexpr int kWriters = 8;
constexpr int kPerWriter = 200;

// "Message W/K" -> (W, K).
std::pair<int, int> ParseSubject(const std::string& s) {
  int w = 0, k = 0;
  // Any other subject becomes (0, 0), a pair no writer uses, since writers count from 1.
  if (std::sscanf(s.c_str(), "Message %d/%d", &w, &k) != 2) return {0, 0};
  return {w, k};
}

TEST(MultiNodeTest, EightNodesAppendEveryMessageExactlyOnce) {
  const char* bin = std::getenv("BRIVO_BIN_DIR");
  // Must stop the test here: a null `bin` would go into std::string below, which is undefined.
  ASSERT_NE(bin, nullptr) << "BRIVO_BIN_DIR is not set";
  Env& env = Env::Default();
  TempDir tmp;
  MakeEmptyBase(tmp, "base");
  tmp.WriteFile("area/lastread", "");
  tmp.WriteFile("user/.keep", "");
  for (int w = 1; w <= kWriters; ++w) tmp.WriteFile("node" + std::to_string(w) + "/.keep", "");

  // Has its full size before any thread starts, so each thread assigns only its own element, w -
  // 1, and no lock is needed. The error is a placeholder until the process has run.
  std::vector<Result<ProcessResult>> results(kWriters, Status::Error(dos_error::kNone));
  std::vector<std::thread> threads;
  for (int w = 1; w <= kWriters; ++w) {
    // `w` is captured by value because the loop goes on changing it; what is captured by reference
    // outlives the threads, which are joined below.
    threads.emplace_back([&, w] {
      ProcessSpec child;
      child.argv = {std::string(bin) + "/storage_append_helper", std::to_string(w),
                   std::to_string(kPerWriter), tmp.Path("base"), tmp.Path("area"),
                   tmp.Path("user"), "--no-sync"};
      child.cwd = tmp.Path("node" + std::to_string(w));
      child.capture_output = true;
      results[static_cast<size_t>(w - 1)] = env.Run(child);
    });
  }
  // A reader scans the base while the writers run, as the door's packet builder does on
  // another node: every message it counts has its header and its whole text.
  std::atomic<bool> writers_done{false};
  // Plain variables shared with the reader thread: the main thread looks at them only after
  // reader.join().
  std::vector<std::string> reader_errors;
  uint32_t reader_saw = 0;
  std::thread reader([&] {
    Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, tmp.Path("base"));
    if (!r.ok()) {
      reader_errors.push_back(r.status().ToString());
      return;
    }
    for (bool last = false; !last && reader_errors.empty();) {
      // The flag is loaded before the count is taken. When it reads true, every writer has ended,
      // so the pass that follows sees the final count. Loaded after the count, it could end the
      // loop with the last messages unread.
      last = writers_done.load();
      Result<uint32_t> n = (*r)->IndexCount();
      if (!n.ok()) {
        reader_errors.push_back(n.status().ToString());
        break;
      }
      // `reader_saw` carries over between passes, so a position is read once: with counts of 40
      // and then 55, the second pass reads 40 to 54.
      for (; reader_saw < *n && reader_errors.empty(); ++reader_saw) {
        Result<MsgHdrRecord> h = (*r)->ReadHeader(reader_saw);
        if (!h.ok()) {
          reader_errors.push_back("position " + std::to_string(reader_saw) + ": " +
                                  h.status().ToString());
          break;
        }
        std::pair<int, int> id = ParseSubject(h->Subject());
        std::string text;
        for (const std::string& part : *(*r)->ReadText(*h)) text += part;
        if (text != AppendJobText(id.first, id.second)) {
          reader_errors.push_back("position " + std::to_string(reader_saw) + ": text of " +
                                  h->Subject() + " not whole");
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // No ASSERT may stand between starting the threads and these joins: it would return from the
  // test, and destroying a joinable std::thread ends the program.
  for (std::thread& t : threads) t.join();
  writers_done = true;
  reader.join();
  EXPECT_EQ(reader_errors, std::vector<std::string>{});
  EXPECT_EQ(reader_saw, static_cast<uint32_t>(kWriters * kPerWriter));
  for (int w = 0; w < kWriters; ++w) {
    ASSERT_TRUE(results[static_cast<size_t>(w)].ok()) << results[static_cast<size_t>(w)].status().ToString();
    EXPECT_EQ(results[static_cast<size_t>(w)]->exit_code, 0) << results[static_cast<size_t>(w)]->output;
  }

  // The base: consistent, and every message there once with its own text.
  EXPECT_EQ(CheckBaseConsistent(env, tmp.Path("base")), "");
  Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, tmp.Path("base"));
  ASSERT_TRUE(r.ok());
  ASSERT_EQ(*(*r)->IndexCount(), static_cast<uint32_t>(kWriters * kPerWriter));
  std::set<std::pair<int, int>> seen;
  for (uint32_t p = 0; p < *(*r)->IndexCount(); ++p) {
    Result<MsgHdrRecord> h = (*r)->ReadHeader(p);
    ASSERT_TRUE(h.ok());
    // Numbers follow file order without a gap: position 0 holds message 1, position 1599 holds
    // message 1600.
    EXPECT_EQ(h->MsgNum(), static_cast<int>(p + 1));
    std::pair<int, int> id = ParseSubject(h->Subject());
    EXPECT_TRUE(seen.insert(id).second) << h->Subject();
    std::string text;
    for (const std::string& part : *(*r)->ReadText(*h)) text += part;
    EXPECT_EQ(text, AppendJobText(id.first, id.second)) << h->Subject();
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kPerWriter));
  // (0, 0) would sort first, so this catches a subject that did not parse.
  EXPECT_EQ(seen.begin()->first, 1);

  // The directory: numbers 2 .. 1601, each message once, no temporary file left.
  Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env, tmp.Path("area"));
  ASSERT_TRUE(entries.ok());
  std::set<int32_t> numbers;
  // Emptied because the directory holds the same pairs as the base, which would otherwise count as
  // duplicates.
  seen.clear();
  for (const DirectoryEntry& e : *entries) {
    EXPECT_TRUE(numbers.insert(e.number).second) << e.name;
    Result<DirectoryMessage> m = ReadMessageFile(env, tmp.Path("area"), e.name);
    ASSERT_TRUE(m.ok()) << e.name;
    std::pair<int, int> id = ParseSubject(m->header.Subject());
    EXPECT_TRUE(seen.insert(id).second) << m->header.Subject();
    EXPECT_EQ(m->text, AppendJobText(id.first, id.second));
  }
  // Asserted before begin() and rbegin() are dereferenced, which an empty set does not allow. 1600
  // distinct numbers with lowest 2 and highest 1601 leave no gap.
  ASSERT_EQ(numbers.size(), static_cast<size_t>(kWriters * kPerWriter));
  EXPECT_EQ(*numbers.begin(), 2);
  EXPECT_EQ(*numbers.rbegin(), 1 + kWriters * kPerWriter);
  EXPECT_EQ(seen.size(), static_cast<size_t>(kWriters * kPerWriter));
  for (const std::string& n : tmp.List("area")) EXPECT_EQ(n.find(".TMP"), std::string::npos) << n;

  // The toss log names each writer's echo once per message, lines never mixed.
  std::map<std::string, int> lines;
  std::string log = tmp.ReadFile("user/ECHOTOSS.LOG");
  for (size_t at = 0; at < log.size();) {
    size_t end = log.find("\r\n", at);
    // Every line must end in CR LF; a tail without it fails here instead of being counted.
    ASSERT_NE(end, std::string::npos);
    ++lines[log.substr(at, end - at)];
    at = end + 2;
  }
  // A line broken up by another writer's would add a key of its own or leave a tag short of its
  // 200.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kWriters));
  for (auto& [tag, count] : lines) EXPECT_EQ(count, kPerWriter) << tag;
}

}  // namespace
}  // namespace brivo::storage
