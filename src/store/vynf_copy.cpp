// Message store: the update's copy into CONF.$$$ (filo). A kept message goes
// whole where the scanner found every line of it clean (putKept writes those
// that follow each other in their file together), line by line otherwise
// (putrne); then the rest of a file that was not scanned (putRest), or
// what the capture gained after its scan (grownSkip, putGrown). The copy
// works from what the scan left (a ScanResult, copyBegin), and gives back
// what it read of the capture (copyEnd).
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "screen/screen.h"
#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

constexpr size_t SEPN = sizeof SEPLN - 1;
// Room for the lines of one buffer of the reader: LF lines get a CR each.
constexpr size_t BLOCKROOM = 2 * LineSource::BLOCK + BlockNormaliser::LINEOUT;

// Clean lines read but not yet written: bytes in one source's buffer, written
// in one go when a line that is not one of them comes, when the copy turns
// to another file, or before the buffer moves.
struct PendingLines {
  LineSource* src = nullptr;  // whose buffer holds them; null: none pending
  const char* from = nullptr;
  const char* to = nullptr;
  MessageLines* counted = nullptr;  // the message whose lines they are, its count kept
  int firstLine = -1;               // the line of that message the first of them is
};

// The update's copy between its calls.
struct UpdateCopy {
  LineSource source[2];  // the reader of each input file: 0 conference, 1 capture
  MessageLines message;  // the message being copied
  PendingLines pending;
  char line[LBIG];  // a line written: a whole normalised line, the copy never cuts one
  // What the capture gained after its scan met the file's end (grownSkip):
  // where its copy starts, -1 for nothing; and whether the lines before the
  // next separator there are left out.
  int64_t grownFrom = -1;
  bool grownLead = false;
  CaptureRead read;  // what was read of the capture: the scan's reads, then the copy's
  // The rest of a file: its lines a buffer at a time.
  BlockNormaliser block;
  char out[(1 << 20) + BLOCKROOM];
};

UpdateCopy copier;

LineSource& sourceOf(UpdateCopy& cp, FILE* f) { return cp.source[f == fili ? 1 : 0]; }

// Adds the clean bytes b, k of them, of src's buffer to the lines pending;
// cl is the line of the message being copied that the first of them is (-1:
// its count is not kept). The lines pending are those of one source: the
// copy writes them before it reads another.
void addPending(UpdateCopy& cp, LineSource& src, const char* b, size_t k, int cl) {
  PendingLines& pl = cp.pending;
  if (!pl.src) {
    pl.src = &src;
    pl.from = b;
    pl.counted = cl >= 0 ? &cp.message : nullptr;
    pl.firstLine = cl;
  }
  pl.to = b + k;
}

// Writes the lines pending; false when that failed. Then the line of their
// message whose write failed is the one counted, as with one write a line.
bool writePending(PendingLines& pl) {
  if (!pl.src) return true;
  const char* p = pl.from;
  size_t k = (size_t)(pl.to - pl.from);
  MessageLines* counted = pl.counted;
  int cl = pl.firstLine;
  pl = PendingLines{};
  long o0 = ftell(filo);  // no system call once the stream has seeked (scratchCreate)
  if (writeBytes(filo, p, k)) return true;
  if (counted) {
    long o1 = ftell(filo);
    size_t land = o0 >= 0 && o1 >= o0 && (size_t)(o1 - o0) < k ? (size_t)(o1 - o0) : 0;
    counted->setLine(cl + (int)std::count(p, p + land, '\n'));
  }
  return false;
}

// Before a raw read of src: when the read fills, which moves the bytes held,
// the lines pending are written first. False when that write failed.
bool beforeRead(UpdateCopy& cp, const LineSource& src) {
  return !src.fillsNext() || writePending(cp.pending);
}

// cp.message opened at message rnp, read through its file's reader; null
// (the failure noted) when the message cannot be positioned there.
LineSource* openMessage(UpdateCopy& cp, rne* rnp) {
  FILE* f = streamOf(*rnp);
  errno = 0;
  LineSource* src = f ? &sourceOf(cp, f) : nullptr;
  if (src) src->take(f);
  if (!cp.message.openBuffered(*rnp, src)) {
    if (!f) errno = EBADF;
    noteMessageFailure(*rnp);
    return nullptr;
  }
  return src;
}

