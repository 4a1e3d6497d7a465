// Numbered error messages, read from the error-message file. They are written
// through the screen layer, whose text is what stays readable after the end.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "screen.h"
#include "session/session.h"
#include "testing.h"
#include "vyn.h"

const char* errorFolder = nullptr;

static const long indexs[4] = {0, 1246, 1594, 2218};
static const char errfilnm[11] = "vynerr.msg";
static FILE* efil = nullptr;

void errmsgReset() {
  if (efil) closeStream(efil);
  efil = nullptr;
  errorFolder = nullptr;
}

static void errorPause();

// Every byte as it stands: a "%" in a message is no format. A row that
// reaches the screen's edge goes on in the next. With a pager, *rows counts
// the rows shown since the last pause, and the pause comes after per of them.
static void errorPuts(const char* s, int* rows = nullptr, int per = 0) {
  auto rowDone = [&] {
    if (rows && ++*rows == per) {
      errorPause();
      *rows = 0;
    }
  };
  for (; *s; s++) {
    int c = (unsigned char)*s;
    if (xpos >= cols && c != '\n' && c != '\r' && c != '\b' && c != '\t') {
      myputc('\n');  // a character that would be written past the edge
      rowDone();
    }
    myputc(c);
    if (c == '\n') rowDone();
  }
}

static FILE* openInFolder(const char* dir) {
  char nm[4096];
  int w = snprintf(nm, sizeof nm, "%s/%s", dir, errfilnm);
  return w > 0 && (size_t)w < sizeof nm ? openToRead(nm) : nullptr;
}

static FILE* openErrors() {
  // Read as bytes: the messages are found by byte offsets; getse drops the
  // carriage returns.
  FILE* f = openToRead(errfilnm);
  if (f || errorFolder) return f ? f : openInFolder(errorFolder);
#ifdef VYN_DATADIR
  if ((f = openInFolder(VYN_DATADIR))) return f;
#endif
#ifdef VYN_SRCDATA
  if ((f = openInFolder(VYN_SRCDATA))) return f;
#endif
  return nullptr;
}

// The header's count, as %d reads it (leading blanks, a sign); 0 when none.
static int headerCount(const char* s) {
  char* e;
  long n = strtol(s, &e, 10);
  if (e == s || n < 1) return 0;
  return n > INT_MAX ? INT_MAX : (int)n;
}

// The pause after a screenful; the prompt is taken off again afterwards, so
// that the message reads on unbroken.
static void errorPause() {
  int x0 = xpos;
  spause();
  int n = xpos - x0;
  for (int k = 0; k < n; k++) myputc(8);
  for (int k = 0; k < n; k++) myputc(' ');
  for (int k = 0; k < n; k++) myputc(8);
}

// Message i, or the failure text; true when the message was shown in full.
static bool showError(int i, int maxln) {
  char s[128];
  if (i < 0 || i > 3) {
    errorPuts("\n###  UNKNOWN ERROR MESSAGE REFERENCE");
    return false;
  }
  if (!efil && !(efil = openErrors())) {  // stays empty: a later call tries again
    errorPuts("\n###  CANNOT OPEN ERROR FILE: ");
    errorPuts(errfilnm);
    return false;
  }
  if (!seekTo(efil, indexs[i])) {
    errorPuts("\n###  CANNOT FIND ERROR MESSAGE");
    return false;
  }
  if (getse(s)) return false;
  int ln = headerCount(s);
  if (ln < 1) {
    errorPuts("\n###  BAD ERROR MESSAGE HEADER");
    return false;
  }
  // The pause counts the rows as shown, a wrapped line's every row.
  for (int rows = 0; ln > 0; ln--) {
    if (getse(s)) return false;
    errorPuts(s, &rows, maxln - 2);
  }
  return true;
}

void errmsg(int i, int maxln) {
  if (showError(i, maxln)) return;
  char s[64];
  snprintf(s, sizeof s, "  ###\n###  Error message number is %d  ###\n", i);
  errorPuts(s);
}

int getse(char* s) {
  if (!efil) return 1;
  // Text mode: carriage returns dropped (the 127 characters are counted
  // after that), a Ctrl-Z ends the file.
  return readTextLine(s, 128, efil) == 1 ? 0 : 1;
}
