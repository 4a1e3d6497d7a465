// Reading the program's files: opens that never wait, reads that say a
// failure from the end, DOS text mode, the input streams' buffers.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_own.h"

int textGetc(FILE* f) {
  for (;;) {
    int c = getc(f);
    if (c == '\r') continue;
    if (c != 26) return c;
    fseek(f, 0, SEEK_END);
    return EOF;
  }
}

void giveInputBuffer(FILE* f, int slot) {
  static char buf[2][1 << 16];
  if (f && (slot == 0 || slot == 1)) setvbuf(f, buf[slot], _IOFBF, sizeof buf[slot]);
}

const char* reasonText(int e) {
  if (e == PF_NOTREG) return "Not a regular file";
  if (e == PF_NOTOWN) return "It is another user's file";
  if (e == PF_ISLINK) return "It is a symbolic link, which is not followed";
  if (e == PF_CHANGED) return "Another program wrote to it meanwhile";
  if (e == PF_INPUT) return "It is one of the files this run reads";
  return strerror(e);
}

int openRegular(const char* name, int flags, mode_t mode) {
  int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) return -1;
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0)
    e = errno;
  else if (S_ISDIR(st.st_mode))
    e = EISDIR;
  else if (!S_ISREG(st.st_mode))
    e = PF_NOTREG;
  int fl = e ? 0 : fcntl(fd, F_GETFL);
  if (!e && (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) e = errno;
  if (!e) return fd;
  close(fd);
  errno = e;
  return -1;
}

FILE* streamOn(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

FILE* openToRead(const char* name) {
  if (failsNow(P_OPEN)) {
    errno = EIO;
    return nullptr;
  }
  return streamOn(openRegular(name, O_RDONLY), "rb");
}

// A stream found in error after a call: its reason, or EIO when errno has none.
static int readFailedHere() {
  if (!errno) errno = EIO;
  return -1;
}

long readBytes(FILE* f, char* b, size_t n) {
  if (failsNow(P_READ)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  size_t k = fread(b, 1, n, f);
  return ferror(f) ? readFailedHere() : (long)k;
}

int readLine(char* b, int n, FILE* f) {
  if (failsNow(P_READ)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  bool got = fgets(b, n, f) != nullptr;
  return ferror(f) ? readFailedHere() : got;
}

int readTextLine(char* b, int n, FILE* f) {
  if (failsNow(P_READ)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  int k = 0, c = 0;
  while (k < n - 1 && c != '\n' && (c = textGetc(f)) != EOF) b[k++] = (char)c;
  if (n > 0) b[k] = 0;
  return ferror(f) ? readFailedHere() : k > 0;
}

bool readBytesAt(int fd, int64_t at, char* b, size_t n) {
  if (failsNow(P_READ)) {
    errno = EIO;
    return false;
  }
  for (size_t got = 0; got < n;) {
    ssize_t k = pread(fd, b + got, n - got, (off_t)(at + (int64_t)got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) {
      if (k == 0) errno = 0;
      return false;
    }
    got += (size_t)k;
  }
  return true;
}

bool seekTo(FILE* f, int64_t off) {
  if (failsNow(P_SEEK)) {
    errno = EIO;
    return false;
  }
  return fseeko(f, (off_t)off, SEEK_SET) == 0;
}
