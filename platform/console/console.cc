/*
 * Drives a terminal through ncursesw as if it were a PC screen and keyboard: Render paints the
 * changed cells of a PcScreen, and ReadKey and WaitKey turn terminal input into PC characters and
 * scan codes. Open saves the terminal's modes, starts ncurses and enters the console in two global
 * tables, from which the exit, terminate and signal hooks give the terminal back if Close was not
 * reached. Drain fills the key queue that ReadKey empties; a resize met there marks the console
 * invalid, so the next Render repaints it whole.
 */
#include "platform/console/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>

#include <curses.h>

#include "platform/ascii.h"
#include "platform/console/cp437.h"

namespace brivo::console {

namespace {

constexpr int kMaxConsoles = 8;

// What the signal handlers need to put a terminal back, readable without locks.
struct RestoreRecord {
  int in_fd = -1;
  int out_fd = -1;
  bool have_in = false;
  bool have_out = false;
  termios in_modes{};
  termios out_modes{};
  // A fixed array filled in by Open, because a signal handler may neither allocate nor ask ncurses
  // for the strings.
  char reset[256] = {};  // leave the alternate screen, normal cursor, normal attributes
  size_t reset_len = 0;
};

// Two tables with the same slot numbers: signal handlers use the plain records here, while
// ordinary exits go through the consoles below, where calling ncurses is allowed.
std::atomic<RestoreRecord*> g_records[kMaxConsoles];
std::atomic<Console::Impl*> g_consoles[kMaxConsoles];
std::once_flag g_install_once;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
std::atomic<bool> g_handler_installed[3];

void RestoreRecordNow(const RestoreRecord& r) {
  if (r.out_fd >= 0 && r.reset_len > 0) {
    [[maybe_unused]] ssize_t n = write(r.out_fd, r.reset, r.reset_len);
  }
  // TCSANOW applies the modes at once instead of waiting for pending output, so a stalled terminal
  // does not hold up a dying program here.
  if (r.have_in) tcsetattr(r.in_fd, TCSANOW, &r.in_modes);
  if (r.have_out) tcsetattr(r.out_fd, TCSANOW, &r.out_modes);
}

// Async-signal-safe: only write() and tcsetattr().
void RestoreAllRecords() {
  for (auto& slot : g_records) {
    // The exchange takes the record out of its slot, so a signal arriving during another restore
    // does not write the same reset twice.
    RestoreRecord* r = slot.exchange(nullptr);
    if (r != nullptr) RestoreRecordNow(*r);
  }
}

// Restores the terminals, puts the earlier action back and raises the signal again. The signal is
// blocked while its handler runs, so the second one is delivered on return and ends the program
// with the signal's own exit status.
void OnFatalSignal(int sig) {
  RestoreAllRecords();
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == sig) sigaction(sig, &g_previous_actions[i], nullptr);
  }
  raise(sig);
}

// The terminal is restored before the previous handler runs, so that whatever it prints lands on
// the normal screen. The abort covers a missing handler or one that returns, which a terminate
// handler must not do.
void OnTerminate() {
  RestoreConsoles();
  if (g_previous_terminate != nullptr) g_previous_terminate();
  std::abort();
}

void InstallExitHooks() {
  std::call_once(g_install_once, [] {
    std::atexit(RestoreConsoles);
    g_previous_terminate = std::set_terminate(OnTerminate);
  });
  // A signal that would kill the program gets a handler that restores the terminal first.
  // A signal that the program handles itself (the caller's line turns SIGHUP and SIGTERM
  // into carrier loss) is left to it; its exit path restores the terminal.
  for (int i = 0; i < 3; ++i) {
    // The signals are looked at on each Open, unlike the two hooks above: one that was left alone
    // earlier may have its default action by now.
    if (g_handler_installed[i]) continue;
    struct sigaction old{};
    if (sigaction(kSignals[i], nullptr, &old) != 0) continue;
    // An ignored signal is left alone as well, since SIG_IGN is not SIG_DFL either.
    if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa{};
    sa.sa_handler = OnFatalSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    // Stored before the handler goes in, because OnFatalSignal reads it and may run as soon as
    // sigaction returns.
    g_previous_actions[i] = old;
    if (sigaction(kSignals[i], &sa, nullptr) == 0) g_handler_installed[i] = true;
  }
}

