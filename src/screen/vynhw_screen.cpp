// Screen layer over the console: the program's own cursor model, colours by
// display mode, scrolling of the rows in use and tab stops.
#include <cstdarg>
#include <cstring>

#include "console.h"
#include "screen.h"
#include "testing.h"
#include "vyn.h"

// ---- state of the module vynhw (screen, keys, configuration) -------------
int lines = 25, cols = 80, xpos = 0, ypos = 0, imode = 0;
int icolor[4] = {7, 0, 0, 7};
int oldcol[2] = {7, 0};
int configLines = 0;

static char buf[128];   // one prompt or one line, the usual case
static char big[4096];  // a longer output is formatted here instead of being lost

// The rows above the cursor's that the current line filled before it went on
// at the next row: where each ended, so that a backspace at column 0 goes
// back to it (a typed line wider than the screen is erased across rows).
static constexpr int WRAPMAX = 8;
static int wrapEnds[WRAPMAX];
static int wraps = 0;

void vynhwReset() {
  lines = 25;
  cols = 80;
  xpos = ypos = imode = 0;
  const int ic[4] = {7, 0, 0, 7};
  memcpy(icolor, ic, sizeof icolor);
  oldcol[0] = 7;
  oldcol[1] = 0;
  configLines = 0;
  edname[0] = 0;
  strcpy(edparms, "%s");
  scanHeld = 0;
  wraps = 0;
}

// ---- the layer -------------------------------------------------------------

static bool isWordChar(char c) { return (unsigned char)c > ' '; }

int currentAttribute() { return (icolor[imode + 1] * 16 + icolor[imode]) & 0xff; }

void setpos(int y, int x) { con->place(y, x); }

void romputc(int c) { con->put(c & 0xff, currentAttribute()); }

void scroll() { con->scroll(0, 0, lines - 1, cols - 1, 1, currentAttribute()); }

// A terminal made smaller since the last clear: the rows in use shrink to
// it, the cursor row with them, so that what follows is drawn where it shows.
void fitScreen() {
  int w = con->cols();
  if (w >= 1 && w < cols) cols = w;
  int r = con->rows();
  if (r < 1 || r >= lines) return;
  lines = r;
  if (ypos >= lines) {
    ypos = lines - 1;
    setpos(ypos, xpos);
  }
}

// A line feed's move: down a row, the area scrolled on its last row.
static void nextRow() {
  fitScreen();
  // >= rather than ==: a row beyond the area (lines made smaller) comes back too.
  if (++ypos >= lines) {
    ypos = lines - 1;
    scroll();
  }
  xpos = 0;
  setpos(ypos, xpos);
}

// The line goes on at the start of the next row: nothing is drawn past the edge.
static void wrapRow() {
  if (wraps == WRAPMAX) {
    memmove(wrapEnds, wrapEnds + 1, (WRAPMAX - 1) * sizeof *wrapEnds);
    wraps--;
  }
  wrapEnds[wraps++] = xpos;
  nextRow();
}

void myputc(int c) {
  switch (c) {
    case 8:
      if (xpos == 0) {
        if (!wraps || ypos == 0) return;
        // Back onto the row the line filled before it went on at this one.
        ypos--;
        xpos = wrapEnds[--wraps];
      }
      xpos--;
      setpos(ypos, xpos);
      return;
    case 9:
      if (xpos > 71) return;
      do myputc(' ');
      while (xpos % 8);
      return;
    case 10:
      wraps = 0;
      nextRow();
      return;
    case 13:
      wraps = 0;
      xpos = 0;
      setpos(ypos, xpos);
      return;
    default:
      if (xpos >= cols) wrapRow();
      romputc(c);
      xpos++;
      setpos(ypos, xpos);
  }
}

void myprintf(const char* format, ...) {
  va_list ap, aq;
  va_start(ap, format);
  va_copy(aq, ap);
  const char* out = buf;
  if (vsnprintf(buf, sizeof buf, format, ap) >= (int)sizeof buf) {
    vsnprintf(big, sizeof big, format, aq);
    out = big;
  }
  va_end(aq);
  va_end(ap);
  // The program's own text breaks at a blank where a word would cross the
  // edge; a word wider than the screen, and the first of the call, go on
  // character by character.
  for (const char* p = out; *p; p++) {
    if (*p == ' ' && xpos >= cols) {
      const char* w = p;
      while (*w == ' ') w++;
      if (isWordChar(*w)) {  // the blanks of the break are not drawn
        wrapRow();
        p = w - 1;
        continue;
      }
    }
    if (isWordChar(*p) && p > out && p[-1] == ' ' && xpos > 0) {
      int n = 0;
      while (isWordChar(p[n])) n++;
      if (xpos + n > cols && n <= cols) wrapRow();
    }
    myputc((unsigned char)*p);
  }
}

void showLine(const char* s) {
  for (; *s; s++) myputc((unsigned char)*s);
  myputc('\n');
}

int rowsFor(const char* s) {
  int n = (int)strlen(s), w = cols > 0 ? cols : 1;
  return n <= w ? 1 : (n + w - 1) / w;
}

void vputch(int c) { myprintf("%c", c); }

void clr() {
  // A terminal resized meanwhile takes effect here. A LINES of VYN.CFG is an
  // upper bound: rows the terminal does not have would hide the prompts.
  cols = con->cols();
  lines = con->rows();
  if (configLines && configLines < lines) lines = configLines;
  con->scroll(0, 0, lines - 1, cols - 1, 0, currentAttribute());
  xpos = ypos = 0;
  setpos(0, 0);
}

void clear() {
  standend();
  clr();
}

void standout() {
  imode = 2;
  con->highlight(true);
}

void standend() {
  imode = 0;
  con->highlight(false);
}

void initvid() {
  int a = con->start_attr();
  oldcol[0] = a & 15;
  oldcol[1] = (a >> 4) & 7;
  lines = con->rows();
  cols = con->cols();
  readConfig();
}

void exitvid() {
  icolor[0] = oldcol[0];
  icolor[1] = oldcol[1];
  standend();
}
