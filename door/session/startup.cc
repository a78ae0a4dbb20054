/*
 * Fills a Session from BRIVO.CTL, the BRIVO_* limits, the command line and the drop file, in that
 * order. ReadConfiguration drives the work: it sets defaults, lets ParseCommandLine change them,
 * and for a remote session reads the drop file of the folder and node that -D supplied. Failures
 * the sysop can mend return false with stop_code and stop_reason set, while a short BRIVO.CTL or a
 * failed read of STATUS.DAT goes through Check. ChooseConsole and HoldingRunAsked scan the same
 * words without needing a Session.
 */
#include "door/session/startup.h"

#include "door/session/exit_report.h"
#include "shared/drop_file.h"
#include "shared/record_file.h"
#include "shared/text.h"

namespace brivo {
namespace {

// Gives 0 for a word that is no option; ParseCommandLine has no case for 0, so such words are
// passed over.
char OptionLetter(const std::string& word) {
  if (word.size() < 2 || word[0] != '-') return 0;
  char c = word[1];
  return UpperAscii(c);
}

// Caps the value instead of letting it wrap: 70000 gives 65535.
uint32_t Decimal(std::string_view text) {
  uint32_t v = LeadingNumber(text);
  return v > 65535 ? 65535 : v;
}

}  // namespace

bool HoldingRunAsked(const std::vector<std::string>& args) {
  for (const std::string& a : args)
    if (OptionLetter(a) == 'M') return true;
  return false;
}

ConsoleChoice ChooseConsole(const std::vector<std::string>& args, Env& env) {
  ConsoleChoice choice;
  for (const std::string& a : args) {
    char c = OptionLetter(a);
    if (c == 'L' || c == 'M') choice.attached = true;
  }
  // tty_path is still empty here, which means the door's own terminal, so -L or -M wins over
  // BRIVO_CONSOLE.
  if (choice.attached) return choice;
  std::optional<std::string> tty = env.GetEnvVar("BRIVO_CONSOLE");
  // A variable that is set but empty counts as unset; attaching with an empty path would mean the
  // door's own terminal.
  if (tty && !tty->empty()) {
    choice.attached = true;
    choice.tty_path = *tty;
  }
  return choice;
}

void ParseCommandLine(Session& s, const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    // A value follows its letter directly: -R2400 gives 2400, and -R alone gives an empty text.
    std::string rest = a.size() > 2 ? a.substr(2) : std::string();
    switch (OptionLetter(a)) {
      case 'B':
        s.node.LocalBell = false;
        break;
      case 'D': {
        // Stored first because the read of STATUS.DAT uses it; with several -D options the last
        // one decides.
        s.config.TagDir = WithBackslash(rest);
        SystemDirs dirs = Check(ReadSystemStatus(s.env, s.config.TagDir, NodeSource::kAlways));
        s.config.UserDir = dirs.UserDir;
        s.config.BoardsDir = dirs.BoardsDir;
        s.node.NodeNumber = dirs.NodeNumber;
        s.node.MultiNode = dirs.MultiNode;
        break;
      }
      case 'L':
        s.node.LocalMode = true;
        s.node.PortNumber = 0;
        s.node.PortSpeed = 0;
        s.caller.MinutesLeftAtStart = 45;
        s.node.local_argument = rest;
        break;
      case 'M':
        // When -L and -M are both given, both modes are on and the later option decides the
        // minutes.
        s.node.HoldRunMode = true;
        s.caller.MinutesLeftAtStart = 120;
        break;
      case 'R':
        s.node.ConnectSpeed = Decimal(rest);
        break;
      case 'T':
        s.node.ColourCodes = true;
        break;
      case 'W':
        s.node.UseWorkDrive = true;
        break;
      default:
        break;
    }
  }
}

