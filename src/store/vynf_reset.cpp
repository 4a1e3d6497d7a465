// The message store and the reader commands back to the start values of a
// run, for the tests: each file of the module resets its own state.
#include "store.h"
#include "testing.h"
#include "vyn.h"
#include "vynf_store.h"

void vynfReset() {
  readFailReset();
  linesReset();
  scanReset();
  rawRunsReset();
  textReset();
  copyReset();
  seenReset();
  srch[0] = sfile[0] = 0;
}
