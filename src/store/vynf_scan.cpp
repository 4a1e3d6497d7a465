// Message store: the scanner getrns, which builds the message index and the
// conference table from the input files a step at a time, with the lookup of
// the message a comment refers to, and what it left for the update
// (scanResult); msgnum and mycmp.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"
#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

int confdn = 0;
int32_t lastsk = 0;
int tableFull = 0;

namespace {

const char SEPEQ[] = "==========";

// The lookup of the message a comment refers to: a table from conference/
// topic and number to the first index position holding them, the position
// msgnum finds, in constant time. The scanner's own appends are added as it
// goes; an index moved elsewhere (the purge) is said with moved(), and the
// table is built again at its next use. A walk over every key before each
// use would make the background scan, one message a call, quadratic.
class CommentLookup {
 public:
  void clear() {
    memset(slot, 0, sizeof slot);
    held = 0;
    checked = false;
  }
  void moved() { checked = false; }  // check against the index, key by key
  // Is the table still the index's, as far as can be seen at once: none of
  // its positions is beyond the index, and its last still holds its key.
  void glance(const rne* rn) {
    if (held > rncnt || (held && keyAt[held - 1] != keyOf(rn[held - 1].contop, rn[held - 1].msg)))
      checked = false;
  }
  // msgnum(num, ct, rn), through the table.
  int find(int num, int ct, rne* rn) {
    if (num != (int16_t)num || ct != (int16_t)ct) return 0;  // no entry holds such a key
    if (!checked) check(rn);
    uint32_t k = keyOf(ct, num);
    for (unsigned h = hash(k); slot[h]; h = (h + 1) & (MTSZ - 1))
      if (keyAt[slot[h] - 1] == k) return slot[h];
    return 0;
  }
  // The scanner appended entry i, of conference/topic ct and number num.
  void appended(int i, int ct, int num) {
    if (checked) add(i, keyOf(ct, num));
  }

 private:
  static constexpr int MTSZ = 4096;  // a power of 2, more than twice RNMAX
  static uint32_t keyOf(int ct, int num) { return (uint32_t)(uint16_t)ct << 16 | (uint16_t)num; }
  static unsigned hash(uint32_t k) { return (k * 2654435761u) >> 20 & (MTSZ - 1); }

  void add(int i, uint32_t k) {
    keyAt[i] = k;
    held = i + 1;
    for (unsigned h = hash(k);; h = (h + 1) & (MTSZ - 1)) {
      if (!slot[h]) {
        slot[h] = (int16_t)(i + 1);
        return;
      }
      if (keyAt[slot[h] - 1] == k) return;  // the earlier position stays
    }
  }
  // Keeps what still matches the index, then takes in the entries behind it.
  void check(rne* rn) {
    bool same = held <= rncnt;
    for (int i = 0; same && i < held; i++) same = keyAt[i] == keyOf(rn[i].contop, rn[i].msg);
    if (!same) {
      memset(slot, 0, sizeof slot);
      held = 0;
    }
    for (int i = held; i < rncnt; i++) add(i, keyOf(rn[i].contop, rn[i].msg));
    checked = true;
  }

