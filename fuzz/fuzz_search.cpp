// A search string typed at the prompt (the bytes up to the first line end)
// over a conference file (the rest): each conference/topic searched from its
// start and continued from every message found. The line match itself is
// checked against a plain reference on every line of the input, with and
// without wild cards, and the match of each message against one that reads
// its lines with getlin.
#include <initializer_list>

#include "commands/commands.h"
#include "fuzz.h"
#include "store/store.h"

namespace {

// Every start position tried in turn: slow, and plainly right.
bool naive(const char* text, size_t n, const char* pat, bool wild) {
  size_t tl = strnlen(text, n), pl = strlen(pat);
  if (pl == 0) return false;
  for (size_t i = 0; i + pl <= tl; i++) {
    size_t j = 0;
    while (j < pl && (pat[j] == text[i + j] || (wild && pat[j] == '?'))) j++;
    if (j == pl) return true;
  }
  return false;
}

// Does message i hold pat, its lines read one at a time by getlin and
// upper-cased, as a plain reader would take them.
bool holds(int i, const char* pat) {
  getrne(&rn[i]);
  FILE* f = shownMessage().stream();
  char ln[LBIG];
  for (int k = 0; k < rn[i].lcnt && getlin(ln, f) > 0; k++) {
    ucase(ln);
    if (naive(ln, sizeof ln, pat, true)) return true;
  }
  return false;
}

void checklines(const uint8_t* data, size_t size, const char* pat) {
  for (size_t b = 0; b < size;) {
    size_t e = b;
    while (e < size && data[e] != '\n') e++;
    const char* line = reinterpret_cast<const char*>(data + b);
    for (bool wild : {true, false})
      FUZZ_CHECK(onePass(line, e - b, pat, wild) == (int)naive(line, e - b, pat, wild));
    b = e + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  freshrun();
  size_t k = 0;
  while (k < size && data[k] != '\n' && data[k] != '\r') k++;
  size_t typed = k < size ? k + 1 : k;
  fc.script(data, typed);
  strcpy(file_name, "CONF.BIX");
  filf = memin(data + typed, size - typed);
  try {
    while (getrns(0, rn, cname, ccnt)) {
    }
    for (int ct = 0; ct < cnames; ct++) {
      curtop = ct;
      int ref = -1;
      for (;;) {
        int r = search(ref, rn, ccnt);
        if (r == 0) break;
        FUZZ_CHECK(r > ref + 1 && r <= rncnt && rn[r - 1].contop == ct);
        ref = r - 1;
      }
      FUZZ_CHECK(memchr(srch, 0, sizeof srch));
      for (const char* p = srch; *p; p++) FUZZ_CHECK(*p >= 32 && *p < 127 && !(*p >= 'a' && *p <= 'z'));
    }
    checklines(data + typed, size - typed, srch);
    // Every message, with the stream moved by the plain reader in between.
    for (int i = 0; i < rncnt; i++) {
      MessageLines m;
      searchAt(m, rn[i]);
      int got = strmatch(m);
      FUZZ_CHECK(got == (int)holds(i, srch));
    }
  } catch (FuzzExit& e) {
    FUZZ_CHECK(e.status == 1);
  }
  fclose(filf);
  filf = nullptr;
  return 0;
}
