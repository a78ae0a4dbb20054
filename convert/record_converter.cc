#include "convert/record_converter.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/status.h"
#include "platform/typed_file.h"
#include "shared/codec.h"

namespace brivo {
namespace {

constexpr std::string_view kErrorLine = "      ****  ERROR ****";
constexpr std::string_view kUsageLine = "      usrlift <drive>:\\<TAG>\\<gfiles/multi-user\\>";
constexpr std::string_view kNotFoundLine = "      OFLMSG.USR not found";

constexpr std::string_view kOldName = "oflmsg.usr";
constexpr std::string_view kKeptName = "oflmsg.old";
constexpr std::string_view kNewName = "oflmsg.new";

// "DOS error 5 (File access denied)".
std::string DosErrorReport(int code) {
  const std::string name = DosErrorText(code);
  std::string text = "DOS error " + std::to_string(code);
  if (name != std::to_string(code)) text += " (" + name + ")";
  return text;
}

void Line(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.put('\n');
}

// Files bigger than this are no OFLMSG.USR: UserNumber has 16 bits.
constexpr uint64_t kMaxRecords = 65536;

// The whole file in one read; at most `limit` bytes (*over is set when there are more).
std::string ReadWhole(Env& env, const std::string& name, uint64_t limit, bool* over) {
  std::unique_ptr<File> f = Check(env.Open(name, OpenMode::kRead));
  const uint64_t size = Check(f->Size());
  *over = size > limit;
  const size_t want = static_cast<size_t>(std::min(size, limit));
  std::string all;
  Check(f->Read(want, &all));  // one read as a rule; more when the host gives less
  std::string piece;
  while (all.size() < want) {
    Check(f->Read(want - all.size(), &piece));
    if (piece.empty()) break;
    all += piece;
  }
  Check(f->Close());
  return all;
}

// Writes the conversion of `old` to a new file, a piece of converted records at a time from
// one buffer that stays in the cache (a buffer of the whole converted file would cost a
// page fault every 4 KiB).
void WriteConverted(Env& env, const std::string& name, std::string_view old) {
  constexpr size_t kRecordsPerWrite = 480;  // 64,320 bytes written at a time
  std::unique_ptr<File> f = Check(env.Create(name));
  const size_t count = old.size() / OldUserDoorRecord::kSize;
  for (size_t first = 0; first < count; first += kRecordsPerWrite) {
    const size_t n = std::min(kRecordsPerWrite, count - first);
    Check(f->Write(
        LiftUserFile(old.substr(first * OldUserDoorRecord::kSize, n * OldUserDoorRecord::kSize))));
  }
  Check(f->Close());
}

// Whether a packed DOS date-time could be a stamp the door wrote (0: never logged on).
bool PlausibleStamp(uint32_t v) {
  if (v == 0) return true;
  const uint32_t time = v & 0xFFFF, date = v >> 16;
  const uint32_t sec2 = time & 31, min = (time >> 5) & 63, hour = time >> 11;
  const uint32_t day = date & 31, month = (date >> 5) & 15;
  return sec2 < 30 && min < 60 && hour < 24 && day >= 1 && month >= 1 && month <= 12;
}

bool PlausibleKey(uint8_t k) { return k == 0 || (k >= 32 && k < 127); }

// How well the bytes read as records of one layout: `fits` when every whole record has
// keys a menu could hold and a stamp that is a date (and, in the current layout, byte 133
// zero, as the door writes it); `logged_on` counts records with a user number and a
// stamp that is not 0, which the door leaves in every record it has used.
struct LayoutFit {
  bool fits = true;
  uint64_t records = 0;
  uint64_t logged_on = 0;
};

template <typename L>
LayoutFit FitOf(std::string_view bytes, size_t size, bool reserved_zero) {
  LayoutFit fit;
  fit.records = bytes.size() / size;
  for (uint64_t i = 0; i < fit.records; ++i) {
    std::string_view r = bytes.substr(i * size, size);
    const uint32_t stamp = GetU32(r, L::kLastLogon);
    if (!PlausibleKey(GetU8(r, L::kArchiverKey)) || !PlausibleKey(GetU8(r, L::kProtocolKey)) ||
        !PlausibleStamp(stamp) || (reserved_zero && GetU8(r, size - 1) != 0)) {
      fit.fits = false;
      return fit;
    }
    if (stamp != 0 && GetU16(r, L::kUserNumber) != 0) ++fit.logged_on;
  }
  return fit;
}

}  // namespace

bool HoldsCurrentRecords(std::string_view bytes) {
  if (bytes.empty() || bytes.size() % UserDoorRecord::kSize != 0) return false;
  const LayoutFit current = FitOf<UserDoorLayout>(bytes, UserDoorRecord::kSize, true);
  if (!current.fits) return false;
  if (bytes.size() % OldUserDoorRecord::kSize != 0) return true;
  // Both layouts divide the size (a multiple of 2680 bytes): the record contents decide.
  const LayoutFit old = FitOf<OldUserDoorLayout>(bytes, OldUserDoorRecord::kSize, false);
  if (!old.fits) return true;
  // The layout in which more of the records look used; a tie (nothing tells them apart)
  // is read as the older layout, the file this program is for.
  return current.logged_on * old.records > old.logged_on * current.records;
}

std::string LiftUserFile(std::string_view old_bytes) {
  const size_t count = old_bytes.size() / OldUserDoorRecord::kSize;
  std::string out(count * UserDoorRecord::kSize, '\0');
  for (size_t i = 0; i < count; ++i) {
    const char* o = old_bytes.data() + i * OldUserDoorRecord::kSize;
    char* n = out.data() + i * UserDoorRecord::kSize;
    using Old = OldUserDoorLayout;
    using New = UserDoorLayout;
    std::memcpy(n + New::kUserNumber, o + Old::kUserNumber, 2);
    std::memcpy(n + New::kAreaBits.offset, o + Old::kAreaBits.offset, Old::kAreaBits.size);
    n[New::kAreaBits.offset] = static_cast<char>(n[New::kAreaBits.offset] & ~1);  // no board 0
    n[New::kArchiverKey] = o[Old::kArchiverKey];
    n[New::kProtocolKey] = o[Old::kProtocolKey];
    std::memcpy(n + New::kLastLogon, o + Old::kLastLogon, 4);
  }
  return out;
}

namespace {

std::string RecordsText(uint64_t count) {
  return std::to_string(count) + (count == 1 ? " record" : " records");
}

// oflmsg.usr is gone, oflmsg.old and oflmsg.new are there: a run was stopped between its
// renames. When oflmsg.new holds the whole conversion of oflmsg.old it takes the name
// oflmsg.usr; otherwise oflmsg.old goes back. Nothing is written over.
int FinishInterruptedRun(Env& env, const std::string& old_name, const std::string& kept_name,
                         const std::string& new_name, std::ostream& out) {
  bool over = false;
  const std::string kept = ReadWhole(env, kept_name, kMaxRecords * OldUserDoorRecord::kSize, &over);
  bool new_over = false;
  const std::string converted =
      ReadWhole(env, new_name, kMaxRecords * UserDoorRecord::kSize, &new_over);
  if (!over && !new_over && converted == LiftUserFile(kept)) {
    Status s = env.Rename(new_name, old_name);
    if (!s.ok()) {
      Line(out, kErrorLine);
      Line(out, "      A conversion was stopped before oflmsg.new became OFLMSG.USR, and");
      Line(out, "      the rename failed again: " + DosErrorReport(s.code()));
      Line(out, "      oflmsg.old holds the old records and oflmsg.new the " +
                    RecordsText(converted.size() / UserDoorRecord::kSize) + " converted.");
      return s.code();
    }
    Line(out, "      Finished a conversion that was stopped: OFLMSG.USR holds the " +
                  RecordsText(converted.size() / UserDoorRecord::kSize) + " converted,");
    Line(out, "      oflmsg.old the old records.");
    return 0;
  }
  Status s = env.Rename(kept_name, old_name);
  Line(out, kErrorLine);
  Line(out, "      A conversion was stopped between its renames, and oflmsg.new does not hold");
  Line(out, "      the conversion of oflmsg.old.");
  if (!s.ok()) {
    Line(out, "      Cannot rename oflmsg.old to oflmsg.usr: " + DosErrorReport(s.code()));
    return s.code();
  }
  Line(out, "      OFLMSG.USR holds the old records again; oflmsg.new is left as it was.");
  Line(out, "      Look at oflmsg.new, remove it and run usrlift again.");
  return dos_error::kAccessDenied;
}
}  // namespace

UserDoorRecord LiftUserRecord(const OldUserDoorRecord& old) {
  UserDoorRecord rec;
  rec.SetUserNumber(old.UserNumber());
  for (int b = 1; b <= 255; ++b) {
    if (old.IsAreaChosen(b)) rec.SetAreaChosen(b, true);
  }
  rec.SetArchiverKey(old.ArchiverKey());
  rec.SetProtocolKey(old.ProtocolKey());
  rec.SetLastLogon(old.LastLogon());
  rec.SetReserved(0);
  return rec;
}

int RunRecordConverter(Env& env, const std::vector<std::string>& args, std::ostream& out) {
  if (args.empty()) {
    Line(out, kErrorLine);
    Line(out, kUsageLine);
    return 0;
  }
  const std::string dir = WithBackslash(args[0]);
  const std::string old_name = dir + std::string(kOldName);
  const std::string kept_name = dir + std::string(kKeptName);
  const std::string new_name = dir + std::string(kNewName);
  try {
    const bool have_usr = env.FileExists(old_name);
    const bool have_kept = env.FileExists(kept_name);
    const bool have_new = env.FileExists(new_name);
    if (!have_usr) {
      if (have_kept && have_new)
        return FinishInterruptedRun(env, old_name, kept_name, new_name, out);
      Line(out, kErrorLine);
      Line(out, kNotFoundLine);
      if (have_kept)
        Line(out, "      oflmsg.old is there: it holds the records of an earlier conversion.");
      return 0;
    }
    if (have_kept) {
      // The rename would fail, and OFLMSG.USR may be an earlier run's result: nothing is
      // written, not even oflmsg.new.
      Line(out, kErrorLine);
      Line(out, "      An oflmsg.old is already there (from an earlier conversion?):");
      Line(out, "      move it away and run usrlift again. OFLMSG.USR is unchanged.");
      return dos_error::kAccessDenied;
    }
    bool over = false;
    const std::string old = ReadWhole(env, old_name, kMaxRecords * OldUserDoorRecord::kSize, &over);
    if (over) {
      Line(out, kErrorLine);
      Line(out, "      OFLMSG.USR is longer than " + std::to_string(kMaxRecords) +
                    " records of 40 bytes, more than there are user numbers:");
      Line(out, "      it is no OFLMSG.USR of the older layout. It is unchanged.");
      return dos_error::kBadFormat;
    }
    if (HoldsCurrentRecords(old)) {
      Line(out, kErrorLine);
      Line(out, "      OFLMSG.USR already holds " +
                    RecordsText(old.size() / UserDoorRecord::kSize) +
                    " of the current 134-byte layout: there is nothing to convert.");
      Line(out, "      OFLMSG.USR is unchanged.");
      return dos_error::kBadFormat;
    }
    const uint64_t count = old.size() / OldUserDoorRecord::kSize;
    const uint64_t tail = old.size() - count * OldUserDoorRecord::kSize;
    if (have_new) {
      Line(out,
           "      oflmsg.new is left from a run stopped before its renames; it is made again.");
    }
    WriteConverted(env, new_name, old);
    if (tail != 0) {
      Line(out, "      The last " + std::to_string(tail) +
                    " bytes of OFLMSG.USR are not a whole record; they were left out.");
    }
    const std::string records = RecordsText(count);

    Status s = env.Rename(old_name, kept_name);
    if (!s.ok()) {
      Line(out, kErrorLine);
      Line(out, "      Cannot rename oflmsg.usr to oflmsg.old: " + DosErrorReport(s.code()));
      Line(out, "      OFLMSG.USR is unchanged and still holds the old records;");
      Line(out, "      oflmsg.new holds the " + records + " converted.");
      return s.code();
    }
    s = env.Rename(new_name, old_name);
    if (!s.ok()) {
      Line(out, kErrorLine);
      Line(out, "      Cannot rename oflmsg.new to oflmsg.usr: " + DosErrorReport(s.code()));
      // The old file goes back under its name: without an OFLMSG.USR the door would start
      // an empty one and every caller would count as new.
      if (env.Rename(kept_name, old_name).ok()) {
        Line(out, "      OFLMSG.USR is unchanged and still holds the old records;");
        Line(out, "      oflmsg.new holds the " + records + " converted.");
      } else {
        Line(out, "      oflmsg.old holds the old records and oflmsg.new the " + records +
                      " converted;");
        Line(out, "      rename oflmsg.new to OFLMSG.USR by hand.");
      }
      return s.code();
    }
    return 0;
  } catch (const RunError& e) {
    Line(out, kErrorLine);
    // Every such stop comes before the renames.
    Line(out, std::string("      Stopped by ") + e.what() + " (" + DosErrorText(e.code()) + ")");
    Line(out, "      OFLMSG.USR is unchanged.");
    return e.code();
  }
}

}  // namespace brivo
