#include "door/session/file_utils.h"

#include <memory>
#include <vector>

#include "door/session/terminal.h"
#include "platform/typed_file.h"

namespace brivo {

std::string StripColourCodes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == 3) {
      ++i;  // and the code byte (none when the text ends here)
      continue;
    }
    out.push_back(text[i]);
  }
  return out;
}

bool SameName(std::string_view a, std::string_view b) {
  while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  return UpperAscii(a) == UpperAscii(b);
}

bool FileExists(Env& env, std::string_view pattern) {
  Result<std::vector<DirEntry>> found = env.Find(pattern, dos_attr::kAnyFile);
  return found.ok() && !found->empty();
}

int64_t FileSizeOf(Env& env, std::string_view name) {
  Result<std::unique_ptr<File>> f = env.Open(name, OpenMode::kRead);
  if (!f.ok()) return -1;
  Result<uint64_t> size = (*f)->Size();
  (void)(*f)->Close();
  return size.ok() ? static_cast<int64_t>(*size) : -1;
}

int DeleteFile(Env& env, std::string_view name) {
  if (!env.FileExists(name)) return 255;
  return env.Delete(name).ok() ? 0 : 1;
}

void ClearDirectory(Env& env, std::string_view dir) {
  for (std::string_view pattern : {"*.*", "*.MSG"}) {
    std::string full = std::string(dir) + std::string(pattern);
    Result<std::vector<DirEntry>> found =
        env.Find(full, dos_attr::kAnyFile & ~dos_attr::kDirectory & ~dos_attr::kVolume);
    if (!found.ok()) continue;
    for (const DirEntry& e : *found) (void)env.Delete(std::string(dir) + e.name);
  }
}

int CopyFile(Env& env, std::string_view source, std::string_view target) {
  // One file under two spellings ("WORK1\A" and "work1\a") must not be copied onto itself:
  // creating the target would empty the source.
  if (source == target || env.SameFile(source, target)) return kCopySameFile;
  Result<std::unique_ptr<File>> in = env.Open(source, OpenMode::kRead);
  if (!in.ok()) return kCopyNoSource;
  Result<uint32_t> stamp = (*in)->GetTime();
  Result<std::unique_ptr<File>> out = env.Create(target);
  if (!out.ok()) {
    (void)(*in)->Close();
    return kCopyNoTarget;
  }
  constexpr size_t kBlock = 10240;
  bool whole = true;
  std::string block;
  for (;;) {
    // A block that cannot be read leaves the copy short, as one not written whole does.
    if (!(*in)->Read(kBlock, &block).ok()) {
      whole = false;
      break;
    }
    if (block.empty()) break;
    if (!(*out)->Write(block).ok()) {
      whole = false;
      break;
    }
  }
  (void)(*in)->Close();
  if (stamp.ok()) (void)(*out)->SetTime(*stamp);
  (void)(*out)->Close();
  return whole ? kCopyDone : kCopyShortWrite;
}

std::string ScreenFileName(int kind, std::string_view node) {
  switch (kind) {
    case kHelpScreen:
      return "BRIVOHLP.lst";
    case kScanHelpScreen:
      return "BRIVOSCN.lst";
    case kCaptureScreen:
      return "scren" + std::string(node) + ".sav";
    default:
      return "brivohld.lst";
  }
}

void ShowError(Terminal& term, std::string_view message) {
  term.SetColours(15, 0);
  term.ClearScreen();
  term.CursorTo(4, 12);
  term.SetColours(140, 0);
  term.SendText(" *** ERROR  *** ");
  term.SetForeground(15);
  term.SendLine(message);
  term.Pause(3000);
}

void ShowTextFile(Env& env, Terminal& term, int kind, std::string_view node) {
  term.ClearScreen();
  TextFile file(env);
  Check(file.OpenRead(ScreenFileName(kind, node)));
  std::string line;
  while (Check(file.ReadLine(&line))) term.SendLine(line);
  (void)file.Close();
  if (kind != kCaptureScreen) {
    term.SendText(" ");
    term.SendText("Press any key");
    term.GetKey();
  }
}

void DrawRule(Terminal& term) {
  term.SetForeground(9);
  term.SendLine(std::string(78, '\xC4'));
  term.SetForeground(15);
}

}  // namespace brivo
