// Message store: the lines of the message files. getlin and getlinText read
// one line, the normaliser cleans it, nothdr tests for a separator line, and
// the LineSource gives the scanner and the update's copy the same lines
// through a buffer of its own.
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "store.h"
#include "testing.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

// The buffered reader that the tests drive (sourceSeek and the others).
LineSource probe;

// The line of one read r (1 a read, 0 the end, -1 failed) of b into s.
int takeLine(int r, const char* b, char* s, size_t n) {
  if (r <= 0) {
    if (n) s[0] = 0;
    return r;
  }
  if (n) normalise(b, strlen(b), s, n);
  return 1;
}

}  // namespace

void linesReset() { probe.forget(); }

// The usual line is converted by one pass of fixed length over whole blocks,
// without a branch that depends on the line (the scanner's hot loop; a loop
// of the line's own length costs a misprediction a line).
size_t normalise(const char* b, size_t k, char* s, size_t n) {
  bool slow = n < RAWCOVER;
  if (!slow) {
    v16 flag = {}, idx = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    v16 lim = (v16){} + (unsigned char)k;
    for (size_t i = 0; i < RAWCOVER; i += 16, idx += 16) {
      v16 v;
      memcpy(&v, b + i, 16);
      v16 x = v & 0x7f;
      // A NUL ends the text of the read; a tab (9 or 137) is expanded.
      flag |= (v16)(idx < lim) & ((v16)(v == 0) | (v16)(x == '\t'));
      v16 ctl = (v16)(x < 32);
      v16 o = (x & ~ctl) | (ctl & ' ');
      memcpy(s + i, &o, 16);
    }
    uint64_t f2[2];
    memcpy(f2, &flag, 16);
    slow = f2[0] | f2[1];
  }
  size_t len = slow ? strnlen(b, k) : k;
  // Trimmed on the raw bytes: a byte with bit 7 set is never white space.
  while (len && (b[len - 1] == '\t' || b[len - 1] == '\n' || b[len - 1] == '\r' || b[len - 1] == ' ')) len--;
  size_t o = len;  // the blocks hold the line: every byte is one character
  if (slow) {
    o = 0;
    for (size_t i = 0, lim = n - 1; i < len && o < lim; i++) {
      int ch = (unsigned char)b[i] & 0x7f;
      if (ch == '\t') {
        do s[o++] = ' ';
        while (o % 8 && o < lim);
      } else {
        s[o++] = (char)(ch < 32 ? ' ' : ch);
      }
    }
  }
  s[o] = 0;
  return o;
}

int getlin(char* s, FILE* fref, size_t n) {
  char b[RAWCOVER] = {};
  return takeLine(fref ? readLine(b, RAWMAX + 1, fref) : 0, b, s, n);
}

int getlinText(char* s, FILE* fref, size_t n) {
  char b[RAWCOVER] = {};
  return takeLine(fref ? readTextLine(b, RAWMAX + 1, fref) : 0, b, s, n);
}

int nothdr(const char* c, int ch) {
  if (c[0] != ch) return 1;  // the usual line, at once
  size_t n = strnlen(c, 27);
  if (n == 10 && c[9] == ch) return 0;
  if (n == 26 && c[9] == ch && c[25] == ch) return 0;
  return 1;
}

// ---- LineSource -----------------------------------------------------------

bool LineSource::fail() {
  noteReadFailure(in);
  broken = true;
  return false;
}

void LineSource::take(FILE* f) {
  if (!stillOwns(f) || bufAt < 0) {
    in = f;
    streamAt = bufAt = ftell(f);
    filled = readAt = 0;
    ended = broken = false;
  }
  if (!broken && ferror(f)) {
    errno = EIO;
    fail();
  }
}

void LineSource::seek(int64_t pos) {
  if (pos >= bufAt && pos <= bufAt + (int64_t)filled) {
    readAt = (size_t)(pos - bufAt);
  } else {
    bufAt = pos;
    filled = readAt = 0;
    ended = false;
  }
}

bool LineSource::seekStream(int64_t pos) {
  if (!seekTo(in, pos)) return false;
  streamAt = pos;
  seek(pos);
  return true;
}

bool LineSource::moveTo(int64_t pos) {
  // Just past what is held (the separator before the next message): read on.
  while (bufAt >= 0 && pos > bufAt + (int64_t)filled && pos - bufAt - (int64_t)filled <= 64) {
    readAt = filled;
    if (!fill()) break;
  }
  if (broken) return false;
  if (bufAt < 0 || pos < bufAt || pos > bufAt + (int64_t)filled) return seekStream(pos);
  seek(pos);
  return true;
}

bool LineSource::fill() {
  if (ended || broken) return false;
  memmove(buf, buf + readAt, filled - readAt);
  if (bufAt >= 0) bufAt += (int64_t)readAt;
  filled -= readAt;
  readAt = 0;
  int64_t want = bufAt + (int64_t)filled;
  if (bufAt >= 0 && streamAt != want) {
    if (!seekTo(in, want)) return fail();
    streamAt = want;
  }
  // Reads end at multiples of BLOCK: after a seek the stream holds the rest
  // of such a block, and then whole blocks go straight into this buffer
  // instead of through the stream's own.
  size_t n = streamAt >= 0 ? BLOCK - (size_t)(streamAt % (int64_t)BLOCK) : BLOCK;
  long got = readBytes(in, buf + filled, n);
  if (got < 0) return fail();
  size_t k = (size_t)got;
  if (in == fili && streamAt >= 0) {
    if (reads)
      reads->add(streamAt, buf + filled, k);
    else
      captureRead(streamAt, buf + filled, k);
  }
  filled += k;
  if (streamAt >= 0) streamAt += (int64_t)k;
  if (k < n) {
    ended = true;
    // At its end the stream forgets its offset, and each ftell would cost a
    // system call: one seek makes it known again.
    if (streamAt >= 0 && !seekTo(in, streamAt)) return fail();
  }
  return k > 0;
}

size_t LineSource::nextRaw(const char** p) {
  for (;;) {
    size_t av = avail();
    const char* b = data();
    const char* e = (const char*)memchr(b, '\n', av < RAWMAX ? av : RAWMAX);
    // A fill moves what is held even when nothing more comes: look again.
    if (!e && fillsNext()) {
      fill();
      continue;
    }
    if (broken) return 0;
    size_t k = e ? (size_t)(e - b) + 1 : (av < RAWMAX ? av : RAWMAX);
    *p = b;
    readAt += k;
    return k;
  }
}

int LineSource::nextLine(char* s, size_t n, size_t* len) {
  const char* b;
  size_t k = nextRaw(&b);
  if (!k) {
    if (n) s[0] = 0;
    return broken ? -1 : 0;
  }
  size_t l = n ? normalise(b, k, s, n) : 0;
  if (len) *len = l;
  return 1;
}

// ---- the tests' view of a LineSource --------------------------------------

void sourceSeek(FILE* f, int64_t pos) {
  probe.take(f);
  if (pos >= 0) probe.seek(pos);
}

int sourceGetlin(char* s, FILE* f, size_t n) {
  probe.take(f);
  int r = probe.nextLine(s, n);
  if (r < 0) endOnReadFailure();
  return r;
}

int64_t sourceTell(FILE* f) {
  probe.take(f);
  return probe.tell();
}
