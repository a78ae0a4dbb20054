/*
 * Turns a command line into a demo installation on disk. ParseMkbbsArgs judges the words alone and
 * touches no file; RunMkbbs takes its result, makes the directory absolute, refuses one that
 * already holds files, and only then has WriteInstallation write what MakeDemoInstallation made.
 * Complaints go to one stream and the result to the other, so a script can read the --quiet output
 * by itself.
 */
#include "tools/mkbbs_cli.h"

#include <charconv>

namespace brivo::testbbs {
namespace {

// Follows the message after wrong usage and stands ahead of kHelp for --help, so a new option has
// to be added to both texts as well as to the parser.
constexpr char kUsage[] =
    "usage: mkbbs [--seed N] [--boards N] [--messages N] [--size BYTES] [--long BYTES]\n"
    "             [--nodes N] [--drive X] [--quiet] DIR\n";

// The defaults in parentheses are plain text and must be kept equal to those of BuildOptions by
// hand; the ranges repeat the limits in ParseMkbbsArgs.
constexpr char kHelp[] =
    "Writes a demo TAG installation with the door's files into DIR (new or empty) and says\n"
    "how to start the door on it.\n"
    "\n"
    "  --seed N        seed of the generated messages (1)\n"
    "  --boards N      number of boards, 1-998 (10: the demo's own; more adds generated ones)\n"
    "  --messages N    generated messages per board (12)\n"
    "  --size BYTES    typical message length (900)\n"
    "  --long BYTES    length of the two long messages (32000; 0 for none)\n"
    "  --nodes N       nodes with a STATUS.DAT and a drop file each, 1-99 (2)\n"
    "  --drive X       the DOS drive letter of the installation (C)\n"
    "  --quiet         print only the drive setting\n"
    "  -h, --help      this text\n";

// The last component of a host path.
std::string LastComponent(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // With the trailing slashes gone, "a/-b//" gives "-b"; a lone "/" is kept by the loop and gives
  // an empty name here.
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads an unsigned decimal number no greater than max; *out is left alone on failure.
bool ParseNumber(const std::string& text, uint64_t max, uint64_t* out) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // from_chars takes no sign or leading space, and stops at the first odd character without an
  // error: for "12x" only the test of `end` refuses the number.
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::optional<MkbbsArgs> ParseMkbbsArgs(const std::vector<std::string>& args, std::string* error) {
  MkbbsArgs a;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& w = args[i];
    // Help wins over whatever follows it, and no directory is needed.
    if (w == "-h" || w == "--help") {
      a.help = true;
      return a;
    }
    if (w == "--quiet") {
      a.quiet = true;
      continue;
    }
    // A bare "--" is too short for this branch and is refused below as an unknown option.
    if (w.size() > 2 && w.compare(0, 2, "--") == 0) {
      if (i + 1 >= args.size()) {
        *error = w + " needs a value";
        return std::nullopt;
      }
      // The next word is the value whatever it looks like: "--size --quiet" is a bad value, not
      // two options.
      const std::string& v = args[++i];
      uint64_t n = 0;
      bool ok = true;
      if (w == "--seed") {
        ok = ParseNumber(v, UINT64_MAX, &n);
        a.options.seed = n;
      } else if (w == "--boards") {
        ok = ParseNumber(v, 998, &n) && n >= 1;
        // n is 0 after a failed parse and at most 998 otherwise, so the cast cannot overflow. A
        // refused value stored here is dropped with `a` below.
        a.options.boards = static_cast<int>(n);
      } else if (w == "--messages") {
        ok = ParseNumber(v, 32767, &n);
        a.options.messages_per_board = static_cast<int>(n);
      } else if (w == "--size") {
        ok = ParseNumber(v, 50000, &n) && n >= 1;
        a.options.message_size = n;
      } else if (w == "--long") {
        ok = ParseNumber(v, 60000, &n);
        a.options.long_message_size = n;
      } else if (w == "--nodes") {
        ok = ParseNumber(v, 99, &n) && n >= 1;
        a.options.nodes = static_cast<int>(n);
      } else if (w == "--drive") {
        ok = v.size() == 1 && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z'));
        if (ok) a.options.drive = v[0];
      } else {
        *error = "unknown option " + w;
        return std::nullopt;
      }
      if (!ok) {
        *error = "bad value for " + w + ": " + v;
        return std::nullopt;
      }
      continue;
    }
    if (!w.empty() && w[0] == '-') {
      *error = "unknown option " + w;
      return std::nullopt;
    }
    if (!a.dir.empty()) {
      *error = "only one directory may be given";
      return std::nullopt;
    }
    a.dir = w;
  }
  // An empty argument also ends up here, since it leaves dir empty.
  if (a.dir.empty()) {
    *error = "no directory given";
    return std::nullopt;
  }
  // The loop saw only the first character of the whole path; this catches "./-x" too.
  if (LastComponent(a.dir).starts_with("-")) {
    // Such a name reads as an option to every other program; it is a typing error.
    *error = "the directory's name may not begin with \"-\": " + a.dir;
    return std::nullopt;
  }
  return a;
}

int RunMkbbs(Env& env, const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  std::string error;
  std::optional<MkbbsArgs> a = ParseMkbbsArgs(args, &error);
  if (!a) {
    err << "mkbbs: " << error << "\n" << kUsage;
    return 2;
  }
  if (a->help) {
    out << kUsage << "\n" << kHelp;
    return 0;
  }
  std::string dir = a->dir;
  if (dir.find('\\') != std::string::npos) {
    err << "mkbbs: the directory is a host path and may not hold a backslash: " << dir << "\n";
    return 2;
  }
  // dir[0] exists because the parser refuses an empty directory. "demo" typed in /home/x becomes
  // "/home/x/demo".
  if (dir[0] != '/') {
    Result<std::string> cwd = env.CurrentDir();
    if (!cwd.ok()) {
      err << "mkbbs: " << cwd.status().ToString() << "\n";
      return 1;
    }
    dir = *cwd + "/" + dir;
  }
  // Message numbers start afresh, so the directory must be new or empty.
  if (env.DirExists(dir)) {
    Result<std::vector<DirEntry>> found = env.Find(dir + "/*.*", dos_attr::kAnyFile);
    if (found.ok() && !found->empty()) {
      err << "mkbbs: " << dir << " is not empty\n";
      return 1;
    }
  }
  Installation inst = MakeDemoInstallation(dir, a->options);
  Status s = WriteInstallation(env, inst);
  if (!s.ok()) {
    err << "mkbbs: " << s.ToString() << "\n";
    return 1;
  }
  if (a->quiet) {
    out << inst.DriveSetting() << "\n";
  } else {
    out << DescribeInstallation(inst);
  }
  return 0;
}

}  // namespace brivo::testbbs
