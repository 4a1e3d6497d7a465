// The ncurses console. Kept apart from vyn.h: curses defines macros (clear,
// scroll, standout, lines) that are names of the program's own screen layer.
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <term.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

// curses makes these names macros; the console interface uses them as methods.
#undef scroll
#undef clear

#include "console.h"
#include "console_shadow.h"

namespace {

// What a signal handler writes to give the terminal back: async-signal-safe
// (write and tcsetattr only), prepared before full-screen mode starts.
char restore_seq[256];
size_t restore_len = 0;
struct termios saved_tty;
bool have_tty = false;
volatile sig_atomic_t active = 0;

void addCapability(const char* name) {
  char* s = tigetstr(name);
  if (!s || s == (char*)-1) return;
  for (; *s; s++) {
    // A padding mark ($<2>) is for tputs, never for the terminal.
    if (s[0] == '$' && s[1] == '<' && strchr(s, '>')) {
      s = strchr(s, '>');
      continue;
    }
    if (restore_len + 1 >= sizeof restore_seq) return;
    restore_seq[restore_len++] = *s;
  }
}

// The terminal as it was found, from what was prepared for the signal handler.
// Nothing here waits, so that a signal ends the run at once even while the
// terminal's output is stopped (Ctrl-S): the sequence is written without
// blocking, and output stopped is started again for it, as the program is
// going; the modes are set at once, not after the output has drained.
void giveBack() {
  int fl = fcntl(STDOUT_FILENO, F_GETFL);
  bool nb = fl >= 0 && fcntl(STDOUT_FILENO, F_SETFL, fl | O_NONBLOCK) == 0;
  size_t done = 0;
  for (int stalls = 0; nb && done < restore_len && stalls < 2;) {
    ssize_t n = write(STDOUT_FILENO, restore_seq + done, restore_len - done);
    if (n > 0) {
      done += (size_t)n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno != EAGAIN) {
      break;
    } else {
      // Output stopped: TCOON alone starts only what TCOOFF stopped.
      stalls++;
      tcflow(STDOUT_FILENO, TCOOFF);
      tcflow(STDOUT_FILENO, TCOON);
    }
  }
  // The flag belongs to the terminal's open file, which the shell shares.
  if (nb) fcntl(STDOUT_FILENO, F_SETFL, fl);
  if (have_tty) tcsetattr(STDIN_FILENO, TCSANOW, &saved_tty);
}

extern "C" void on_fatal_signal(int sig) {
  if (onCutOff) onCutOff(sig);
  if (active) giveBack();
  _exit(128 + sig);
}

// Milliseconds within which the rest of an escape sequence follows its ESC.
constexpr int ESCWAIT = 50;

// PC colour order (blue 1, red 4) to the curses order (red 1, blue 4).
const short pc2c[8] = {COLOR_BLACK, COLOR_BLUE,    COLOR_GREEN,  COLOR_CYAN,
                       COLOR_RED,   COLOR_MAGENTA, COLOR_YELLOW, COLOR_WHITE};

class CursesConsole : public Console {
 public:
  CursesConsole() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
      fprintf(stderr, "vyn: standard input and output must be a terminal\n");
      exit(1);
    }
    int err = 0;
    const char* term = getenv("TERM");
    if (!term || !*term) {
      fprintf(stderr, "vyn: TERM is not set\n");
      exit(1);
    }
    if (setupterm(nullptr, STDOUT_FILENO, &err) != OK) {
      fprintf(stderr, "vyn: unknown terminal type '%s'\n", term);
      exit(1);
    }
    // A terminal that cannot place the cursor (dumb) would show a jumble.
    char* cup = tigetstr("cup");
    if (!cup || cup == (char*)-1) {
      fprintf(stderr, "vyn: terminal type '%s' cannot place the cursor\n", term);
      exit(1);
    }
    if (tcgetattr(STDIN_FILENO, &saved_tty) == 0) have_tty = true;
    addCapability("sgr0");
    addCapability("cnorm");
    addCapability("rmkx");
    addCapability("rmcup");
    // That description was only for the checks: newterm reads its own.
    del_curterm(cur_term);
    // The size comes from the terminal, not from exported LINES or COLUMNS,
    // which curses would take instead and so put rows below the visible screen.
    unsetenv("LINES");
    unsetenv("COLUMNS");
    scr = newterm(nullptr, stdout, stdin);
    if (!scr) {
      fprintf(stderr, "vyn: cannot use terminal type '%s'\n", term);
      exit(1);
    }
    active = 1;
    cbreak();  // keeps Ctrl-C and Ctrl-Z as signals
    noecho();
    nonl();  // Enter arrives as carriage return
    keypad(stdscr, TRUE);
    set_escdelay(25);
    idlok(stdscr, TRUE);
    canScroll = scroll_forward && change_scroll_region && cursor_address;
    if (has_colors()) {
      start_color();
      use_default_colors();
      colours = COLORS >= 16 ? 16 : 8;
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_fatal_signal;
    // While the handler runs, every other ending signal waits: a second one
    // (TERM, then HUP) must not cut the dead letter short.
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&sa.sa_mask, s);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
  }

  int rows() override { return LINES; }
  int cols() override { return COLS; }
  // The terminal's own colours stand for light grey on black.
  int start_attr() override { return 0x07; }

  void put(int ch, int attr) override {
    if (row < 0 || row >= LINES || col < 0 || col >= COLS) return;  // clip
    ch &= 0xff;
    if (ch < 32 || ch >= 127) ch = '?';  // no control code reaches the terminal
    cell(row, col, (chtype)ch | attrs(attr));
    dirty = true;
  }

  void place(int r, int c) override {
    row = r;
    col = c;
    int y = r < 0 ? 0 : (r >= LINES ? LINES - 1 : r);
    int x = c < 0 ? 0 : (c >= COLS ? COLS - 1 : c);
    move(y, x);
    dirty = true;
  }

  void scroll(int top, int left, int bottom, int right, int n, int fill) override {
    if (bottom >= LINES) bottom = LINES - 1;
    if (right >= COLS) right = COLS - 1;
    if (top > bottom || left > right) return;
    chtype blank = ' ' | attrs(fill);
    if (n > 0 && left == 0 && right == COLS - 1 && n <= bottom - top) {
      // Whole rows: the terminal scrolls them itself. What is drawn goes out
      // first, so that a line ended on the bottom row costs a carriage
      // return and a newline there, not a scroll and a redraw of the line
      // one row up.
      refresh();
      if (canScroll) scrollTerminal(top, bottom, n);
      bkgdset(blank);
      wsetscrreg(stdscr, top, bottom);
      scrollok(stdscr, TRUE);
      wscrl(stdscr, n);
      scrollok(stdscr, FALSE);
      wsetscrreg(stdscr, 0, LINES - 1);
      bkgdset(' ');
      if (canScroll) scrolledTerminal(top, bottom, n);
      shadow.moveUp(top, bottom, n, COLS, (uint32_t)blank);
    } else {
      for (int r = top; r <= bottom; r++)
        for (int c = left; c <= right; c++) {
          chtype v = blank;
          if (n > 0 && r + n <= bottom) v = mvinch(r + n, c);
          cell(r, c, v);
        }
    }
    place(row, col);
  }

  bool key_waiting(bool block) override {
    if (pending) return true;
    for (;;) {
      // Once curses has come back empty it holds no key of its own, and one
      // poll of the terminal tells whether anything came: the screen is
      // brought up to date first, as getch would do.
      short ev = 0;
      if (!block && drained) {
        if (dirty) refresh();
        dirty = false;
        struct pollfd p = {STDIN_FILENO, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        ev = p.revents;
      }
      timeout(block ? -1 : 0);
      errno = 0;
      int k = getch();
      dirty = false;
      drained = k == ERR;
      if (k == ERR) {
        int e = errno;
        // A terminal gone (the poll saw a hang-up or an error) reads as "no
        // key" to a poll too: end at once, not after the background scan.
        if (ev & (POLLHUP | POLLERR | POLLNVAL)) gone();
        if (!block) return false;
        if (e == EINTR) return false;
        gone();
      }
      if (k == KEY_RESIZE) {
        // Here in the key loop, never in a signal handler. The next screen
        // drawn takes the whole new size.
        resized();
        return false;
      }
      int m = k == 27 && dropSequence() ? 0 : map(k);
      if (m) {
        pending = m;
        return true;
      }
      if (!block) return false;  // a key that means nothing here counts as none
    }
  }

  int read_key() override {
    if (!pending && !key_waiting(false)) return 0;
    int k = pending;
    pending = 0;
    return k;
  }

  int run(const char* command) override {
    fflush(stdout);
    def_prog_mode();
    endwin();
    struct sigaction dfl, oldTstp;
    memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    // Ctrl-Z stops VYN with the editor; curses must not redraw over it at fg.
    sigaction(SIGTSTP, &dfl, &oldTstp);
    // SIGINT is left caught, never ignored: system() ignores it in VYN while
    // it waits, and the editor starts with the default action (an ignored
    // signal would stay ignored in it through exec).
    int st = system(command);
    sigaction(SIGTSTP, &oldTstp, nullptr);
    reset_prog_mode();
    struct winsize ws;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0 &&
        (ws.ws_row != LINES || ws.ws_col != COLS)) {
      resize_term(ws.ws_row, ws.ws_col);
      resized();
    } else {
      clearok(curscr, TRUE);
      refresh();
    }
    if (st == -1) return -1;
    if (WIFEXITED(st)) return WEXITSTATUS(st);
    return 128 + (WIFSIGNALED(st) ? WTERMSIG(st) : 0);
  }

  void flush() override { refresh(); }

  void highlight(bool on) override { highlighted = on; }

  // From curses' copy of the screen, every cell sent again.
  void redraw() override {
    clearok(curscr, TRUE);
    refresh();
    dirty = false;
  }

  // The terminal's interrupt character is switched off, so Ctrl-C comes as
  // the byte 3 in its place among the keys; curses' own copy of the modes
  // follows, so that fg after a Ctrl-Z brings back the same.
  void typing(bool on) override {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return;
    if (on) {
      intr = t.c_cc[VINTR];
      t.c_cc[VINTR] = _POSIX_VDISABLE;
    } else if (intr != _POSIX_VDISABLE) {
      t.c_cc[VINTR] = intr;
      intr = _POSIX_VDISABLE;
    } else {
      return;
    }
    tcsetattr(STDIN_FILENO, TCSANOW, &t);
    def_prog_mode();
  }

  void end(bool keep_text) override {
    if (!active) return;
    static char text[512][256];
    int n = 0;
    if (keep_text) {
      int h = LINES < 512 ? LINES : 512;
      int w = COLS < 255 ? COLS : 255;
      for (int r = 0; r < h; r++) {
        mvinnstr(r, 0, text[r], w);
        size_t l = strlen(text[r]);
        while (l && text[r][l - 1] == ' ') text[r][--l] = 0;
        if (l) n = r + 1;
      }
    }
    if (!keep_text) {
      // The blank screen reaches the terminal, cursor at the top left. endwin
      // would then put the cursor on the bottom row, where a terminal without
      // an alternate screen shows it: the modes are given back as the signal
      // handler does (one with an alternate screen shows its own again).
      refresh();
      fflush(stdout);
      giveBack();
      active = 0;
      return;
    }
    endwin();
    active = 0;
    // The screen text is copied to the terminal's normal screen, where it stays.
    for (int r = 0; r < n; r++) printf("%s\n", text[r]);
    fflush(stdout);
  }

 private:
  static inline ScreenShadow shadow;  // what the screen shows, for a resize

  SCREEN* scr = nullptr;
  int row = 0, col = 0;
  int pending = 0;
  bool drained = false;         // the last getch found nothing: curses holds no key
  bool dirty = false;           // drawn since the last refresh
  cc_t intr = _POSIX_VDISABLE;  // the interrupt character while typing() switched it off
  int colours = 0;              // 0 none, 8 or 16
  bool highlighted = false;     // the display mode drawn in
  bool canScroll = false;       // the terminal scrolls a region and places the cursor
  short pairs[16][8] = {};
  short npairs = 0;

  // Rows top to bottom up n on the terminal itself, as the rows of stdscr
  // will be. Curses finds a scroll only among rows unlike one another: with
  // the same lines again and again it would repaint the screen. The rows
  // come in blank in the terminal's own colours.
  void scrollTerminal(int top, int bottom, int n) {
    int y = getcury(stdscr), x = getcurx(stdscr);  // where the refresh left the cursor
    vidattr(A_NORMAL);
    if (top == 0 && bottom == LINES - 1) {
      // The usual line feed on the bottom row: a carriage return and the scroll.
      mvcur(y, x, bottom, 0);
      for (int i = 0; i < n; i++) putp(scroll_forward);
    } else {
      // Within a region, which may home the cursor: curses is told nothing,
      // and the cursor goes back to where it thinks it is.
      putp(tparm(change_scroll_region, top, bottom));
      putp(tparm(cursor_address, bottom, 0));
      for (int i = 0; i < n; i++) putp(scroll_forward);
      putp(tparm(change_scroll_region, 0, LINES - 1));
      putp(tparm(cursor_address, y, x));
    }
    fflush(stdout);  // these go through the stream, curses's own output does not
    // Curses's record of the rows (curscr, and the line marks by which it
    // looks for moved rows) forgets them here and is given them back below,
    // once stdscr has moved: then it looks for no move of its own, which
    // would scroll them once more.
    wredrawln(stdscr, top, bottom - top + 1);
  }

  // What the terminal shows after scrollTerminal, in curses's copy: stdscr's
  // rows above those brought in, and those blank.
  void scrolledTerminal(int top, int bottom, int n) {
    int y = getcury(curscr), x = getcurx(curscr);
    if (bottom - n >= top) copywin(stdscr, curscr, top, 0, top, 0, bottom - n, COLS - 1, FALSE);
    for (int r = bottom - n + 1; r <= bottom; r++) mvwhline(curscr, r, 0, ' ', COLS);
    wmove(curscr, y, x);
  }

  void cell(int r, int c, chtype v) {
    mvaddch(r, c, v);
    shadow.set(r, c, (uint32_t)v, LINES, COLS);
  }

  // The terminal has a new size (curses has taken it): it shows at once the
  // rows that end at the cursor's row, cut to its width, so that the prompt
  // and what is typed after it stay in sight; the cursor stays on its text.
  void resized() {
    row = shadow.fit(row, LINES, COLS);
    for (int r = 0; r < LINES && r < ScreenShadow::MAXROWS; r++)
      for (int c = 0; c < COLS && c < ScreenShadow::MAXCOLS; c++) mvaddch(r, c, (chtype)shadow.at(r, c));
    place(row, col);
    clearok(curscr, TRUE);  // what the terminal itself made of the old rows is unknown
    refresh();
    dirty = false;
  }

  [[noreturn]] void gone() {
    // The terminal went away: end at once, touching no input file.
    if (onCutOff) onCutOff(0);
    end(false);
    _exit(1);
  }

  // An Escape has come; what follows it at once belongs to it. A sequence
  // that curses did not translate is read whole and dropped: CSI (ESC [,
  // parameter and intermediate bytes, a final byte), SS3 (ESC O and a byte),
  // Alt+key (ESC and the key). False for a lone Escape.
  bool dropSequence() {
    timeout(ESCWAIT);
    int k = sequenceKey();
    if (k == ERR) return false;
    if (k == '[')
      while ((k = sequenceKey()) >= 0x20 && k < 0x40) {
      }
    else if (k == 'O')
      sequenceKey();
    return true;
  }

  // A byte of a sequence. A resize in its midst is redrawn, not dropped with
  // it, and ends the sequence there.
  int sequenceKey() {
    int k = getch();
    if (k != KEY_RESIZE) return k;
    resized();
    return ERR;
  }

  static int map(int k) {
    if (k == KEY_BACKSPACE || k == 127) return 8;
    if (k == KEY_ENTER) return 13;
    if (k > 0 && k < 256) return k;
    return 0;  // cursor and function keys are never commands
  }

  chtype attrs(int a) {
    int fg = a & 15, bg = (a >> 4) & 7;
    // Without colours the mode decides, whatever the colours are.
    if (colours == 0) return highlighted ? A_REVERSE : A_NORMAL;
    // The start-up colours and their reverse are the terminal's own.
    if (a == 0x07) return A_NORMAL;
    if (a == 0x70) return A_REVERSE;
    chtype extra = A_NORMAL;
    short f = pc2c[fg & 7];
    if (fg & 8) {
      if (colours == 16)
        f += 8;
      else
        extra = A_BOLD;
    }
    short& p = pairs[fg][bg];
    if (!p) {
      if (npairs + 1 >= COLOR_PAIRS) return extra | (bg ? A_REVERSE : A_NORMAL);
      p = ++npairs;
      init_pair(p, f, pc2c[bg]);
    }
    return extra | COLOR_PAIR(p);
  }
};

}  // namespace

Console* cursesConsole() {
  static CursesConsole c;
  return &c;
}
