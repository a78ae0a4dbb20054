/*
 * Checks that the door's installation can work and gives a list of lines, each passed or failed
 * with its fix. CheckInstallation runs one Checker, which goes through the door's own files, the
 * limits, each node's TAG directory with its message boards, the menu's programs and the work
 * drive; a failed step does not stop the later ones. These steps ask what the present user may do,
 * and collect the files and folders that several nodes write. The last step asks whether the group
 * of the door's directory may write those too. RunCheckProgram prints the lines and sets the exit
 * code.
 */
#include "door/check/check.h"

#include <unistd.h>

#include <cstdio>
#include <map>
#include <set>

#include "door/session/limits.h"
#include "door/storage/hudson.h"
#include "platform/ascii.h"
#include "platform/host_files.h"
#include "shared/area_lists.h"
#include "shared/codec.h"
#include "shared/control_record.h"
#include "shared/drop_file.h"
#include "shared/menu_record.h"
#include "shared/record_file.h"
#include "shared/tag_records.h"
#include "shared/user_door_record.h"

namespace brivo {
namespace {

constexpr std::string_view kBatchFile = "doit.sh";
constexpr size_t kBoardsHandled = 998;
// Failing boards and shared files each get a line of their own up to this many; the rest
// are counted in one more line.
constexpr size_t kLinesPerKind = 10;

// ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The programs the example doit.sh runs for a command word of brivo.mnu: the word itself
// in lower case, and zipinfo beside unzip (it lists the archive before unpacking).
std::vector<std::string> ProgramsOfCommand(std::string_view command) {
  size_t i = command.find_first_not_of(' ');
  if (i == std::string_view::npos) return {};
  size_t j = command.find(' ', i);
  // For " UNZIP -o" i is 1 and j is 6, which gives unzip and so also zipinfo. Without a second
  // blank j is npos and the word runs to the end.
  std::string word = Lower(command.substr(i, j == std::string_view::npos ? j : j - i));
  if (word == "unzip") return {word, "zipinfo"};
  return {word};
}

// Made for one Run: the lines are moved out at its end. The steps share door_dir_, the door's
// group, control_ and the two lists of shared paths, so the order in Run matters.
class Checker {
 public:
  Checker(Env& env, const CheckOptions& options) : env_(env), options_(options) {}

  std::vector<CheckLine> Run() {
    Result<std::string> here = env_.CurrentDir();
    // Without a current directory "." stands in, so that the remaining checks still have a path to
    // work with.
    door_dir_ = here.ok() ? *here : std::string(".");
    std::optional<HostFileState> door = StatHostFile(door_dir_);
    // The group of the door's directory is the measure for the shared files later on and appears
    // in the suggested commands; it must be known before the first check.
    if (door) door_gid_ = door->gid;
    group_ = door ? HostGroupName(door_gid_) : std::string("?");
    CheckDoorFiles();
    CheckLimits();
    if (options_.tag_dirs.empty()) {
      Fail("TAG directory: no -D given",
           "run brivo --check in the door's directory with each node's -D, as the node "
           "starts the door (brivo --check '-DC:\\TAG\\')");
    }
    for (const std::string& tag : options_.tag_dirs) CheckNode(tag);
    CheckMenuPrograms();
    CheckWorkDrive();
    // Last, because the steps above fill shared_ and shared_folders_, and its search starts from
    // those two lists.
    CheckSharedFiles();
    return std::move(lines_);
  }

 private:
  void Ok(std::string text) { lines_.push_back({true, std::move(text)}); }
  void Fail(std::string what, std::string_view fix) {
    lines_.push_back({false, std::move(what) + "; fix: " + std::string(fix)});
  }

  static std::string DriveFix(std::string_view dos) {
    // C:\TAG\STATUS.DAT gives BRIVO_DRIVE_C; a name without a drive gives a question mark in its
    // place.
    char d = dos.size() >= 2 && dos[1] == ':' ? UpperAscii(dos[0]) : '?';
    return std::string("set BRIVO_DRIVE_") + d + " to the host directory of drive " + d +
           ": in the node's environment";
  }

  static bool Unmapped(const Status& st) {
    // The case is told by the wording of the status, so this text and the one the platform code
    // puts there must change together.
    return st.context().find("drive not mapped") != std::string::npos;
  }

