// Message store: a failed read of an input file. The first one is noted with
// the system's reason; it ends the run (rdfail), or the update, which must
// stop without changing a file, asks for it (putrdfail).
#include <cerrno>
#include <cstring>

#include "vyn.h"
#include "vynf_store.h"

namespace {

char failedWhat[STRLEN + 32];  // "Cannot read NAME"; empty: no read failed
int failedErrno = 0;

const char* inname(FILE* f) { return f == fili ? "FROM.BIX" : file_name; }

}  // namespace

void readFailReset() {
  failedWhat[0] = 0;
  failedErrno = 0;
}

void noteReadFailure(FILE* f, bool positioning) {
  if (failedWhat[0]) return;
  failedErrno = errno ? errno : EIO;
  snprintf(failedWhat, sizeof failedWhat, "%s %s", positioning ? "Error reading" : "Cannot read",
           inname(f));
}

void endOnReadFailure() {
  myprintf("\n###  %s  ###\n%s\n", failedWhat, strerror(failedErrno));
  myexit(1);
}

void rdfail(FILE* f) {
  noteReadFailure(f);
  endOnReadFailure();
}

int putrdfail(char* what, size_t n) {
  if (!failedWhat[0]) return 0;
  snprintf(what, n, "%s", failedWhat);
  return failedErrno;
}
