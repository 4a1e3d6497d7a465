// Session: the steps that finish a recorded update, taken by the update
// itself and, after a kill or a power failure, by the next start: each may
// be taken again, and each is on disk before the next.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "vyn_update.h"

namespace {

// Does file fd hold at offset at the len bytes of file src at from? -1: a read failed.
int sameBytes(int fd, int64_t at, int src, int64_t from, int64_t len) {
  static char a[1 << 14], b[1 << 14];
  for (int64_t done = 0; done < len;) {
    size_t k = (size_t)std::min<int64_t>(len - done, (int64_t)sizeof a);
    if (!readBytesAt(src, from + done, b, k)) return -1;
    if (!readBytesAt(fd, at + done, a, k)) return errno ? -1 : 0;
    if (memcmp(a, b, k) != 0) return 0;
    done += (int64_t)k;
  }
  return 1;
}

// Appends the len bytes of src at from to FROM.BIX through a, opened for
// it, and flushes them; false with its line on a failure.
bool appendBytes(Appending& a, int src, int64_t from, int64_t len) {
  static char b[1 << 16];
  bool ok = true;
  for (int64_t done = 0; ok && done < len;) {
    size_t k = (size_t)std::min<int64_t>(len - done, (int64_t)sizeof b);
    ok = readBytesAt(src, from + done, b, k) && writeBytes(a.out, b, k);
    if (!ok && !errno) errno = EIO;
    done += (int64_t)k;
  }
  AppendEnd end = appendClose(a, ok);
  if (end == APPEND_UNFLUSHED) myprintf("\n###  Cannot flush the folder of FROM.BIX  ###\n");
  if (end == APPEND_PARTIAL) saidPartial("FROM.BIX", "a message", errno);
  if (end == APPEND_FAILED) myprintf("\n###  Cannot write FROM.BIX  ###\n");
  return end == APPEND_OK;
}

bool openFromBix(Appending& a) {
  if (appendOpen(a, "FROM.BIX")) return true;
  myprintf("\n###  Cannot write FROM.BIX  ###\n");
  return false;
}

// What FROM.$$$ gained after the copy (another program appended to the
// capture) goes to FROM.BIX, so that it is read next time: each move noted
// in the record (at FROM.BIX's length as opened for it) before it is made,
// so that a kill in it neither loses nor doubles it. false with the
// failure's line (errno set).
bool keepGained(const UpdateFiles& u, UpdateRecord& r, int fd, int64_t len) {
  int64_t from = r.seen.end;
  for (int i = 0; i < r.moves; i++) {
    // A move noted: made already, or to be made again from its start.
    int64_t at = r.movedAt[i], n = r.movedLen[i];
    int in = open("FROM.BIX", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    int64_t have = in >= 0 && fstat(in, &st) == 0 ? (int64_t)st.st_size : 0;
    int same = in >= 0 && have >= at + n ? sameBytes(in, at, fd, from, n) : 0;
    // Cut short by the kill: only what is a start of this move's bytes is
    // cut back; whatever else follows the old end is another program's.
    int ours = !same && in >= 0 && have > at && have < at + n ? sameBytes(in, at, fd, from, have - at) : 0;
    if (in >= 0) close(in);
    if (same < 0 || ours < 0) {
      myprintf("\n###  Cannot read FROM.BIX  ###\n");
      return false;
    }
    if (ours && !cutBack("FROM.BIX", at)) {
      myprintf("\n###  Cannot cut FROM.BIX back  ###\n");
      return false;
    }
    Appending a;
    if (!same && !(openFromBix(a) && appendBytes(a, fd, from, n))) return false;
    from += n;
  }
  if (len <= from) return true;
  Appending a;
  if (!openFromBix(a)) return false;
  if (!noteMove(u, r, a.before, len - from)) {
    appendClose(a, false);
    return false;
  }
  return appendBytes(a, fd, from, len - from);
}

// The capture's step: FROM.$$$ goes, once it is known to be the capture
// copied and what it gained since is kept. A FROM.$$$ that is not that file
// (or no longer holds its bytes) is left as it is, with a line. 0 done (or
// left); on a failure its line and errno set, -1.
int dropCapture(const UpdateFiles& u, UpdateRecord& r) {
  struct stat st;
  if (lstat(MARK, &st) != 0) return 0;  // gone: the step was taken
  FILE* f = openToRead(MARK);
  const char* why = nullptr;
  int64_t len = 0;
  if (!f) {
    why = errno == PF_NOTREG || errno == EISDIR ? "it is not the capture read" : nullptr;
    if (!why) {
      myprintf("\n###  Cannot read %s  ###\n", MARK);
      return -1;
    }
  } else {
    len = fileLength(f);
    int64_t moved = 0;  // what the record says went to FROM.BIX already
    for (int i = 0; i < r.moves; i++) moved += r.movedLen[i];
    int m = len >= r.seen.end + moved ? captureMatches(fileno(f), r.seen) : 0;
    if (m < 0) {
      int e = errno;
      fclose(f);
      myprintf("\n###  Cannot read %s  ###\n", MARK);
      errno = e;
      return -1;
    }
    if (!m) why = "it does not hold the capture's bytes that were read";
  }
  if (why) {
    if (f) fclose(f);
    myprintf("\n%s is left as it is: %s.\n", MARK, why);
    return 0;
  }
  bool ok = keepGained(u, r, fileno(f), len);
  int e = errno;
  fclose(f);
  if (!ok) {
    errno = e;
    return -1;
  }
  if (!removeFile(MARK, P_DELCAP)) {
    myprintf("\n###  Cannot delete %s  ###\n", MARK);
    return -1;
  }
  return flushFolder(MARK) ? 0 : -1;
}

}  // namespace

void sayFlushFailed(const char* name) {
  int e = errno ? errno : EIO;
  char dir[PATH_MAX];
  folderOfName(name, dir, sizeof dir);
  myprintf("\n###  Cannot flush the folder %s  ###\n", dir);
  errno = e;
}

bool flushFolder(const char* name) {
  if (flushFolderOf(name)) return true;
  sayFlushFailed(name);
  return false;
}

int holds(const char* name, const UpdateRecord& r) {
  FILE* f = openToRead(name);
  if (!f) return errno == ENOENT || errno == ENOTDIR || errno == PF_NOTREG || errno == EISDIR ? 0 : -1;
  bool ok = fileLength(f) == r.newSize;
  Checksum c;
  static char b[1 << 16];
  for (long n; ok && (n = readBytes(f, b, sizeof b)) != 0;) {
    if (n < 0) {
      int e = errno;
      fclose(f);
      errno = e;
      return -1;
    }
    c.add(b, (size_t)n);
  }
  fclose(f);
  return ok && c.value() == r.newSum && (int64_t)c.bytes() == r.newSize;
}

bool captureStays(const UpdateRecord& r) {
  if (!r.capture) return false;
  FILE* f = openToRead("FROM.BIX");
  if (!f) return false;
  bool same = fileLength(f) >= r.seen.end && captureMatches(fileno(f), r.seen) == 1;
  fclose(f);
  return same;
}

int finishRecorded(const UpdateFiles& u, UpdateRecord& r) {
  struct stat st;
  bool haveNew = lstat(u.newFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == r.newSize;
  bool haveTarget = lstat(u.target, &st) == 0;
  if (haveNew && haveTarget && !r.hasConf) {
    // A conference file made since the update read there was none.
    myprintf("\n%s is left as it is: %s is not the file its update read.\n", u.newFile, u.target);
    return 1;
  }
  if (haveNew) {
    // Holding nothing, it takes the place all the same, then goes with it:
    // an empty file can hold no message, whatever became of identities.
    int step = replaceWith(u.newFile, u.target, true);
    if (step == 1) myprintf("\n###  Cannot rename %s  ###\n", u.newFile);
    if (step == 2) sayFlushFailed(u.target);
    if (step) return -1;
  } else if (r.newSize > 0 && holds(u.target, r) != 1) {
    // Neither the new file nor the conference file it became.
    myprintf("\n%s is left as it is: the %s of its update is gone.\n", r.capture ? MARK : u.record,
             u.newFile);
    return 1;
  }
  if (r.newSize == 0 && lstat(u.target, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    if (!removeFile(u.target, P_DELCONF)) {
      myprintf("\n###  Cannot delete %s  ###\n", u.target);
      return -1;
    }
    if (!flushFolder(u.target)) return -1;
  }
  if (r.capture && dropCapture(u, r) < 0) return -1;
  if (!removeFile(u.record, P_DELNEW)) {
    myprintf("\n###  Cannot delete %s  ###\n", u.record);
    return -1;
  }
  return flushFolder(u.record) ? 0 : -1;
}