// The UTF-8 locale for ncursesw; the C library's other categories stay as they are.
void UseUtf8Ctype() {
  // A successful setlocale proves little, as the environment may name a locale with another
  // character set; so the character set in force is asked for after each attempt.
  auto is_utf8 = [] {
    const char* cs = nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
  };
  if (is_utf8()) return;
  if (std::setlocale(LC_CTYPE, "") != nullptr && is_utf8()) return;
  if (std::setlocale(LC_CTYPE, "C.UTF-8") != nullptr && is_utf8()) return;
  std::setlocale(LC_CTYPE, "C.utf8");
}

// PC colour (0-7) to curses colour number.
constexpr short kPcToCurses[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN, COLOR_CYAN,
                                  COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

// kNone shows backgrounds by reverse video, kEight shows bright foregrounds by bold, and kSixteen
// has a colour pair for each PC combination.
enum class ColourMode { kNone, kEight, kSixteen };

struct KeySequence {
  const char* seq;
  int code;
};

// Sequences that terminals (tmux and screen among them) send for the PC's extended keys,
// added to what the terminal description names.
const KeySequence kExtraKeys[] = {
    {"\033[1~", KEY_HOME},   {"\033[4~", KEY_END},    {"\033[7~", KEY_HOME},
    {"\033[8~", KEY_END},    {"\033[H", KEY_HOME},    {"\033[F", KEY_END},
    {"\033OH", KEY_HOME},    {"\033OF", KEY_END},     {"\033[2~", KEY_IC},
    {"\033[3~", KEY_DC},     {"\033[5~", KEY_PPAGE},  {"\033[6~", KEY_NPAGE},
    {"\033[A", KEY_UP},      {"\033[B", KEY_DOWN},    {"\033[C", KEY_RIGHT},
    {"\033[D", KEY_LEFT},    {"\033OA", KEY_UP},      {"\033OB", KEY_DOWN},
    {"\033OC", KEY_RIGHT},   {"\033OD", KEY_LEFT},    {"\033[Z", KEY_BTAB},
    {"\033OP", KEY_F(1)},    {"\033OQ", KEY_F(2)},    {"\033OR", KEY_F(3)},
    {"\033OS", KEY_F(4)},    {"\033[11~", KEY_F(1)},  {"\033[12~", KEY_F(2)},
    {"\033[13~", KEY_F(3)},  {"\033[14~", KEY_F(4)},  {"\033[15~", KEY_F(5)},
    {"\033[17~", KEY_F(6)},  {"\033[18~", KEY_F(7)},  {"\033[19~", KEY_F(8)},
    {"\033[20~", KEY_F(9)},  {"\033[21~", KEY_F(10)}, {"\033[23~", KEY_F(11)},
    {"\033[24~", KEY_F(12)},
};

// Letters of the PC keyboard rows, for Alt-letter scan codes.
constexpr char kQwertyRow[] = "QWERTYUIOP";   // 16..25
constexpr char kHomeRow[] = "ASDFGHJKL";      // 30..38
constexpr char kBottomRow[] = "ZXCVBNM";      // 44..50

}  // namespace

// F1 to F10 are consecutive, so F1 gives 59 and F10 gives 68; F11 and F12 have codes of their own.
// Any other number gives 0, meaning no key.
uint8_t FunctionKeyScan(int n) {
  if (n >= 1 && n <= 10) return static_cast<uint8_t>(58 + n);
  if (n == 11) return scan::kF11;
  if (n == 12) return scan::kF12;
  return 0;
}

// A letter's code is its row's first code plus its place in the row: 's' is second in the home
// row, so 30 + 1 = 31. Case does not matter, and 0 means the character is no letter, which Drain
// relies on to tell Alt-letter from a plain Esc.
uint8_t AltLetterScan(char letter) {
  const char up = UpperAscii(letter);
  for (int i = 0; kQwertyRow[i]; ++i)
    if (kQwertyRow[i] == up) return static_cast<uint8_t>(16 + i);
  for (int i = 0; kHomeRow[i]; ++i)
    if (kHomeRow[i] == up) return static_cast<uint8_t>(30 + i);
  for (int i = 0; kBottomRow[i]; ++i)
    if (kBottomRow[i] == up) return static_cast<uint8_t>(44 + i);
  return 0;
}

