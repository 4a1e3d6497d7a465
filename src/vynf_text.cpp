// Message store: a message's text read again from its file. getrne sets the
// one reading position that the viewer, the search, P, the quote and F share;
// pline shows the next line, hiding the prompt lines BIX printed between
// messages.
#include <cerrno>
#include <cstring>

#include "platform.h"
#include "vyn.h"
#include "vynf_store.h"

FILE* curf = nullptr;
int cline = 0, mline = 0;
char ss[SSLEN];

namespace {

// Lines that BIX printed between messages; the viewer hides them.
const char* const prompts[] = {
    "Joining %s",          "No further com%s", "No more un%s",
    "Hit <RETURN> for %s", "READ ON%s",        "This topic is READ %s",
};

bool isprompt(const char* s) {
  for (const char* p : prompts) {
    MatchField v[1];
    if (matchFormat(s, p, v, 1) == 1) return true;
  }
  return false;
}

}  // namespace

void textReset() {
  curf = nullptr;
  cline = mline = 0;
  ss[0] = 0;
}

void getrne(rne* rnp) {
  curf = streamOf(*rnp);
  // The next message in the file, a separator line on (as the update and the
  // search go), is reached by reading: a seek costs a system call.
  long at = curf ? ftell(curf) : -1;
  if (at >= 0 && at < rnp->recd && rnp->recd - at <= 64) {
    char skip[64];
    long k = pfread(curf, skip, (size_t)(rnp->recd - at));
    if (k < 0) rdfail(curf);
    at += k;
  }
  errno = 0;  // a failed seek sets it; else the stream is gone
  if (!curf || (at != rnp->recd && !pfseek(curf, rnp->recd))) {
    noteMessageFailure(*rnp);
    endOnReadFailure();
  }
  cline = 0;
  mline = rnp->lcnt;
}

int msgline(char* s, size_t n) {
  int r = getlin(s, curf, n);
  if (r < 0) rdfail(curf);
  return r;
}

int pline() {
  for (;;) {
    if (!msgline(ss, sizeof ss)) return 0;
    // Read before the test: the call that finds the message done leaves cline at mline + 1.
    if (cline >= mline) {
      cline++;
      return 0;
    }
    cline++;
    if (isprompt(ss)) continue;
    myprintf("%s\n", ss);
    return 1;
  }
}
