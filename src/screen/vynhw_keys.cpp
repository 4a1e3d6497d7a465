// Keyboard: single keys with the background scan, answers, the line editor.
#include "console.h"
#include "screen.h"
#include "store/store.h"
#include "vyn.h"

int scanHeld = 0;

constexpr int CTRL_L = 12;  // redraws the screen

// After each look at the keyboard the screen model follows a terminal made
// smaller meanwhile (the console then shows the rows that end at the
// cursor's), so that what comes next is drawn where it shows.
int inkey() {
  bool waiting = con->key_waiting(false);
  fitScreen();
  if (!waiting) return 0;
  int c = con->read_key();  // 0: nothing after all
  if (c == CTRL_L) {        // at every prompt: the screen shown again, no key
    con->redraw();
    return 0;
  }
  if (c >= 'a' && c <= 'z') c -= 'a' - 'A';
  return c;
}

int wtkey(int flg) {
  for (;;) {
    int k = inkey();
    if (k) return k;
    // One background step after every poll that finds no key. (The DOS loop
    // spaced them 50 polls apart; here a poll is a system call, and the
    // spacing only multiplied the cost of a step.)
    if (flg && !scanHeld && scanMore()) getrns(2, prn, pcnam, pccnt);
    // Nothing to do in the background: sleep on the terminal instead of spinning.
    if (!flg || scanHeld || !scanMore()) con->key_waiting(true);
  }
}

int gotkey(const char* s, int flg) {
  for (;;) {
    char c = (char)wtkey(flg);
    for (const char* p = s; *p; p++)
      if (*p == c) {
        vputch(c);
        return c;
      }
  }
}

int getyn() {
  myprintf("? (Y/N): ");
  switch (gotkey("YN Q", 0)) {
    case ' ':
      vputch('Y');
      return 1;
    case 'Y':
      return 1;
    case 'Q':
      return -1;
    default:
      return 0;
  }
}

// A line typed: Ctrl-C is the code 3 here, ignored like any other control code.
int mygets(char* s, size_t n) {
  if (n == 0) return 0;
  size_t i = 0;
  con->typing(true);
  for (;;) {
    con->key_waiting(true);
    int c = con->read_key();
    fitScreen();  // the echo goes on the cursor's row, also after a resize
    if (c == 8 || c == 127) {
      if (i > 0) {
        myprintf("\b \b");
        i--;
      }
    } else if (c == 13 || c == 10) {
      s[i] = 0;
      con->typing(false);
      return (int)i;
    } else if (c == CTRL_L) {
      con->redraw();
    } else if (c == 21 || c == 24) {
      for (; i > 0; i--) myprintf("\b \b");
    } else if (c >= 32 && c <= 126 && i + 1 < n) {  // a full buffer takes no more
      s[i++] = (char)c;
      myputc(c);
    }
  }
}

int getss(char* s, size_t n) {
  mygets(s, n);
  return n ? s[0] : 0;
}

int isspac(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

void ucase(char* s) {
  for (; *s; s++)
    if (*s >= 'a' && *s <= 'z') *s = (char)(*s - ('a' - 'A'));
}
