// Message store: the line reader's normalisation over whole buffers, for the
// update's copy of a file's unscanned rest. Lines that come out as they
// stand (the usual capture) are found 64 bytes at a time and taken as one
// block; every other raw read goes through the normaliser, one at a time.
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vynf_store.h"

namespace {

// What 64 bytes hold, a bit a byte: bytes below 32 or from 128 on, LFs,
// CRs, blanks.
struct BlockBits {
  uint64_t ctl = 0, lf = 0, cr = 0, blank = 0;
};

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

inline BlockBits bits16(const char* s) {
  const s16 cr = (s16){} + '\r', lf = (s16){} + '\n', blank = (s16){} + ' ', low = (s16){} + 32;
  BlockBits m;
  for (unsigned j = 0; j < 64; j += 16) {
    s16 v;
    memcpy(&v, s + j, 16);
    m.ctl |= laneBits((v16)(v < low)) << j;  // signed: below 32, or 128 and up
    m.lf |= laneBits((v16)(v == lf)) << j;
    m.cr |= laneBits((v16)(v == cr)) << j;
    m.blank |= laneBits((v16)(v == blank)) << j;
  }
  return m;
}

#if defined(__x86_64__)
#define WIDE __attribute__((target("avx2")))
// The same 32 bytes at a time, where the processor can.
WIDE inline BlockBits bits32(const char* s) {
  const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
  const __m256i blank = _mm256_set1_epi8(' '), low = _mm256_set1_epi8(32);
  BlockBits m;
  for (unsigned j = 0; j < 64; j += 32) {
    __m256i v = _mm256_loadu_si256((const __m256i*)(s + j));
    // signed: below 32, or 128 and up
    m.ctl |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpgt_epi8(low, v)) << j;
    m.lf |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)) << j;
    m.cr |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, cr)) << j;
    m.blank |= (uint64_t)(uint32_t)_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, blank)) << j;
  }
  return m;
}

#define WIDEST __attribute__((target("avx512bw")))
// The same 64 bytes at a time, where the processor can.
WIDEST inline BlockBits bits64(const char* s) {
  __m512i v = _mm512_loadu_si512(s);
  BlockBits m;
  m.ctl = _mm512_cmplt_epi8_mask(v, _mm512_set1_epi8(32));  // signed: below 32, or 128 and up
  m.lf = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
  m.cr = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
  m.blank = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(' '));
  return m;
}
#endif

// The 64 bytes at s, of which lfs are LFs, with a CR before each LF into
// out; the bytes written into *n. The usual block, with at most two LFs:
// the bytes around them moved along 64 at a time, without a branch. False
// for another: out is then to be written again. s and out may be read and
// written for 192 bytes.
inline bool crBlock(const char* s, uint64_t lfs, char* out, size_t* n) {
  uint64_t two = lfs & (lfs - 1);  // the LFs after the first
  if (two & (two - 1)) return false;
  size_t p1 = lfs ? (size_t)__builtin_ctzll(lfs) : 64;
  size_t p2 = two ? (size_t)__builtin_ctzll(two) : 64;
  memcpy(out, s, 64);
  out[p1] = '\r';
  memcpy(out + p1 + 1, s + p1, 64);  // from the LF on
  out[p2 + 1] = '\r';
  memcpy(out + p2 + 2, s + p2, 64);
  *n = 64 + (size_t)__builtin_popcountll(lfs);
  return true;
}

