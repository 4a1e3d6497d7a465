// Message store: what its files share among themselves. The rest of the
// program sees the store through store/store.h only; the search
// (commands/vynf_find.cpp) also takes a message's clean lines where they
// stand in its LineSource.
//   vynf_lines.cpp   getlin, nothdr, the normaliser and the LineSource
//   vynf_block.cpp   the normaliser over whole buffers, for the update's copy
//   vynf_match.cpp   matchFormat, the formatted-input matcher
//   vynf_rdfail.cpp  the record of the first failed read
//   vynf_scan.cpp    getrns, the lookup of a comment's message, scanResult
//   vynf_rawrun.cpp  the table of messages copied as raw bytes
//   vynf_seen.cpp    what the run read of the capture, for the update's checks
//   vynf_message.cpp MessageLines, one message's lines read again
//   vynf_text.cpp    getrne, pline, the search's readers
//   vynf_copy.cpp    the update's copy: putKept, putrne, putRest, putGrown
//   vynf_reset.cpp   the store back to its start values (tests)
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "store.h"
#include "testing.h"
#include "vyn.h"

constexpr int LCMAX = INT16_MAX;                         // lcnt is 16 bits: a message's line count stops here
constexpr size_t RAWMAX = 98;                            // one raw read of the line reader
constexpr size_t RAWCOVER = 112;                         // whole 16-byte blocks that cover a raw read
inline constexpr char HDRPAT[] = "%s #%d, from %*s %d";  // the header line

// ---- lines (vynf_lines.cpp) -----------------------------------------------

typedef unsigned char v16 __attribute__((vector_size(16)));
typedef signed char s16 __attribute__((vector_size(16)));
typedef uint64_t v2u64 __attribute__((vector_size(16)));

// One raw read b of k bytes (up to a line feed, at most 98) as the normalised
// line s of size n; its length. b may be read for RAWCOVER bytes.
size_t normalise(const char* b, size_t k, char* s, size_t n);

// The length of the clean line at b, of held bytes: bytes 32 to 127, at most
// 96 of them, then CR LF, no blank before the CR; such a line is read in one
// piece and normalised to itself, so it is written back as it stands. -1 for
// any other line. b may be read for RAWCOVER bytes. One pass of fixed length
// finds the first byte outside 32 to 127, without a branch that depends on
// the line (the scanner's hot loop: inline, and short, since the next line's
// place waits for it).
inline int cleanLength(const char* b, size_t held) {
  // Each lane keeps the lowest index at which it met such a byte (a signed
  // byte below 32) as 255 less the index: 0 is none, and the highest wins.
  v16 found = {};
  v16 mark = {255, 254, 253, 252, 251, 250, 249, 248, 247, 246, 245, 244, 243, 242, 241, 240};
  for (size_t i = 0; i < RAWCOVER; i += 16, mark -= 16) {
    s16 v;
    memcpy(&v, b + i, 16);
    v16 at = mark & ~(v16)(v > 31);
    found = at > found ? at : found;
  }
  // The highest lane: each 8-byte half folded onto its first byte, half the
  // width at a time, then the two halves.
  for (unsigned w = 32; w >= 8; w /= 2) {
    v16 half = (v16)((v2u64)found >> w);
    found = half > found ? half : found;
  }
  v2u64 q = (v2u64)found, swapped = {q[1], q[0]};
  found = (v16)swapped > found ? (v16)swapped : found;
  size_t p = 255 - (size_t)found[0];
  if (p > 96 || p + 2 > held || b[p] != '\r' || b[p + 1] != '\n' || (p && b[p - 1] == ' ')) return -1;
  return (int)p;
}

// A buffered reader of one input stream, for the scanner, the search and
// the update's copy: the raw reads that getlin makes, without a library
// call a line. It reads its stream in blocks and keeps what it read while
// nobody else moves the stream. The scanner has one, the search and the
// copy one for each stream; each takes the stream again (take) before it
// reads, which finds whether another reader, or a read through the stream,
// moved it since. What it holds is what the file held when it was read:
// another program may change the file meanwhile (a capture grows, or is
// written again), which the update checks against what was read before it
// replaces or deletes anything. Offsets are those of the file; -1
// when the stream has none.
class LineSource {
 public:
  static constexpr size_t BLOCK = 1 << 16;  // one read: the size of the streams' own buffers

  // Takes stream f where it stands; what is held is kept when f stands where
  // this source left it. A stream in error gives nothing.
  void take(FILE* f);
  // Does f stand where this source left it: nobody else read or moved it
  // since (a read at its end leaves the end-of-file mark, which this clears).
  bool stillOwns(FILE* f) const { return in == f && ftell(f) == streamAt && !feof(f); }
  void forget() { in = nullptr; }

  // The read position; -1 when the stream has no offset.
  int64_t tell() const { return bufAt < 0 ? -1 : bufAt + (int64_t)readAt; }
  // Puts the read position at pos: within what is held, or to read from there.
  void seek(int64_t pos);
  // The same, with the stream moved to pos at once: false when it cannot be.
  bool seekStream(int64_t pos);
  // The read position at pos for a copy from there: reads on when pos lies
  // just past what is held, moves the stream when it lies elsewhere; false
  // when the stream failed or cannot be moved there.
  bool moveTo(int64_t pos);