// Copies the next left bytes of src as they stand; cl is the line of the
// message being copied that the first of them is (-1: its count is not
// kept). With keep, the last of them may stay pending, to be written
// together with what follows.
bool copyBytes(UpdateCopy& cp, LineSource& src, size_t left, int cl, bool keep) {
  PendingLines& pl = cp.pending;
  for (;;) {
    size_t k = std::min(left, src.avail());
    if (k) addPending(cp, src, src.data(), k, cl);
    src.skip(k);
    left -= k;
    if (!left || !src.fillsNext()) break;
    if (k && cl >= 0) cl += (int)std::count(pl.from, pl.to, '\n');
    if (!writePending(pl)) return false;
    if (!src.fill()) break;
  }
  if (src.failed()) return false;
  return keep || writePending(pl);
}

// Rewrites the character count of a header line to n: the count is what
// follows the author word after "from" (header pattern "%s #%d, from %*s %d").
void setCount(char* h, int64_t n) {
  MatchField hv[3];
  if (matchFormat(h, HDRPAT, hv, 3) != 3) return;
  // Step through the pattern again; the match above says every part is there.
  char* p = h;
  auto ws = [&] {
    while (isspac(*p)) p++;
  };
  auto word = [&] {
    while (*p && !isspac(*p)) p++;
  };
  auto num = [&] {
    ws();
    if (*p == '+' || *p == '-') p++;
    while (*p >= '0' && *p <= '9') p++;
  };
  ws(), word(), ws();        // "%s "
  p++, num(), p++, ws();     // "#%d, "
  p += 4, ws();              // "from "
  ws(), word(), ws(), ws();  // "%*s " and the blanks before the count
  char* e = p;
  if (*e == '+' || *e == '-') e++;
  while (*e >= '0' && *e <= '9') e++;
  char tail[LBIG];
  snprintf(tail, sizeof tail, "%s", e);
  snprintf(p, (size_t)(LBIG - (p - h)), "%lld%s", (long long)n, tail);
}

// ---- one message, by its kind ---------------------------------------------

// A message every line of which the scanner found clean: its len bytes as
// they stand.
bool copyRaw(UpdateCopy& cp, rne* rnp, int32_t len) {
  LineSource* src = openMessage(cp, rnp);
  if (!src || !copyBytes(cp, *src, (size_t)len, 1, false)) return false;
  cp.message.setLine(cp.message.count() + 1);
  return true;
}

// The usual message: its lines as the line reader gives them, a clean line
// as it stands, together with its clean neighbours. count >= 0: the header
// line is written with that character count.
bool copyLines(UpdateCopy& cp, rne* rnp, int64_t count) {
  LineSource* sp = openMessage(cp, rnp);
  if (!sp) return false;
  LineSource& src = *sp;
  MessageLines& m = cp.message;
  while (m.more()) {
    bool header = m.line() == 1;
    const char* b = src.data();
    int p = count >= 0 && header ? -1 : src.nextClean();
    if (p >= 0) {
      src.skip((size_t)p + 2);
      addPending(cp, src, b, (size_t)p + 2, m.line());
      continue;
    }
    if (!beforeRead(cp, src)) return false;
    if (m.readLine(cp.line, sizeof cp.line) <= 0) break;
    if (count >= 0 && header) setCount(cp.line, count);
    if (!writePending(cp.pending) || !putLine(cp.line)) return false;
  }
  return !src.failed() && writePending(cp.pending);
}

// The lines of the message being copied taken one at a time into cp.line:
// its lines, and past them, for a message at the line limit, on to the end
// of its body where the layout puts it (its count stopped at the limit, its
// body did not), so that the update keeps all of it. Nothing is pending
// meanwhile.
struct BodyLines {
  UpdateCopy& cp;
  bool pastLimit;         // the message is at the line limit
  bool inBody = false;    // past the separator line of -
  int64_t charct = 0;     // past the limit: the header's count less the body lines taken
  size_t len = 0;         // the length of the line taken
  bool bodyLine = false;  // the line taken is one of the body