bool ReadConfiguration(Session& s, const std::vector<std::string>& args) {
  // The options only switch these away from the values set here, so a second call on the same
  // Session needs them put back.
  s.node.LocalMode = s.node.UseWorkDrive = s.node.HoldRunMode = false;
  s.node.LocalBell = true;
  s.config.DropSysopName.clear();
  Result<ControlRecord> ctl = ReadControlFile(s.env, "brivo.ctl");
  if (!ctl.ok()) {
    if (ctl.status().code() == dos_error::kReadPastEof) Check(ctl.status());
    Result<std::string> here = s.env.CurrentDir();
    s.stop_code = ctl.status().code();
    s.stop_reason = "brivo: cannot read BRIVO.CTL in " + (here.ok() ? *here : std::string(".")) +
                    " (" + DosErrorText(s.stop_code) + "): " +
                    (s.stop_code == dos_error::kAccessDenied
                         ? "let the door's user read it (check its owner and permissions)"
                         : "start brivo in the door's directory, or write the file with brivoset");
    return false;
  }
  s.config.control = *ctl;
  if (!IsPacketFileName(s.config.control.PacketName())) {
    // The packet, the reply archive and the file in it are named after it, in folders the
    // door empties by DOS patterns: a name that is not a file name leaves files behind or
    // points elsewhere.
    s.stop_code = dos_error::kBadNumericFormat;
    s.stop_reason = "brivo: the packet name in BRIVO.CTL is not a file name (" +
                    std::string(kPacketNameRule) + "): set it with brivoset";
    return false;
  }
  std::optional<DoorLimits> caller_limits = ReadDoorLimits(s.env, &s.stop_reason);
  if (!caller_limits) {
    s.stop_code = dos_error::kBadNumericFormat;
    return false;
  }
  s.caller.limits = *caller_limits;
  s.config.BbsName = s.config.control.BbsName();
  // These defaults must precede ParseCommandLine, or they would overwrite the node that -D read
  // from STATUS.DAT.
  s.node.NodeNumber = "1";
  s.node.MultiNode = false;
  ParseCommandLine(s, args);
  Terminal& t = s.term;
  t.set_local_bell(s.node.LocalBell);
  t.set_local_mode(s.node.LocalMode);
  if (!s.node.LocalMode && !s.node.HoldRunMode) {
    Result<DropFileInfo> drop = ReadDropFile(s.env, s.config.TagDir, s.node.NodeNumber);
    if (!drop.ok()) {
      std::string name = DropFileName(s.config.TagDir, s.node.NodeNumber);
      const Status& st = drop.status();
      // An unmapped drive is recognised by this wording in the status, so the two texts must stay
      // in step. The size test guards the indexing; a name beginning with C: asks for
      // BRIVO_DRIVE_C.
      if (st.context().find("drive not mapped") != std::string::npos && name.size() >= 2 &&
          name[1] == ':') {
        s.stop_reason = std::string("brivo: drive ") + name[0] + ": is not mapped (needed for " +
                        name + "): set BRIVO_DRIVE_" + name[0] + " to the host directory of drive " +
                        name[0] + ":";
      } else if (st.code() == dos_error::kBadNumericFormat) {
        s.stop_reason = "brivo: the drop file " + name + " is not in the expected layout (" +
                        st.context() + "): check what the BBS writes for this door";
      } else {
        s.stop_reason = "brivo: cannot read the drop file " + name + " (" +
                        DosErrorText(st.code()) +
                        "): give -D the TAG directory of this node's drop file, and check that "
                        "the BBS wrote it";
      }
      // A failed status with code 0 still leaves a nonzero stop_code.
      s.stop_code = st.code() != 0 ? st.code() : dos_error::kBadNumericFormat;
      return false;
    }
    s.config.BbsName = drop->BbsName;
    if (s.config.DropSysopName.empty()) s.config.DropSysopName = drop->DropSysopName;
    s.node.PortNumber = drop->PortNumber;
    s.node.PortSpeed = drop->PortSpeed;
    s.caller.CallerName = drop->CallerName;
    t.set_ansi_on(drop->AnsiOn);
    s.caller.SecurityLevel = drop->SecurityLevel;
    s.caller.MinutesLeftAtStart = drop->MinutesLeftAtStart;
    // The minutes count from this call, not from the moment the BBS wrote the file.
    t.SetDeadline(drop->MinutesLeftAtStart);
  }
  // Must come before ChooseLimits, so that an -R given to a local or holding run has no effect.
  if (s.node.LocalMode || s.node.HoldRunMode) s.node.ConnectSpeed = 0;
  LimitPair limits = ChooseLimits(s.config.control, s.node.ConnectSpeed, s.node.LocalMode || s.node.HoldRunMode);
  s.caller.AreaLimit = limits.PerConference;
  s.caller.PacketLimit = limits.PerPacket;
  return true;
}

}  // namespace brivo
