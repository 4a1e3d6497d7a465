// Message store: what the run read of the capture file, so that the update
// can tell that the file is still the one read before it takes the file's
// place or deletes it: how far it was read, and its first and last bytes up
// to there as they were read.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "platform.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

constexpr size_t SEENBLOCK = 4096;

struct CaptureSeen {
  int64_t end = 0;        // the highest offset read
  size_t firstLen = 0;    // bytes from offset 0 on
  size_t lastLen = 0;     // bytes before end
  char first[SEENBLOCK];
  char last[SEENBLOCK];
};

CaptureSeen seen;

}  // namespace

void seenReset() { seen = CaptureSeen{}; }

void captureRead(int64_t at, const char* b, size_t n) {
  if (at < 0 || !n) return;
  CaptureSeen& s = seen;
  if (at < (int64_t)SEENBLOCK && at <= (int64_t)s.firstLen) {
    size_t k = std::min(n, SEENBLOCK - (size_t)at);
    if ((size_t)at + k > s.firstLen) {
      memcpy(s.first + at, b, k);
      s.firstLen = (size_t)at + k;
    }
  }
  int64_t to = at + (int64_t)n;
  if (to <= s.end) return;  // read again: what it was first is what counts
  if (at > s.end) s.lastLen = 0;  // a gap: the last bytes start here
  size_t fresh = (size_t)(to - std::max(at, s.end));
  const char* p = b + (n - fresh);
  if (fresh >= SEENBLOCK) {
    memcpy(s.last, p + fresh - SEENBLOCK, SEENBLOCK);
    s.lastLen = SEENBLOCK;
  } else {
    size_t keep = std::min(s.lastLen, SEENBLOCK - fresh);
    memmove(s.last, s.last + s.lastLen - keep, keep);
    memcpy(s.last + keep, p, fresh);
    s.lastLen = keep + fresh;
  }
  s.end = to;
}

CaptureMark captureMark() {
  Checksum c;
  c.add(seen.first, seen.firstLen);
  c.add(seen.last, seen.lastLen);
  return {seen.end, (int64_t)seen.firstLen, (int64_t)seen.lastLen, c.value()};
}

int captureMatches(int fd, const CaptureMark& m) {
  static char b[2][SEENBLOCK];
  if (m.firstLen > (int64_t)SEENBLOCK || m.lastLen > (int64_t)SEENBLOCK || m.lastLen > m.end) return 0;
  if (!readBytesAt(fd, 0, b[0], (size_t)m.firstLen) || !readBytesAt(fd, m.end - m.lastLen, b[1], (size_t)m.lastLen))
    return errno ? -1 : 0;
  Checksum c;
  c.add(b[0], (size_t)m.firstLen);
  c.add(b[1], (size_t)m.lastLen);
  return c.value() == m.sum;
}
