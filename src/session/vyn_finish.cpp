// Session: the steps that finish a recorded update, taken by the update
// itself and, after a kill or a power failure, by the next start: each may
// be taken again, and each is on disk before the next.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "screen/screen.h"
#include "vyn_update.h"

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

Proof holds(const char* name, const UpdateRecord& r) {
  FILE* f = openToRead(name);
  if (!f)
    return errno == ENOENT || errno == ENOTDIR || errno == PF_NOTREG || errno == EISDIR ? PROOF_NO
                                                                                        : PROOF_UNREADABLE;
  bool ok = fileLength(f) == r.newSize;
  Checksum c;
  static char b[1 << 16];
  for (long n; ok && (n = readBytes(f, b, sizeof b)) != 0;) {
    if (n < 0) {
      int e = errno;
      closeStream(f);
      errno = e;
      return PROOF_UNREADABLE;
    }
    c.add(b, (size_t)n);
  }
  closeStream(f);
  return ok && c.value() == r.newSum && (int64_t)c.bytes() == r.newSize ? PROOF_YES : PROOF_NO;
}

Finish finishRecorded(const UpdateFiles& u, const UpdateRecord& r, FILE** held, bool newProven) {
  struct stat st;
  bool haveNew = lstat(u.newFile, &st) == 0;
  if (haveNew) {
    Proof proof = newProven ? PROOF_YES : holds(u.newFile, r);
    if (proof == PROOF_UNREADABLE) {
      myprintf("\n###  Cannot read %s  ###\n", u.newFile);
      return FINISH_FAILED;
    }
    if (proof == PROOF_NO) {
      myprintf(
          "\n%s is left as it is: it is not the file its update wrote. Keep what you need of it, then "
          "delete it and %s to go on.\n",
          u.newFile, u.record);
      return FINISH_LEFT;
    }
    // Holding nothing, it takes the place all the same, then goes with it.
    ReplaceStep step = replaceWith(u.newFile, u.target, true);
    if (step == REPLACE_RENAME_FAILED) myprintf("\n###  Cannot rename %s  ###\n", u.newFile);
    if (step == REPLACE_FLUSH_FAILED) sayFlushFailed(u.target);
    if (step != REPLACE_DONE) return FINISH_FAILED;
  } else {
    // Gone: renamed over the conference file, or (a power cut before the
    // folder was flushed) its entry never reached the disk.
    Proof proof = r.newSize == 0 && lstat(u.target, &st) != 0 ? PROOF_YES : holds(u.target, r);
    if (proof == PROOF_UNREADABLE) {
      myprintf("\n###  Cannot read %s  ###\n", u.target);
      return FINISH_FAILED;
    }
    if (proof == PROOF_NO) {
      myprintf("\nThe %s of that update never reached the disk: nothing of it counts.", u.newFile);
      return removeFile(u.record) && flushFolder(u.record) ? FINISH_DONE : FINISH_FAILED;
    }
  }
  if (r.newSize == 0 && lstat(u.target, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    if (!removeFile(u.target)) {
      myprintf("\n###  Cannot delete %s  ###\n", u.target);
      return FINISH_FAILED;
    }
    if (!flushFolder(u.target)) return FINISH_FAILED;
  }
  if (r.capture && consumeCapture(r, held) < 0) return FINISH_FAILED;
  if (!removeFile(u.record)) {
    myprintf("\n###  Cannot delete %s  ###\n", u.record);
    return FINISH_FAILED;
  }
  return flushFolder(u.record) ? FINISH_DONE : FINISH_FAILED;
}
