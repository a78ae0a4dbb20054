// storage_bench: the cost of reading every message of large message areas, against the
// floor of reading the same files raw.
//
//   storage_bench [--bases-only] [--runs N] [WORK_DIR]
//   storage_bench --appends N [WORK_DIR]
//
// Builds, in WORK_DIR (default: a fresh directory under the temporary directory, removed
// afterwards), 100,000 messages in 25 shared bases of 4,000 each - as the installation
// builder spreads 100 boards of 1,000 messages, texts of about 900 bytes, so that every
// base stays inside its 32,767 message numbers and 65,536 text records - and one
// directory of 10,000 *.MSG files. Then, after a warm-up (everything read from the page
// cache), runs N times (7 by default), in turn:
//   - readers: every message (index, header, To entry, whole text) through the readers the
//     packet builder uses, into records and a text kept from message to message; for the
//     bases also with the text left in the reader's window (ReadTextRecords) and through
//     the calls that return new records and a list of parts;
//   - floor:   an open / read / close of the same files in this process into one reused
//     buffer, no process started (for the directory the names are listed beforehand);
//   - cat:     cat of the same files through sh, as a rough outside reference.
// Prints the median and the spread (lowest - highest) of each, and the readers' ratio to
// the floor: the median of the ratios of the paired runs. Other load on the machine
// moves the figures; the pairing keeps the ratio steadier than the times.
//
// With --appends: N replies stored one by one into one empty *.MSG area, as the tosser
// stores an upload (each written to a staging file, then AppendDirectoryMessage with the
// numbering an upload keeps), then N messages through one DirectoryWriter into another.
// Prints the time of each tenth of the appends (they stay about equal when the cost is
// linear), the totals, and the process's peak resident memory after each part.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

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

constexpr int kBases = 25;
constexpr int kPerBase = 4000;
constexpr int kBoardsPerBase = 4;
constexpr int kFiles = 10000;

void Die(const Status& s) {
  std::fprintf(stderr, "storage_bench: %s\n", s.ToString().c_str());
  std::exit(1);
}

