// Message store: what the run read of the capture file, so that the update
// can prove what it consumed of it by the bytes: from the start of the
// capture (or the end of a prefix an earlier update consumed) on, as far as
// the bytes were read without a gap, their checksum as each byte was first
// read. The line reader tells of every read.
#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

struct CaptureSeen {
  int64_t from = 0;  // where reading began: the prefix skipped
  int64_t end = 0;   // the bytes before it were read, each one as it counts
  bool gap = false;  // a read began past end: what follows is not proven
  Checksum sum;      // of the bytes 0 to end
};

CaptureSeen seen;

}  // namespace

void seenReset() { seen = CaptureSeen{}; }

void captureSkipped(int64_t at, const Checksum& sum) {
  seen = CaptureSeen{};
  seen.from = seen.end = at;
  seen.sum = sum;
}

int64_t captureFrom() { return seen.from; }

void captureRead(int64_t at, const char* b, size_t n) {
  if (at < 0 || !n || seen.gap) return;
  int64_t to = at + (int64_t)n;
  if (to <= seen.end) return;  // read again: what it was first is what counts
  if (at > seen.end) {
    seen.gap = true;
    return;
  }
  size_t skip = (size_t)(seen.end - at);
  seen.sum.add(b + skip, n - skip);
  seen.end = to;
}

bool captureSeen(int64_t* end, Checksum* sum) {
  *end = seen.end;
  *sum = seen.sum;
  return !seen.gap;
}

int prefixSums(int fd, int64_t len, int64_t mid, Checksum* atMid, Checksum* all) {
  static char b[1 << 16];
  Checksum c;
  if (mid == 0 && atMid) *atMid = c;
  for (int64_t done = 0; done < len;) {
    int64_t stop = done < mid && mid < len ? mid : len;
    size_t k = (size_t)std::min<int64_t>(stop - done, (int64_t)sizeof b);
    if (!readBytesAt(fd, done, b, k)) return errno ? -1 : 0;
    c.add(b, k);
    done += (int64_t)k;
    if (done == mid && atMid) *atMid = c;
  }
  if (all) *all = c;
  return 1;
}
