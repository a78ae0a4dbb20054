// storage_bench: the cost of reading every message of large message areas, beside the cost
// of reading the same files raw with cat.
//
//   storage_bench [--bases-only] [WORK_DIR]
//
// Builds, in WORK_DIR (default: a fresh directory under the temporary directory, removed afterwards),
// 100,000 messages of shared bases - four bases of 25,000 each, since one base holds at
// most 32,767 message numbers and 65,536 text records - and one directory of 10,000 *.MSG
// files; then reads every message (index, header, addressee, text) with the readers the
// packet builder uses, and reads the same files with cat to /dev/null. Each read runs three
// times after a warm-up; the best time counts. Prints the times and their ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "door/storage/message_base.h"
#include "door/storage/msg_directory.h"
#include "door/storage/msg_file.h"
#include "platform/env.h"

namespace brivo::storage {
namespace {

constexpr int kBases = 4;
constexpr int kPerBase = 25000;
constexpr int kFiles = 10000;

double Seconds(const std::function<void()>& fn) {
  double best = 1e30;
  fn();  // warm-up: both sides read from the page cache
  for (int i = 0; i < 3; ++i) {
    auto start = std::chrono::steady_clock::now();
    fn();
    std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
    best = std::min(best, d.count());
  }
  return best;
}

std::string Text(int i) {
  std::string t = "\x01MSGID: 2:280/100 " + std::to_string(i) + "\r";
  t += "A message of the benchmark, number " + std::to_string(i) + ".\r";
  while (t.size() < 200 + static_cast<size_t>(i % 250)) t += "Some more words of text. ";
  t += "\r--- Brivo\r";
  return t;
}

void Die(const Status& s) {
  std::fprintf(stderr, "storage_bench: %s\n", s.ToString().c_str());
  std::exit(1);
}

void Cat(Env& env, const std::string& script) {
  ProcessSpec child;
  child.argv = {"sh", "-c", script};
  Result<ProcessResult> r = env.Run(child);
  if (!r.ok()) Die(r.status());
  if (r->exit_code != 0) Die(Status::Error(dos_error::kBadFormat, "cat failed: " + script));
}

// Writes the 10,000 message files; returns the seconds it took.
double BuildDirectory(Env& env, const std::string& area, const StorageOptions& options) {
  std::filesystem::create_directories(area);
  auto t0 = std::chrono::steady_clock::now();
  Result<std::unique_ptr<DirectoryWriter>> w = DirectoryWriter::Open(env, area, options);
  if (!w.ok()) Die(w.status());
  for (int i = 0; i < kFiles; ++i) {
    MsgHeader h;
    h.SetFromName("Writer " + std::to_string(i % 97));
    h.SetToName("All");
    h.SetSubject("Subject " + std::to_string(i));
    h.SetDateTime("22 Dec 26  12:00:00");
    Result<int32_t> n = (*w)->Add(h, Text(i));
    if (!n.ok()) Die(n.status());
  }
  Status s = (*w)->Close();
  if (!s.ok()) Die(s);
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - t0;
  return d.count();
}

int Main(int argc, char** argv) {
  Env& env = Env::Default();
  bool bases_only = false;
  std::string work;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--bases-only") {
      bases_only = true;
    } else {
      work = argv[i];
    }
  }
  const bool remove = work.empty();
  if (work.empty()) {
    work = (std::filesystem::temp_directory_path() /
            ("storage-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
               .string();
  }
  StorageOptions options;
  options.sync = false;

  // The bases.
  auto t0 = std::chrono::steady_clock::now();
  std::vector<std::string> bases;
  for (int b = 0; b < kBases; ++b) {
    std::string dir = work + "/base" + std::to_string(b);
    std::filesystem::create_directories(dir);
    bases.push_back(dir);
    BaseWriter::OpenFlags flags;
    flags.create = true;
    Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env, dir, options, flags);
    if (!w.ok()) Die(w.status());
    for (int i = 0; i < kPerBase; ++i) {
      BaseMessage m;
      m.to = i % 10 == 0 ? "Sysop" : "All";
      m.from = "Writer " + std::to_string(i % 97);
      m.subject = "Subject " + std::to_string(i);
      m.date = "12-22-26";
      m.time = "12:00";
      m.board_kind = 2;
      m.text = Text(i);
      Result<uint16_t> n = (*w)->Add(1 + i % 20, m);
      if (!n.ok()) Die(n.status());
    }
    Status s = (*w)->Close();
    if (!s.ok()) Die(s);
  }
  std::chrono::duration<double> built = std::chrono::steady_clock::now() - t0;

  const std::string area = work + "/area";
  const double built_dir = bases_only ? 0 : BuildDirectory(env, area, options);

  uint64_t bytes = 0;
  uint64_t messages = 0;
  double ours = Seconds([&] {
    bytes = messages = 0;
    for (const std::string& dir : bases) {
      Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, dir);
      if (!r.ok()) Die(r.status());
      BaseReader& reader = **r;
      Status s = reader.ScanIndex(0, [&](uint32_t p, const MsgIdxRecord&) {
        Result<MsgHdrRecord> h = reader.ReadHeader(p);
        Result<MsgToIdxRecord> to = reader.ReadToIndex(p);
        if (!h.ok() || !to.ok()) Die(h.ok() ? to.status() : h.status());
        Result<std::vector<std::string>> parts = reader.ReadText(*h);
        if (!parts.ok()) Die(parts.status());
        for (const std::string& part : *parts) bytes += part.size();
        ++messages;
        return true;
      });
      if (!s.ok()) Die(s);
    }
  });
  std::string script;
  for (const std::string& dir : bases) {
    script += "cat '" + dir + "/MSGIDX.BBS' '" + dir + "/MSGTOIDX.BBS' '" + dir + "/MSGHDR.BBS' '" +
              dir + "/MSGTXT.BBS' > /dev/null; ";
  }
  double raw = Seconds([&] { Cat(env, script); });
  std::printf("shared bases: %llu messages (%.1f MB of text), built in %.2f s\n",
              static_cast<unsigned long long>(messages), bytes / 1e6, built.count());
  std::printf("  read every message: %.3f s   cat of the files: %.3f s   ratio %.2f\n", ours, raw,
              ours / raw);

  if (bases_only) {
    if (remove) std::filesystem::remove_all(work);
    return 0;
  }
  uint64_t files = 0;
  double ours_dir = Seconds([&] {
    files = bytes = 0;
    Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env, area);
    if (!entries.ok()) Die(entries.status());
    for (const DirectoryEntry& e : *entries) {
      Result<DirectoryMessage> m = ReadMessageFile(env, area, e.name);
      if (!m.ok()) Die(m.status());
      bytes += m->text.size();
      ++files;
    }
  });
  double raw_dir = Seconds([&] { Cat(env, "cd '" + area + "' && cat *.MSG > /dev/null"); });
  std::printf("message directory: %llu files (%.1f MB of text), built in %.2f s\n",
              static_cast<unsigned long long>(files), bytes / 1e6, built_dir);
  std::printf("  read every message: %.3f s   cat of the files: %.3f s   ratio %.2f\n", ours_dir,
              raw_dir, ours_dir / raw_dir);

  if (remove) std::filesystem::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace brivo::storage

int main(int argc, char** argv) { return brivo::storage::Main(argc, argv); }