double Time(const std::function<void()>& fn) {
  auto start = std::chrono::steady_clock::now();
  fn();
  std::chrono::duration<double> d = std::chrono::steady_clock::now() - start;
  return d.count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Times of one measured side over the runs.
struct Series {
  const char* name;
  std::function<void()> fn;
  std::vector<double> times;
  bool outside = false;  // a process is started
};

// Runs every side once as a warm-up, then `runs` rounds of all sides in turn; prints each
// side's median and spread and the first side's ratio to the floor (sides[floor]).
void Measure(const char* title, std::vector<Series>& sides, size_t floor, int runs) {
  for (Series& s : sides) s.fn();
  // The in-process sides in paired rounds; the outside reference after them, since
  // starting a process (fork) leaves this one's pages copy-on-write, which would charge
  // whichever side runs next.
  for (int r = 0; r < runs; ++r) {
    for (Series& s : sides) {
      if (!s.outside) s.times.push_back(Time(s.fn));
    }
  }
  for (int r = 0; r < runs; ++r) {
    for (Series& s : sides) {
      if (s.outside) s.times.push_back(Time(s.fn));
    }
  }
  std::printf("%s (%d runs, median and lowest - highest):\n", title, runs);
  for (const Series& s : sides) {
    const auto [lo, hi] = std::minmax_element(s.times.begin(), s.times.end());
    std::printf("  %-24s %8.1f ms   (%.1f - %.1f)\n", s.name, Median(s.times) * 1e3, *lo * 1e3,
                *hi * 1e3);
  }
  for (size_t i = 0; i < sides.size(); ++i) {
    if (i == floor || sides[i].outside) continue;
    std::vector<double> ratios;
    for (int r = 0; r < runs; ++r) ratios.push_back(sides[i].times[r] / sides[floor].times[r]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("  %s / floor: ratio %.2f   (%.2f - %.2f)\n", sides[i].name, Median(ratios), *lo,
                *hi);
  }
}

// Text of about 900 bytes (450 to 1,350), as the installation builder writes.
std::string Text(int i) {
  std::string t = "\x01MSGID: 2:280/100 " + std::to_string(i) + "\r";
  t += "A message of the benchmark, number " + std::to_string(i) + ".\r";
  const size_t want = 450 + static_cast<size_t>(i * 7919 % 901);
  while (t.size() < want) t += "Some more words of text, and a line end.\r";
  t += "--- Brivo\r";
  return t;
}

void Cat(Env& env, const std::string& script) {
  ProcessSpec child;
  child.argv = {"sh", "-c", script};
  Result<ProcessResult> r = env.Run(child);
  if (!r.ok()) Die(r.status());
  if (r->exit_code != 0) Die(Status::Error(dos_error::kBadFormat, "cat failed: " + script));
}

// The floor: each file opened, read to its end into `buf`, closed - nothing else. Direct
// system calls, since this is what every reader pays at the least.
uint64_t RawRead(const std::vector<std::string>& paths, std::vector<char>& buf) {
  uint64_t total = 0;
  for (const std::string& p : paths) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die(Status::Error(dos_error::kFileNotFound, p));
    for (;;) {
      ssize_t n = ::read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      total += static_cast<uint64_t>(n);
    }
    ::close(fd);
  }
  return total;
}

void BuildBases(Env& env, const std::vector<std::string>& bases, const StorageOptions& options) {
  for (size_t b = 0; b < bases.size(); ++b) {
    std::filesystem::create_directories(bases[b]);
    BaseWriter::OpenFlags flags;
    flags.create = true;
    Result<std::unique_ptr<BaseWriter>> w = BaseWriter::Open(env, bases[b], options, flags);
    if (!w.ok()) Die(w.status());
    for (int i = 0; i < kPerBase; ++i) {
      const int k = static_cast<int>(b) * kPerBase + i;
      BaseMessage m;
      m.to = i % 10 == 0 ? "Sysop" : "All";
      m.from = "Writer " + std::to_string(k % 97);
      m.subject = "Subject " + std::to_string(k);
      m.date = "12-22-26";
      m.time = "12:00";
      m.board_kind = 2;
      m.text = Text(k);
      Result<uint16_t> n = (*w)->Add(1 + i % kBoardsPerBase, m);
      if (!n.ok()) Die(n.status());
    }
    Status s = (*w)->Close();
    if (!s.ok()) Die(s);
  }
}

void BuildDirectory(Env& env, const std::string& area, const StorageOptions& options) {
  std::filesystem::create_directories(area);
  Result<std::unique_ptr<DirectoryWriter>> w = DirectoryWriter::Open(env, area, options);
  if (!w.ok()) Die(w.status());
  for (int i = 0; i < kFiles; ++i) {
    MsgHeader h;
    h.SetFromName("Writer " + std::to_string(i % 97));
    h.SetToName("All");
    h.SetSubject("Subject " + std::to_string(i));
    h.SetDateTime("22 Dec 26  12:00:00");
    Result<int32_t> n = (*w)->Add(h, Text(i) + std::string(1, '\0'));
    if (!n.ok()) Die(n.status());
  }
  Status s = (*w)->Close();
  if (!s.ok()) Die(s);
}

// The process's peak resident memory so far, in MB.
double PeakMegabytes() {
  struct rusage u;
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void Appends(Env& env, const std::string& work, int n) {
  StorageOptions options;
  options.sync = false;
  FolderNumbering numbering;
  options.numbering = &numbering;
  const std::string area = work + "/area";
  const std::string staging = work + "/TMP1.msg";
  std::filesystem::create_directories(area);
  DirectoryTarget target{area, 1, "", work};
  MsgHeader h;
  h.SetFromName("Caller");
  h.SetToName("All");
  h.SetDateTime("22 Dec 26  12:00:00");
  std::printf("%d replies into one *.MSG area (AppendDirectoryMessage), each tenth:\n", n);
  const double before = PeakMegabytes();
  double total = 0;
  const int tenth = std::max(1, n / 10);
  for (int done = 0; done < n;) {
    const int part = std::min(tenth, n - done);
    const double t = Time([&] {
      for (int i = done; i < done + part; ++i) {
        h.SetSubject("Reply " + std::to_string(i));
        Result<std::unique_ptr<File>> f = env.Create(staging);
        if (!f.ok()) Die(f.status());
        Status s = (*f)->Write(EncodeMessageFile(h, Text(i) + std::string(1, '\0')));
        if (s.ok()) s = (*f)->Close();
        if (!s.ok()) Die(s);
        Result<DirectoryAppendResult> r = AppendDirectoryMessage(env, staging, target, options);
        if (!r.ok()) Die(r.status());
      }
    });
    total += t;
    done += part;
    std::printf("  up to %6d: %8.1f ms\n", done, t * 1e3);
  }
  std::printf("  total %.2f s; peak memory %.1f MB (%.1f MB before)\n", total, PeakMegabytes(),
              before);
  const std::string bulk = work + "/bulk";
  std::filesystem::create_directories(bulk);
  const double written = Time([&] {
    Result<std::unique_ptr<DirectoryWriter>> w = DirectoryWriter::Open(env, bulk, options);
    if (!w.ok()) Die(w.status());
    for (int i = 0; i < n; ++i) {
      Result<int32_t> r = (*w)->Add(h, Text(i) + std::string(1, '\0'));
      if (!r.ok()) Die(r.status());
    }
    Status s = (*w)->Close();
    if (!s.ok()) Die(s);
  });
  std::printf("%d messages through one DirectoryWriter: %.2f s; peak memory %.1f MB\n", n,
              written, PeakMegabytes());
}

int Main(int argc, char** argv) {
  Env& env = Env::Default();
  bool bases_only = false;
  int runs = 7;
  int appends = 0;
  std::string work;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--bases-only") {
      bases_only = true;
    } else if (a == "--appends" && i + 1 < argc) {
      appends = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else {
      work = a;
    }
  }
  const bool remove = work.empty();
  if (work.empty()) {
    work = (std::filesystem::temp_directory_path() /
            ("storage-bench-" +
             std::to_string(std::chrono::steady_clock::now().time_since_epoch().count())))
               .string();
  }
  if (appends > 0) {
    Appends(env, work, appends);
    if (remove) std::filesystem::remove_all(work);
    return 0;
  }
  StorageOptions options;
  options.sync = false;
  std::vector<char> buf(64 * 1024);

  std::vector<std::string> bases;
  for (int b = 0; b < kBases; ++b) bases.push_back(work + "/base" + std::to_string(b));
  const double built = Time([&] { BuildBases(env, bases, options); });
  std::vector<std::string> base_files;
  for (const std::string& dir : bases) {
    for (std::string_view f : {kMsgIdxFile, kMsgToIdxFile, kMsgHdrFile, kMsgTxtFile}) {
      base_files.push_back(dir + "/" + std::string(f));
    }
  }

  uint64_t messages = 0, bytes = 0;
  MsgHdrRecord header;
  MsgToIdxRecord to;
  std::string text;
  enum class Calls { kJoined, kInPlace, kLists };
  auto read_bases = [&](Calls calls) {
    messages = bytes = 0;
    for (const std::string& dir : bases) {
      Result<std::unique_ptr<BaseReader>> r = BaseReader::Open(env, dir);
      if (!r.ok()) Die(r.status());
      BaseReader& reader = **r;
      Status s = reader.ScanIndex(0, [&](uint32_t p, const MsgIdxRecord&) {
        if (calls == Calls::kLists) {
          Result<MsgHdrRecord> h = reader.ReadHeader(p);
          Result<MsgToIdxRecord> t = reader.ReadToIndex(p);
          if (!h.ok() || !t.ok()) Die(h.ok() ? t.status() : h.status());
          Result<std::vector<std::string>> parts = reader.ReadText(*h);
          if (!parts.ok()) Die(parts.status());
          for (const std::string& part : *parts) bytes += part.size();
        } else {
          Status st = reader.ReadHeader(p, &header);
          if (st.ok()) st = reader.ReadToIndex(p, &to);
          if (st.ok() && calls == Calls::kJoined) {
            st = reader.ReadText(header, &text);
            bytes += text.size();
          } else if (st.ok()) {
            std::string_view records;
            st = reader.ReadTextRecords(header, &records);
            for (size_t at = 0; at < records.size(); at += kTextRecordSize) {
              bytes += TextRecordPart(records.substr(at, kTextRecordSize)).size();
            }
          }
          if (!st.ok()) Die(st);
        }
        ++messages;
        return true;
      });
      if (!s.ok()) Die(s);
    }
  };
  std::string script;
  for (const std::string& f : base_files) script += "'" + f + "' ";
  std::vector<Series> base_sides = {
      {"readers", [&] { read_bases(Calls::kJoined); }, {}},
      {"readers (text in place)", [&] { read_bases(Calls::kInPlace); }, {}},
      {"readers (list calls)", [&] { read_bases(Calls::kLists); }, {}},
      {"floor", [&] { RawRead(base_files, buf); }, {}},
      {"cat of the files", [&] { Cat(env, "cat " + script + "> /dev/null"); }, {}, true},
  };
  std::printf("shared bases: %d bases, built in %.2f s\n", kBases, built);
  Measure("  read every message", base_sides, 3, runs);
  std::printf("  %llu messages, %.1f MB of text\n", static_cast<unsigned long long>(messages),
              bytes / 1e6);

  if (!bases_only) {
    const std::string area = work + "/area";
    const double built_dir = Time([&] { BuildDirectory(env, area, options); });
    Result<std::vector<DirectoryEntry>> listed = ListMessageFiles(env, area);
    if (!listed.ok()) Die(listed.status());
    std::vector<std::string> paths;
    for (const DirectoryEntry& e : *listed) paths.push_back(area + "/" + e.name);
    uint64_t files = 0;
    DirectoryMessage m;
    std::vector<Series> dir_sides = {
        {"readers",
         [&] {
           files = bytes = 0;
           Result<std::vector<DirectoryEntry>> entries = ListMessageFiles(env, area);
           if (!entries.ok()) Die(entries.status());
           for (const DirectoryEntry& e : *entries) {
             Status s = ReadMessageFile(env, area, e.name, &m);
             if (!s.ok()) Die(s);
             bytes += m.text.size();
             ++files;
           }
         },
         {}},
        {"floor", [&] { RawRead(paths, buf); }, {}},
        {"cat of the files",
         [&] { Cat(env, "cd '" + area + "' && cat *.MSG > /dev/null"); },
         {},
         true},
    };
    std::printf("message directory: %d files, built in %.2f s\n", kFiles, built_dir);
    Measure("  read every message", dir_sides, 1, runs);
    std::printf("  %llu files, %.1f MB of text\n", static_cast<unsigned long long>(files),
                bytes / 1e6);
  }
  if (remove) std::filesystem::remove_all(work);
  return 0;
}

}  // namespace
}  // namespace brivo::storage

int main(int argc, char** argv) { return brivo::storage::Main(argc, argv); }