  int16_t slot[MTSZ];     // index position + 1; 0: empty
  uint32_t keyAt[RNMAX];  // the key of each position the table holds
  int held = 0;           // it holds positions 0 to held - 1
  bool checked = false;   // checked against the index since it last moved
};

// The scanner's place, kept between calls.
FILE* fil0 = nullptr;      // the stream the previous call scanned
char c[LBIG];              // the line buffer: between calls the pending separator
char cn[LBIG];             // the name from the header line, uncut
bool pastOffsets = false;  // the stream went past a 32-bit offset: scanned no further
LineSource source;         // the scanner's reader of the stream
// For scanResult: where the scan met the file's end (-1: not yet), the header
// of the message that the end fell inside (-1: none), and whether that
// message is in the index.
int64_t endOffset = -1;
int32_t cutHeader = -1;
bool cutIndexed = false;
// The start of the line that holds the pending separator (of the message
// the end fell inside, once the scan is done); found: there was one.
int64_t sepAt = 0;
bool sepFound = false;
bool lastShort = false;  // the last message indexed ended short of its count
// Where the conference file's uncopied rest begins, noted when the scan left
// it for the capture (0: none).
int32_t confLeft = 0;
CommentLookup lookup;

// Where the uncopied rest of the stream being scanned begins: where its scan
// resumes when it stopped before the end, the header the end fell inside
// when that message is not in the index; 0 for none.
int32_t restOfStream() {
  if (!fil0) return 0;
  if (!confdn) return lastsk;
  return cutHeader >= 0 && !cutIndexed ? cutHeader : 0;
}

// A stream's scan from its start: nothing of another stream's scan counts.
void startAfresh() {
  confdn = 0;
  c[0] = 0;
  lastsk = 0;
  pastOffsets = false;
  endOffset = cutHeader = -1;
  cutIndexed = false;
  sepAt = 0;
  sepFound = false;
  lastShort = false;
}

// The next line into c, its length into *len: 0 at the end; a failed read ends the run.
int scanLine(size_t* len = nullptr) {
  int r = source.nextLine(c, sizeof c, len);
  if (r < 0) endOnReadFailure();
  return r;
}

// Puts the stream back at the header line at, so that its message is pending again.
void backOff(int32_t at, int64_t sep) {
  if (!source.seekStream(at)) errmsg0(0);
  strcpy(c, SEPEQ);
  lastsk = at;
  sepAt = sep;
}

// The messages from the pending separator on, as getrns says.
int scanIn(int fidx, rne* rn, cnam_t* cname, int* ccnt) {
  while (nothdr(c, '=')) {
    sepAt = source.tell();
    if (!scanLine()) {
      confdn = 1;
      return 0;
    }
    sepFound = !nothdr(c, '=');
  }
  while (!nothdr(c, '=') && !confdn) {
    rne& r = rn[rncnt];
    const int64_t ownSep = sepAt;
    int64_t at = source.tell();
    if (at < 0 || at > INT32_MAX) {  // only after skipping the text before the first message
      pastOffsets = true;
      return 0;
    }
    r.recd = (int32_t)at;
    cutHeader = r.recd;
    cutIndexed = false;
    r.readit = 0;
    r.cmnt = 0;
    r.ftyp = (char)fidx;
    bool raw = source.nextClean() >= 0;  // every line as it stands
    if (!scanLine()) {
      confdn = 1;
      return 0;
    }
    int j = 1, m = 1;
    MatchField hv[3];
    hv[0].text = cn;
    hv[0].size = sizeof cn;
    if (matchFormat(c, HDRPAT, hv, 3) != 3) {
      // The capture's last line, still being written: the end fell inside
      // this message's header, as if the line had not come yet.
      if (fidx && source.endsInsideLine()) {
        confdn = 1;
        return 0;
      }
      myprintf("\n###  Error in %s  ###\n", fidx ? "FROM.BIX" : file_name);
      myprintf("Line is %s\n", c);
      myexit(1);
    }
    r.msg = hv[1].low16;
    int64_t charct = hv[2].sat32;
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
        backOff(r.recd, ownSep);
        tableFull = 1;
        return 0;
      }
      memcpy(cname[ct], nm, CNLEN);
      ccnt[ct] = 0;
      cnames++;
      j = 0;
    }
    r.contop = (int16_t)ct;
    while (nothdr(c, '-')) {
      raw = raw && source.nextClean() >= 0;
      if (!scanLine()) {
        confdn = 1;
        return 0;
      }
      if (m < LCMAX) m++;
      MatchField rv[1];
      if ((c[0] == 'T' && r.cmnt == 0 && matchFormat(c, "This is a comment to message %d", rv, 1) == 1) ||
          (c[0] == 'C' && matchFormat(c, "Comment to %d", rv, 1) == 1)) {
        r.cmnt = r.ult = rv[0].low16;
        int k = lookup.find(r.cmnt, ct, rn);
        if (k) r.ult = rn[k - 1].ult;
      }
    }
    ccnt[ct]++;
    // Past the line limit the body is still read to its end, so that the next
    // message is found where the layout puts it; those lines are not counted.
    int64_t end;  // where the message's last line ends
    for (;;) {
      end = source.tell();
      // The usual line: its characters are its bytes.
      const char* b = source.data();
      int p = source.nextClean();
      if (p >= 0) {
        source.skip((size_t)p + 2);
        if (charct <= 95 && b[0] == '=' &&
            ((p == 10 && b[9] == '=') || (p == 26 && b[9] == '=' && b[25] == '='))) {
          memcpy(c, b, (size_t)p);
          c[p] = 0;
          confdn = 0;
          sepAt = end;
          break;
        }
        charct -= p + 1;
        if (m < LCMAX) m++;
        continue;
      }
      size_t len = 0;
      confdn = !scanLine(&len);
      if (confdn) break;
      if (charct <= 95 && !nothdr(c, '=')) {
        sepAt = end;
        break;
      }
      raw = false;
      charct -= (int64_t)len + 1;
      if (m < LCMAX) m++;
    }
    // Cut short by the end of the file: copied as it stands, the message would
    // swallow whatever the update writes after it.
    if (confdn && charct > 95) r.ftyp |= FT_SHORT;
    lastShort = r.ftyp & FT_SHORT;
    r.lcnt = (int16_t)m;
    if (raw && m < LCMAX && !(r.ftyp & FT_SHORT)) rawRemember(r, end - r.recd);
    rncnt++;
    cutIndexed = true;
    if (!confdn) {
      cutHeader = -1;  // a separator line ended it
      int64_t nx = source.tell();
      if (nx < 0 || nx > INT32_MAX) {
        // The resume offset would not fit: take the message back and stop here.
        rncnt--;
        ccnt[ct]--;
        if (!j) {
          cnames--;
          ccnt[cnames] = 0;
          cname[cnames][0] = 0;
        }
        backOff(r.recd, ownSep);
        pastOffsets = true;
        return 0;
      }
    }
    lookup.appended(rncnt - 1, ct, r.msg);
    if (rncnt >= RNMAX || fidx > 1 || !j) break;
  }
  if (!confdn) lastsk = (int32_t)source.tell();
  return !confdn;
}

}  // namespace

