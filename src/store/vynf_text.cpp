// Message store: the viewer's message and the search's readers. getrne opens
// the message the viewer shows; pline shows its next line, hiding the prompt
// lines BIX printed between messages. The search reads every message of a
// conference/topic through a buffered reader of its own for each input file
// (searchAt).
#include <cerrno>

#include "screen/screen.h"
#include "store.h"
#include "testing.h"
#include "vyn.h"
#include "vynf_store.h"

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

MessageLines shown;  // the message the viewer shows

// The search's readers: 0 of the conference file, 1 of the capture. Taken
// again from where the stream stands when another reader moved it.
LineSource finder[2];

LineSource* finderOf(FILE* f) {
  if (!f) return nullptr;
  LineSource* src = &finder[f == fili ? 1 : 0];
  src->take(f);
  return src;
}

}  // namespace

void textReset() {
  shown = MessageLines{};
  ss[0] = 0;
  for (LineSource& f : finder) f.forget();
}

void getrne(rne* rnp) { shown.open(*rnp); }

const MessageLines& shownMessage() { return shown; }

void searchAt(MessageLines& m, const rne& r) {
  errno = 0;  // a failed seek sets it; else the stream is gone
  LineSource* src = finderOf(streamOf(r));
  if (src) src->clearEnd();  // as a seek would: the capture may have grown
  if (!m.openBuffered(r, src)) {
    noteMessageFailure(r);
    endOnReadFailure();
  }
}

void searchFrom(MessageLines& m, FILE* f, int n) {
  LineSource* src = finderOf(f);
  if (src) src->forget(), src->take(f);
  m.startAt(f, n, src);
}

int nextShown() {
  for (;;) {
    // The line after the message is read too, before the count is: the
    // stream then stands at the next message's header.
    int r = shown.readLine(ss, sizeof ss);
    if (r < 0) shown.failed();
    if (!r || !shown.more()) return 0;
    if (isPrompt(ss)) continue;
    return 1;
  }
}

int pline() {
  if (!nextShown()) return 0;
  showLine(ss);
  return 1;
}
