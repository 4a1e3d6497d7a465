// Files in a folder that other users may write too: whose a file is, what
// the program reads of its own, the mode an update's new file keeps, and
// what a sticky folder lets this user rename or delete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform.h"
#include "platform_own.h"

int ownEntry(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT ? 0 : -1;
  errno = S_ISLNK(st.st_mode)      ? PF_ISLINK
          : S_ISDIR(st.st_mode)    ? EISDIR
          : !S_ISREG(st.st_mode)   ? PF_NOTREG
          : st.st_uid != geteuid() ? PF_NOTOWN
                                   : 0;
  return errno ? -1 : 1;
}

FILE* openOwnToRead(const char* name) {
  int fd = openRegular(name, O_RDONLY | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) errno = PF_ISLINK;
  struct stat st;
  if (fd >= 0 && fstat(fd, &st) == 0 && st.st_uid != geteuid()) {
    fileCalls.close(fd);
    fd = -1;
    errno = PF_NOTOWN;
  }
  return streamOn(fd, "rb");
}

void keepModeOf(FILE* old, FILE* made) {
  struct stat st;
  if (!old || !made || fstat(fileno(old), &st) != 0) return;
  // The group first: a change of group may clear the set-group-ID bit.
  if (fchown(fileno(made), (uid_t)-1, st.st_gid) != 0) {
    // Not a group of this user's: the folder's default stays.
  }
  if (fchmod(fileno(made), st.st_mode & 07777) != 0) {
    // A file system without modes: what it gives stays.
  }
}

bool mayRemoveEntry(const char* name) {
  struct stat st, dt;
  if (lstat(name, &st) != 0) return true;
  char dir[PATH_MAX];
  folderOfName(name, dir, sizeof dir);
  // A folder this user cannot write stops the update at its first step,
  // before anything is changed: that failure says so itself.
  if (access(dir, W_OK | X_OK) != 0 || stat(dir, &dt) != 0) return true;
  uid_t me = geteuid();
  if ((dt.st_mode & S_ISVTX) && me != 0 && st.st_uid != me && dt.st_uid != me) {
    errno = EPERM;
    return false;
  }
  return true;
}
