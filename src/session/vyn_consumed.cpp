// Session: what an update consumed of the capture. FROM.BIX is the
// communications program's file, which may still be open and written while
// vyn reads it: vyn never renames, writes or cuts it, and deletes it only
// when it is exactly what was consumed and no other program has it open.
// Otherwise FROM.SKP notes the prefix consumed (its length and checksum),
// and the next start skips exactly that prefix while FROM.BIX still begins
// with it byte for byte; when it does not, FROM.BIX is read whole.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "screen/screen.h"
#include "session.h"
#include "store/store.h"
#include "vyn_update.h"

namespace {

bool asLeft = false;

size_t cutText(const CaptureProof& p, char* b, size_t n) {
  int k = snprintf(b, n, "vyn consumed 1\nprefix %" PRId64 " %016" PRIx64 " %" PRId64 "\n", p.len, p.sum,
                   p.whole);
  Checksum c;
  c.add(b, (size_t)k);
  k += snprintf(b + k, n - (size_t)k, "check %016" PRIx64 "\n", c.value());
  return (size_t)k;
}

// FROM.SKP read: 1 and *p; 0 none; -1 not one this program wrote whole; -2
// its read failed (errno).
int readCut(CaptureProof* p) {
  FILE* f = openToRead(CUTNAME);
  if (!f) return errno == ENOENT || errno == ENOTDIR ? 0 : errno == PF_NOTREG || errno == EISDIR ? -1 : -2;
  char b[257];
  long n = readBytes(f, b, sizeof b - 1);
  int e = errno;
  closeStream(f);
  if (n < 0) {
    errno = e;
    return -2;
  }
  b[n] = 0;
  CaptureProof v;
  if (sscanf(b, "vyn consumed 1\nprefix %" SCNd64 " %" SCNx64 " %" SCNd64, &v.len, &v.sum, &v.whole) != 3 ||
      v.len < 0 || v.whole < v.len)
    return -1;
  char want[256];
  size_t k = cutText(v, want, sizeof want);
  if ((size_t)n != k || memcmp(b, want, k) != 0) return -1;
  *p = v;
  return 1;
}

// Is name a folder (which no step of ours made)?
bool isFolder(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISDIR(st.st_mode);
}

// FROM.SKP gone, its folder flushed; false with its line. A folder of that
// name notes nothing: it is left.
bool removeCut() {
  struct stat st;
  if (lstat(CUTNAME, &st) != 0 || S_ISDIR(st.st_mode)) return true;
  if (!removeFile(CUTNAME)) {
    myprintf("\n###  Cannot delete %s  ###\n", CUTNAME);
    return false;
  }
  return flushFolder(CUTNAME);
}

// FROM.SKP noting p, written whole beside it first and renamed over it;
// false with its line.
bool writeCut(const CaptureProof& p) {
  if (p.len == 0) return removeCut();  // nothing to skip
  if (isFolder(CUTNAME) || isFolder(CUTNEW)) {
    // Another's folder in its place: nothing can note the prefix, so what
    // was taken from FROM.BIX is read again next time, never lost.
    myprintf(
        "\n%s is a folder: the messages taken from FROM.BIX are read from it again next time. Remove "
        "that folder to let vyn note what it took.\n",
        isFolder(CUTNAME) ? CUTNAME : CUTNEW);
    return true;
  }
  char text[256];
  size_t n = cutText(p, text, sizeof text);
  // One left by a kill while it was written is ours and incomplete.
  if (!removeFile(CUTNEW)) {
    myprintf("\n###  Cannot delete %s  ###\n", CUTNEW);
    return false;
  }
  ScratchFile sc;
  bool ok = scratchCreate(sc, CUTNEW) && writeBytes(sc.out, text, n);
  if (ok) ok = scratchClose(sc);
  if (!ok) {
    int e = errno;
    myprintf("\n###  Cannot write %s  ###\n", CUTNEW);
    scratchDiscard(sc);
    errno = e;
    return false;
  }
  ReplaceStep step = replaceWith(CUTNEW, CUTNAME, true);
  if (step == REPLACE_RENAME_FAILED) myprintf("\n###  Cannot rename %s  ###\n", CUTNEW);
  if (step == REPLACE_FLUSH_FAILED) sayFlushFailed(CUTNAME);
  return step == REPLACE_DONE;
}

}  // namespace