  // The next line: false at the message's end.
  bool next() {
    bool within = cp.message.more();
    if (!within && !pastLimit) return false;
    if (cp.message.readLine(cp.line, sizeof cp.line, &len) <= 0) return false;
    if (pastLimit && cp.message.line() == 1) {
      MatchField hv[3];
      if (matchFormat(cp.line, HDRPAT, hv, 3) == 3) charct = hv[2].sat32;
    }
    bodyLine = inBody;
    if (!inBody) {
      inBody = !nothdr(cp.line, '-');
      return true;
    }
    if (pastLimit && !within && charct <= 95 && !nothdr(cp.line, '=')) return false;
    charct -= (int64_t)len + 1;
    return true;
  }
};

// A message at the line limit, line by line. count >= 0: the header line is
// written with that character count.
bool copyPastLimit(UpdateCopy& cp, rne* rnp, int64_t count) {
  LineSource* src = openMessage(cp, rnp);
  if (!src) return false;
  BodyLines ml{cp, true};
  while (ml.next()) {
    if (count >= 0 && cp.message.line() == 1) setCount(cp.line, count);
    if (!putLine(cp.line)) return false;
  }
  return !src->failed();
}

// A message cut short by the end of its file: measured first, then written
// with a count that ends it at the next separator, so that whatever follows
// it in the new file stays a message of its own. The count is 95 more than
// the body holds: every separator inside the body stays body, and the one
// after it ends the message.
bool copyShort(UpdateCopy& cp, rne* rnp) {
  LineSource* src = openMessage(cp, rnp);
  if (!src) return false;
  bool atLimit = cp.message.count() >= LCMAX;
  BodyLines ml{cp, atLimit};
  int64_t used = 0;
  while (ml.next())
    if (ml.bodyLine) used += (int64_t)ml.len + 1;
  if (src->failed()) return false;
  return atLimit ? copyPastLimit(cp, rnp, used + 95) : copyLines(cp, rnp, used + 95);
}

// Copies f from offset at to its end to filo, after a separator line: at
// is a header line, or with lead whatever stands before the next separator
// is no message and is left out. The file may have grown since it was read.
bool copyRest(UpdateCopy& cp, FILE* f, int64_t at, bool lead, int& saved) {
  if (!writePending(cp.pending)) return false;
  LineSource& src = sourceOf(cp, f);
  src.take(f);
  if (!src.moveTo(at)) {
    noteReadFailure(f);
    return false;
  }
  src.clearEnd();
  const char* b;
  size_t k;
  if (lead) {
    while ((k = src.nextRaw(&b)))
      if (!nothdr((normalise(b, k, cp.line, sizeof cp.line), cp.line), '=')) break;
    if (!k) return !src.failed();
  }
  // The lines a buffer at a time, written a megabyte at a time (most of it
  // past the stream's own buffer); the separator before the first of them.
  BlockNormaliser& bn = cp.block;
  bn.reset();
  size_t held = 0;  // lines in cp.out
  bool first = true;
  auto writeOut = [&] {
    if (!held) return true;
    if (first && !writeBytes(filo, SEPLN, SEPN)) return false;
    first = false;
    saved = 1;
    bool ok = writeBytes(filo, cp.out, held);
    held = 0;
    return ok;
  };
  for (;;) {
    if (src.avail()) {
      size_t wrote;
      src.skip(bn.put(src.data(), src.avail(), cp.out + held, sizeof cp.out - held, &wrote));
      held += wrote;
      if (sizeof cp.out - held < BLOCKROOM && !writeOut()) return false;
    } else if (!src.fill()) {
      if (src.failed()) return false;
      held += bn.finish(cp.out + held);
      return writeOut();
    }
  }
}

// Does message rnp, with the separator line before it as it is written,
// follow right after the lines pending in their file: one write takes them all.
bool followsPending(const UpdateCopy& cp, FILE* f, const rne* rnp) {
  const PendingLines& pl = cp.pending;
  if (!pl.src || !pl.src->stillOwns(f)) return false;
  const LineSource& src = *pl.src;
  return pl.to == src.data() && src.tell() + (int64_t)SEPN == rnp->recd && src.avail() >= SEPN &&
         memcmp(src.data(), SEPLN, SEPN) == 0;
}

}  // namespace

const MessageLines& copiedMessage() { return copier.message; }

