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

int finishRecorded(const UpdateFiles& u, const UpdateRecord& r, FILE** held, bool newProven) {
  struct stat st;
  bool haveNew = lstat(u.newFile, &st) == 0;
  if (haveNew) {
    int proof = newProven ? 1 : holds(u.newFile, r);
    if (proof < 0) {
      myprintf("\n###  Cannot read %s  ###\n", u.newFile);
      return -1;
    }
    if (!proof) {
      myprintf("\n%s is left as it is: it is not the file its update wrote. Keep what you need of it, then "
               "delete it and %s to go on.\n",
               u.newFile, u.record);
      return 1;
    }
    // Holding nothing, it takes the place all the same, then goes with it.
    int step = replaceWith(u.newFile, u.target, true);
    if (step == 1) myprintf("\n###  Cannot rename %s  ###\n", u.newFile);
    if (step == 2) sayFlushFailed(u.target);
    if (step) return -1;
  } else {
    // Gone: renamed over the conference file, or (a power cut before the
    // folder was flushed) its entry never reached the disk.
    int proof = r.newSize == 0 && lstat(u.target, &st) != 0 ? 1 : holds(u.target, r);
    if (proof < 0) {
      myprintf("\n###  Cannot read %s  ###\n", u.target);
      return -1;
    }
    if (!proof) {
      myprintf("\nThe %s of that update never reached the disk: nothing of it counts.", u.newFile);
      return removeFile(u.record, P_DELNEW) && flushFolder(u.record) ? 0 : -1;
    }
  }
  if (r.newSize == 0 && lstat(u.target, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    if (!removeFile(u.target, P_DELCONF)) {
      myprintf("\n###  Cannot delete %s  ###\n", u.target);
      return -1;
    }
    if (!flushFolder(u.target)) return -1;
  }
  if (r.capture && consumeCapture(r, held) < 0) return -1;
  if (!removeFile(u.record, P_DELNEW)) {
    myprintf("\n###  Cannot delete %s  ###\n", u.record);
    return -1;
  }
  return flushFolder(u.record) ? 0 : -1;
}