  // The host path of an existing DOS name; a failed line (with `label`) when its drive is
  // not mapped or, when `required`, when it does not exist.
  std::optional<std::string> Existing(std::string_view dos, const std::string& label, bool required,
                                      std::string_view missing_fix) {
    Result<std::string> host = env_.HostPath(dos, /*for_create=*/false);
    if (!host.ok()) {
      // An unmapped drive is reported even for a file that may be missing, because then nothing
      // can be said about whether it exists.
      if (Unmapped(host.status())) {
        Fail(label + " (" + std::string(dos) + "): drive not mapped", DriveFix(dos));
      } else if (required) {
        // A name with neither a drive nor a leading slash is meant from the door's directory;
        // brivo.mnu is shown with that directory in front.
        const bool relative = dos.find(':') == std::string_view::npos && !dos.empty() &&
                              dos[0] != '\\' && dos[0] != '/';
        Fail(label + " (" + (relative ? door_dir_ + "/" : std::string()) + std::string(dos) +
                 "): " + DosErrorText(host.status().code()),
             missing_fix);
      }
      return std::nullopt;
    }
    // A relative host path is completed with door_dir_, so that messages and the shared lists show
    // where the file lies.
    std::string path = host->empty() || (*host)[0] == '/' ? *host : door_dir_ + "/" + *host;
    if (!StatHostFile(path)) {
      if (required) Fail(label + " (" + path + "): not found", missing_fix);
      return std::nullopt;
    }
    return path;
  }

  std::string Me() const { return HostUserName(static_cast<uint32_t>(::geteuid())); }

  // Whether this user may read (and write) the file; a failed line otherwise.
  bool Usable(const std::string& host, const std::string& label, bool write) {
    if (MayAccessHostFile(host, write)) return true;
    std::optional<HostFileState> st = StatHostFile(host);
    std::string who = st ? " (" + OctalMode(st->mode) + " " + HostUserName(st->uid) + ":" +
                               HostGroupName(st->gid) + ")"
                         : std::string();
    // The suggested chmod has a capital X for a folder: group members need the search bit there as
    // well as read and write.
    Fail(label + " (" + host + "): not " + (write ? "readable and writable" : "readable") + " by " +
             Me() + who,
         "chgrp " + group_ + " '" + host + "' && chmod g+rw" + (st && st->is_dir ? "X" : "") +
             " '" + host + "', and run every node as a user of the group " + group_);
    return false;
  }

  // A TAG or door file a session reads (or writes).
  void File(std::string_view dos, const std::string& label, bool write,
            std::string_view missing_fix) {
    std::optional<std::string> host = Existing(dos, label, true, missing_fix);
    if (!host) return;
    if (!Usable(*host, label, write)) return;
    Ok(label + " (" + *host + ")" + (write ? " readable and writable" : " readable"));
    // Only files that sessions write join the shared list; read-only ones such as names.lst need
    // no group write permission.
    if (write) shared_.push_back(*host);
  }

  void CheckDoorFiles() {
    Result<ControlRecord> ctl = ReadControlFile(env_, "brivo.ctl");
    if (!ctl.ok()) {
      Fail("BRIVO.CTL in " + door_dir_ + ": " + DosErrorText(ctl.status().code()),
           "run brivo --check in the door's directory, or write the file with brivoset");
    } else {
      // Kept for CheckWorkDrive. When the file cannot be read control_ stays empty, and that step
      // then ends without a second complaint.
      control_ = *ctl;
      Ok("BRIVO.CTL in " + door_dir_ + " readable");
      if (IsPacketFileName(control_->PacketName())) {
        Ok("packet name \"" + control_->PacketName() + "\" is a file name");
      } else {
        Fail("packet name \"" + control_->PacketName() + "\" in BRIVO.CTL is not a file name (" +
                 std::string(kPacketNameRule) + ")",
             "set it with brivoset");
      }
    }
    File(kBatchFile, "doit.sh", false, "copy /usr/share/brivo/doit.sh into the door's directory");
    File(kMenuFileName, "brivo.mnu", false,
         "copy /usr/share/brivo/brivo.mnu into the door's directory, or write it with brivoset");
  }

