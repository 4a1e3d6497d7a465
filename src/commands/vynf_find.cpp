// Reader commands: the match of a string in a line. strmatch matches the
// search string against the lines of a message (letter case ignored, ? for
// any one character); onePass is the join's list of partial matches (exact
// characters). Both go through one match.
#include <cstdint>
#include <cstring>

#include "commands.h"
#include "screen/screen.h"
#include "store/store.h"
#include "store/vynf_store.h"
#include "vyn.h"

namespace {

// The quick test of a pattern: an occurrence that starts at s has at
// s + firstAt and s + lastAt the pattern's first and last characters that
// are not a ?; for a letter of the search either of its cases, which are the
// same once bit 5 is set in both. One step rules out 16 starts.
struct QuickTest {
  size_t firstAt, lastAt;
  v16 firstBit, firstByte;  // bit 5 in every lane where the case is ignored
  v16 lastBit, lastByte;
  size_t cleanSteps;  // the steps that cover every start in a clean line
};

// A pattern made ready for its lines: bit j of mask[c] is set when the
// pattern's character j matches the byte c.
struct Pattern {
  uint64_t mask[256];
  char pat[65];
  size_t len;  // 0: none made yet
  bool wild;   // ? stands for any one character
  bool fold;   // the text's letters are taken as upper case
  bool quick;  // the pattern has a character that is not a ?: quickTest holds
  QuickTest quickTest;
};

Pattern joinPattern;         // the last pattern onePass was given
Pattern searchPattern;       // the search string
char normalised[LBIG + 16];  // a line of the search that is not clean; room to read past it

bool isWild(const Pattern& p, char c) { return p.wild && c == '?'; }

// The byte the text's c is matched as.
unsigned char folded(const Pattern& p, unsigned char c) {
  return p.fold && c >= 'a' && c <= 'z' ? (unsigned char)(c - ('a' - 'A')) : c;
}

// p made for pat of len characters (1 to 64); nothing done when it already is.
void make(Pattern& p, const char* pat, size_t len, bool wild, bool fold) {
  if (p.len == len && p.wild == wild && p.fold == fold && memcmp(p.pat, pat, len) == 0) return;
  memcpy(p.pat, pat, len);
  p.len = len;
  p.wild = wild;
  p.fold = fold;
  uint64_t any = 0, at[256] = {};
  for (size_t j = 0; j < len; j++) {
    if (isWild(p, pat[j]))
      any |= uint64_t{1} << j;
    else
      at[(unsigned char)pat[j]] |= uint64_t{1} << j;
  }
  for (int c = 0; c < 256; c++) p.mask[c] = any | at[folded(p, (unsigned char)c)];
  p.quick = false;
  QuickTest& q = p.quickTest;
  for (size_t j = 0; j < len; j++) {
    if (isWild(p, pat[j])) continue;
    unsigned char c = (unsigned char)pat[j];
    unsigned char bit = fold && c >= 'A' && c <= 'Z' ? 0x20 : 0;
    if (!p.quick) {
      p.quick = true;
      q.firstAt = j;
      q.firstBit = (v16){} + bit;
      q.firstByte = (v16){} + (unsigned char)(c | bit);
    }
    q.lastAt = j;
    q.lastBit = (v16){} + bit;
    q.lastByte = (v16){} + (unsigned char)(c | bit);
  }
  // A clean line holds at most 96 characters: its starts are 0 to 96 - len.
  q.cleanSteps = len <= 96 ? (96 - len) / 16 + 1 : 0;
}

// The 16 bytes of text at at, of which n are the text and readable may be
// read: those past the text's end as 0, which no pattern character is.
v16 block(const char* text, size_t at, size_t n, size_t readable) {
  v16 v = {};
  if (at + 16 <= readable)
    memcpy(&v, text + at, 16);
  else if (at < n)
    memcpy(&v, text + at, n - at < 16 ? n - at : 16);
  return v;
}

// The lanes of 16 starts that the quick test leaves, of which a holds the
// bytes at firstAt and b those at lastAt.
v16 passing(const QuickTest& q, v16 a, v16 b) {
  return (v16)((a | q.firstBit) == q.firstByte) & (v16)((b | q.lastBit) == q.lastByte);
}

// The same for the 16 starts from s on.
v16 startsLeft(const QuickTest& q, const char* text, size_t s, size_t n, size_t readable) {
  return passing(q, block(text, s + q.firstAt, n, readable), block(text, s + q.lastAt, n, readable));
}

// The first start from s on, below end, that the quick test leaves; end if none.
size_t nextStart(const Pattern& p, const char* text, size_t s, size_t end, size_t n, size_t readable) {
  for (; s < end; s += 16) {
    v2u64 h = (v2u64)startsLeft(p.quickTest, text, s, n, readable);
    if (h[0] | h[1]) {
      size_t k = h[0] ? (size_t)__builtin_ctzll(h[0]) / 8 : 8 + (size_t)__builtin_ctzll(h[1]) / 8;
      return s + k < end ? s + k : end;
    }
  }
  return end;
}

// Does p occur in text, n bytes with no NUL among them, of which readable may
// be read. A left-to-right pass (shift-and): bit j of the state is set while
// the text's last j + 1 characters match the pattern's first j + 1, so that
// every occurrence is found, also one that begins inside a partial match (AB
// in AAB), and each character is taken once. Where no partial match is left,
// the quick test finds the next start that can begin one.
int find(const Pattern& p, const char* text, size_t n, size_t readable) {
  if (n < p.len) return 0;
  const size_t end = n - p.len + 1;  // past the last start
  const uint64_t done = uint64_t{1} << (p.len - 1);
  uint64_t state = 0;
  for (size_t i = 0;;) {
    if (!state) {
      if (p.quick) i = nextStart(p, text, i, end, n, readable);
      if (i >= end) return 0;
    } else if (i >= n) {
      return 0;
    }
    state = ((state << 1) | 1) & p.mask[(unsigned char)text[i++]];
    if (state & done) return 1;
  }
}

// Can the pattern of q occur in the clean line text of n characters, at
// least its length (RAWCOVER bytes may be read)? The quick test over all its
// starts in a fixed number of steps, so that the usual line, which it rules
// out, costs no branch of its own.
bool mayHold(const QuickTest& q, const char* text, size_t n, size_t len) {
  v16 left = {}, at = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  v16 end = (v16){} + (unsigned char)(n - len + 1);
  for (size_t k = 0, s = 0; k < q.cleanSteps; k++, s += 16, at += 16) {
    v16 a, b;
    memcpy(&a, text + s + q.firstAt, 16);
    memcpy(&b, text + s + q.lastAt, 16);
    left |= passing(q, a, b) & (v16)(at < end);
  }
  v2u64 h = (v2u64)left;
  return h[0] | h[1];
}

// The length of pat, held in room bytes, when it can be found: 1 to 64; 0
// when it is empty, longer or not ended within its room.
size_t usable(const char* pat, size_t room) {
  size_t cap = room < 65 ? room : 65;
  size_t len = strnlen(pat, cap);
  return len == cap ? 0 : len;
}

}  // namespace