// The inverse of AltLetterScan, always in upper case: 31 gives 'S'. The ranges match the lengths
// of the row strings and must change with them; codes in the gaps give 0.
char AltScanLetter(uint8_t s) {
  if (s >= 16 && s <= 25) return kQwertyRow[s - 16];
  if (s >= 30 && s <= 38) return kHomeRow[s - 30];
  if (s >= 44 && s <= 50) return kBottomRow[s - 44];
  return 0;
}

struct Console::Impl {
  SCREEN* screen = nullptr;
  FILE* in = nullptr;
  FILE* out = nullptr;
  int own_fd = -1;  // the opened terminal device, when not the program's own
  RestoreRecord record;
  // Index in both global tables, or -1 while not registered.
  int slot = -1;
  bool restored = false;  // modes given back for good
  bool suspended = false;
  // Starts true so that the first Render paints the whole screen whatever the dirty marks say.
  bool invalid = true;
  bool input_closed = false;
  int empty_wakeups = 0;
  bool drained_any = false;  // the last Drain read something, if only a resize
  ColourMode colours = ColourMode::kNone;
  // The last value given to curs_set; -1 matches none of 0, 1 and 2 and so forces the next Render
  // to set it.
  int cursor_visibility = -1;
  std::deque<PcKey> keys;

  void Select() { set_term(screen); }
  void Register();
  void Unregister();
  void Restore();
  void InitColours();
  void DefineKeys();
  void ToCell(const Cell& c, cchar_t* out) const;
  // Returns whether the terminal gave anything at all (a key the PC has not included).
  bool Drain();
  std::optional<PcKey> Translate(int kind, wint_t wc);
};

void Console::Impl::Register() {
  for (int i = 0; i < kMaxConsoles; ++i) {
    Console::Impl* expected = nullptr;
    // The compare-and-exchange claims a free slot in one step, so two consoles opened at once
    // cannot get the same one. With all slots taken, slot stays -1 and the exit hooks do not know
    // this console.
    if (g_consoles[i].compare_exchange_strong(expected, this)) {
      slot = i;
      g_records[i].store(&record);
      return;
    }
  }
}

void Console::Impl::Unregister() {
  if (slot < 0) return;
  // The record goes first, so a slot is not free for another console while it still points to this
  // one's record.
  g_records[slot].store(nullptr);
  g_consoles[slot].store(nullptr);
  slot = -1;
}

// Gives the terminal back once, however many of Close and the exit hooks get here. The record is
// withdrawn because endwin does the work itself, and a suspended console has already been through
// endwin.
void Console::Impl::Restore() {
  if (restored) return;
  restored = true;
  if (slot >= 0) g_records[slot].store(nullptr);
  Select();
  if (!suspended && !isendwin()) endwin();
}

void Console::Impl::InitColours() {
  if (!has_colors() || start_color() != OK) {
    colours = ColourMode::kNone;
    return;
  }
  // Pair 0 is left alone, so the 8 backgrounds times 16 foregrounds take pairs 1 to 128, hence the
  // 129. Bright blue (9) on black is pair 1 + 0 * 16 + 9 = 10, with curses colour 4 + 8 = 12.
  if (COLORS >= 16 && COLOR_PAIRS >= 129) {
    colours = ColourMode::kSixteen;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 16; ++fg)
        init_pair(static_cast<short>(1 + bg * 16 + fg),
                  static_cast<short>(kPcToCurses[fg & 7] + (fg & 8)), kPcToCurses[bg]);
  } else if (COLORS >= 8 && COLOR_PAIRS >= 64) {
    // 64 combinations in 63 pairs plus pair 0: light grey on black takes pair 0, the
    // terminal's own colours, which ncurses takes to be white on black.
    colours = ColourMode::kEight;
    for (int bg = 0; bg < 8; ++bg)
      for (int fg = 0; fg < 8; ++fg) {
        int pair = bg * 8 + fg;
        // Number 7, light grey on black, is already served by pair 0. That frees pair 7 for black
        // on black, whose number 0 cannot be used for it; ToCell makes the same swap.
        if (pair == 7) continue;
        init_pair(static_cast<short>(pair == 0 ? 7 : pair), kPcToCurses[fg], kPcToCurses[bg]);
      }
  } else {
    colours = ColourMode::kNone;
  }
}

