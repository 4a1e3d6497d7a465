// Leases: how the update knows that no other program has the capture open,
// and keeps it so while it consumes the file.
#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "platform.h"
#include "platform_own.h"

bool takeWriteLease(int fd) {
  // Another open breaks the lease with SIGIO, whose default ends the
  // process: the update sees the break by asking instead.
  signal(SIGIO, SIG_IGN);
  return fileCalls.takeLease(fd) == 0;
}

bool writeLeaseHeld(int fd) { return fileCalls.fcntl(fd, F_GETLEASE, 0) == F_WRLCK; }

void dropLease(int fd) { fileCalls.fcntl(fd, F_SETLEASE, F_UNLCK); }
