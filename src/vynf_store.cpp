// Message store: line reader, scanner, message text access, fix and myexit.
#include <cstdint>
#include <cstdlib>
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

void vynf_reset() {
  confdn = 0;
  lastsk = 0;
  fil0 = nullptr;
  c[0] = cn[0] = 0;
  tblful = 0;
  bigpos = 0;
  linlen = 0;
  curf = nullptr;
  cline = mline = 0;
  ss[0] = 0;
  srch[0] = sfile[0] = 0;
}

// ---- line reader --------------------------------------------------------

int getlin(char* s, FILE* fref, size_t n) {
  // Whole 16-byte blocks, zeroed: the usual line is converted by one pass of
  // fixed length, without a branch that depends on the line (the scanner's
  // hot loop; a loop of the line's own length costs a misprediction a line).
  char b[112] = {};
  if (!fref || !fgets(b, 99, fref) || ferror(fref)) {
    if (n) s[0] = 0;
    return 0;
  }
  if (n == 0) return 1;
  size_t len = strlen(b);  // a NUL ends the text of the read
  // Trimmed on the raw bytes: a byte with bit 7 set is never white space.
  while (len && (b[len - 1] == '\t' || b[len - 1] == '\n' || b[len - 1] == '\r' ||
                 b[len - 1] == ' '))
    len--;
  size_t o = 0, lim = n - 1;
  unsigned char tab = 0;  // a byte, so that the pass stays in byte lanes
  if (n >= sizeof b) {
    // Writes all the blocks; the terminator below ends the line where it ends.
    for (size_t i = 0; i < sizeof b; i++) {
      unsigned char ch = (unsigned char)(b[i] & 0x7f);
      tab |= (unsigned char)(ch == '\t');
      s[i] = (char)(ch < 32 ? ' ' : ch);
    }
    o = len;  // at most 98, less than lim
  }
  // A tab anywhere in the read (a byte 9 or 137), or a small destination.
  if (tab || n < sizeof b) {
    o = 0;
    for (size_t i = 0; i < len && o < lim; i++) {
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
  return 1;
}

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

// Puts the stream back at the header line at, so that its message is pending again.
static void backoff(FILE* f, int32_t at) {
  if (fseek(f, at, SEEK_SET) != 0) errmsg0(0);
  strcpy(c, SEPEQ);
  lastsk = at;
}

int getrns(int fidx, rne* rn, cnam_t* cname, int* ccnt) {
  FILE* f = fidx ? fili : filf;
  if (f != fil0) {
    confdn = 0;
    c[0] = 0;
    lastsk = 0;
    bigpos = 0;
  }
  // Once a stream has seeked it keeps its offset, and ftell needs no system call.
  if (f != fil0 && f) fseek(f, 0, SEEK_CUR);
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
  if (lastsk != 0 && ftell(f) != lastsk && fseek(f, lastsk, SEEK_SET) != 0) errmsg0(0);
  while (nothdr(c, '='))
    if (!getlin(c, f)) {
      confdn = 1;
      return 0;
    }
  while (!nothdr(c, '=') && !confdn) {
    rne& r = rn[rncnt];
    long at = ftell(f);
    if (at < 0 || at > INT32_MAX) {  // only after skipping the text before the first message
      bigpos = 1;
      return 0;
    }
    r.recd = (int32_t)at;
    r.readit = 0;
    r.cmnt = 0;
    r.ftyp = (char)fidx;
    if (!getlin(c, f)) {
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
        backoff(f, r.recd);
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
      if (!getlin(c, f)) {
        confdn = 1;
        return 0;
      }
      if (m < LCMAX) m++;
      Conv rv[1];
      if ((r.cmnt == 0 && fmatch(c, "This is a comment to message %d", rv, 1) == 1) ||
          fmatch(c, "Comment to %d", rv, 1) == 1) {
        r.cmnt = r.ult = rv[0].lo;
        int k = msgnum(r.cmnt, ct, rn);
        if (k) r.ult = rn[k - 1].ult;
      }
    }
    ccnt[ct]++;
    // Past the line limit the body is still read to its end, so that the next
    // message is found where the layout puts it; those lines are not counted.
    for (;;) {
      confdn = !getlin(c, f);
      if (confdn) break;
      if (charct <= 95 && !nothdr(c, '=')) break;
      charct -= (int64_t)linlen + 1;
      if (m < LCMAX) m++;
    }
    // Cut short by the end of the file: copied as it stands, the message would
    // swallow whatever the update writes after it.
    if (confdn && charct > 95) r.ftyp |= FT_SHORT;
    r.lcnt = (int16_t)m;
    rncnt++;
    if (!confdn) {
      long nx = ftell(f);
      if (nx < 0 || nx > INT32_MAX) {
        // The resume offset would not fit: take the message back and stop here.
        rncnt--;
        ccnt[ct]--;
        if (!j) {
          cnames--;
          ccnt[cnames] = 0;
          cname[cnames][0] = 0;
        }
        backoff(f, r.recd);
        bigpos = 1;
        return 0;
      }
    }
    if (rncnt >= RNMAX || fidx > 1 || !j) break;
  }
  if (!confdn) lastsk = (int32_t)ftell(f);
  return !confdn;
}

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

void getrne(rne* rnp) {
  curf = rnp->ftyp & FT_FILE ? fili : filf;
  // The next message in the file, a separator line on (as the update and the
  // search go), is reached by reading: a seek costs a system call.
  long at = curf ? ftell(curf) : -1;
  if (at >= 0 && at < rnp->recd && rnp->recd - at <= 64)
    while (at < rnp->recd && getc(curf) != EOF) at++;
  if (!curf || (at != rnp->recd && fseek(curf, rnp->recd, SEEK_SET) != 0)) {
    myprintf("\n###  Error reading %s  ###\n", rnp->ftyp & FT_FILE ? "FROM.BIX" : file_name);
    myexit(1);
  }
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

int pline() {
  for (;;) {
    if (!getlin(ss, curf)) return 0;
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

bool putrne(rne* rnp) {
  static char lb[LBIG];  // a whole normalised line: the copy is never cut
  // A message cut short by the end of its file is measured first, and written
  // with a count that ends it at the next separator: whatever follows it in
  // the new file stays a message of its own.
  bool shrt = rnp->ftyp & FT_SHORT;
  int64_t used = 0;
  for (int pass = shrt ? 0 : 1; pass < 2; pass++) {
    getrne(rnp);
    // A message cut at the line limit is copied on to the body's real end, so
    // the update keeps all of it.
    bool cut = mline >= LCMAX;
    bool body = false;
    int64_t charct = 0;
    for (;;) {
      bool within = cline++ < mline;
      if (!within && !cut) break;
      if (!getlin(lb, curf)) break;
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
      if (!putline(lb)) return false;
    }
  }
  return true;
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
