/*
 * Builds the files of a QWK packet: the message file, its index files, the control file and copies
 * of extra files. Both writers start with Create, which opens the file, then gather bytes in
 * memory and write them in large pieces. They must end with Close, because destroying one closes
 * the file without writing what is still held. Errors travel back as Status, except in
 * AddPacketFiles, where a failed copy only goes to the log.
 */
#include "door/packet/qwk_files.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "door/session/file_utils.h"
#include "platform/typed_file.h"
#include "shared/codec.h"
#include "shared/text.h"

namespace brivo {
namespace {

// Plain concatenation, so work_dir must already end with its separator.
std::string InWorkDir(std::string_view work_dir, std::string_view name) {
  return std::string(work_dir) + std::string(name);
}

}  // namespace

std::string BannerBlock() {
  std::string b = "Brivo " + std::string(kDoorVersion);
  b.resize(kQwkBlock, ' ');
  return b;
}

std::string BlockNumberToMbf(uint32_t block) {
  std::string out(4, '\0');
  // Zero has no leading 1 to imply, and top would come out as -1.
  if (block == 0) return out;
  const int top = std::bit_width(block) - 1;  // 2^top <= block
  // The 24 most significant bits, the leading 1 among them.
  uint32_t mantissa = top <= 23 ? block << (23 - top) : block >> (top - 23);
  // Drops the implied leading 1. For block 130, top is 7 and the shift by 16 gives 0x820000;
  // masking leaves 0x020000, so the bytes are 00 00 02 and then 7 + 129 = 0x88.
  mantissa &= 0x7FFFFF;
  out[0] = static_cast<char>(mantissa & 0xFF);
  out[1] = static_cast<char>((mantissa >> 8) & 0xFF);
  out[2] = static_cast<char>((mantissa >> 16) & 0x7F);
  out[3] = static_cast<char>(top + 129);
  return out;
}

std::string IndexFileName(int conference) {
  return ZeroPad3(conference) + ".NDX";
}

// Adding 127 before dividing rounds up, and the extra 1 is the header block: 257 bytes give 1 +
// 384 / 128 = 4.
uint32_t MessageBlockCount(uint64_t length) {
  return static_cast<uint32_t>(1 + (length + kQwkBlock - 1) / kQwkBlock);
}

// ---- MESSAGES.DAT

Result<std::unique_ptr<MessagesWriter>> MessagesWriter::Create(Env& env, std::string_view name,
                                                               std::string& buffer) {
  Result<std::unique_ptr<File>> f = env.Create(name);
  if (!f.ok()) return f.status();
  std::unique_ptr<MessagesWriter> w(new MessagesWriter(std::move(*f), buffer));
  // Sized once for the session: later builds reuse it as it stands.
  if (buffer.size() != kBufferSize + kRoom) buffer.assign(kBufferSize + kRoom, ' ');
  BRIVO_RETURN_IF_ERROR(w->file_->Write(BannerBlock()));
  // The banner bypasses the buffer, so it is counted here; size() then starts at 128, where block
  // 2 begins.
  w->written_ = kQwkBlock;
  return w;
}

MessagesWriter::~MessagesWriter() {
  if (file_) (void)file_->Close();
}

// One write per call is enough: appends stop at kBufferSize, and Commit adds at most kRoom to a
// buffer that was not full, so fewer than kRoom bytes are left over.
Status MessagesWriter::WriteFull() {
  if (held_ < kBufferSize) return Status::Ok();
  BRIVO_RETURN_IF_ERROR(file_->Write(std::string_view(buffer_).substr(0, kBufferSize)));
  written_ += kBufferSize;
  held_ -= kBufferSize;
  // The overhang becomes the start of the next buffer. Room's address moves with held_, so a
  // pointer taken before Commit must not be used after it.
  std::memmove(buffer_.data(), buffer_.data() + kBufferSize, held_);
  return Status::Ok();
}

Status MessagesWriter::AppendToMessages(std::string_view bytes) {
  while (!bytes.empty()) {
    const size_t take = std::min(bytes.size(), kBufferSize - held_);
    std::memcpy(buffer_.data() + held_, bytes.data(), take);
    held_ += take;
    bytes.remove_prefix(take);
    BRIVO_RETURN_IF_ERROR(WriteFull());
  }
  return Status::Ok();
}

Status MessagesWriter::AppendBlanks(size_t n) {
  while (n > 0) {
    const size_t take = std::min(n, kBufferSize - held_);
    std::memset(buffer_.data() + held_, ' ', take);
    held_ += take;
    n -= take;
    BRIVO_RETURN_IF_ERROR(WriteFull());
  }
  return Status::Ok();
}

Status MessagesWriter::Commit(size_t n) {
  // A count above kRoom is cut, so held_ cannot pass the end of buffer_.
  held_ += std::min(n, kRoom);
  return WriteFull();
}

Status MessagesWriter::FlushMessages() {
  if (held_ == 0) return Status::Ok();
  BRIVO_RETURN_IF_ERROR(file_->Write(std::string_view(buffer_).substr(0, held_)));
  written_ += held_;
  held_ = 0;
  return Status::Ok();
}

Status MessagesWriter::Close() {
  Status s = FlushMessages();
  // The file is closed even after a failed flush, whose error is the one reported; the reset keeps
  // the destructor from closing it again.
  Status c = file_->Close();
  file_.reset();
  return s.ok() ? c : s;
}

// ---- index files

Result<std::unique_ptr<IndexWriter>> IndexWriter::Create(Env& env, std::string name) {
  Result<std::unique_ptr<File>> f = env.Create(name);
  if (!f.ok()) return f.status();
  return std::unique_ptr<IndexWriter>(new IndexWriter(env, std::move(*f), std::move(name)));
}

IndexWriter::~IndexWriter() {
  if (file_) (void)file_->Close();
}

Status IndexWriter::Add(uint32_t block, uint16_t conference) {
  pending_ += BlockNumberToMbf(block);
  pending_.push_back(static_cast<char>(conference & 0xFF));
  ++records_;
  // Records are 5 bytes, so the first write comes at the 820th, with 4100 bytes. pending_ is
  // emptied even on failure, so no batch is written twice.
  if (pending_.size() >= 4096) {
    Status s = file_->Write(pending_);
    pending_.clear();
    BRIVO_RETURN_IF_ERROR(s);
  }
  return Status::Ok();
}

Status IndexWriter::Close() {
  Status s = pending_.empty() ? Status::Ok() : file_->Write(pending_);
  pending_.clear();
  Status c = file_->Close();
  file_.reset();
  BRIVO_RETURN_IF_ERROR(s);
  BRIVO_RETURN_IF_ERROR(c);
  // records_ decides, since pending_ is also empty right after a batch went out.
  if (records_ == 0) return env_.Delete(name_);
  return Status::Ok();
}

// ---- CONTROL.DAT

Status WriteControlFile(Env& env, const SessionConfig& config, std::string_view work_dir,
                        std::string_view second_name, int conference_count,
                        int netmail_conference) {
  TextFile out(env);
  BRIVO_RETURN_IF_ERROR(out.Create(InWorkDir(work_dir, kControlFile)));
  const DateTime now = env.clock().Now();
  const std::string sysop =
      config.DropSysopName.empty() ? config.control.SysopName() : config.DropSysopName;
  // A line's position gives its meaning, so an empty setting still takes up its line. Stamp
  // numbers have no leading zeros, and three conferences give 2 on the last line.
  const std::string lines[] = {
      config.BbsName,
      config.control.Town(),
      config.control.Phone(),
      sysop,
      "00000," + config.control.PacketName(),
      std::to_string(now.month) + "-" + std::to_string(now.day) + "-" + std::to_string(now.year) +
          "," + std::to_string(now.hour) + ":" + std::to_string(now.minute) + ":" +
          std::to_string(now.second),
      UpperAscii(second_name),
      "      ",
      std::to_string(netmail_conference),
      "0",
      std::to_string(conference_count - 1),
  };
  for (const std::string& l : lines) {
    BRIVO_RETURN_IF_ERROR(out.WriteLine(l));
  }
  const std::string list = InWorkDir(work_dir, kConferenceListFile);
  TextFile in(env);
  BRIVO_RETURN_IF_ERROR(in.OpenRead(list));
  std::string line;
  for (;;) {
    Result<bool> more = in.ReadLine(&line);
    if (!more.ok()) return more.status();
    if (!*more) break;
    BRIVO_RETURN_IF_ERROR(out.WriteLine(line));
  }
  (void)in.Close();
  for (std::string_view l : {"HELLO", "NEWS", "GOODBYE", "0"}) {
    BRIVO_RETURN_IF_ERROR(out.WriteLine(l));
  }
  BRIVO_RETURN_IF_ERROR(out.Close());
  // Reached only once the control file is closed without error; an earlier failure leaves the list
  // in place.
  return env.Delete(list);
}

// ---- brivofil.lst

void AddPacketFiles(Env& env, std::string_view work_dir, const storage::LogSink& log) {
  TextFile list(env);
  if (!list.OpenRead(kPacketFileList).ok()) return;
  std::string line;
  for (;;) {
    Result<bool> more = list.ReadLine(&line);
    if (!more.ok() || !*more) break;
    // The file's own name: after the last separator ("\\", "/" or a drive's ":").
    size_t cut = line.find_last_of("\\/:");
    std::string name = cut == std::string::npos ? line : line.substr(cut + 1);
    // A blank line or one ending in a separator leaves no name to copy to.
    if (name.empty() || name == "." || name == "..") continue;
    // A file that is not there is passed over, as the sysop may list files he only
    // sometimes has; one that could not be copied whole is left out of the packet (the
    // copy removes what it wrote) and the log says so.
    CopyResult copied = CopyFile(env, line, InWorkDir(work_dir, name));
    if (copied == CopyResult::kShortWrite || copied == CopyResult::kNotFinished ||
        copied == CopyResult::kNoTarget)
      log("brivofil.lst: " + line + " could not be copied into the packet");
  }
  (void)list.Close();
}

}  // namespace brivo