void Console::Impl::DefineKeys() {
  for (const KeySequence& k : kExtraKeys) {
    // Zero means the sequence is unbound and does not clash with a longer one, so what the
    // terminal description binds keeps its meaning.
    if (key_defined(k.seq) == 0) define_key(k.seq, k.code);
  }
}

// Turns a PC cell into a curses cell. The pair arithmetic must agree with InitColours: in kEight,
// yellow (14) on blue (1) is pair 1 * 8 + 6 = 14, with bold for the bright bit.
void Console::Impl::ToCell(const Cell& c, cchar_t* out) const {
  int fg = AttrForeground(c.attr);
  int bg = AttrBackground(c.attr);
  attr_t a = A_NORMAL;
  short pair = 0;
  switch (colours) {
    case ColourMode::kSixteen:
      pair = static_cast<short>(1 + bg * 16 + fg);
      break;
    case ColourMode::kEight: {
      int p = bg * 8 + (fg & 7);
      pair = static_cast<short>(p == 7 ? 0 : (p == 0 ? 7 : p));
      if (fg & 8) a |= A_BOLD;
      break;
    }
    case ColourMode::kNone:
      if (bg != 0) a |= A_REVERSE;
      if (fg & 8) a |= A_BOLD;
      break;
  }
  if (AttrBlink(c.attr)) a |= A_BLINK;
  wchar_t wc[2] = {static_cast<wchar_t>(Cp437ToUnicode(c.ch)), L'\0'};
  setcchar(out, wc, a, pair, nullptr);
}

