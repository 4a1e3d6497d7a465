// The message store (store/*.cpp): the lines of the message files, the
// scan into the index, a message's text read again, what the run read of
// the capture, and the update's copy into the new file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/platform.h"
#include "vyn.h"

// The next line of fref into s of size n: 1; 0 at the end; -1 when the read
// failed (errno says why). getlinText reads the file in DOS text mode.
int getlin(char* s, FILE* fref, size_t n);
template <size_t N>
inline int getlin(char (&s)[N], FILE* fref) {
  return getlin(s, fref, N);
}
int getlinText(char* s, FILE* fref, size_t n);
// A failed read of input file f ends the run: "Cannot read NAME" and the reason.
[[noreturn]] void failedRead(FILE* f);

class LineSource;

// One message read again from its file, a line at a time: its header line
// first, at most its line count (lcnt) of lines, fewer when the file ends
// first. The viewer, P and the quote read through the file's stream; the
// search and the update's copy through the stream's buffered reader (a
// LineSource), whose clean lines they take where they stand. line() counts
// the lines asked for, the one that found the message's end included.
class MessageLines {
 public:
  // At message r's header line, read through its stream; a failed
  // positioning or read ends the run ("Error reading NAME", "Cannot read
  // NAME", and the reason).
  void open(const rne& r);
  // At message r's header line, read through src, the buffered reader of
  // its stream: false, errno saying why, when src is null or cannot be put
  // there (the caller notes the failure).
  bool openBuffered(const rne& r, LineSource* src);
  // The next n lines of stream f from where src (null: f itself) stands.
  void startAt(FILE* f, int n, LineSource* src);

  // Counts the next line of the message: false once every line was taken.
  bool more() { return cline++ < mline; }
  // The next line of the file into s of size n, not counted, its length
  // into *len: 1; 0 at the file's end; -1 when the read failed (noted:
  // failed() ends the run).
  int readLine(char* s, size_t n, size_t* len = nullptr);
  // The next line of the message: 1; 0 at its end; -1 as readLine.
  int nextLine(char* s, size_t n) { return more() ? readLine(s, n) : 0; }
  // The same, true for a line; a failed read ends the run.
  bool next(char* s, size_t n);
  // Ends the run on the failed read: "Cannot read NAME" and the reason.
  [[noreturn]] void failed() const;

  int line() const { return cline; }
  int count() const { return mline; }
  FILE* stream() const { return curf; }
  LineSource* buffered() const { return src; }
  // The copy took lines past the reader, k of them counted.
  void setLine(int k) { cline = k; }

 private:
  // The reading state of a message, under the names it has always had.
  FILE* curf = nullptr;       // the stream of its file: filf or fili
  LineSource* src = nullptr;  // null: read through the stream
  int cline = 0;              // lines taken so far, hidden lines included
  int mline = 0;              // its line count, its lcnt
};
int nothdr(const char* c, int ch);
int getrns(int fidx, rne* rn, cnam_t* cname, int* ccnt);
int scanMore();        // could a background step still add a message
int scanStoppedFar();  // the scan stopped where a 32-bit offset cannot reach
// The capture's messages the scan has not taken in, counted; -1 when the
// count failed.
long restMessages();
// What was read of the capture file (fili): from where reading began (past
// a prefix that an earlier update consumed) on, as far as the bytes were
// read without a gap, their checksum as each byte was first read. add takes
// one read of n bytes b at offset at: bytes read again count as they were
// first read; a read that begins past end leaves a gap, and nothing past it
// is proven.
struct CaptureRead {
  int64_t from = 0;
  int64_t end = 0;
  bool gap = false;
  Checksum sum;  // of the bytes 0 to end
  void add(int64_t at, const char* b, size_t n);
};

// Where the scan of its stream met the file's end (-1: not yet), and the
// header of the message that the end fell inside (-1: none), which is in the
// index when cutIndexed is set; captureDone: that stream is the capture, and
// its scan is done. The update copies what a capture gained since.
struct ScanEnd {
  int64_t at = -1;
  int32_t cutHeader = -1;
  bool cutIndexed = false;
  bool captureDone = false;
};