void scanReset() {
  startAfresh();
  tableFull = 0;
  fil0 = nullptr;
  confLeft = 0;
  cn[0] = 0;
  source.forget();
  lookup.clear();
}

int getrns(int fidx, rne* rn, cnam_t* cname, int* ccnt) {
  FILE* f = fidx ? fili : filf;
  if (f != fil0) {
    if (fil0 == filf) confLeft = restOfStream();
    startAfresh();
    if (f) {
      // Once a stream has seeked it keeps its offset, and ftell needs no system call.
      fixOffset(f);
      // A stream taken afresh: nothing held counts.
      source.forget();
      rawForget(f == fili ? 1 : 0);
    }
  }
  fil0 = f;
  if (!f) {
    confdn = 1;
    return 0;
  }
  if (rncnt >= RNMAX || confdn || pastOffsets) return 0;
  if (tableFull) {
    if (cnames >= CNMAX) return 0;
    tableFull = 0;
  }
  // The reader moved the stream: back to where the scan resumes.
  if (lastsk != 0 && !source.stillOwns(f)) {
    if (!seekTo(f, lastsk)) errmsg0(0);
    source.forget();
  }
  lookup.glance(rn);
  source.take(f);
  if (lastsk) source.seek(lastsk);
  int more = scanIn(fidx, rn, cname, ccnt);
  if (confdn) endOffset = source.tell();
  return more;
}

ScanResult scanResult() {
  ScanResult r;
  bool capture = fili && fil0 == fili;
  r.confRest = fil0 == filf ? restOfStream() : confLeft;
  r.done = confdn;
  r.resumeAt = lastsk;
  r.end = {endOffset, cutHeader, cutIndexed, capture && confdn};
  r.read = runCaptureRead();
  r.boundary = capture && sepFound ? sepAt : r.read.from;
  r.lastCut = capture && confdn && sepFound && cutHeader >= 0 && cutIndexed && lastShort;
  return r;
}

int scanStoppedFar() { return fil0 && pastOffsets; }

long restMessages() {
  if (!fili || fil0 != fili || confdn || lastsk <= 0) return 0;
  // Counted once for each place the scan stopped at: the rest may be large.
  static FILE* countedIn = nullptr;
  static int32_t countedAt = -1;
  static long counted = 0;
  if (countedIn == fili && countedAt == lastsk) return counted;
  // The message whose separator line the scan stopped behind, then one for
  // every separator line after it; read beside the stream, which stays put.
  long n = 1;
  char head[27];
  int pos = 0, len = 0;
  static char b[1 << 16];
  for (off_t at = lastsk;;) {
    long k = readAtMost(fileno(fili), at, b, sizeof b);
    if (k < 0) return -1;
    if (k == 0) break;
    for (ssize_t i = 0; i < k; i++) {
      char ch = b[i];
      if (ch == '\n') {
        if (len < 27 && head[0] == '=' &&
            ((len == 10 && head[9] == '=') || (len == 26 && head[9] == '=' && head[25] == '=')))
          n++;
        pos = len = 0;
        continue;
      }
      if (pos < 27) head[pos] = ch;
      pos++;
      if (!isspac(ch)) len = pos;
    }
    at += k;
  }
  countedIn = fili;
  countedAt = lastsk;
  counted = n;
  return n;
}

int scanMore() {
  return fili && !(fil0 == fili && (confdn || pastOffsets)) && rncnt < RNMAX &&
         !(tableFull && cnames >= CNMAX);
}

int msgnum(int num, int ct, rne* rn) {
  for (int i = 0; i < rncnt; i++)
    if (rn[i].contop == ct && rn[i].msg == num) return i + 1;
  return 0;
}

int messageIndex(int num, int ct, rne* rn) {
  lookup.moved();  // the index may have changed since the scanner's last call
  return lookup.find(num, ct, rn);
}

void scanIndexMoved() { lookup.moved(); }

int mycmp(const void* r1, const void* r2) {
  const rne* a = (const rne*)r1;
  const rne* b = (const rne*)r2;
  if (a->contop != b->contop) return a->contop - b->contop;
  return a->msg - b->msg;
}
