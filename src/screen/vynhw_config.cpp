// Configuration file, editor launch, fatal numbered errors.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "platform/platform.h"
#include "screen.h"
#include "store/store.h"
#include "vyn.h"

char edname[STRLEN];
char edparms[STRLEN] = "%s";

static char iline[128];       // the line being parsed, shown by vynerr
static FILE* cfgf = nullptr;  // VYN.CFG while it is read; vynerr closes it

static const char* const cmds[7] = {"LINES", "EDITOR", "EDPARMS", "FGNORM", "BGNORM", "FGHIGH", "BGHIGH"};
// A colour's position is its PC colour number.
static const char* const colort[16] = {
    "BLACK",    "BLUE",      "GREEN",      "CYAN",      "RED",      "MAGENTA",      "BROWN",  "LIGHTGRAY",
    "DARKGRAY", "LIGHTBLUE", "LIGHTGREEN", "LIGHTCYAN", "LIGHTRED", "LIGHTMAGENTA", "YELLOW", "WHITE"};

// What the search passed over, until configNotes shows it: the clear that comes
// after initvid would wipe it at once. Lines that do not fit are counted.
static char notes[2048];
static size_t notesLength = 0;
static int notesLost = 0;

static void note(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void note(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  size_t room = sizeof notes - notesLength;
  int w = vsnprintf(notes + notesLength, room, format, ap);
  va_end(ap);
  if (w > 0 && (size_t)w < room) {
    notesLength += (size_t)w;
  } else {
    notes[notesLength] = 0;
    notesLost++;
  }
}

void configNotes() {
  if (notesLength) myprintf("%s", notes);
  if (notesLost) myprintf("\n###  %d more places of the VYN.CFG search not used  ###\n", notesLost);
  notesLength = 0;
  notes[0] = 0;
  notesLost = 0;
}

[[noreturn]] static void cannotread(const char* full, const char* why) {
  if (cfgf) closeStream(cfgf);
  cfgf = nullptr;
  configNotes();
  myprintf("\n###  Cannot read %s  ###\n%s\n", full, why);
  exitFunction(1);
  exit(1);
}

void vynerr() {
  configNotes();
  myprintf("\n\n\n###  Error in VYN.CFG file ###\n");
  myprintf(">>> Line is: %s <<<\n\n", iline);
  if (cfgf) closeStream(cfgf);
  cfgf = nullptr;
  exitFunction(1);
  exit(1);
}

const char* getWord(const char* strt, char* to, size_t n) {
  while (*strt && isspac(*strt)) strt++;
  size_t k = 0;
  for (; *strt && !isspac(*strt); strt++)
    if (k + 1 < n) to[k++] = *strt;  // the word goes on past a full buffer
  if (n) {
    to[k] = 0;
    ucase(to);
  }
  return strt;
}

int recognise(const char* s, const char* const* s1, int cnt) {
  for (int i = 0; i < cnt; i++)
    if (strcmp(s, s1[i]) == 0) return i;
  vynerr();
}

// The number at the start of the word: a sign, then digits, then anything.
// No digit gives 0; a value beyond the range of long, the end of that range.
static long boundedAtol(const char* s) {
  int neg = *s == '-';
  if (*s == '-' || *s == '+') s++;
  if (*s < '0' || *s > '9') return 0;  // from_chars would take a second sign
  long n = 0;
  if (std::from_chars(s, s + strlen(s), n).ec != std::errc()) n = LONG_MAX;
  return neg ? -n : n;
}

// VYN.CFG in the folder dir ("" the current one) into full, opened to be
// read: null when there is none or it is passed over (with a note). Its
// EDITOR runs a command, so only a file that the user or root alone could
// have written is used. One of the user's own that cannot be read, or that
// is no regular file, ends the start: it was meant to be read.
static FILE* readConfigAt(const char* dir, char* full, size_t n) {
  int w = snprintf(full, n, "%s%sVYN.CFG", dir, dir[0] ? "/" : "");
  if (w <= 0 || (size_t)w >= n) return nullptr;
  // A regular file only, opened without waiting: a FIFO must not hold the start.
  FILE* f = openToRead(full);
  int e = errno;
  struct stat st;
  if (f ? fstat(fileno(f), &st) != 0 : stat(full, &st) != 0) {
    if (f) cannotread(full, strerror(errno));
    if (errno == ENOENT || errno == ENOTDIR) return nullptr;
    note("\n###  Cannot search %s for VYN.CFG  ###\n%s\n", dir[0] ? dir : ".", strerror(errno));
    return nullptr;
  }
  const char* why = nullptr;
  if (st.st_uid != geteuid() && st.st_uid != 0)
    why = "is not yours";
  else if (!f)
    cannotread(full, reasonText(e));  // unreadable, a folder, or no regular file
  else if (st.st_mode & (S_IWGRP | S_IWOTH))
    why = "is writable by others";
  if (why) {
    if (f) closeStream(f);
    note("\n###  %s %s: not used  ###\n", full, why);
    return nullptr;
  }
  return f;
}

void readConfig() {
  notesLength = 0;
  notes[0] = 0;
  notesLost = 0;
  char dir[4096], full[sizeof dir + 8];
  FILE* f = nullptr;
  for (int k = 0, r; !f && (r = searchPlace(k, dir, sizeof dir)) != 0; k++)
    if (r > 0) f = readConfigAt(dir, full, sizeof full);
  if (!f) return;
  cfgf = f;
  char s[sizeof iline];  // any word of iline fits
  // Text mode: carriage returns dropped, a Ctrl-Z ends the file.
  for (int r; (r = getlinText(iline, f, sizeof iline)) != 0;) {
    if (r < 0) cannotread(full, strerror(errno));
    if (iline[0] == '#' || (unsigned char)iline[0] <= ' ') continue;
    const char* p = getWord(iline, s, sizeof s);
    int i = recognise(s, cmds, 7);
    if (i >= 3) {
      getWord(p, s, sizeof s);
      int c = recognise(s, colort, 16);
      if ((i - 3) % 2 && c > 7) vynerr();  // backgrounds: the first 8 only
      icolor[i - 3] = c;
    } else if (i == 0) {
      getWord(p, s, sizeof s);
      long n = boundedAtol(s);
      if (n < 10 || n > 80) vynerr();
      lines = configLines = (int)n;
    } else if (i == 1) {
      // The command as typed: Linux names are case-sensitive.
      const char* w = p;
      while (*w && isspac(*w)) w++;
      size_t len = (size_t)(getWord(p, s, sizeof s) - w);
      if (len >= sizeof edname) vynerr();  // refused, never cut
      memcpy(edname, w, len);
      edname[len] = 0;
    } else {
      if (strlen(p) >= sizeof edparms) vynerr();
      strcpy(edparms, p);
    }
  }
  closeStream(f);
  cfgf = nullptr;
  // A mode whose text is the colour of its ground: said, and the run goes on.
  for (int m = 0; m < 4; m += 2)
    if (icolor[m] == icolor[m + 1])
      note("\n###  VYN.CFG: %s text is %s on %s and cannot be seen  ###\n", m ? "highlighted" : "normal",
           colort[icolor[m]], colort[icolor[m + 1]]);
}

// ---- editor launch --------------------------------------------------------

// Appends s to b (size 256) at o; false when it does not fit.
static bool add(char* b, size_t& o, const char* s, size_t len) {
  if (o + len >= 256) return false;
  memcpy(b + o, s, len);
  o += len;
  b[o] = 0;
  return true;
}

int editfile(const char* s) {
  char parms[256] = "", cmd[256];
  size_t o = 0;
  // edparms is user text, never a printf format: only %s and %% are taken.
  for (const char* q = edparms; *q; q++) {
    bool ok;
    if (q[0] == '%' && q[1] == 's') {
      ok = add(parms, o, s, strlen(s));
      q++;
    } else if (q[0] == '%' && q[1] == '%') {
      ok = add(parms, o, "%", 1);
      q++;
    } else {
      ok = add(parms, o, q, 1);
    }
    if (!ok) return -1;
  }
  int w = snprintf(cmd, sizeof cmd, "%s %s", edname, parms);
  if (w < 0 || w >= (int)sizeof cmd) return -1;
  int st = con->run(cmd);
  // -1: no shell; 126, 127: the shell could not run the editor.
  return st == -1 || st == 126 || st == 127 ? -1 : 0;
}

// ---- fatal numbered errors --------------------------------------------------

void errmsg0(int err) {
  scanHeld = 1;  // no scan step (which could itself fail) while the message shows
  exitvid();
  clear();
  errmsg(err, lines);
  myexit(1);
}