// The lines are those the line reader gives: a clean line as it stands in
// the reader's buffer, any other normalised.
int strmatch(MessageLines& m) {
  size_t len = usable(srch, sizeof srch);
  if (len) make(searchPattern, srch, len, true, true);
  const Pattern& pt = searchPattern;
  const QuickTest q = pt.quickTest;  // held apart from what the reader writes
  bool quick = len && pt.quick;
  LineSource* src = m.buffered();
  while (m.more()) {
    if (!src) return 0;
    int p = src->nextClean();
    if (p >= 0) {
      const char* text = src->data();
      src->skip((size_t)p + 2);
      if (len && (size_t)p >= len && (!quick || mayHold(q, text, (size_t)p, len)) &&
          find(pt, text, (size_t)p, RAWCOVER))
        return 1;
      continue;
    }
    size_t n = 0;
    int r = m.readLine(normalised, LBIG, &n);
    if (r < 0) m.failed();
    if (r == 0) return 0;
    if (len && find(pt, normalised, n, n + 16)) return 1;
  }
  return 0;
}

// A pattern longer than 64 is never found: the search's holds 63, and the
// join's can only be in a name shorter than it.
int onePass(const char* text, size_t n, const char* pat, bool wild) {
  size_t len = usable(pat, 65);
  if (!len) return 0;
  make(joinPattern, pat, len, wild, false);
  n = strnlen(text, n);
  return find(joinPattern, text, n, n);
}

char srch[STRLEN];  // search string, upper-cased; empty: none set

// Next message after ref in the current conference/topic holding srch;
// its index position + 1, or 0.
int search(int ref, rne* rn, int*) {
  if (srch[0]) {
    myprintf("\nContinue search for: %s", srch);
    int a = getyn();
    if (a < 0) return 0;
    if (a == 0) srch[0] = 0;
  }
  if (!srch[0]) {
    myprintf("\nSearch string: ");
    if (!getss(srch)) {
      srch[0] = 0;
      return 0;
    }
    ucase(srch);
  }
  for (int i = ref < -1 ? 0 : ref + 1; i < rncnt; i++) {
    if (rn[i].contop != curtop) continue;
    MessageLines m;
    searchAt(m, rn[i]);
    if (strmatch(m)) return i + 1;
  }
  return 0;
}
