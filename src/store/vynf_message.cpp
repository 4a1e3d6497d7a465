// Message store: one message read again from its file, a line at a time
// (MessageLines). It counts the lines it gives and stops at the message's
// line count; the viewer, P and the quote read through the file's stream,
// the search and the update's copy through the stream's buffered reader.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

void MessageLines::open(const rne& r) {
  *this = MessageLines{};
  curf = streamOf(r);
  // The next message in the file, a separator line on (as the update and the
  // search go), is reached by reading: a seek costs a system call.
  long at = curf ? ftell(curf) : -1;
  if (at >= 0 && at < r.recd && r.recd - at <= 64) {
    char skip[64];
    long k = readBytes(curf, skip, (size_t)(r.recd - at));
    if (k < 0) failedRead(curf);
    at += k;
  }
  errno = 0;  // a failed seek sets it; else the stream is gone
  if (!curf || (at != r.recd && !seekTo(curf, r.recd))) {
    noteMessageFailure(r);
    endOnReadFailure();
  }
  mline = r.lcnt;
}

bool MessageLines::openBuffered(const rne& r, LineSource* from) {
  *this = MessageLines{};
  curf = streamOf(r);
  src = from;
  mline = r.lcnt;
  return src && src->moveTo(r.recd);
}

void MessageLines::startAt(FILE* f, int n, LineSource* from) {
  *this = MessageLines{};
  curf = f;
  src = from;
  mline = n;
}

int MessageLines::readLine(char* s, size_t n, size_t* len) {
  if (src) return src->nextLine(s, n, len);  // a failure is noted as it happens
  int r = getlin(s, curf, n);
  if (r < 0) noteReadFailure(curf);
  if (len) *len = n ? strlen(s) : 0;
  return r;
}

bool MessageLines::next(char* s, size_t n) {
  int r = nextLine(s, n);
  if (r < 0) failed();
  return r > 0;
}

void MessageLines::failed() const { endOnReadFailure(); }