Console::Console(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<Console>> Console::Open(const Options& options) {
  auto impl = std::make_unique<Impl>();
  int in_fd = STDIN_FILENO;
  int out_fd = STDOUT_FILENO;
  if (!options.tty_path.empty()) {
    // O_NOCTTY keeps the opened device from becoming the program's controlling terminal.
    int fd = open(options.tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
      return Status::Error(errno == ENOENT ? dos_error::kFileNotFound : dos_error::kAccessDenied,
                           options.tty_path + ": " + std::strerror(errno));
    if (!isatty(fd)) {
      close(fd);
      return Status::Error(dos_error::kAccessDenied, options.tty_path + ": not a terminal");
    }
    impl->own_fd = fd;
    in_fd = out_fd = fd;
    // The streams get duplicates, so that closing them leaves own_fd, or the program's standard
    // input and output, open.
    impl->in = fdopen(dup(fd), "r");
    impl->out = fdopen(dup(fd), "w");
  } else {
    impl->in = fdopen(dup(STDIN_FILENO), "r");
    impl->out = fdopen(dup(STDOUT_FILENO), "w");
  }
  // Undoes the opening for failures up to newterm; own_fd is still -1 when the program's own
  // streams are used.
  auto fail = [&](const std::string& why) -> Status {
    if (impl->in) fclose(impl->in);
    if (impl->out) fclose(impl->out);
    if (impl->own_fd >= 0) close(impl->own_fd);
    return Status::Error(dos_error::kAccessDenied, why);
  };
  if (impl->in == nullptr || impl->out == nullptr) return fail("cannot open the console");
  impl->record.in_fd = in_fd;
  impl->record.out_fd = fileno(impl->out);
  // Read before newterm, which changes the modes; afterwards the original ones could no longer be
  // had from the terminal.
  impl->record.have_in = tcgetattr(in_fd, &impl->record.in_modes) == 0;
  // An opened device has one descriptor for both directions, so its modes are saved once.
  if (out_fd != in_fd && isatty(out_fd)) {
    impl->record.have_out = tcgetattr(out_fd, &impl->record.out_modes) == 0;
  }

  // Before ncurses starts: it takes SIGINT and SIGTERM for itself when nobody else has,
  // and would end the program with exit code 1 instead of the signal.
  InstallExitHooks();
  // Has to precede newterm, since ncurses takes its character handling from the locale in force
  // when it starts.
  UseUtf8Ctype();
  std::string term = options.term;
  if (term.empty()) {
    const char* t = std::getenv("TERM");
    term = (t != nullptr && *t != '\0') ? t : "vt100";
  }
  impl->screen = newterm(term.c_str(), impl->out, impl->in);
  if (impl->screen == nullptr) return fail("cannot drive a terminal of type " + term);
  impl->Select();

  // The reset that a signal handler writes: leave the alternate screen, normal cursor,
  // normal attributes, keypad back to normal.
  for (const char* cap : {"sgr0", "cnorm", "rmkx", "rmcup"}) {
    char* s = tigetstr(const_cast<char*>(cap));
    // tigetstr gives null for a capability the terminal lacks and -1 for a name that is not a
    // string capability.
    if (s == nullptr || s == reinterpret_cast<char*>(-1)) continue;
    size_t len = std::strlen(s);
    // A string that does not fit is left out whole, because half an escape sequence would garble
    // the terminal.
    if (impl->record.reset_len + len >= sizeof impl->record.reset) continue;
    std::memcpy(impl->record.reset + impl->record.reset_len, s, len);
    impl->record.reset_len += len;
  }

  // With raw, Ctrl-C and Ctrl-S arrive as characters instead of acting on the program or its
  // output; with nonl, Enter arrives as carriage return and not as line feed.
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // wget_wch now returns ERR at once when nothing is waiting, which is what ends the loop in
  // Drain.
  nodelay(stdscr, TRUE);
  meta(stdscr, TRUE);
  // Writing the bottom right cell must not scroll the picture up.
  scrollok(stdscr, FALSE);
  idlok(stdscr, FALSE);
  leaveok(stdscr, FALSE);
  // Milliseconds ncurses waits after ESC for the rest of a key sequence; longer makes a lone Esc
  // key sluggish.
  set_escdelay(25);
  impl->InitColours();
  impl->DefineKeys();
  if (options.mouse) {
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
  }
  // Last, when the record is complete, so that a signal handler cannot find it half filled.
  impl->Register();
  return std::unique_ptr<Console>(new Console(std::move(impl)));
}

Console::~Console() { Close(); }

// The order matters: Restore needs the screen, and delscreen comes before the streams it was made
// with are closed. Clearing screen makes a second Close, such as the destructor's, do nothing.
void Console::Close() {
  if (!impl_ || impl_->screen == nullptr) return;
  impl_->Restore();
  impl_->Unregister();
  delscreen(impl_->screen);
  impl_->screen = nullptr;
  fclose(impl_->in);
  fclose(impl_->out);
  if (impl_->own_fd >= 0) close(impl_->own_fd);
}

int Console::columns() const {
  if (impl_->screen == nullptr) return 0;
  // COLS is a global that set_term switches, so without this it could be another console's width.
  impl_->Select();
  return COLS;
}

int Console::rows() const {
  if (impl_->screen == nullptr) return 0;
  impl_->Select();
  return LINES;
}

void Console::Invalidate() { impl_->invalid = true; }

// Sends the changed part of each row to the terminal, cut to the smaller of the terminal and the
// PC screen. While suspended or restored it returns before ClearDirty, so the dirty marks are
// kept.
void Console::Render(PcScreen& screen) {
  Impl& m = *impl_;
  if (m.screen == nullptr || m.restored || m.suspended) return;
  m.Select();
  if (m.invalid) clearok(stdscr, TRUE);
  int max_rows = std::min(LINES, PcScreen::kRows);
  int max_cols = std::min(COLS, PcScreen::kCols);
  cchar_t row_cells[PcScreen::kCols + 1];
  for (int row = 1; row <= max_rows; ++row) {
    int first = 1, last = max_cols;
    if (!m.invalid) {
      if (!screen.RowDirty(row)) continue;
      first = screen.DirtyFirst(row);
      last = std::min(screen.DirtyLast(row), max_cols);
      if (first > last) continue;
    }
    int n = 0;
    for (int col = first; col <= last; ++col) m.ToCell(screen.At(col, row), &row_cells[n++]);
    // A zeroed cell ends the run; row_cells has one element more than a row for it. Columns 5 to 9
    // give n = 5, written from curses column 4, as curses counts from 0.
    std::memset(&row_cells[n], 0, sizeof row_cells[n]);
    mvwadd_wchnstr(stdscr, row - 1, first - 1, row_cells, n);
  }
  int vis = !screen.cursor_visible() ? 0 : (screen.cursor_shape().block() ? 2 : 1);
  if (vis != m.cursor_visibility) {
    // Many terminals have no extra-visible cursor; a block then falls back to the normal one.
    if (curs_set(vis) == ERR && vis == 2) curs_set(1);
    m.cursor_visibility = vis;
  }
  wmove(stdscr, std::min(screen.CursorRow(), max_rows) - 1,
        std::min(screen.CursorCol(), max_cols) - 1);
  for (int bells = screen.TakeBells(); bells > 0; --bells) beep();
  wnoutrefresh(stdscr);
  doupdate();
  screen.ClearDirty();
  m.invalid = false;
}

// Maps one ncurses result to a PC key, or to nothing when the PC has no such key. The same number
// can be a function key code or a character, so kind decides which it is.
std::optional<PcKey> Console::Impl::Translate(int kind, wint_t wc) {
  if (kind == KEY_CODE_YES) {
    if (wc == KEY_RESIZE) {
      invalid = true;  // the terminal has changed size: repaint it whole
      return std::nullopt;
    }
    if (wc == KEY_MOUSE) {
      MEVENT ev{};
      if (getmouse(&ev) != OK || (ev.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) == 0)
        return std::nullopt;
      // Curses counts cells from 0 and Click gets them counted from 1, so the largest position
      // passed on is 255.
      if (ev.x < 0 || ev.y < 0 || ev.x >= 255 || ev.y >= 255) return std::nullopt;
      return PcKey::Click(ev.x + 1, ev.y + 1);
    }
    switch (wc) {
      case KEY_UP: return PcKey::Extended(scan::kUp);
      case KEY_DOWN: return PcKey::Extended(scan::kDown);
      case KEY_LEFT: return PcKey::Extended(scan::kLeft);
      case KEY_RIGHT: return PcKey::Extended(scan::kRight);
      case KEY_HOME: return PcKey::Extended(scan::kHome);
      case KEY_END: return PcKey::Extended(scan::kEnd);
      case KEY_PPAGE: return PcKey::Extended(scan::kPgUp);
      case KEY_NPAGE: return PcKey::Extended(scan::kPgDn);
      case KEY_IC: return PcKey::Extended(scan::kIns);
      case KEY_DC: return PcKey::Extended(scan::kDel);
      case KEY_BTAB: return PcKey::Extended(scan::kShiftTab);
      case KEY_BACKSPACE: return PcKey::Char(kKeyBackspace);
      case KEY_ENTER: return PcKey::Char(kKeyEnter);
      default: break;
    }
    for (int n = 1; n <= 12; ++n)
      if (wc == static_cast<wint_t>(KEY_F(n))) return PcKey::Extended(FunctionKeyScan(n));
    return std::nullopt;  // resize and keys the PC has not
  }
  if (wc == 127) return PcKey::Char(kKeyBackspace);
  // Control characters pass unchanged, so Ctrl-C is 3.
  if (wc < 32) return PcKey::Char(static_cast<uint8_t>(wc));
  std::optional<uint8_t> b = UnicodeToCp437(static_cast<char32_t>(wc));
  if (!b) return std::nullopt;
  return PcKey::Char(*b);
}

// Moves every key ncurses can give without waiting into the queue.
bool Console::Impl::Drain() {
  Select();
  bool any = false;
  for (;;) {
    wint_t wc = 0;
    int kind = wget_wch(stdscr, &wc);
    if (kind == ERR) return any;
    any = true;
    if (kind == OK && wc == kKeyEsc) {
      // ESC and a letter at once is Alt and that letter; ESC alone is the Esc key.
      wint_t next = 0;
      int k2 = wget_wch(stdscr, &next);
      if (k2 == OK && next < 128 && AltLetterScan(static_cast<char>(next)) != 0) {
        keys.push_back(PcKey::Extended(AltLetterScan(static_cast<char>(next))));
        continue;
      }
      if (k2 == OK && next >= '0' && next <= '9') {
        // Alt and a digit: '1' gives 119 + 1 = 120, '9' gives 128, and '0', which follows 9 on the
        // keyboard, gives 129.
        keys.push_back(
            PcKey::Extended(static_cast<uint8_t>(next == '0' ? 129 : 119 + (next - '0'))));
        continue;
      }
      // No Alt combination, so Esc counts as a key by itself and the key read after it is
      // translated separately; otherwise that key would be lost.
      keys.push_back(PcKey::Char(kKeyEsc));
      if (k2 == ERR) return any;
      if (auto k = Translate(k2, next)) keys.push_back(*k);
      continue;
    }
    if (auto k = Translate(kind, wc)) keys.push_back(*k);
  }
}

// Never waits: the terminal is read only when the queue is empty, so keys come out in the order
// they were typed. Queued keys can still be fetched while suspended.
std::optional<PcKey> Console::ReadKey() {
  Impl& m = *impl_;
  if (m.keys.empty() && m.screen != nullptr && !m.restored && !m.suspended)
    m.drained_any = m.Drain();
  if (m.keys.empty()) return std::nullopt;
  PcKey k = m.keys.front();
  m.keys.pop_front();
  return k;
}

// Waits up to timeout_ms, or without limit if it is negative, as poll does. No key may mean a
// timeout, input that is no PC key, or end of input, which input_closed tells apart.
std::optional<PcKey> Console::WaitKey(int timeout_ms) {
  if (auto k = ReadKey()) return k;
  if (impl_->screen == nullptr) return std::nullopt;
  pollfd p{input_fd(), POLLIN, 0};
  int r;
  do {
    r = poll(&p, 1, timeout_ms);
  } while (r < 0 && errno == EINTR);
  if (r <= 0) return std::nullopt;
  // Cleared first because ReadKey skips Drain on a suspended or restored console and would leave
  // an old value.
  impl_->drained_any = false;
  std::optional<PcKey> k = ReadKey();
  if (k || impl_->drained_any) {
    // A resize or an unknown key also proves the input alive, so the count covers consecutive
    // empty wake-ups; the 65th closes the input.
    impl_->empty_wakeups = 0;
  } else if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 || ++impl_->empty_wakeups > 64) {
    // Hung up, or readable without a byte to give many times running: end of input.
    impl_->input_closed = true;
  }
  return k;
}

bool Console::input_closed() const { return impl_->input_closed; }

// Looks at the queue alone; bytes still waiting in the terminal do not count.
bool Console::KeyBuffered() const { return !impl_->keys.empty(); }

int Console::input_fd() const { return impl_->in != nullptr ? fileno(impl_->in) : -1; }

void Console::Suspend() {
  Impl& m = *impl_;
  if (m.screen == nullptr || m.restored || m.suspended) return;
  m.Select();
  // Saves the modes ncurses works with, which Resume puts back through reset_prog_mode.
  def_prog_mode();
  endwin();
  m.suspended = true;
}

void Console::Resume() {
  Impl& m = *impl_;
  if (m.screen == nullptr || m.restored || !m.suspended) return;
  m.Select();
  reset_prog_mode();
  m.suspended = false;
  // Other output may have overwritten the screen and changed the cursor meanwhile, so neither is
  // taken as known.
  m.invalid = true;
  m.cursor_visibility = -1;
}

void RestoreConsoles() {
  for (auto& slot : g_consoles) {
    Console::Impl* c = slot.load();
    if (c != nullptr) c->Restore();
  }
  // Restore has already withdrawn the records of the consoles it handled, so this does not reset
  // them a second time.
  RestoreAllRecords();
}

}  // namespace brivo::console
