// Message store: a failed read of an input file. The first one is noted with
// the system's reason; it ends the run (failedRead), or the update, which must
// stop without changing a file, asks for it (putReadFailure).
#include <cerrno>
#include <cstring>

#include "screen/screen.h"
#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

char failedWhat[STRLEN + 32];  // "Cannot read NAME"; empty: no read failed
int failedErrno = 0;

// Notes "WHAT NAME" for input file file (0 the conference file, 1 the capture).
void note(const char* what, int file) {
  if (failedWhat[0]) return;
  failedErrno = errno ? errno : EIO;
  snprintf(failedWhat, sizeof failedWhat, "%s %s", what, file ? "FROM.BIX" : file_name);
}

}  // namespace

void readFailReset() {
  failedWhat[0] = 0;
  failedErrno = 0;
}

void noteReadFailure(FILE* f) { note("Cannot read", f == fili); }

void noteMessageFailure(const rne& r) { note("Error reading", inputOf(r)); }

void endOnReadFailure() {
  myprintf("\n###  %s  ###\n%s\n", failedWhat, strerror(failedErrno));
  myexit(1);
}

void failedRead(FILE* f) {
  noteReadFailure(f);
  endOnReadFailure();
}

int putReadFailure(char* what, size_t n) {
  if (!failedWhat[0]) return 0;
  snprintf(what, n, "%s", failedWhat);
  return failedErrno;
}