  void CheckLimits() {
    std::string error;
    if (ReadDoorLimits(env_, &error)) {
      Ok("limits (BRIVO_MAX_*, BRIVO_STALL_TIMEOUT, BRIVO_RUN_GRACE) valid");
    } else {
      // The error text may come with the program's name in front, 7 characters that these lines do
      // without.
      if (error.rfind("brivo: ", 0) == 0) error.erase(0, 7);
      Fail(error, "correct the variable in the node's environment, or unset it for its default");
    }
  }

  void CheckNode(const std::string& tag_arg) {
    const std::string tag = WithBackslash(tag_arg);
    const std::string status_dos = tag + "STATUS.DAT";
    Result<SystemDirs> dirs = ReadSystemStatus(env_, tag, NodeSource::kAlways);
    if (!dirs.ok()) {
      if (Unmapped(dirs.status())) {
        Fail("STATUS.DAT (" + status_dos + "): drive not mapped", DriveFix(status_dos));
      } else {
        Fail("STATUS.DAT (" + status_dos + "): " + DosErrorText(dirs.status().code()),
             "give -D the TAG start-up directory of the node, where STATUS.DAT is");
      }
      // The other directories come from STATUS.DAT, so nothing more can be checked for this node.
      return;
    }
    const std::string node = dirs->NodeNumber;
    const std::string label = "node " + node;
    Ok(label + ": STATUS.DAT (" + status_dos + ") readable");
    // Nodes with the same user and board directories have these files checked once, by the first
    // of them. The bar between the two names cannot occur in a DOS path, so different pairs do not
    // run together into the same key.
    if (nodes_seen_.insert(dirs->UserDir + "|" + dirs->BoardsDir).second) {
      File(dirs->UserDir + "USER.LST", "USER.LST", true,
           "check the data directories of STATUS.DAT");
      File(dirs->UserDir + "names.lst", "names.lst", false,
           "check the data directories of STATUS.DAT");
      // OFLMSG.USR may be missing: it is then enough that the directory can be written, and the
      // directory goes on the shared list in place of the file.
      std::optional<std::string> ofl =
          Existing(dirs->UserDir + std::string(kUserDoorFileName), "OFLMSG.USR", false, "");
      if (ofl) {
        if (Usable(*ofl, "OFLMSG.USR", true)) shared_.push_back(*ofl);
      } else if (std::optional<std::string> user_dir =
                     Existing(dirs->UserDir, "user directory", true, "")) {
        // The first caller's record creates it there.
        if (Usable(*user_dir, "user directory", true)) shared_.push_back(*user_dir);
      }
      // Missing logs pass without a line; one that is there must be writable.
      for (std::string_view log : {"ECHOTOSS.LOG", "NETTOSS.LOG"}) {
        std::optional<std::string> f = Existing(dirs->UserDir + std::string(log), "", false, "");
        if (f && Usable(*f, std::string(log), true)) shared_.push_back(*f);
      }
      CheckBoards(dirs->BoardsDir);
    }
    // Outside the block above, since the drop file and the area lists are named after the node and
    // differ for nodes that share their data.
    CheckDropFileAndLists(tag, node, label);
  }

  void CheckBoards(const std::string& boards_dir) {
    const std::string mboards = boards_dir + "mboards.DAT";
    std::optional<std::string> host =
        Existing(mboards, "MBOARDS.DAT", true, "check the data directories of STATUS.DAT");
    if (!host || !Usable(*host, "MBOARDS.DAT", false)) return;
    Result<std::vector<BoardRecord>> boards = ReadAllRecords<BoardRecord>(env_, mboards);
    if (!boards.ok()) {
      Fail("MBOARDS.DAT (" + *host + "): " + DosErrorText(boards.status().code()),
           "check the file with TAG's board editor");
      return;
    }
    Ok("MBOARDS.DAT (" + *host + ") readable, " + std::to_string(boards->size()) + " boards");
    size_t failed = 0;
    size_t usable = 0;
    // Paths already put on the shared lists, so that boards in one message base do not add its
    // files again.
    std::set<std::string> seen;
    for (size_t k = 0; k < boards->size() && k < kBoardsHandled; ++k) {
      const BoardRecord& b = (*boards)[k];
      const std::string dir = WithBackslash(b.BoardPath());
      const std::string label =
          "board " + std::to_string(k + 1) + " \"" + StripColourCodes(b.BoardName()) + "\"";
      // A failing board may add several lines. Remembering the count lets them all be taken back
      // once ten boards have failed: with 13 failing boards the first ten keep their lines and one
      // more line counts the other 3.
      const size_t before = lines_.size();
      // Storage type 2 means a message base of several files; any other type is treated as a
      // folder.
      const bool ok =
          b.StorageType() == 2 ? CheckBase(dir, label, seen) : CheckFolder(dir, label, seen);
      if (ok) {
        ++usable;
        continue;
      }
      // Only the first few failing boards keep their lines.
      if (++failed > kLinesPerKind) lines_.resize(before);
    }
    if (failed > kLinesPerKind) {
      Fail(std::to_string(failed - kLinesPerKind) + " more boards fail as above",
           "the same as for the boards above");
    }
    if (failed == 0) Ok("message boards: all " + std::to_string(usable) + " usable");
  }

