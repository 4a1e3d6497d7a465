// Message store: a message's text read again from its file. getrne sets the
// one reading position that the viewer, the search, P, the quote and F share;
// pline shows the next line, hiding the prompt lines BIX printed between
// messages. The search reads the lines through a buffered reader of its own
// (searchAt, searchSource): it reads every message of a conference/topic.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"
#include "store.h"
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

bool isPrompt(const char* s) {
  for (const char* p : prompts) {
    MatchField v[1];
    if (matchFormat(s, p, v, 1) == 1) return true;
  }
  return false;
}

// The search's readers: 0 of the conference file, 1 of the capture.
LineSource finder[2];
// The reader of curf that stands at the next line of the reading state; null
// when getrne set it, so that the line is read from where the stream stands.
LineSource* placed = nullptr;
bool justPlaced = false;  // searchAt placed it, and nothing has read since

LineSource* finderOf(FILE* f) { return f ? &finder[f == fili ? 1 : 0] : nullptr; }

}  // namespace

void textReset() {
  curf = nullptr;
  cline = mline = 0;
  ss[0] = 0;
  for (LineSource& f : finder) f.forget();
  placed = nullptr;
  justPlaced = false;
}

void getrne(rne* rnp) {
  curf = streamOf(*rnp);
  placed = nullptr;
  justPlaced = false;
  // The next message in the file, a separator line on (as the update and the
  // search go), is reached by reading: a seek costs a system call.
  long at = curf ? ftell(curf) : -1;
  if (at >= 0 && at < rnp->recd && rnp->recd - at <= 64) {
    char skip[64];
    long k = readBytes(curf, skip, (size_t)(rnp->recd - at));
    if (k < 0) failedRead(curf);
    at += k;
  }
  errno = 0;  // a failed seek sets it; else the stream is gone
  if (!curf || (at != rnp->recd && !seekTo(curf, rnp->recd))) {
    noteMessageFailure(*rnp);
    endOnReadFailure();
  }
  cline = 0;
  mline = rnp->lcnt;
}

void searchAt(rne* rnp) {
  curf = streamOf(*rnp);
  LineSource* src = finderOf(curf);
  errno = 0;  // a failed seek sets it; else the stream is gone
  if (src) {
    src->take(curf);
    src->clearEnd();  // as a seek would: the capture may have grown
  }
  if (!src || !src->moveTo(rnp->recd)) {
    noteMessageFailure(*rnp);
    endOnReadFailure();
  }
  placed = src;
  justPlaced = true;
  cline = 0;
  mline = rnp->lcnt;
}

LineSource* searchSource() {
  LineSource* src = finderOf(curf);
  // getrne set the reading state, or another reader moved the stream since
  // searchAt (which has just looked, when it placed the reader): from where
  // the stream stands.
  if (src && (src != placed || (!justPlaced && !src->stillOwns(curf)))) {
    src->forget();
    src->take(curf);
  }
  placed = src;
  justPlaced = false;
  return src;
}

int messageLine(char* s, size_t n) {
  int r = getlin(s, curf, n);
  if (r < 0) failedRead(curf);
  return r;
}

int nextShown() {
  for (;;) {
    if (!messageLine(ss, sizeof ss)) return 0;
    // Read before the test: the call that finds the message done leaves cline at mline + 1.
    if (cline >= mline) {
      cline++;
      return 0;
    }
    cline++;
    if (isPrompt(ss)) continue;
    return 1;
  }
}

int pline() {
  if (!nextShown()) return 0;
  showLine(ss);
  return 1;
}