// The bytes at b (k of them, from the start of a line) that are whole lines
// the line reader gives as they stand, but for their line end: bytes 32 to
// 127, no blank before the line end, at most one raw read each (98 bytes
// with the line end), each ending in CR LF (crlf) or in LF alone. They go to
// out as they are read, with CR LF line ends; *wrote gets how many. Blocks
// of 64 bytes are looked at; the run ends at the last line end before the
// first block that holds anything else. out has room for twice the bytes
// looked at and 192 more.
template <BlockBits (*bitsOf)(const char*)>
__attribute__((always_inline)) inline size_t cleanRunWith(const char* b, size_t k, bool crlf, char* out,
                                                          size_t* wrote) {
  size_t run = 0, ran = 0;  // the run's bytes, and those written for them
  size_t o = 0;
  size_t since = 0;                        // bytes of the line under way at the block's start
  uint64_t crBefore = 0, blankBefore = 0;  // the byte before the block: bit 0
  for (size_t i = 0; i + 64 <= k; i += 64) {
    const char* s = b + i;
    BlockBits bb = bitsOf(s);
    uint64_t ctl = bb.ctl, lfs = bb.lf, crs = bb.cr, blanks = bb.blank;
    uint64_t end = crlf ? crs : lfs;  // the byte after a line's text
    uint64_t bad = ((blanks << 1 | blankBefore) & end) | (ctl & ~(crlf ? lfs | crs : lfs));
    if (crlf) bad |= lfs ^ (crs << 1 | crBefore);  // a CR just before each LF, and only there
    // Lines that end within the block are shorter than a raw read; the
    // first may have begun blocks before.
    if (bad || (lfs && since + (size_t)__builtin_ctzll(lfs) + 1 > RAWMAX)) break;
    crBefore = crs >> 63;
    blankBefore = blanks >> 63;
    bool far = i + 192 <= k;  // 64 bytes may be read from anywhere in the block, and on
    if (crlf) {
      memcpy(out + o, s, 64);
      o += 64;
    } else if (size_t n; far && crBlock(s, lfs, out + o, &n)) {
      o += n;
    } else {
      // Each LF as CR LF: the bytes before it, 64 at a time where that
      // much may be read, and cut to length.
      size_t from = 0;
      for (uint64_t m = lfs; m; m &= m - 1) {
        size_t p = (size_t)__builtin_ctzll(m);
        memcpy(out + o, s + from, far ? 64 : p - from);
        o += p - from;
        memcpy(out + o, "\r\n", 2);
        o += 2;
        from = p + 1;
      }
      memcpy(out + o, s + from, far ? 64 : 64 - from);
      o += 64 - from;
    }
    if (lfs) {
      size_t last = 63 - (size_t)__builtin_clzll(lfs);
      run = i + last + 1;
      since = 63 - last;
      ran = o - since;
    } else {
      since += 64;
    }
  }
  *wrote = ran;
  return run;
}

size_t cleanRun16(const char* b, size_t k, bool crlf, char* out, size_t* wrote) {
  return cleanRunWith<bits16>(b, k, crlf, out, wrote);
}

#if defined(__x86_64__)
WIDE size_t cleanRun32(const char* b, size_t k, bool crlf, char* out, size_t* wrote) {
  return cleanRunWith<bits32>(b, k, crlf, out, wrote);
}

WIDEST size_t cleanRun64(const char* b, size_t k, bool crlf, char* out, size_t* wrote) {
  return cleanRunWith<bits64>(b, k, crlf, out, wrote);
}
#endif

// The width of the vector test: the widest the processor has, or as chosen.
int supportedWidth() {
#if defined(__x86_64__)
  __builtin_cpu_init();  // called before the program's constructors have run
  return __builtin_cpu_supports("avx512bw") ? 64 : __builtin_cpu_supports("avx2") ? 32 : 16;
#else
  return 16;
#endif
}
int width = supportedWidth();

// cleanRun, 64 or 32 bytes at a time where the processor can.
size_t cleanRun(const char* b, size_t k, bool crlf, char* out, size_t* wrote) {
#if defined(__x86_64__)
  if (width == 64) return cleanRun64(b, k, crlf, out, wrote);
  if (width == 32) return cleanRun32(b, k, crlf, out, wrote);
#endif
  return cleanRun16(b, k, crlf, out, wrote);
}

// The length of the raw read at b, of k bytes: up to and including a line
// feed, at most 98 bytes; 0 when the bytes end before it does.
size_t rawLength(const char* b, size_t k) {
  const char* e = (const char*)memchr(b, '\n', k < RAWMAX ? k : RAWMAX);
  return e ? (size_t)(e - b) + 1 : (k >= RAWMAX ? RAWMAX : 0);
}

}  // namespace

int blockWidth(int w) {
  if (w) width = w < supportedWidth() ? w : supportedWidth();
  return width;
}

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
    size_t look = room < 2 * a + 192 ? (room - 192) / 2 : a, wrote = 0;
    size_t run = cleanRun(b, look, crlf, out + o, &wrote);
    if (run) {
      i += run;
      o += wrote;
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
