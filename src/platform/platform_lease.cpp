// Leases: how the update knows that no other program has the capture open,
// and keeps it so while it consumes the file.
#include <fcntl.h>

#include <cerrno>
#include <csignal>

#include "platform.h"
#include "platform_own.h"

bool takeWriteLease(int fd) {
  if (failsNow(P_LEASE)) {
    errno = EAGAIN;
    return false;
  }
  // Another open breaks the lease with SIGIO, whose default ends the
  // process: the update sees the break by asking instead.
  signal(SIGIO, SIG_IGN);
  return fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
}

bool writeLeaseHeld(int fd) { return fcntl(fd, F_GETLEASE) == F_WRLCK; }

void dropLease(int fd) { fcntl(fd, F_SETLEASE, F_UNLCK); }
