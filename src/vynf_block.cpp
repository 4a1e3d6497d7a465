// Message store: the line reader's normalisation over whole buffers, for the
// update's copy of a file's unscanned rest. Lines that come out as they
// stand (the usual capture) are found 64 bytes at a time and taken as one
// block; every other raw read goes through the normaliser, one at a time.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vynf_store.h"

namespace {

// Bit i set where lane i of m is set (all ones).
inline uint64_t laneBits(v16 m) {
#if defined(__SSE2__)
  __m128i x;
  memcpy(&x, &m, 16);
  return (uint32_t)_mm_movemask_epi8(x);
#else
  uint64_t h[2];
  memcpy(h, &m, 16);
  auto pack = [](uint64_t x) { return ((x & 0x8080808080808080ull) * 0x0002040810204081ull) >> 56; };
  return pack(h[0]) | pack(h[1]) << 8;
#endif
}

// What 64 bytes hold, a bit a byte: bytes outside 32 to 127 other than CR
// and LF, CRs, LFs, blanks.
struct BlockBits {
  uint64_t odd = 0, cr = 0, lf = 0, blank = 0;
};

BlockBits blockBits(const char* b) {
  BlockBits m;
  for (unsigned j = 0; j < 64; j += 16) {
    s16 v;
    memcpy(&v, b + j, 16);
    v16 cr = (v16)(v == '\r'), lf = (v16)(v == '\n');
    m.odd |= laneBits((v16)(v < 32) & ~(cr | lf)) << j;  // signed: below 32, or 128 and up
    m.cr |= laneBits(cr) << j;
    m.lf |= laneBits(lf) << j;
    m.blank |= laneBits((v16)(v == ' ')) << j;
  }
  return m;
}

// The bytes at b (k of them, from the start of a line) that are whole lines
// the line reader gives as they stand, but for their line end: bytes 32 to
// 127, no blank before the line end, at most one raw read each (98 bytes
// with the line end), each ending in CR LF (crlf) or in LF alone. Whole
// blocks of 64 bytes are looked at; the run ends at the last line end before
// the first block that holds anything else.
size_t cleanRun(const char* b, size_t k, bool crlf) {
  size_t run = 0;
  size_t since = 0;                // bytes of the line under way at the block's start
  uint64_t crBefore = 0, blankBefore = 0;  // the byte before the block: bit 0
  for (size_t i = 0; i + 64 <= k; i += 64) {
    BlockBits m = blockBits(b + i);
    uint64_t end = crlf ? m.cr : m.lf;  // the byte after a line's text
    uint64_t bad = m.odd | ((m.blank << 1 | blankBefore) & end);
    bad |= crlf ? m.lf ^ (m.cr << 1 | crBefore) : m.cr;  // CR only just before LF
    if (bad) break;
    if (m.lf) {
      // Lines within the block are shorter than a raw read; the first one
      // may have begun blocks before.
      if (since + (size_t)__builtin_ctzll(m.lf) + 1 > RAWMAX) break;
      size_t last = 63 - (size_t)__builtin_clzll(m.lf);
      run = i + last + 1;
      since = 63 - last;
    } else {
      since += 64;
    }
    crBefore = m.cr >> 63;
    blankBefore = m.blank >> 63;
  }
  return run;
}

// The length of the raw read at b, of k bytes: up to and including a line
// feed, at most 98 bytes; 0 when the bytes end before it does.
size_t rawLength(const char* b, size_t k) {
  const char* e = (const char*)memchr(b, '\n', k < RAWMAX ? k : RAWMAX);
  return e ? (size_t)(e - b) + 1 : (k >= RAWMAX ? RAWMAX : 0);
}

}  // namespace

size_t BlockNormaliser::lineOut(const char* b, size_t len, size_t readable, char* out) {
  char pad[RAWCOVER];
  if (readable < RAWCOVER) {  // the normaliser reads whole blocks
    memcpy(pad, b, len);
    b = pad;
  }
  size_t o = normalise(b, len, out, LBIG);
  out[o] = '\r';
  out[o + 1] = '\n';
  return o + 2;
}

size_t BlockNormaliser::put(const char* in, size_t k, char* out, size_t cap, size_t* wrote) {
  size_t i = 0, o = 0;
  if (held) {
    // The raw read that the last bytes cut off, completed.
    size_t want = RAWMAX - held, n = k < want ? k : want;
    const char* e = (const char*)memchr(in, '\n', n);
    if (e) n = (size_t)(e - in) + 1;
    memcpy(carry + held, in, n);
    held += n;
    i = n;
    if (!e && held < RAWMAX) {
      *wrote = 0;
      return i;
    }
    o = lineOut(carry, held, sizeof carry, out);
    held = 0;
  }
  while (i < k && cap - o >= LINEOUT) {
    const char* b = in + i;
    size_t a = k - i, room = cap - o;
    // CR LF lines go out as they stand, LF lines with a CR added.
    size_t first = rawLength(b, a);
    bool crlf = first >= 2 && b[first - 1] == '\n' && b[first - 2] == '\r';
    size_t run = cleanRun(b, crlf ? (a < room ? a : room) : (a < room / 2 ? a : room / 2), crlf);
    if (run && crlf) {
      memcpy(out + o, b, run);
      o += run;
    } else if (run) {
      for (const char* p = b; p < b + run;) {
        const char* e = (const char*)memchr(p, '\n', (size_t)(b + run - p));
        size_t n = (size_t)(e - p);
        memcpy(out + o, p, n);
        out[o + n] = '\r';
        out[o + n + 1] = '\n';
        o += n + 2;
        p = e + 1;
      }
    }
    if (run) {
      i += run;
      continue;
    }
    if (!first) {  // a raw read that goes on in the next bytes
      memcpy(carry, b, a);
      held = a;
      i = k;
      break;
    }
    o += lineOut(b, first, a, out + o);
    i += first;
  }
  *wrote = o;
  return i;
}

size_t BlockNormaliser::finish(char* out) {
  if (!held) return 0;
  size_t o = lineOut(carry, held, sizeof carry, out);
  held = 0;
  return o;
}
