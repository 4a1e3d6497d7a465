// Message store: line reader, scanner, message text access, fix and myexit.
#include <algorithm>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <cstdint>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "console.h"
#include "platform.h"
#include "vyn.h"

int confdn = 0;
int32_t lastsk = 0;
FILE* curf = nullptr;
int cline = 0, mline = 0;
char ss[SSLEN];
int tblful = 0;

constexpr int LCMAX = INT16_MAX;  // lcnt is 16 bits: a message's line count stops here
static const char SEPEQ[] = "==========";
static const char HDRPAT[] = "%s #%d, from %*s %d";

// Scanner state, kept between calls.
static FILE* fil0 = nullptr;  // the stream the previous call scanned
static char c[LBIG];          // line buffer: between calls the pending separator
static char cn[LBIG];         // the name from the header line, uncut
static int bigpos = 0;        // the stream went past a 32-bit offset: scanned no further
static size_t linlen = 0;     // length of the line getlin delivered last
// Where the scan of the stream met the file's end (-1: not yet), and the
// header of the message that the end fell inside (-1: none), which is in the
// index when endin is set. The update copies what a capture gained since.
static int64_t endat = -1;
static int32_t endmsg = -1;
static bool endin = false;

static void scanreset();

// The first failed read of an input file: what to say and the system's reason.
static char rdwhat[STRLEN + 32];
static int rderrno = 0;

void vynf_reset() {
  rdwhat[0] = 0;
  rderrno = 0;
  confdn = 0;
  lastsk = 0;
  fil0 = nullptr;
  c[0] = cn[0] = 0;
  tblful = 0;
  bigpos = 0;
  linlen = 0;
  endat = endmsg = -1;
  endin = false;
  scanreset();
  curf = nullptr;
  cline = mline = 0;
  ss[0] = 0;
  srch[0] = sfile[0] = 0;
}

// ---- line reader --------------------------------------------------------

typedef unsigned char v16 __attribute__((vector_size(16)));
constexpr size_t RAWMAX = 98;  // one read of the line reader
constexpr size_t BLK = 112;    // whole 16-byte blocks that cover a read