// What the scan left for the update, taken once the conference loop is over
// (scanResult): of the conference file, where its uncopied rest begins; of
// the stream scanned last (the capture, when there is one), how far the scan
// came; and what the run read of the capture so far. The update's copy is
// handed it, and its own reads of the capture continue read.
struct ScanResult {
  // The conference file's rest that never reached the index: from here (its
  // index filled up before its end, or it ends inside a message's header);
  // 0 for none.
  int32_t confRest = 0;
  bool done = false;     // the scan of the stream scanned last is complete
  int32_t resumeAt = 0;  // where that scan resumes; 0: it never paused
  ScanEnd end;
  // Where the capture's messages that may still grow begin: the start of the
  // separator line of the first message not yet scanned, or, once the scan is
  // done, of the last message (the one the end fell inside); where reading
  // began when no separator was met. Every message before it is whole.
  int64_t boundary = 0;
  // The scan of the capture is done and the file ended inside the text of
  // its last message, short of its character count.
  bool lastCut = false;
  CaptureRead read;
};
ScanResult scanResult();
int msgnum(int num, int ct, rne* rn);
int mycmp(const void* r1, const void* r2);
// The viewer's message: getrne opens it at rnp, pline shows its next line
// (the prompt lines BIX printed between messages hidden), nextShown puts
// that line into ss without showing it; 0 at the end.
void getrne(rne* rnp);
const MessageLines& shownMessage();
int pline();
int nextShown();
// m opened for the search at message r, through the search's buffered
// reader of its stream, which moves the stream only when it reads. A failed
// positioning or read ends the run as getrne's does.
void searchAt(MessageLines& m, const rne& r);
bool putrne(rne* rnp);  // false when a write to filo failed
// The update's copy of a kept message: a separator line, then putrne's lines.
// Messages that follow each other in their file may be written together:
// putDone writes what is held back. Both false when a write failed.
bool putKept(rne* rnp);
bool putDone();
bool putLine(char* s);  // one line and CR LF to filo; s has room for the two bytes
// Copies the rest of f from offset sk, which starts at a header line (sk 0:
// from its first separator line on), to filo after a separator line; saved
// is set when a line was written. False when a write failed.
bool putRest(FILE* f, int32_t sk, int& saved);
// The same for the capture's unscanned rest: from where its scan resumes,
// or, never paused, from where its reading began.
bool putCaptureRest(const ScanResult& scan, int& saved);
// When the copy stopped because an input file could not be read or
// positioned: the message for it into what ("Cannot read NAME"), and the
// system's reason as the result; 0 when it stopped on a write.
int putReadFailure(char* what, size_t n);
// The capture grew after its scan met the file's end: what it gained goes
// to filo as the unscanned rest. grownSkip plans that copy and gives the
// offset of an index entry that it copies again whole from its header (a
// message the end cut into), to be left out of the kept copy; -1 none.
// putGrown copies after the kept messages, nothing when nothing was gained;
// the capture's reader is then at the end of what the new file holds of it.
int32_t grownSkip(const ScanResult& scan);
bool putGrown(const ScanResult& scan, int& saved);
// The update's copy begins from what the scan left: the copy's reads of the
// capture continue scan.read. copyEnd: what was read of the capture once
// the copy is over, the scan's reads and the copy's together.
void copyBegin(const ScanResult& scan);
CaptureRead copyEnd();
// The start of a run skipped a prefix of the capture that an earlier update
// consumed, at bytes long with checksum sum: what the run reads of the
// capture begins there.
void captureSkipped(int64_t at, const Checksum& sum);
// The checksums of the first len bytes of the file of descriptor fd, read
// now: of its first mid bytes into *atMid and of all len into *all (either
// may be null). 1; 0 the file is shorter; -1 its read failed (errno).
int prefixSums(int fd, int64_t len, int64_t mid, Checksum* atMid, Checksum* all);
// After the purge: the scanner's record of messages that the update copies
// whole keeps those of the n entries of rn.
void rawKeep(const rne* rn, int n);
// msgnum's result, through the scanner's table.
int messageIndex(int num, int ct, rne* rn);
// The purge moved the index's entries: the scanner's table of them is
// checked against the index again before its next use.
void scanIndexMoved();
