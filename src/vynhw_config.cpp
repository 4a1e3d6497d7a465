// Configuration file, editor launch, fatal numbered errors.
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "console.h"
#include "platform.h"
#include "vyn.h"

char edname[STRLEN];
char edparms[STRLEN] = "%s";

static char iline[128];  // the line being parsed, shown by vynerr
static FILE* cfgf = nullptr;  // VYN.CFG while it is read; vynerr closes it

static const char* const cmds[7] = {"LINES",  "EDITOR", "EDPARMS", "FGNORM",
                                    "BGNORM", "FGHIGH", "BGHIGH"};
// A colour's position is its PC colour number.
static const char* const colort[16] = {"BLACK",    "BLUE",         "GREEN",      "CYAN",
                                       "RED",      "MAGENTA",      "BROWN",      "LIGHTGRAY",
                                       "DARKGRAY", "LIGHTBLUE",    "LIGHTGREEN", "LIGHTCYAN",
                                       "LIGHTRED", "LIGHTMAGENTA", "YELLOW",     "WHITE"};

void vynerr() {
  myprintf("\n\n\n###  Error in VYN.CFG file ###\n");
  myprintf(">>> Line is: %s <<<\n\n", iline);
  if (cfgf) fclose(cfgf);
  cfgf = nullptr;
  vynexitfn(1);
  exit(1);
}

const char* getword(const char* strt, char* to, size_t n) {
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

int recog(const char* s, const char* const* s1, int cnt) {
  for (int i = 0; i < cnt; i++)
    if (strcmp(s, s1[i]) == 0) return i;
  vynerr();
}

// The number at the start of the word: a sign, then digits, then anything.
// No digit gives 0; a value beyond the range of long, the end of that range.
static long bndatol(const char* s) {
  int neg = *s == '-';
  if (*s == '-' || *s == '+') s++;
  if (*s < '0' || *s > '9') return 0;  // from_chars would take a second sign
  long n = 0;
  if (std::from_chars(s, s + strlen(s), n).ec != std::errc()) n = LONG_MAX;
  return neg ? -n : n;
}

void readcfg() {
  char full[4096];
  if (!searchpath("VYN.CFG", full, sizeof full)) return;
  FILE* f = cfgf = pfopen(full);
  // Found but not readable: say so rather than run without the settings.
  auto unreadable = [&full] {
    int e = errno;
    if (cfgf) fclose(cfgf);
    cfgf = nullptr;
    myprintf("\n###  Cannot read %s  ###\n%s\n", full, strerror(e));
    vynexitfn(1);
    exit(1);
  };
  if (!f) unreadable();
  char s[sizeof iline];  // any word of iline fits
  // Text mode: carriage returns dropped, a Ctrl-Z ends the file.
  for (int r; (r = getlintxt(iline, f, sizeof iline)) != 0;) {
    if (r < 0) unreadable();
    if (iline[0] == '#' || (unsigned char)iline[0] <= ' ') continue;
    const char* p = getword(iline, s, sizeof s);
    int i = recog(s, cmds, 7);
    if (i >= 3) {
      getword(p, s, sizeof s);
      int c = recog(s, colort, 16);
      if ((i - 3) % 2 && c > 7) vynerr();  // backgrounds: the first 8 only
      icolor[i - 3] = c;
    } else if (i == 0) {
      getword(p, s, sizeof s);
      long n = bndatol(s);
      if (n < 10 || n > 80) vynerr();
      lines = cfglin = (int)n;
    } else if (i == 1) {
      // The command as typed: Linux names are case-sensitive.
      const char* w = p;
      while (*w && isspac(*w)) w++;
      size_t len = (size_t)(getword(p, s, sizeof s) - w);
      if (len >= sizeof edname) vynerr();  // refused, never cut
      memcpy(edname, w, len);
      edname[len] = 0;
    } else {
      if (strlen(p) >= sizeof edparms) vynerr();
      strcpy(edparms, p);
    }
  }
  fclose(f);
  cfgf = nullptr;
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
  noscan = 1;  // no scan step (which could itself fail) while the message shows
  exitvid();
  clear();
  errmsg(err, lines);
  myexit(1);
}