bool captureAsLeft() { return asLeft; }

void skipConsumed(FILE* f) {
  asLeft = false;
  CaptureProof p;
  int got = readCut(&p);
  if (got == -2) {
    myprintf("\n###  Cannot read %s  ###\n%s\n", CUTNAME, reasonText(errno));
    myexit(1);
  }
  if (got == -1) myprintf("\n%s is not one vyn wrote whole: FROM.BIX is read from its start.\n", CUTNAME);
  if (got != 1 || p.len == 0) return;
  Checksum at;
  int64_t len = fileLength(f);
  int m = len >= p.len ? prefixSums(fileno(f), p.len, p.len, &at, nullptr) : 0;
  if (m < 0) failedRead(f);
  if (m == 0 || at.value() != p.sum) {
    myprintf(
        "\nFROM.BIX no longer begins with what the last update took from it: it is read as a new "
        "capture.\n");
    return;
  }
  if (!seekTo(f, p.len)) failedRead(f);
  captureSkipped(p.len, at);
  asLeft = len == p.whole;
}

int consumeCapture(const UpdateRecord& r, FILE** held) {
  FILE* own = held ? *held : nullptr;
  if (held) *held = nullptr;
  const CaptureProof& p = r.cut;
  struct stat st;
  bool there = lstat("FROM.BIX", &st) == 0;
  // The run's own stream, under the lease that froze the bytes it proved:
  // still the file the name gives (a stat opens nothing, so breaks nothing).
  bool frozen = own && there && writeLeaseHeld(fileno(own)) &&
                sameFile(idOfName("FROM.BIX"), idOfDescriptor(fileno(own)));
  if (own && !frozen) {
    closeStream(own);  // no lease can be had while it is open
    own = nullptr;
  }
  if (r.capture != 1 || !there) return removeCut() ? 0 : -1;  // nothing of it is skipped
  FILE* f = own ? own : openToRead("FROM.BIX");
  if (!f) {
    // A link to nothing, or not a file: no capture, nothing of it skipped.
    if (errno != PF_NOTREG && errno != EISDIR && errno != ENOENT && errno != ENOTDIR && errno != ELOOP) {
      myprintf("\n###  Cannot read FROM.BIX  ###\n");
      return -1;
    }
    return removeCut() ? 0 : -1;  // not a capture: nothing of it is skipped
  }
  bool lease = frozen || (mayRemoveEntry("FROM.BIX") && takeWriteLease(fileno(f)));
  int64_t len = fileLength(f);
  int m = 1;
  if (!frozen) {
    Checksum at;
    m = len >= p.len ? prefixSums(fileno(f), p.len, p.len, &at, nullptr) : 0;
    if (m > 0 && at.value() != p.sum) m = 0;
  }
  int e = errno;
  int result = 0;
  if (m < 0) {
    myprintf("\n###  Cannot read FROM.BIX  ###\n");
    result = -1;
  } else if (m == 0) {
    myprintf("\nFROM.BIX no longer begins with the messages taken from it: it is read whole next time.\n");
    result = removeCut() ? 0 : -1;
  } else if (lease && len == p.len) {
    // All of it consumed, and no other program has it open: it goes, as
    // the capture always went, and with it what noted a prefix of it.
    if (!removeFile("FROM.BIX")) {
      e = errno;
      myprintf("\n###  Cannot delete FROM.BIX  ###\n");
      result = -1;
    } else {
      result = flushFolder("FROM.BIX") && removeCut() ? 0 : -1;
    }
  } else {
    CaptureProof now = p;
    now.whole = len;
    result = writeCut(now) ? 0 : -1;
  }
  if (result < 0 && !errno) errno = e ? e : EIO;
  if (lease) dropLease(fileno(f));
  int keep = errno;
  closeStream(f);
  errno = keep;
  return result;
}