  bool CheckFolder(const std::string& dir, const std::string& label, std::set<std::string>& seen) {
    std::optional<std::string> host = Existing(
        dir, label + " folder", true, "make the folder, or correct the board's path in TAG");
    // Usable comes before the look at seen, so every board gets its own verdict even where another
    // has the same folder.
    if (!host || !Usable(*host, label + " folder", true)) return false;
    if (seen.insert(*host).second) shared_folders_.push_back(*host);
    return true;
  }

  bool CheckBase(const std::string& dir, const std::string& label, std::set<std::string>& seen) {
    bool ok = true;
    // These four must exist. The loop goes on after a failure, so one run names each file that is
    // missing or not writable.
    for (std::string_view name : {storage::kMsgInfoFile, storage::kMsgIdxFile, storage::kMsgHdrFile,
                                  storage::kMsgTxtFile}) {
      std::optional<std::string> f =
          Existing(dir + std::string(name), label + " " + std::string(name), true,
                   "create the message base with TAG, or correct the board's path");
      if (!f || !Usable(*f, label + " " + std::string(name), true)) {
        ok = false;
        continue;
      }
      if (seen.insert(*f).second) shared_.push_back(*f);
    }
    // These may be missing, but one that is there and not writable fails the board.
    for (std::string_view name :
         {storage::kMsgToIdxFile, storage::kLastReadBbsFile, storage::kEchoMailFile}) {
      std::optional<std::string> f = Existing(dir + std::string(name), "", false, "");
      if (!f) continue;
      if (!Usable(*f, label + " " + std::string(name), true))
        ok = false;
      else if (seen.insert(*f).second)
        shared_.push_back(*f);
    }
    return ok;
  }

  void CheckDropFileAndLists(const std::string& tag, const std::string& node,
                             const std::string& label) {
    const std::string drop = DropFileName(tag, node);
    if (Existing(drop, "", false, "")) {
      Result<DropFileInfo> info = ReadDropFile(env_, tag, node);
      if (info.ok()) {
        Ok(label + ": drop file " + drop + " readable");
      } else {
        Fail(label + ": drop file " + drop + ": " + DosErrorText(info.status().code()) + " " +
                 info.status().context(),
             "check what the BBS writes for this door");
      }
    } else {
      // Between calls there is no drop file, so its absence counts as passed.
      Ok(label + ": no drop file " + drop + " now (the BBS writes it for each call)");
    }
    std::vector<std::string> missing;
    for (const std::string& list :
         {CurrentAreaListName(node), PreviousAreaListName(node), AreaDeltaName(node)}) {
      // Missing lists are gathered into one failed line, since running brivomnt for the node is
      // the fix for all of them.
      if (!Existing(list, "", false, "")) missing.push_back(list);
    }
    if (missing.empty()) {
      Ok(label + ": area change lists present");
      return;
    }
    std::string names;
    for (const std::string& m : missing) names += (names.empty() ? "" : ", ") + m;
    Fail(label + ": brivomnt has not been run for this node (" + names + " missing in " +
             door_dir_ + ")",
         "brivomnt '" + tag + "' in the door's directory, with the node's drive mappings");
  }

