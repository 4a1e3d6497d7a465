// Message store: what the run read of the capture file, so that the update
// can prove what it consumed of it by the bytes: from the start of the
// capture (or the end of a prefix an earlier update consumed) on, as far as
// the bytes were read without a gap, their checksum as each byte was first
// read. The line readers tell of every read.
#include <algorithm>
#include <cerrno>

#include "platform/platform.h"
#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

CaptureRead seen;  // what the run read of the capture

}  // namespace

void seenReset() { seen = CaptureRead{}; }

void captureSkipped(int64_t at, const Checksum& sum) {
  seen = CaptureRead{};
  seen.from = seen.end = at;
  seen.sum = sum;
}

const CaptureRead& runCaptureRead() { return seen; }

void captureRead(int64_t at, const char* b, size_t n) { seen.add(at, b, n); }

void CaptureRead::add(int64_t at, const char* b, size_t n) {
  if (at < 0 || !n || gap) return;
  int64_t to = at + (int64_t)n;
  if (to <= end) return;  // read again: what it was first is what counts
  if (at > end) {
    gap = true;
    return;
  }
  size_t skip = (size_t)(end - at);
  sum.add(b + skip, n - skip);
  end = to;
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
