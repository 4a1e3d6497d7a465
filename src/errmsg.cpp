// Numbered error messages, read from the error-message file. They are written
// through the screen layer, whose text is what stays readable after the end.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "vyn.h"

const char* errdir = nullptr;

static const long indexs[4] = {0, 1246, 1594, 2218};
static const char errfilnm[11] = "vynerr.msg";
static FILE* efil = nullptr;
static int zend = 0;  // a Ctrl-Z was read: the text ends there until the next seek

void errmsg_reset() {
  if (efil) fclose(efil);
  efil = nullptr;
  errdir = nullptr;
  zend = 0;
}

// Every byte as it stands: a "%" in a message is no format.
static void eputs(const char* s) {
  while (*s) myputc((unsigned char)*s++);
}

static FILE* openin(const char* dir) {
  char nm[4096];
  int w = snprintf(nm, sizeof nm, "%s/%s", dir, errfilnm);
  return w > 0 && (size_t)w < sizeof nm ? fopen(nm, "r") : nullptr;
}

static FILE* openerr() {
  FILE* f = fopen(errfilnm, "r");
  if (f || errdir) return f ? f : openin(errdir);
#ifdef VYN_DATADIR
  if ((f = openin(VYN_DATADIR))) return f;
#endif
#ifdef VYN_SRCDATA
  if ((f = openin(VYN_SRCDATA))) return f;
#endif
  return nullptr;
}

// The header's count, as %d reads it (leading blanks, a sign); 0 when none.
static int hdrcount(const char* s) {
  char* e;
  long n = strtol(s, &e, 10);
  if (e == s || n < 1) return 0;
  return n > INT_MAX ? INT_MAX : (int)n;
}

// The pause after a screenful; the prompt is taken off again afterwards, so
// that the message reads on unbroken.
static void epause() {
  int x0 = xpos;
  spause();
  int n = xpos - x0;
  for (int k = 0; k < n; k++) myputc(8);
  for (int k = 0; k < n; k++) myputc(' ');
  for (int k = 0; k < n; k++) myputc(8);
}

// Message i, or the failure text; true when the message was shown in full.
static bool showmsg(int i, int maxln) {
  char s[128];
  if (i < 0 || i > 3) {
    eputs("\n###  UNKNOWN ERROR MESSAGE REFERENCE");
    return false;
  }
  if (!efil && !(efil = openerr())) {  // stays empty: a later call tries again
    eputs("\n###  CANNOT OPEN ERROR FILE: ");
    eputs(errfilnm);
    return false;
  }
  zend = 0;
  if (fseek(efil, indexs[i], SEEK_SET) != 0) {
    eputs("\n###  CANNOT FIND ERROR MESSAGE");
    return false;
  }
  if (getse(s)) return false;
  int ln = hdrcount(s);
  if (ln < 1) {
    eputs("\n###  BAD ERROR MESSAGE HEADER");
    return false;
  }
  for (int lncnt = 0; ln > 0; ln--) {
    if (getse(s)) return false;
    eputs(s);
    if (++lncnt == maxln - 2) {
      epause();
      lncnt = 0;
    }
  }
  return true;
}

void errmsg(int i, int maxln) {
  if (showmsg(i, maxln)) return;
  char s[64];
  snprintf(s, sizeof s, "  ###\n###  Error message number is %d  ###\n", i);
  eputs(s);
}

int getse(char* s) {
  if (!efil || zend || !fgets(s, 128, efil)) return 1;
  // Text mode: carriage returns dropped, a Ctrl-Z ends the file.
  char* z = strchr(s, 0x1a);
  if (z) {
    *z = 0;
    zend = 1;
  }
  char* d = s;
  for (char* p = s; *p; p++)
    if (*p != '\r') *d++ = *p;
  *d = 0;
  return s[0] == 0 && z ? 1 : 0;
}
