// What keeps others out while the program writes: the folder locks, and the
// signals held back while a file is replaced.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform.h"
#include "platform_own.h"

void holdSignals(sigset_t* old) {
  sigset_t s;
  sigemptyset(&s);
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&s, n);
  sigprocmask(SIG_BLOCK, &s, old);
}

// Each slot's lock: a descriptor of its folder.
static volatile int held[LOCK_SLOTS] = {-1, -1};

void releaseLock(LockSlot slot) {
  int fd = held[slot];
  held[slot] = -1;
  if (fd >= 0) fileCalls.close(fd);
}

void releaseLocks() {
  for (int s = 0; s < LOCK_SLOTS; s++) releaseLock((LockSlot)s);
}

// An exclusive flock on fd, waiting up to waitMs for another's: 0 taken;
// -1 failed (errno, EWOULDBLOCK when it stayed held).
static int lockWaiting(int fd, int waitMs) {
  for (int waited = 0;; waited += 50) {
    if (fileCalls.flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK || waited >= waitMs) return -1;
    struct timespec pause = {0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

int takeLock(LockSlot slot, const char* dir, int waitMs) {
  releaseLock(slot);
  int dfd = fileCalls.open(dir, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
  if (dfd < 0 && (errno == ENOENT || errno == ENOTDIR)) return 2;  // no file can be written there
  if (dfd < 0) {
    // A folder this user can neither read nor write: nothing to collide on.
    int e = errno;
    if (e == EACCES && access(dir, W_OK) != 0) return 2;
    errno = e;
    return -1;
  }
  // Two descriptors of one folder would lock each other out: one lock serves both.
  FileId here = idOfDescriptor(dfd);
  for (int s = 0; s < LOCK_SLOTS; s++)
    if (s != slot && held[s] >= 0 && sameFile(idOfDescriptor(held[s]), here)) {
      fileCalls.close(dfd);
      return 1;
    }
  if (lockWaiting(dfd, waitMs) != 0) {
    int e = errno;
    fileCalls.close(dfd);
    errno = e;
    return e == EWOULDBLOCK ? 0 : -1;
  }
  held[slot] = dfd;
  return 1;
}

int lockFile(const char* name, bool create, int waitMs, bool* made) {
  *made = false;
  for (int tries = 0; tries < 100; tries++) {
    int fd = fileCalls.open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
    if (fd < 0 && errno == ENOENT && create) {
      fd = fileCalls.open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // another run made it just now
      *made = fd >= 0;
    }
    if (fd < 0) {
      if (errno == ELOOP) errno = PF_ISLINK;
      return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      int e = S_ISDIR(st.st_mode) ? EISDIR : PF_NOTREG;
      fileCalls.close(fd);
      errno = e;
      return -1;
    }
    if (lockWaiting(fd, waitMs) != 0) {
      int e = errno;
      fileCalls.close(fd);
      errno = e;
      return -1;
    }
    // The run before may have put another file in its place (a rename over
    // it) before it let go: only a lock on the file that the name gives counts.
    if (sameFile(idOfDescriptor(fd), idOfEntry(name))) return fd;
    fileCalls.close(fd);
    *made = false;
  }
  errno = EAGAIN;
  return -1;
}
