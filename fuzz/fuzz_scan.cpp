// The bytes as a conference file scanned whole, then as a capture file
// scanned by background steps between reads; every message read, shown and
// copied; the reading order, the thread stack and the K command over the index;
// then a purge, and the copies of the update again. The line readers and the
// comment lookup are checked against plain references.
#include <string>

#include "commands/commands.h"
#include "fuzz.h"
#include "store/store.h"
#include "testing.h"

namespace {

FILE* sink;  // the update's output, thrown away

// The line reader as its format defines it, one byte at a time: at most 98
// bytes up to a line feed, a NUL ends the text, trailing white space off,
// bit 7 cleared, tabs to 8-column stops, controls as blanks, cut to n - 1.
int reflin(char* s, FILE* f, size_t n) {
  char b[98];
  size_t len = 0;
  int ch;
  while (len < sizeof b && (ch = getc(f)) != EOF) {
    b[len++] = (char)ch;
    if (ch == '\n') break;
  }
  s[0] = 0;
  if (len == 0 || ferror(f)) return 0;
  len = strnlen(b, len);
  while (len && strchr(" \t\r\n", b[len - 1])) len--;
  size_t o = 0;
  for (size_t i = 0; i < len && o + 1 < n; i++) {
    int c = (unsigned char)b[i] & 0x7f;
    if (c == '\t') {
      do s[o++] = ' ';
      while (o % 8 && o + 1 < n);
    } else {
      s[o++] = (char)(c < 32 ? ' ' : c);
    }
  }
  s[o] = 0;
  return 1;
}

bool refsep(const char* c, int ch) {
  size_t n = strlen(c);
  return (n == 10 && c[0] == ch && c[9] == ch) || (n == 26 && c[0] == ch && c[9] == ch && c[25] == ch);
}

// Every line of the bytes, into destinations of every size the program
// uses, the same from getlin and from the buffered reader of the scanner and
// the update as from the reference, at the same places; and the separator
// test. Now and then another reader moves the buffered one's stream.
void eachline(const uint8_t* data, size_t size) {
  static const size_t sizes[] = {LBIG, 128, SSLEN, 5};
  static char a[LBIG], b[LBIG], c[LBIG];
  for (size_t n : sizes) {
    FILE* f = memin(data, size);
    FILE* g = memin(data, size);
    FILE* h = memin(data, size);
    sourceSeek(h, 0);
    for (int k = 0;; k++) {
      int x = getlin(a, f, n), y = reflin(b, g, n), z = sourceGetlin(c, h, n);
      FUZZ_CHECK(x == y && strcmp(a, b) == 0 && ftell(f) == ftell(g));
      FUZZ_CHECK(z == y && strcmp(c, b) == 0 && sourceTell(h) == ftell(g));
      if (!x) break;
      FUZZ_CHECK(!nothdr(a, '=') == refsep(a, '=') && !nothdr(a, '-') == refsep(a, '-'));
      if (k % 7 == 3) FUZZ_CHECK(fseek(h, sourceTell(h), SEEK_SET) == 0);
    }
    fclose(f);
    fclose(g);
    fclose(h);
  }
  vynfReset();  // the buffered reader forgets the closed stream
}

// The scanner's table gives the position msgnum gives, for every number the
// index holds or refers to.
void lookups() {
  for (int i = 0; i < rncnt; i++)
    for (int num : {(int)rn[i].msg, (int)rn[i].cmnt, rn[i].msg + 1, rn[i].msg - 1})
      FUZZ_CHECK(messageIndex(num, rn[i].contop, rn) == msgnum(num, rn[i].contop, rn));
}

// Every message is where the scanner found it and holds the lines it
// counted; then it is shown and copied, as the lines the reader gives
// (a message cut short by its file, or at the line limit, is copied on).
char out[1 << 20];  // what a copy wrote

void readall(size_t size) {
  static char ln[LBIG];
  std::string kept;  // what the update writes of the messages not read
  for (int i = 0; i < rncnt; i++) {
    FUZZ_CHECK((size_t)rn[i].recd <= size);
    getrne(&rn[i]);
    const MessageLines& m = shownMessage();
    FUZZ_CHECK(ftell(m.stream()) == rn[i].recd);
    std::string want;
    for (int k = 0; k < rn[i].lcnt; k++) {
      FUZZ_CHECK(getlin(ln, m.stream()));
      want += ln;
      want += "\r\n";
    }
    getrne(&rn[i]);
    while (pline()) {
    }
    FUZZ_CHECK(m.line() <= m.count() + 1);
    filo = fmemopen(out, sizeof out, "w+");
    FUZZ_CHECK(filo);
    FUZZ_CHECK(putrne(&rn[i]));
    long n = ftell(filo);
    fclose(filo);
    filo = sink;
    if (!(rn[i].ftyp & FT_SHORT) && rn[i].lcnt < INT16_MAX)
      FUZZ_CHECK(n == (long)want.size() && memcmp(out, want.data(), want.size()) == 0);
    if (rn[i].readit != 1) kept += "==========\r\n" + std::string(out, (size_t)n);
  }
  // The update's copy: the same, whichever messages it writes together.
  filo = fmemopen(out, sizeof out, "w+");
  FUZZ_CHECK(filo);
  bool ok = true;
  for (int i = 0; i < rncnt; i++)
    if (rn[i].readit != 1) ok = ok && putKept(&rn[i]);
  FUZZ_CHECK(ok && putDone());
  long n = ftell(filo);
  fclose(filo);
  filo = sink;
  FUZZ_CHECK(n == (long)kept.size() && memcmp(out, kept.data(), kept.size()) == 0);
}

// Each conference/topic read to its end as the viewer goes, by reference in
// one, sequentially in the next; then back and forward over the stack.
void walk() {
  for (int ct = 0; ct < cnames; ct++) {
    curtop = ct;
    readrf = ct % 2 == 0;
    reflvl = 0;
    int cur = -1;
    for (;;) {
      int nx = nextref(cur, rn);
      if (nx == rncnt) break;
      FUZZ_CHECK(nx >= 0 && nx < rncnt && rn[nx].contop == ct && rn[nx].readit == 0);
      rn[nx].readit = 1;
      ccnt[ct]--;
      if (reflvl < THMAX) thread[reflvl] = nx;
      reflvl++;
      cur = nx;
    }
    for (int k = 0; k < reflvl && k < THMAX; k++)
      for (int d = 0; d < 2; d++) {
        int r = udthr(thread[k], d, thread);
        FUZZ_CHECK(r >= 0 && r <= rncnt);
      }
  }
  checkindex();
}

// All unread again, then K over a few messages, followups and whole threads.
void kills() {
  for (int i = 0; i < rncnt; i++)
    if (rn[i].readit) {
      rn[i].readit = 0;
      ccnt[rn[i].contop]++;
    }
  int step = rncnt / 8 + 1, n = 0;
  for (int i = 0; i < rncnt; i += step) {
    curtop = rn[i].contop;
    if (n++ % 2) {
      killnst(rn[i].msg, rn, ccnt);
    } else {
      fc.script("E", 1);
      killcom(i, rn, ccnt);
    }
    checkindex();
  }
}

// The update's copy of a file's rest, from its first separator line on and
// from a message's header on: a separator line, then every line the reader
// gives, each with CR LF.
void rests(const uint8_t* data, size_t size) {
  static char ln[LBIG];
  for (int32_t sk : {0, rncnt ? rn[0].recd : 0}) {
    FILE* f = memin(data, size);
    FILE* g = memin(data, size);
    FUZZ_CHECK(fseek(g, sk, SEEK_SET) == 0);
    std::string want;
    bool on = sk != 0;
    while (getlin(ln, g)) {
      if (!on) {
        on = !nothdr(ln, '=');
        continue;
      }
      if (want.empty()) want = "==========\r\n";
      want += ln;
      want += "\r\n";
    }
    filo = fmemopen(out, sizeof out, "w+");
    FUZZ_CHECK(filo);
    int saved = 0;
    FUZZ_CHECK(putRest(f, sk, saved));
    long n = ftell(filo);
    fclose(filo);
    filo = sink;
    FUZZ_CHECK(saved == !want.empty());
    FUZZ_CHECK(n == (long)want.size() && memcmp(out, want.data(), want.size()) == 0);
    fclose(f);
    fclose(g);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  sink = fopen("/dev/null", "wb");
  FUZZ_CHECK(sink);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  freshrun();
  eachline(data, size);
  strcpy(file_name, "CONF.BIX");
  filf = memin(data, size);
  fili = memin(data, size);
  filo = sink;
  try {
    while (getrns(0, rn, cname, ccnt)) {
    }
    checkindex();
    lookups();
    readall(size);
    getrns(1, rn, cname, ccnt);
    for (;;) {
      if (rncnt) {  // the reader moves the shared stream between steps
        getrne(&rn[rncnt - 1]);
        pline();
      }
      if (!getrns(2, rn, cname, ccnt)) break;
    }
    checkindex();
    lookups();
    readall(size);
    walk();
    kills();
    // The purge keeps the unread messages; the lookups and the copy stay true.
    reorg(rn, ccnt, cname, thread);
    checkindex();
    lookups();
    readall(size);
    rests(data, size);
  } catch (FuzzExit& e) {
    FUZZ_CHECK(e.status == 1);
  }
  fclose(filf);
  fclose(fili);
  filf = fili = nullptr;
  return 0;
}
