// Message store: the matcher of the header, comment and prompt lines, in the
// manner of formatted input. A blank in the pattern takes any run of white
// space, an empty one too; %d and %s skip white space first; %*s takes a
// word and stores nothing.
#include <cstdint>

#include "vynf_store.h"

namespace {

bool isWhite(int ch) { return ch == ' ' || (ch >= '\t' && ch <= '\r'); }

const char* skipBlanks(const char* p) {
  while (isWhite((unsigned char)*p)) p++;
  return p;
}

}  // namespace

// Never reads past the end of either string.
int matchFormat(const char* line, const char* pattern, MatchField* out, int nout) {
  int k = 0;
  const char* p = line;
  for (const char* q = pattern; *q; q++) {
    if (*q == ' ') {
      p = skipBlanks(p);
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
    p = skipBlanks(p);
    if (*q == 's') {
      const char* e = p;
      while (*e && !isWhite((unsigned char)*e)) e++;
      if (e == p) return k;
      if (store) {
        if (k >= nout) return k;
        MatchField& v = out[k++];
        if (v.text && v.size) {
          size_t n = (size_t)(e - p) < v.size - 1 ? (size_t)(e - p) : v.size - 1;
          memcpy(v.text, p, n);
          v.text[n] = 0;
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
        out[k].low16 = (int16_t)lo;
        out[k].sat32 = (int32_t)(v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : v);
        k++;
      }
    } else {
      return k;  // no other conversion is used
    }
  }
  return k;
}