  void CheckMenuPrograms() {
    std::optional<std::string> path = env_.GetEnvVar("PATH");
    const std::string path_var = path ? *path : std::string("/usr/bin:/bin");
    std::optional<std::string> comspec = env_.GetEnvVar("COMSPEC");
    const std::string shell = comspec && !comspec->empty() ? *comspec : std::string("/bin/sh");
    if (FindOnPath(shell, path_var).empty()) {
      Fail("command interpreter " + shell + " (COMSPEC) not found",
           "unset COMSPEC, or set it to a shell such as /bin/sh");
    } else {
      Ok("command interpreter " + shell + " found");
    }
    // Program -> where brivo.mnu names it, in the order met.
    std::vector<std::pair<std::string, std::string>> wanted;
    // A program named by several commands is looked for once, and its line names the entry that
    // came first.
    std::set<std::string> met;
    for (uint64_t rec : {kArchiverMenuRecord, kProtocolMenuRecord}) {
      Result<MenuRecord> menu = ReadMenuRecord(env_, rec);
      if (!menu.ok()) {
        // A missing brivo.mnu was already reported by CheckDoorFiles, so this speaks only of one
        // that is there but cannot be read. The break keeps what was gathered so far, and those
        // programs are still looked for.
        if (rec == kArchiverMenuRecord && env_.FileExists(kMenuFileName))
          Fail("brivo.mnu: " + DosErrorText(menu.status().code()), "write it with brivoset");
        break;
      }
      const char* kind = rec == kArchiverMenuRecord ? "archiver" : "protocol";
      for (int i = 1; i <= menu->CountEntries(); ++i) {
        for (std::string command : {menu->OutCommand(i), menu->InCommand(i)}) {
          while (!command.empty() && command.back() == ' ') command.pop_back();
          for (std::string& p : ProgramsOfCommand(command)) {
            if (!met.insert(p).second) continue;
            wanted.emplace_back(p, std::string(kind) + " \"" +
                                       StripColourCodes(menu->Description(i)) + "\" (" + command +
                                       ")");
          }
        }
      }
    }
    for (const auto& [program, where] : wanted) {
      std::string found = FindOnPath(program, path_var);
      if (found.empty()) {
        Fail(program + " of the " + where + " in brivo.mnu: not found on PATH",
             "install it (apt-get install the package that has " + program +
                 "), add its folder to the node's PATH, or remove the entry with brivoset");
      } else {
        Ok(program + " of the " + where + " found: " + found);
      }
    }
  }

  void CheckWorkDrive() {
    if (MayAccessHostFile(door_dir_, true)) {
      Ok("door's directory " + door_dir_ + " writable (work, upload and packet folders, logs)");
      shared_folders_.push_back(door_dir_);
    } else {
      // Access was refused above; this call is for its failed line.
      Usable(door_dir_, "door's directory", true);
    }
    if (!options_.use_work_drive) return;
    if (!control_) return;
    const std::string drive = control_->WorkDrive();
    // A blank stands for no drive, so one range test covers both an empty and a senseless setting.
    const char letter = drive.empty() ? ' ' : UpperAscii(drive[0]);
    if (letter < 'A' || letter > 'Z') {
      Fail("work drive: -W given but BRIVO.CTL names no work drive",
           "set the work drive with brivoset, or start the node without -W");
      return;
    }
    const std::string root = std::string(1, letter) + ":\\";
    std::optional<std::string> host =
        Existing(root, "work drive " + std::string(1, letter) + ":", true,
                 "make the folder BRIVO_DRIVE_" + std::string(1, letter) + " names");
    if (host && Usable(*host, "work drive " + std::string(1, letter) + ":", true))
      Ok("work drive " + root + " (" + *host + ") writable");
  }

  // A file another node's user must be able to write: group-writable (folders also
  // group-searchable) and of the door's directory's group.
  // Empty when it is, else why not.
  std::string SharedProblem(const HostFileState& st) const {
    // Octal: a folder needs rwx for the group, a file rw. Mode 0750 leaves 050 for a folder and is
    // reported; a file with 0664 leaves 060 and passes.
    const uint32_t need = st.is_dir ? 070u : 060u;
    if ((st.mode & need) != need)
      return st.is_dir ? "folder not group-writable" : "not group-writable";
    if (st.gid != door_gid_)
      return "of the group " + HostGroupName(st.gid) + ", not " + group_ +
             " of the door's directory";
    return {};
  }