void copyReset() {
  for (LineSource& s : copier.source) {
    s.forget();
    s.recordReadsIn(nullptr);
  }
  copier.message = MessageLines{};
  copier.pending = PendingLines{};
  copier.grownFrom = -1;
  copier.grownLead = false;
  copier.read = CaptureRead{};
}

void copyBegin(const ScanResult& scan) {
  copier.read = scan.read;
  for (LineSource& s : copier.source) s.recordReadsIn(&copier.read);
}

CaptureRead copyEnd() { return copier.read; }

// One write a line with its CR LF; s has room for the two bytes.
bool putLine(char* s) {
  size_t k = strlen(s);
  memcpy(s + k, "\r\n", 3);
  bool ok = writeBytes(filo, s, k + 2);
  s[k] = 0;
  return ok;
}

bool putrne(rne* rnp) {
  if (!writePending(copier.pending)) return false;  // what putKept holds back goes first
  if (int32_t len = rawLength(rnp)) return copyRaw(copier, rnp, len);
  if (rnp->ftyp & FT_SHORT) return copyShort(copier, rnp);
  if (rnp->lcnt >= LCMAX) return copyPastLimit(copier, rnp, -1);
  return copyLines(copier, rnp, -1);
}

bool putKept(rne* rnp) {
  int32_t len = rawLength(rnp);
  FILE* f = streamOf(*rnp);
  if (len && followsPending(copier, f, rnp)) {
    LineSource* src = copier.pending.src;
    copier.message.startAt(f, rnp->lcnt, src);
    copier.message.setLine(rnp->lcnt + 1);
    return copyBytes(copier, *src, SEPN + (size_t)len, -1, true);
  }
  if (!writePending(copier.pending) || !writeBytes(filo, SEPLN, SEPN)) return false;
  if (!len) return putrne(rnp);
  LineSource* src = openMessage(copier, rnp);
  if (!src || !copyBytes(copier, *src, (size_t)len, -1, true)) return false;
  copier.message.setLine(copier.message.count() + 1);
  return true;
}

bool putDone() { return writePending(copier.pending); }

// Never paused (sk 0): whatever stands before the first separator is no message.
bool putRest(FILE* f, int32_t sk, int& saved) { return copyRest(copier, f, sk, sk == 0, saved); }

// The capture never paused is read from where its reading began (past a
// prefix an earlier update consumed, which ends before a separator line).
bool putCaptureRest(const ScanResult& scan, int& saved) {
  return scan.resumeAt ? copyRest(copier, fili, scan.resumeAt, false, saved)
                       : copyRest(copier, fili, scan.read.from, true, saved);
}

int32_t grownSkip(const ScanResult& scan) {
  UpdateCopy& cp = copier;
  const ScanEnd& end = scan.end;
  cp.grownFrom = -1;
  if (!end.captureDone || end.at < 0) return -1;
  if (end.cutHeader >= 0 && !end.cutIndexed) {
    // The end fell inside a header: that message was not taken in, and its
    // bytes, whole by now or not, are the rest.
    cp.grownFrom = end.cutHeader;
    cp.grownLead = false;
    return -1;
  }
  if (fileLength(fili) <= end.at) return -1;
  cp.grownFrom = end.at;
  cp.grownLead = true;
  if (end.cutHeader < 0) return -1;  // the end fell before the first message
  // The end fell inside a message: when the file goes on with a new one, the
  // message was whole; else it is copied again from its header, with the rest.
  LineSource& src = sourceOf(cp, fili);
  src.take(fili);
  if (src.moveTo(end.at)) {
    src.clearEnd();
    int r = src.nextLine(cp.line, sizeof cp.line);
    if (r < 0) endOnReadFailure();
    if (r && !nothdr(cp.line, '=')) return -1;
  }
  cp.grownFrom = end.cutHeader;
  cp.grownLead = false;
  return end.cutHeader;
}

bool putGrown(const ScanResult& scan, int& saved) {
  UpdateCopy& cp = copier;
  if (cp.grownFrom >= 0) return copyRest(cp, fili, cp.grownFrom, cp.grownLead, saved);
  // Nothing gained: the capture's reader stands at the end the scan met.
  int64_t at = scan.end.at;
  if (at < 0) return true;
  LineSource& src = sourceOf(cp, fili);
  src.take(fili);
  if (src.moveTo(at)) return true;
  noteReadFailure(fili);
  return false;
}