  // The bytes held from the read position on; RAWCOVER more may be read.
  const char* data() const { return buf + readAt; }
  size_t avail() const { return filled - readAt; }
  void skip(size_t k) { readAt += k; }
  int nextClean() const { return cleanLength(data(), avail()); }  // the clean line there, or -1

  // Reads on: false when nothing more came. The bytes before the read
  // position are dropped: what was held moves.
  bool fill();
  // Does the next raw read fill first, so that what is held moves?
  bool fillsNext() const { return !ended && !broken && avail() < RAWMAX; }
  // The next raw read, into *p: up to and including a line feed, at most 98
  // bytes; its length, 0 at the end of the stream or on its failure.
  size_t nextRaw(const char** p);
  // The next line as getlin gives it into s of size n, its length into *len:
  // 1; 0 at the end; -1 when the stream failed.
  int nextLine(char* s, size_t n, size_t* len = nullptr);
  bool failed() const { return broken; }
  // The last raw read was the file's end without a line feed: a line that
  // another program may still be writing.
  bool endsInsideLine() const { return ended && avail() == 0 && readAt > 0 && buf[readAt - 1] != '\n'; }
  // Forgets that the stream gave no more: the file may have grown since.
  void clearEnd() { ended = false; }
  // Its reads of the capture go into r; null: into what the run read (captureRead).
  void recordReadsIn(CaptureRead* r) { reads = r; }

 private:
  bool fail();  // the stream failed (errno says why): it gives no more

  FILE* in = nullptr;    // its stream
  int64_t bufAt = 0;     // file offset of buf[0]
  int64_t streamAt = 0;  // where this source left the stream
  size_t filled = 0;     // bytes held in buf
  size_t readAt = 0;     // the read position in buf
  bool ended = false;    // the stream gave no more at bufAt + filled
  bool broken = false;   // the stream failed

  CaptureRead* reads = nullptr;  // where its reads of the capture go; null: captureRead
  char buf[2 * BLOCK + RAWCOVER];
};

// ---- the rest of a file at block speed (vynf_block.cpp) ---------------------

// The lines of a file as the line reader gives them, each normalised and
// followed by CR LF, from its bytes given a buffer at a time: byte for byte
// what a copy of one line at a time writes. A raw read that one buffer cuts
// off is kept until the next completes it, or finish ends the input.
class BlockNormaliser {
 public:
  static constexpr size_t LINEOUT = LBIG + 2;  // room for one line and its CR LF

  // The input from its start.
  void reset() { held = 0; }
  // The next k bytes of the input, in, as lines into out, which has room
  // for cap bytes (at least LINEOUT); the bytes written into *wrote. The
  // bytes of in taken: all of them unless out filled first.
  size_t put(const char* in, size_t k, char* out, size_t cap, size_t* wrote);
  // The input has ended: the raw read kept, a last line without a line
  // end, into out (room for LINEOUT); the bytes written.
  size_t finish(char* out);

 private:
  // One raw read b of len bytes, readable for readable, as its line and CR LF.
  static size_t lineOut(const char* b, size_t len, size_t readable, char* out);

  char carry[RAWCOVER];  // the start of a raw read, held bytes of it
  size_t held = 0;
};

// The bytes the block normaliser tests at a time (16, 32 or 64): the widest
// the processor has. With w, the width is w where the processor has it (for
// the tests of each width).
int blockWidth(int w = 0);

// ---- what the run read of the capture (vynf_seen.cpp) --------------------

// The line readers of the scanner, the viewer and the search tell of each
// read of the capture here (the update's copy keeps a record of its own);
// what the record holds so far, for scanResult.
void captureRead(int64_t at, const char* b, size_t n);
const CaptureRead& runCaptureRead();

// ---- formatted-input matching (vynf_match.cpp) ----------------------------

// What one storing conversion took: %s into text (cut to size - 1), %d as
// its low 16 bits and saturated to 32 bits.
struct MatchField {
  char* text = nullptr;
  size_t size = 0;
  int16_t low16 = 0;
  int32_t sat32 = 0;
};

// Matches line against pattern in the manner of formatted input; the number
// of storing conversions done before the first failure, at most nout.
int matchFormat(const char* line, const char* pattern, MatchField* out, int nout);

// ---- failed reads (vynf_rdfail.cpp) ---------------------------------------

// Notes the first failed read of input stream f, its reason in errno.
void noteReadFailure(FILE* f);
// The same for message r, which could not be positioned: named by the file
// that holds it, which says so.
void noteMessageFailure(const rne& r);
// Ends the run with what was noted and the system's reason.
[[noreturn]] void endOnReadFailure();

// ---- the table of raw messages (vynf_rawrun.cpp) --------------------------

// Which input file holds r: 0 the conference file, 1 the capture file.
inline int inputOf(const rne& r) { return r.ftyp & FT_FILE ? 1 : 0; }
// The stream of the input file that holds r.
inline FILE* streamOf(const rne& r) { return inputOf(r) ? fili : filf; }
// The scanner found every line of r as it stands, len bytes from its header
// on: the update may copy it whole.
void rawRemember(const rne& r, int64_t len);
// Forgets the messages of input file file (-1: of both).
void rawForget(int file);
// The length in bytes of message rnp when it can be copied as it stands; 0 if not.
int32_t rawLength(const rne* rnp);

// ---- back to the start of a run, one file each (vynfReset) ---------------
void linesReset();
void readFailReset();
void scanReset();
void rawRunsReset();
void textReset();
void copyReset();
void seenReset();
