#include "convert/record_converter.h"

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

// Copies every whole old record into the new file; returns how many were converted and, in
// *tail, the bytes after the last whole record.
uint64_t ConvertRecords(TypedFile& in, TypedFile& out, uint64_t* tail) {
  const uint64_t count = Check(in.SizeInRecords());
  const uint64_t bytes = Check(in.file()->Size());
  *tail = bytes - count * OldUserDoorRecord::kSize;
  std::string buf;
  for (uint64_t i = 0; i < count; ++i) {
    Check(in.Read(&buf));
    Check(out.Write(LiftUserRecord(Check(OldUserDoorRecord::Decode(buf))).bytes()));
  }
  return count;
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
    TypedFile in(env, OldUserDoorRecord::kSize);
    if (!in.OpenExisting(old_name, OpenMode::kRead).ok()) {
      Line(out, kErrorLine);
      Line(out, kNotFoundLine);
      return 0;
    }
    TypedFile converted(env, UserDoorRecord::kSize);
    Check(converted.Create(new_name));
    uint64_t tail = 0;
    const uint64_t count = ConvertRecords(in, converted, &tail);
    Check(in.Close());
    Check(converted.Close());
    if (tail != 0) {
      Line(out, "      The last " + std::to_string(tail) +
                    " bytes of OFLMSG.USR are not a whole record; they were left out.");
    }
    const std::string records = std::to_string(count) + (count == 1 ? " record" : " records");

    Status s = env.Rename(old_name, kept_name);
    if (!s.ok()) {
      Line(out, kErrorLine);
      Line(out, "      Cannot rename oflmsg.usr to oflmsg.old: " + DosErrorReport(s.code()));
      Line(out, "      OFLMSG.USR is unchanged and still holds the old records;");
      Line(out, "      oflmsg.new holds the " + records + " converted.");
      if (env.FileExists(kept_name)) {
        Line(out, "      An oflmsg.old is already there: move it away and run usrlift again.");
      }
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