  void CheckSharedFiles() {
    std::vector<std::pair<std::string, std::string>> bad;  // path, what is wrong
    std::set<std::string> looked;
    auto look = [&](const std::string& p) {
      // The same path can be reached from both lists; it is looked at and counted once.
      if (!looked.insert(p).second) return;
      std::optional<HostFileState> st = StatHostFile(p);
      // A path that has gone since it was listed is no problem to report, though it stays in the
      // count.
      if (!st) return;
      std::string problem = SharedProblem(*st);
      if (problem.empty()) return;
      bad.emplace_back(p, p + " (" + OctalMode(st->mode) + " " + HostUserName(st->uid) + ":" +
                              HostGroupName(st->gid) + "): " + problem);
    };
    for (const std::string& f : shared_) look(f);
    for (const std::string& dir : shared_folders_) {
      look(dir);
      // Folders are followed one level down, the door's own directory two.
      for (const std::string& n : HostFolderNames(dir)) {
        const std::string p = dir + "/" + n;
        look(p);
        // The door's folders other nodes use: the held packets, a holding run's work.
        std::optional<HostFileState> st = StatHostFile(p);
        if (st && st->is_dir && dir == door_dir_)
          for (const std::string& m : HostFolderNames(p)) look(p + "/" + m);
      }
    }
    const size_t count = looked.size();
    if (bad.empty()) {
      Ok("shared files: all " + std::to_string(count) + " group-writable, group " + group_);
      return;
    }
    for (size_t i = 0; i < bad.size() && i < kLinesPerKind; ++i) {
      const std::string& path = bad[i].first;
      // For a folder the advice adds the s bit, which makes new files in it take its group, and
      // umask 007 leaves them writable for that group.
      const bool dir = StatHostFile(path) && StatHostFile(path)->is_dir;
      Fail("shared " + std::string(dir ? "folder " : "file ") + bad[i].second +
               ", so another node's user cannot write it",
           "chgrp " + group_ + " '" + path + "' && chmod " + (dir ? "g+rwxs" : "g+rw") + " '" +
               path + "', and run every node and cron job with umask 007");
    }
    if (bad.size() > kLinesPerKind) {
      Fail(std::to_string(bad.size() - kLinesPerKind) + " more shared files as above",
           "chgrp -R " + group_ +
               " the installation, chmod -R g+rwX it, and run every node "
               "and cron job with umask 007");
    }
  }

  Env& env_;
  // Held by reference, so the options must outlive the Checker.
  const CheckOptions& options_;
  std::vector<CheckLine> lines_;
  std::string door_dir_;
  uint32_t door_gid_ = 0;
  std::string group_;
  std::optional<ControlRecord> control_;
  std::set<std::string> nodes_seen_;
  std::vector<std::string> shared_;          // files other nodes write
  std::vector<std::string> shared_folders_;  // folders other nodes add files to
};

}  // namespace

CheckOptions ParseCheckOptions(const std::vector<std::string>& args) {
  CheckOptions o;
  for (const std::string& a : args) {
    if (a.size() < 2 || a[0] != '-') continue;
    const char letter = UpperAscii(a[1]);
    if (letter == 'D') o.tag_dirs.push_back(a.substr(2));
    if (letter == 'W') o.use_work_drive = true;
  }
  return o;
}

std::vector<CheckLine> CheckInstallation(Env& env, const CheckOptions& options) {
  return Checker(env, options).Run();
}

std::string FormatCheckLine(const CheckLine& line) {
  // Both tags are six characters wide, so the texts line up.
  return (line.ok ? "ok    " : "FAIL  ") + line.text;
}

int RunCheckProgram(const std::vector<std::string>& args) {
  std::vector<CheckLine> lines = CheckInstallation(Env::Default(), ParseCheckOptions(args));
  size_t failed = 0;
  for (const CheckLine& l : lines) {
    std::fputs((FormatCheckLine(l) + "\n").c_str(), stdout);
    if (!l.ok) ++failed;
  }
  if (failed == 0) {
    std::fputs("brivo --check: all checks passed\n", stdout);
    return 0;
  }
  // The total counts lines, so boards or files folded into one line count once.
  std::fprintf(stdout, "brivo --check: %zu of %zu checks failed\n", failed, lines.size());
  return 1;
}

}  // namespace brivo