// Converts one raw read b of k bytes (up to a line feed, at most 98) into the
// normalised line s of size n. b may be read for BLK bytes. The usual line is
// converted by one pass of fixed length over whole blocks, without a branch
// that depends on the line (the scanner's hot loop; a loop of the line's own
// length costs a misprediction a line).
static size_t normlin(const char* b, size_t k, char* s, size_t n) {
  bool slow = n < BLK;
  if (!slow) {
    v16 flag = {}, idx = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    v16 lim = (v16){} + (unsigned char)k;
    for (size_t i = 0; i < BLK; i += 16, idx += 16) {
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
  while (len && (b[len - 1] == '\t' || b[len - 1] == '\n' || b[len - 1] == '\r' ||
                 b[len - 1] == ' '))
    len--;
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
  linlen = o;
  return o;
}

// The length of the clean line at b, of av bytes held: bytes 32 to 127, at
// most 96 of them, then CR LF, no blank before the CR; such a line is read in
// one piece and written back unchanged. -1 for any other line. b may be read
// for BLK bytes. One pass of fixed length finds the first byte outside 32 to
// 127, without a branch that depends on the line.
static int cleanat(const char* b, size_t av) {
  uint64_t lo = 0, hi = 0;
#ifdef __SSE2__
  const __m128i sp = _mm_set1_epi8(32);
  for (int i = 0; i < 4; i++) {
    __m128i v = _mm_loadu_si128((const __m128i*)(const void*)(b + 16 * i));
    lo |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_cmplt_epi8(v, sp)) << (16 * i);
  }
  for (int i = 0; i < 3; i++) {
    __m128i v = _mm_loadu_si128((const __m128i*)(const void*)(b + 64 + 16 * i));
    hi |= (uint64_t)(uint16_t)_mm_movemask_epi8(_mm_cmplt_epi8(v, sp)) << (16 * i);
  }
#else
  for (int i = 0; i < 64; i++) lo |= (uint64_t)((signed char)b[i] < 32) << i;
  for (int i = 0; i < 48; i++) hi |= (uint64_t)((signed char)b[64 + i] < 32) << i;
#endif
  hi |= 1ull << 47;
  int p = lo ? __builtin_ctzll(lo) : 64 + __builtin_ctzll(hi);
  if (p > 96 || (size_t)p + 2 > av || b[p] != '\r' || b[p + 1] != '\n' || (p && b[p - 1] == ' '))
    return -1;
  return p;
}

// The line of one read r (1 a read, 0 the end, -1 failed) of b into s.
static int takelin(int r, const char* b, char* s, size_t n) {
  if (r <= 0) {
    if (n) s[0] = 0;
    return r;
  }
  if (n) normlin(b, strlen(b), s, n);
  return 1;
}

int getlin(char* s, FILE* fref, size_t n) {
  char b[BLK] = {};
  return takelin(fref ? pfgets(b, RAWMAX + 1, fref) : 0, b, s, n);
}

int getlintxt(char* s, FILE* fref, size_t n) {
  char b[BLK] = {};
  return takelin(fref ? pftgets(b, RAWMAX + 1, fref) : 0, b, s, n);
}

// ---- failed reads ---------------------------------------------------------

static const char* inname(FILE* f) { return f == fili ? "FROM.BIX" : file_name; }

// Notes the first failed read of f, its reason in errno; atmsg: a message
// could not be positioned, which has a message of its own.
static void rdnote(FILE* f, bool atmsg = false) {
  if (rdwhat[0]) return;
  rderrno = errno ? errno : EIO;
  snprintf(rdwhat, sizeof rdwhat, "%s %s", atmsg ? "Error reading" : "Cannot read", inname(f));
}

[[noreturn]] static void rdend() {
  myprintf("\n###  %s  ###\n%s\n", rdwhat, strerror(rderrno));
  myexit(1);
}

void rdfail(FILE* f) {
  rdnote(f);
  rdend();
}

int putrdfail(char* what, size_t n) {
  if (!rdwhat[0]) return 0;
  snprintf(what, n, "%s", rdwhat);
  return rderrno;
}

// The scanner and the update's copy read the input streams through a buffer
// of their own: the lines getlin gives, without a library call a line. Each
// input stream has one; it reads its stream in large blocks and keeps what it
// read while nobody else moves the stream (the files do not change in a run).
constexpr size_t LSREAD = 1 << 16;  // one read: the size of the streams' own buffers
struct Lsrc {
  FILE* f;
  int64_t bof;   // file offset of buf[0]; -1: the stream has no offset
  int64_t fpos;  // where this reader left the stream
  size_t len, at;
  bool end, err;  // the stream gave no more at bof + len; it failed
  bool wfail;     // writing the clean lines failed
  size_t run, runend;  // clean lines read but not yet written (run NORUN: none)
  int runcl;           // cline of the first of them (-1: cline is not kept)
  char buf[2 * LSREAD + BLK];
};
constexpr size_t NORUN = SIZE_MAX;
static Lsrc lsrc[2];
static Lsrc* pend = nullptr;  // the reader whose last clean lines wait to be written (putkept)

static bool lsflush(Lsrc& ls);

// The reader's stream failed (errno says why): it gives no more.
static bool lsbad(Lsrc& ls) {
  rdnote(ls.f);
  ls.err = true;
  return false;
}

// Puts the reader at offset pos: within what it holds, or to read from there.
static void lsto(Lsrc& ls, int64_t pos) {
  if (pos >= ls.bof && pos <= ls.bof + (int64_t)ls.len) {
    ls.at = (size_t)(pos - ls.bof);
  } else {
    ls.bof = pos;
    ls.len = ls.at = 0;
    ls.end = false;
  }
}

// Does f stand where this reader left it: nobody else read or moved it since
// (a read at its end leaves the end-of-file mark, which this reader clears).
static bool lsmine(const Lsrc& ls, FILE* f) { return ls.f == f && ftell(f) == ls.fpos && !feof(f); }

// The reader of f, at offset pos (-1: where f stands). What it holds is kept
// when f stands where this reader left it.
static Lsrc& lsuse(FILE* f, int64_t pos) {
  Lsrc& ls = lsrc[f == fili ? 1 : 0];
  if (!lsmine(ls, f) || ls.bof < 0) {
    ls.f = f;
    ls.fpos = ls.bof = ftell(f);
    ls.len = ls.at = 0;
    ls.end = ls.err = ls.wfail = false;
    ls.run = NORUN;
  }
  if (!ls.err && ferror(f)) {
    errno = EIO;
    lsbad(ls);
  }
  if (pos >= 0) lsto(ls, pos);
  return ls;
}

static int64_t lstell(const Lsrc& ls) { return ls.bof < 0 ? -1 : ls.bof + (int64_t)ls.at; }

// Reads on: false when nothing more came. The clean lines waiting to be
// written are written first, as the bytes move.
static bool lsfill(Lsrc& ls) {
  if (ls.end || ls.err) return false;
  if (ls.run != NORUN && !lsflush(ls)) return false;
  memmove(ls.buf, ls.buf + ls.at, ls.len - ls.at);
  if (ls.bof >= 0) ls.bof += (int64_t)ls.at;
  ls.len -= ls.at;
  ls.at = 0;
  int64_t want = ls.bof + (int64_t)ls.len;
  if (ls.bof >= 0 && ls.fpos != want) {
    if (!pfseek(ls.f, want)) return lsbad(ls);
    ls.fpos = want;
  }
  // Reads end at multiples of LSREAD: after a seek the stream holds the rest
  // of such a block, and then whole blocks go straight into this buffer
  // instead of through the stream's own.
  size_t n = ls.fpos >= 0 ? LSREAD - (size_t)(ls.fpos % (int64_t)LSREAD) : LSREAD;
  long got = pfread(ls.f, ls.buf + ls.len, n);
  if (got < 0) return lsbad(ls);
  size_t k = (size_t)got;
  ls.len += k;
  if (ls.fpos >= 0) ls.fpos += (int64_t)k;
  if (k < n) {
    ls.end = true;
    // At its end the stream forgets its offset, and each ftell would cost a
    // system call: one seek makes it known again.
    if (ls.fpos >= 0 && !pfseek(ls.f, ls.fpos)) return lsbad(ls);
  }
  return k > 0;
}

// The next raw read: up to and including a line feed, at most 98 bytes; its
// length, 0 at the end of the stream (or on its failure).
static size_t lsraw(Lsrc& ls, const char** p) {
  for (;;) {
    size_t av = ls.len - ls.at;
    const char* b = ls.buf + ls.at;
    const char* e = (const char*)memchr(b, '\n', av < RAWMAX ? av : RAWMAX);
    if (!e && av < RAWMAX && lsfill(ls)) continue;
    if (ls.err || ls.wfail) return 0;
    size_t k = e ? (size_t)(e - b) + 1 : (av < RAWMAX ? av : RAWMAX);
    *p = b;
    ls.at += k;
    return k;
  }
}

// The scanner's next line: 0 at the end; a failed read ends the run.
static int lsget(Lsrc& ls, char* s, size_t n) {
  const char* b;
  size_t k = lsraw(ls, &b);
  if (!k) {
    if (ls.err) rdend();
    if (n) s[0] = 0;
    return 0;
  }
  if (n) normlin(b, k, s, n);
  return 1;
}

void lsat(FILE* f, int64_t pos) { lsuse(f, pos); }
int lsgetlin(char* s, FILE* f, size_t n) { return lsget(lsuse(f, -1), s, n); }
int64_t lspos(FILE* f) { return lstell(lsuse(f, -1)); }

int nothdr(const char* c, int ch) {
  if (c[0] != ch) return 1;  // the usual line, at once
  size_t n = strnlen(c, 27);
  if (n == 10 && c[0] == ch && c[9] == ch) return 0;
  if (n == 26 && c[0] == ch && c[9] == ch && c[25] == ch) return 0;
  return 1;
}

// ---- formatted-input matching -------------------------------------------

// One storing conversion: %s fills s (cut to sn - 1), %d gives lo and sat.
struct Conv {
  char* s = nullptr;
  size_t sn = 0;
  int16_t lo = 0;   // the number's low 16 bits
  int32_t sat = 0;  // the number saturated to 32 bits
};

static bool iswhite(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

static const char* skipws(const char* p) {
  while (iswhite((unsigned char)*p)) p++;
  return p;
}

// Matches ln against pat in the manner of formatted input; the number of
// storing conversions done before the first failure. Never reads past either.
static int fmatch(const char* ln, const char* pat, Conv* out, int nout) {
  int k = 0;
  const char* p = ln;
  for (const char* q = pat; *q; q++) {
    if (*q == ' ') {
      p = skipws(p);
      continue;
    }
    if (*q != '%') {
      if (*p != *q) return k;
      p++;
      continue;
    }
    q++;
    bool store = true;
    if (*q == '*') {
      store = false;
      q++;
    }
    p = skipws(p);
    if (*q == 's') {
      const char* e = p;
      while (*e && !iswhite((unsigned char)*e)) e++;
      if (e == p) return k;
      if (store) {
        if (k >= nout) return k;
        Conv& v = out[k++];
        if (v.s && v.sn) {
          size_t n = (size_t)(e - p) < v.sn - 1 ? (size_t)(e - p) : v.sn - 1;
          memcpy(v.s, p, n);
          v.s[n] = 0;
        }
      }
      p = e;
    } else if (*q == 'd') {
      bool neg = *p == '-';
      if (*p == '+' || *p == '-') p++;
      if (*p < '0' || *p > '9') return k;
      uint16_t lo = 0;
      int64_t v = 0;
      for (; *p >= '0' && *p <= '9'; p++) {
        lo = (uint16_t)(lo * 10 + (*p - '0'));
        if (v <= INT32_MAX) v = v * 10 + (*p - '0');  // stops growing once past 32 bits
      }
      if (neg) {
        lo = (uint16_t)(0u - lo);
        v = -v;
      }
      if (store) {
        if (k >= nout) return k;
        out[k].lo = (int16_t)lo;
        out[k].sat = (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
        k++;
      }
    } else {
      return k;  // no other conversion is used
    }
  }
  return k;
}

// ---- scanner ------------------------------------------------------------

// Messages whose every line the update writes back as it stands, so that it
// copies them whole: by file and offset, their length in bytes and their
// line count, as the scanner found them. A stream taken afresh and the purge
// renew the table; a message not in it is copied line by line.
struct Rawm {
  int32_t recd, len;
  int16_t lcnt;
  char file, used;
};
constexpr int RWSZ = 4096;           // a power of 2, more than twice RNMAX
static Rawm rawt[2][RWSZ];           // the table and the one the purge fills
static int rawcur = 0, rawn = 0;     // which is in use; entries in it

static unsigned rawh(int file, int32_t recd) {
  return ((uint32_t)recd * 2654435761u ^ (uint32_t)file) >> 20 & (RWSZ - 1);
}

static Rawm* rawfind(Rawm* t, int file, int32_t recd) {
  for (unsigned h = rawh(file, recd);; h = (h + 1) & (RWSZ - 1))
    if (!t[h].used || (t[h].recd == recd && t[h].file == file)) return &t[h];
}

static void rawput(Rawm* t, int& n, const Rawm& e) {
  if (n >= RWSZ * 3 / 4) return;  // full enough: later messages go line by line
  Rawm* x = rawfind(t, e.file, e.recd);
  if (!x->used) n++;
  *x = e;
  x->used = 1;
}

static int rawfile(const rne& r) { return r.ftyp & FT_FILE ? 1 : 0; }

static void rawadd(const rne& r, int64_t len) {
  if (len > 0 && len <= INT32_MAX) rawput(rawt[rawcur], rawn, {r.recd, (int32_t)len, r.lcnt, (char)rawfile(r), 1});
}

// Forgets the messages of one file (-1: of both).
static void rawdrop(int file) {
  Rawm* t = rawt[rawcur];
  int n = 0;
  Rawm* o = rawt[1 - rawcur];
  memset(o, 0, sizeof rawt[0]);
  for (int i = 0; i < RWSZ; i++)
    if (t[i].used && file >= 0 && t[i].file != file) rawput(o, n, t[i]);
  rawcur = 1 - rawcur;
  rawn = n;
}

void rawkeep(const rne* rn, int n) {
  Rawm* t = rawt[rawcur];
  Rawm* o = rawt[1 - rawcur];
  memset(o, 0, sizeof rawt[0]);
  int k = 0;
  for (int i = 0; i < n; i++) {
    Rawm* x = rawfind(t, rawfile(rn[i]), rn[i].recd);
    if (x->used) rawput(o, k, *x);
  }
  rawcur = 1 - rawcur;
  rawn = k;
}

// The length in bytes of message rnp when it is written back as it stands; 0 if not.
static int32_t rawlen(const rne* rnp) {
  if (rnp->ftyp & FT_SHORT) return 0;
  Rawm* x = rawfind(rawt[rawcur], rawfile(*rnp), rnp->recd);
  return x->used && x->lcnt == rnp->lcnt ? x->len : 0;
}

// The scanner's lookup of the message a comment refers to: a table from
// conference/topic and number to the first index position holding them, the
// position msgnum finds. Before its first use in a call it is checked against
// the index, key by key, so that an index changed elsewhere (the purge, the
// sort) only costs a rebuild; the scanner's own appends are added as it goes.
constexpr int MTSZ = 4096;         // a power of 2, more than twice RNMAX
static int16_t mtab[MTSZ];         // position + 1; 0: empty
static uint32_t mkey[RNMAX];       // the key of each position the table holds
static int mcnt = 0;               // it holds positions 0 to mcnt - 1
static bool mok = false;           // checked against the index in this call

static uint32_t mkeyof(int ct, int num) { return (uint32_t)(uint16_t)ct << 16 | (uint16_t)num; }
static unsigned mhash(uint32_t k) { return (k * 2654435761u) >> 20 & (MTSZ - 1); }

static void madd(int i, uint32_t k) {
  mkey[i] = k;
  mcnt = i + 1;
  for (unsigned h = mhash(k);; h = (h + 1) & (MTSZ - 1)) {
    if (!mtab[h]) {
      mtab[h] = (int16_t)(i + 1);
      return;
    }
    if (mkey[mtab[h] - 1] == k) return;  // the earlier position stays
  }
}

static int mfind(int num, int ct, rne* rn) {
  if (num != (int16_t)num || ct != (int16_t)ct) return 0;  // no entry holds such a key
  if (!mok) {
    bool same = mcnt <= rncnt;
    for (int i = 0; same && i < mcnt; i++) same = mkey[i] == mkeyof(rn[i].contop, rn[i].msg);
    if (!same) {
      memset(mtab, 0, sizeof mtab);
      mcnt = 0;
    }
    for (int i = mcnt; i < rncnt; i++) madd(i, mkeyof(rn[i].contop, rn[i].msg));
    mok = true;
  }
  uint32_t k = mkeyof(ct, num);
  for (unsigned h = mhash(k); mtab[h]; h = (h + 1) & (MTSZ - 1))
    if (mkey[mtab[h] - 1] == k) return mtab[h];
  return 0;
}

int msgidx(int num, int ct, rne* rn) {
  mok = false;  // the index may have changed since the scanner's last call
  return mfind(num, ct, rn);
}

static void scanreset() {
  memset(mtab, 0, sizeof mtab);
  mcnt = 0;
  mok = false;
  for (Lsrc& l : lsrc) l.f = nullptr;
  rawdrop(-1);
  pend = nullptr;
}

// Puts the stream back at the header line at, so that its message is pending again.
static void backoff(Lsrc& ls, int32_t at) {
  if (!pfseek(ls.f, at)) errmsg0(0);
  ls.fpos = at;
  lsto(ls, at);
  strcpy(c, SEPEQ);
  lastsk = at;
}

static int scanin(int fidx, rne* rn, cnam_t* cname, int* ccnt, Lsrc& ls);

int getrns(int fidx, rne* rn, cnam_t* cname, int* ccnt) {
  FILE* f = fidx ? fili : filf;
  if (f != fil0) {
    confdn = 0;
    c[0] = 0;
    lastsk = 0;
    bigpos = 0;
    endat = endmsg = -1;
    endin = false;
  }
  // Once a stream has seeked it keeps its offset, and ftell needs no system call.
  if (f != fil0 && f) fseek(f, 0, SEEK_CUR);
  Lsrc& ls = lsrc[f == fili ? 1 : 0];
  if (f != fil0 && f) {  // a stream taken afresh: nothing held counts
    ls.f = nullptr;
    rawdrop(f == fili ? 1 : 0);
  }
  fil0 = f;
  if (!f) {
    confdn = 1;
    return 0;
  }
  if (rncnt >= RNMAX || confdn || bigpos) return 0;
  if (tblful) {
    if (cnames >= CNMAX) return 0;
    tblful = 0;
  }
  // The reader moved the stream: back to where the scan resumes.
  if (lastsk != 0 && !lsmine(ls, f)) {
    if (!pfseek(f, lastsk)) errmsg0(0);
    ls.f = nullptr;
  }
  mok = false;
  // Nothing of a copy of the update is left to the scan.
  ls.wfail = false;
  ls.run = NORUN;
  if (pend == &ls) pend = nullptr;
  Lsrc& in = lsuse(f, lastsk ? lastsk : -1);
  int more = scanin(fidx, rn, cname, ccnt, in);
  if (confdn) endat = lstell(in);
  return more;
}

static int scanin(int fidx, rne* rn, cnam_t* cname, int* ccnt, Lsrc& ls) {
  while (nothdr(c, '='))
    if (!lsget(ls, c, sizeof c)) {
      confdn = 1;
      return 0;
    }
  while (!nothdr(c, '=') && !confdn) {
    rne& r = rn[rncnt];
    int64_t at = lstell(ls);
    if (at < 0 || at > INT32_MAX) {  // only after skipping the text before the first message
      bigpos = 1;
      return 0;
    }
    r.recd = (int32_t)at;
    endmsg = r.recd;
    endin = false;
    r.readit = 0;
    r.cmnt = 0;
    r.ftyp = (char)fidx;
    bool raw = cleanat(ls.buf + ls.at, ls.len - ls.at) >= 0;  // every line as it stands
    if (!lsget(ls, c, sizeof c)) {
      confdn = 1;
      return 0;
    }
    int j = 1, m = 1;
    Conv hv[3];
    hv[0].s = cn;
    hv[0].sn = sizeof cn;
    if (fmatch(c, HDRPAT, hv, 3) != 3) {
      myprintf("\n###  Error in %s  ###\n", fidx ? "FROM.BIX" : file_name);
      myprintf("Line is %s\n", c);
      myexit(1);
    }
    r.msg = hv[1].lo;
    int64_t charct = hv[2].sat;
    r.ult = r.msg;
    // The table keeps the first 31 characters of a name, and compares those.
    char nm[CNLEN];
    size_t nl = strnlen(cn, CNLEN - 1);
    memcpy(nm, cn, nl);
    nm[nl] = 0;
    int ct = 0;
    while (ct < cnames && strncmp(cname[ct], nm, CNLEN) != 0) ct++;
    if (ct == cnames) {
      if (cnames >= CNMAX) {  // no room for the name: wait for a purge, like a full index
        backoff(ls, r.recd);
        tblful = 1;
        return 0;
      }
      memcpy(cname[ct], nm, CNLEN);
      ccnt[ct] = 0;
      cnames++;
      j = 0;
    }
    r.contop = (int16_t)ct;
    while (nothdr(c, '-')) {
      raw = raw && cleanat(ls.buf + ls.at, ls.len - ls.at) >= 0;
      if (!lsget(ls, c, sizeof c)) {
        confdn = 1;
        return 0;
      }
      if (m < LCMAX) m++;
      Conv rv[1];
      if ((c[0] == 'T' && r.cmnt == 0 &&
           fmatch(c, "This is a comment to message %d", rv, 1) == 1) ||
          (c[0] == 'C' && fmatch(c, "Comment to %d", rv, 1) == 1)) {
        r.cmnt = r.ult = rv[0].lo;
        int k = mfind(r.cmnt, ct, rn);
        if (k) r.ult = rn[k - 1].ult;
      }
    }
    ccnt[ct]++;
    // Past the line limit the body is still read to its end, so that the next
    // message is found where the layout puts it; those lines are not counted.
    int64_t end;  // where the message's last line ends
    for (;;) {
      end = lstell(ls);
      // The usual line: its characters are its bytes.
      const char* b = ls.buf + ls.at;
      int p = cleanat(b, ls.len - ls.at);
      if (p >= 0) {
        ls.at += (size_t)p + 2;
        if (charct <= 95 && b[0] == '=' &&
            ((p == 10 && b[9] == '=') || (p == 26 && b[9] == '=' && b[25] == '='))) {
          memcpy(c, b, (size_t)p);
          c[p] = 0;
          linlen = (size_t)p;
          confdn = 0;
          break;
        }
        charct -= p + 1;
        if (m < LCMAX) m++;
        continue;
      }
      confdn = !lsget(ls, c, sizeof c);
      if (confdn) break;
      if (charct <= 95 && !nothdr(c, '=')) break;
      raw = false;
      charct -= (int64_t)linlen + 1;
      if (m < LCMAX) m++;
    }
    // Cut short by the end of the file: copied as it stands, the message would
    // swallow whatever the update writes after it.
    if (confdn && charct > 95) r.ftyp |= FT_SHORT;
    r.lcnt = (int16_t)m;
    if (raw && m < LCMAX && !(r.ftyp & FT_SHORT)) rawadd(r, end - r.recd);
    rncnt++;
    endin = true;
    if (!confdn) {
      endmsg = -1;  // a separator line ended it
      int64_t nx = lstell(ls);
      if (nx < 0 || nx > INT32_MAX) {
        // The resume offset would not fit: take the message back and stop here.
        rncnt--;
        ccnt[ct]--;
        if (!j) {
          cnames--;
          ccnt[cnames] = 0;
          cname[cnames][0] = 0;
        }
        backoff(ls, r.recd);
        bigpos = 1;
        return 0;
      }
    }
    if (mok) madd(rncnt - 1, mkeyof(ct, r.msg));
    if (rncnt >= RNMAX || fidx > 1 || !j) break;
  }
  if (!confdn) lastsk = (int32_t)lstell(ls);
  return !confdn;
}

int scanfar() { return fil0 && bigpos; }

int scanmore() {
  return fili && !(fil0 == fili && (confdn || bigpos)) && rncnt < RNMAX &&
         !(tblful && cnames >= CNMAX);
}

int msgnum(int num, int ct, rne* rn) {
  for (int i = 0; i < rncnt; i++)
    if (rn[i].contop == ct && rn[i].msg == num) return i + 1;
  return 0;
}

int mycmp(const void* r1, const void* r2) {
  const rne* a = (const rne*)r1;
  const rne* b = (const rne*)r2;
  if (a->contop != b->contop) return a->contop - b->contop;
  return a->msg - b->msg;
}

// ---- message text access ------------------------------------------------

[[noreturn]] static void rderr(const rne* rnp) {
  int e = errno ? errno : EIO;  // a failed seek; else the stream is gone
  myprintf("\n###  Error reading %s  ###\n%s\n", rnp->ftyp & FT_FILE ? "FROM.BIX" : file_name,
           strerror(e));
  myexit(1);
}

void getrne(rne* rnp) {
  curf = rnp->ftyp & FT_FILE ? fili : filf;
  // The next message in the file, a separator line on (as the update and the
  // search go), is reached by reading: a seek costs a system call.
  long at = curf ? ftell(curf) : -1;
  if (at >= 0 && at < rnp->recd && rnp->recd - at <= 64) {
    char skip[64];
    long k = pfread(curf, skip, (size_t)(rnp->recd - at));
    if (k < 0) rdfail(curf);
    at += k;
  }
  errno = 0;
  if (!curf || (at != rnp->recd && !pfseek(curf, rnp->recd))) rderr(rnp);
  cline = 0;
  mline = rnp->lcnt;
}

// Lines that BIX printed between messages; the viewer hides them.
static const char* const prompts[] = {
    "Joining %s",          "No further com%s", "No more un%s",
    "Hit <RETURN> for %s", "READ ON%s",        "This topic is READ %s",
};

static bool isprompt(const char* s) {
  for (const char* p : prompts) {
    Conv v[1];
    if (fmatch(s, p, v, 1) == 1) return true;
  }
  return false;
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

// One write a line with its CR LF; s has room for the two bytes.
bool putline(char* s) {
  size_t k = strlen(s);
  memcpy(s + k, "\r\n", 3);
  bool ok = pfwrite(filo, s, k + 2);
  s[k] = 0;
  return ok;
}

// Rewrites the character count of a header line to n: the count is what
// follows the author word after "from" (header pattern "%s #%d, from %*s %d").
static void setcount(char* h, int64_t n) {
  Conv hv[3];
  if (fmatch(h, HDRPAT, hv, 3) != 3) return;
  // Step through the pattern again; the match above says every part is there.
  char* p = h;
  auto ws = [&] { while (isspac(*p)) p++; };
  auto word = [&] { while (*p && !isspac(*p)) p++; };
  auto num = [&] {
    ws();
    if (*p == '+' || *p == '-') p++;
    while (*p >= '0' && *p <= '9') p++;
  };
  ws(), word(), ws();      // "%s "
  p++, num(), p++, ws();   // "#%d, "
  p += 4, ws();            // "from "
  ws(), word(), ws(), ws();  // "%*s " and the blanks before the count
  char* e = p;
  if (*e == '+' || *e == '-') e++;
  while (*e >= '0' && *e <= '9') e++;
  char tail[LBIG];
  snprintf(tail, sizeof tail, "%s", e);
  snprintf(p, (size_t)(LBIG - (p - h)), "%lld%s", (long long)n, tail);
}

// Positions the reader of f at offset at for a copy; false when f cannot be
// positioned there.
static bool lsseek(Lsrc*& lp, FILE* f, int64_t at) {
  Lsrc& ls = lsuse(f, -1);
  // Just past what is held (the separator before the next message): read on.
  while (ls.bof >= 0 && at > ls.bof + (int64_t)ls.len && at - ls.bof - (int64_t)ls.len <= 64) {
    ls.at = ls.len;
    ls.run = NORUN;
    if (!lsfill(ls)) break;
  }
  if (ls.err) return false;
  if (ls.bof < 0 || at < ls.bof || at > ls.bof + (int64_t)ls.len) {
    if (!pfseek(f, at)) return false;
    ls.fpos = at;
  }
  lsto(ls, at);
  lp = &ls;
  ls.wfail = false;
  ls.run = NORUN;
  return true;
}

// getrne for the update's copy: the message through the reader of its
// stream; null (the failure noted) when it cannot be positioned there.
static Lsrc* lsrne(rne* rnp) {
  curf = rnp->ftyp & FT_FILE ? fili : filf;
  Lsrc* lp = nullptr;
  errno = 0;
  if (!curf || !lsseek(lp, curf, rnp->recd)) {
    if (!curf) errno = EBADF;
    rdnote(curf, true);
    return nullptr;
  }
  cline = 0;
  mline = rnp->lcnt;
  return lp;
}

// Adds the clean line b of k bytes to those waiting to be written as they stand.
static void lsrun(Lsrc& ls, const char* b, size_t k, int cl) {
  if (ls.run == NORUN) {
    ls.run = (size_t)(b - ls.buf);
    ls.runcl = cl;
  }
  ls.runend = (size_t)(b + k - ls.buf);
}

// Writes the clean lines waiting; false when that failed (now or before).
// Then cline is the line whose write failed, as with one write a line.
static bool lsflush(Lsrc& ls) {
  if (ls.run == NORUN) return !ls.wfail;
  const char* p = ls.buf + ls.run;
  size_t k = ls.runend - ls.run;
  ls.run = NORUN;
  long o0 = ftell(filo);  // no system call once the stream has seeked (pfcreate)
  if (pfwrite(filo, p, k)) return true;
  ls.wfail = true;
  if (ls.runcl >= 0) {
    long o1 = ftell(filo);
    size_t land = o0 >= 0 && o1 >= o0 && (size_t)(o1 - o0) < k ? (size_t)(o1 - o0) : 0;
    cline = ls.runcl + (int)std::count(p, p + land, '\n');
  }
  return false;
}

// Copies the next left bytes of the reader's stream as they stand; cl is the
// cline of the first of their lines (-1: cline is not kept). With keep, the
// last of them may wait to be written together with what follows.
static bool rawcopy(Lsrc& ls, size_t left, int cl, bool keep) {
  for (;;) {
    size_t k = std::min(left, ls.len - ls.at);
    if (k) lsrun(ls, ls.buf + ls.at, k, cl);
    ls.at += k;
    left -= k;
    if (!left) break;
    if (k && cl >= 0) cl += (int)std::count(ls.buf + ls.run, ls.buf + ls.runend, '\n');
    if (!lsfill(ls)) break;
  }
  if (ls.err) return false;
  return keep ? !ls.wfail : lsflush(ls);
}

// Copies message rnp of len bytes as it stands.
static bool putraw(rne* rnp, int32_t len) {
  Lsrc* lp = lsrne(rnp);
  if (!lp || !rawcopy(*lp, (size_t)len, 1, false)) return false;
  cline = mline + 1;
  return true;
}

bool putdone() {
  Lsrc* p = pend;
  pend = nullptr;
  return !p || lsflush(*p);
}

bool putkept(rne* rnp) {
  constexpr size_t SEPN = sizeof SEPLN - 1;
  int32_t len = rawlen(rnp);
  FILE* f = rnp->ftyp & FT_FILE ? fili : filf;
  // Right after the message before, in the same file, with the separator
  // line between them as it is written: one write takes them both.
  if (len && pend && pend->f == f && pend->run != NORUN && lsmine(*pend, f)) {
    Lsrc& ls = *pend;
    if (ls.at == ls.runend && ls.bof + (int64_t)(ls.at + SEPN) == rnp->recd &&
        ls.at + SEPN <= ls.len && memcmp(ls.buf + ls.at, SEPLN, SEPN) == 0) {
      curf = f;
      mline = rnp->lcnt;
      cline = mline + 1;
      return rawcopy(ls, SEPN + (size_t)len, -1, true);
    }
  }
  if (!putdone() || !pfwrite(filo, SEPLN, SEPN)) return false;
  if (!len) return putrne(rnp);
  Lsrc* lp = lsrne(rnp);
  if (!lp) return false;
  Lsrc& ls = *lp;
  if (!rawcopy(ls, (size_t)len, -1, true)) return false;
  pend = &ls;
  cline = mline + 1;
  return true;
}

bool putrne(rne* rnp) {
  static char lb[LBIG];  // a whole normalised line: the copy is never cut
  if (!putdone()) return false;  // what putkept holds back goes first
  if (int32_t len = rawlen(rnp)) return putraw(rnp, len);
  // A message cut short by the end of its file is measured first, and written
  // with a count that ends it at the next separator: whatever follows it in
  // the new file stays a message of its own.
  bool shrt = rnp->ftyp & FT_SHORT;
  int64_t used = 0;
  for (int pass = shrt ? 0 : 1; pass < 2; pass++) {
    Lsrc* lp = lsrne(rnp);
    if (!lp) return false;
    Lsrc& ls = *lp;
    // A message cut at the line limit is copied on to the body's real end, so
    // the update keeps all of it.
    bool cut = mline >= LCMAX;
    bool body = false;
    int64_t charct = 0;
    for (;;) {
      bool within = cline++ < mline;
      if (!within && !cut) break;
      // The usual line is written back as it stands, together with its neighbours.
      const char* b = ls.buf + ls.at;
      int p = pass == 1 && !cut && !(shrt && cline == 1) ? cleanat(b, ls.len - ls.at) : -1;
      if (p >= 0) {
        ls.at += (size_t)p + 2;
        lsrun(ls, b, (size_t)p + 2, cline);
        continue;
      }
      size_t k = lsraw(ls, &b);
      if (!k) break;
      normlin(b, k, lb, sizeof lb);
      if (cut && cline == 1) {
        Conv hv[3];
        if (fmatch(lb, HDRPAT, hv, 3) == 3) charct = hv[2].sat;
      }
      if (!body) {
        if (!nothdr(lb, '-')) body = true;
      } else {
        if (cut && !within && charct <= 95 && !nothdr(lb, '=')) break;
        charct -= (int64_t)linlen + 1;
        if (pass == 0) used += (int64_t)linlen + 1;
      }
      if (pass == 0) continue;
      // 95 more than the body holds: every separator inside the body stays
      // body, and the one after it ends the message.
      if (shrt && cline == 1) setcount(lb, used + 95);
      if (!lsflush(ls) || !putline(lb)) return false;
    }
    if (ls.err || !lsflush(ls)) return false;
  }
  return true;
}

// Copies f from offset at to its end to filo, after a separator line: at
// is a header line, or with lead whatever stands before the next separator
// is no message and is left out. The file may have grown since it was read.
static bool copyrest(FILE* f, int64_t at, bool lead, int& saved) {
  static char lb[LBIG];
  if (!putdone()) return false;
  Lsrc* lp = nullptr;
  if (!lsseek(lp, f, at)) {
    rdnote(f);
    return false;
  }
  Lsrc& ls = *lp;
  ls.end = false;
  const char* b;
  size_t k;
  if (lead) {
    while ((k = lsraw(ls, &b)))
      if (!nothdr((normlin(b, k, lb, sizeof lb), lb), '=')) break;
    if (!k) return !ls.err;
  }
  bool first = true;
  for (;;) {
    b = ls.buf + ls.at;
    int p = cleanat(b, ls.len - ls.at);
    k = p >= 0 ? (size_t)p + 2 : lsraw(ls, &b);
    if (!k) break;
    if (first && !pfwrite(filo, SEPLN, sizeof SEPLN - 1)) return false;
    first = false;
    saved = 1;
    if (p >= 0) {
      ls.at += k;
      lsrun(ls, b, k, -1);
      continue;
    }
    normlin(b, k, lb, sizeof lb);
    if (!lsflush(ls) || !putline(lb)) return false;
  }
  return lsflush(ls) && !ls.err;
}

// Never paused (sk 0): whatever stands before the first separator is no message.
bool putrest(FILE* f, int32_t sk, int& saved) { return copyrest(f, sk, sk == 0, saved); }

// ---- what the capture gained after its scan ----------------------------

static int64_t growat = -1;   // where the copy of what it gained starts; -1: nothing
static bool growlead = false;  // lines before the next separator there are left out

int32_t grownskip() {
  growat = -1;
  if (!fili || fil0 != fili || !confdn || endat < 0 || flen(fili) <= endat) return -1;
  growat = endat;
  growlead = true;
  if (endmsg < 0) return -1;  // the end fell before the first message
  if (!endin) {               // inside a header: that message was not taken in
    growat = endmsg;
    growlead = false;
    return -1;
  }
  // The end fell inside a message: when the file goes on with a new one, the
  // message was whole; else it is copied again from its header, with the rest.
  Lsrc* lp = nullptr;
  char ln[LBIG];
  if (lsseek(lp, fili, endat)) {
    lp->end = false;
    if (lsget(*lp, ln, sizeof ln) && !nothdr(ln, '=')) return -1;
  }
  growat = endmsg;
  growlead = false;
  return endmsg;
}

bool putgrown(int& saved) {
  if (growat >= 0) return copyrest(fili, growat, growlead, saved);
  // Nothing gained: the capture's reader stands at the end the scan met.
  Lsrc* lp = nullptr;
  return endat < 0 || lsseek(lp, fili, endat);
}

// ---- files and the end of the program -----------------------------------

void fix(FILE* fil, const char* filnam) {
  if (!fil) return;
  fclose(fil);
  remove(filnam);
}

static void stdexit(int i) { exit(i); }
void (*vynexitfn)(int) = stdexit;

void myexit(int i) {
  exitvid();
  if (i == 0) clear();
  if (con) con->end(i != 0);
  vynexitfn(i);
  exit(i);
}
