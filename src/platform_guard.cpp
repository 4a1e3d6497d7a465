// What keeps others out while the program writes: the folder locks, and the
// signals held back while a file is replaced.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#include <ctime>
#include <initializer_list>
#include <sys/file.h>

void holdSignals(sigset_t* old) {
  sigset_t s;
  sigemptyset(&s);
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&s, n);
  sigprocmask(SIG_BLOCK, &s, old);
}

// Each slot's lock: its file, the folder it is in, and the file's name there.
struct HeldLock {
  volatile int fd = -1, dir = -1;
  char name[32];
};
static HeldLock held[LOCK_SLOTS];

void releaseLock(LockSlot slot) {
  HeldLock& h = held[slot];
  int fd = h.fd, dir = h.dir;
  h.fd = -1;
  h.dir = -1;
  // Removed while still held, so no other run can hold a lock on this file.
  if (fd >= 0 && dir >= 0) unlinkat(dir, h.name, 0);
  if (fd >= 0) close(fd);
  if (dir >= 0) close(dir);
}

void releaseLocks() {
  for (int s = 0; s < LOCK_SLOTS; s++) releaseLock((LockSlot)s);
}

// Does another slot hold the lock file name in the folder of descriptor dir?
static bool heldElsewhere(LockSlot slot, int dir, const char* name) {
  FileId here = idOfDescriptor(dir);
  for (int s = 0; s < LOCK_SLOTS; s++)
    if (s != slot && held[s].fd >= 0 && strcmp(held[s].name, name) == 0 &&
        sameFile(idOfDescriptor(held[s].dir), here))
      return true;
  return false;
}

int takeLock(LockSlot slot, const char* dir, const char* name, int waitMs) {
  static bool reg = false;
  if (!reg && atexit(releaseLocks) == 0) reg = true;
  releaseLock(slot);
  HeldLock& h = held[slot];
  snprintf(h.name, sizeof h.name, "%s", name);
  int dfd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0 && (errno == ENOENT || errno == ENOTDIR)) return 2;  // no file can be written there
  if (dfd < 0) return -1;
  // Two descriptors of one file would lock each other out: one lock serves both.
  if (heldElsewhere(slot, dfd, name)) {
    close(dfd);
    return 1;
  }
  for (int waited = 0;;) {
    int fd = openat(dfd, name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      int e = errno;
      // Another user's lock file, or a folder this user cannot write: a lock
      // on a descriptor for reading holds the same.
      fd = openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && faccessat(dfd, ".", W_OK, 0) != 0) {  // no file of it can be written there
        close(dfd);
        return 2;
      }
      if (fd < 0) errno = e;
    }
    if (fd < 0) {
      int e = errno;
      close(dfd);
      errno = e;
      return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      close(fd);
      if (e == EWOULDBLOCK && waited < waitMs) {
        struct timespec pause = {0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        waited += 50;
        continue;
      }
      close(dfd);
      errno = e;
      return e == EWOULDBLOCK ? 0 : -1;
    }
    // The run before may have removed the file just before it let go of the
    // lock: only a lock on the file that the name still gives counts.
    if (sameFile(idOfDescriptor(fd), idOfEntryAt(dfd, name))) {
      h.dir = dfd;
      h.fd = fd;
      return 1;
    }
    close(fd);
  }
}
