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
    // A carriage return is dropped wherever it stands, not only before a line feed: "a\rb" reads
    // as "ab".
    if (c == '\r') continue;
    if (c != 26) return c;
    // Byte 26 ends the text; without this seek the next call would return the bytes behind it.
    fseek(f, 0, SEEK_END);
    return EOF;
  }
}

// The buffers are static, one per slot, so two streams open at once must not share a slot; setvbuf
// has to come before the stream's first read.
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
  flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = (flags & O_APPEND ? fileCalls.openAppend : fileCalls.openRead)(name, flags, mode);
  if (fd < 0) return -1;
  struct stat st;
  int e = 0;
  if (fstat(fd, &st) != 0)
    e = errno;
  else if (S_ISDIR(st.st_mode))
    e = EISDIR;
  else if (!S_ISREG(st.st_mode))
    e = PF_NOTREG;
  // O_NONBLOCK was needed only for the open; the other status flags, O_APPEND among them, are
  // kept.
  int fl = e ? 0 : fileCalls.fcntl(fd, F_GETFL, 0);
  if (!e && (fl < 0 || fileCalls.fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0)) e = errno;
  if (!e) return fd;
  fileCalls.close(fd);
  errno = e;
  return -1;
}

FILE* streamOn(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  FILE* f = fileCalls.fdopen(fd, mode);
  if (!f) {
    // The close may change errno, so the reason fdopen failed is put back after it.
    int e = errno;
    fileCalls.close(fd);
    errno = e;
  }
  return f;
}

FILE* openToRead(const char* name) { return streamOn(openRegular(name, O_RDONLY), "rb"); }

long readBytes(FILE* f, char* b, size_t n) { return fileCalls.read(f, b, n); }

int readLine(char* b, int n, FILE* f) { return fileCalls.readLine(b, n, f); }

int readTextLine(char* b, int n, FILE* f) { return fileCalls.readTextLine(b, n, f); }

long readAtMost(int fd, int64_t at, char* b, size_t n) { return fileCalls.readAt(fd, b, n, (off_t)at); }

bool readBytesAt(int fd, int64_t at, char* b, size_t n) {
  long k = readAtMost(fd, at, b, n);
  // A short read clears errno, which tells the file's end from a failure: with 10 bytes asked and
  // 4 left, k is 4 and the result is false with errno 0.
  if (k >= 0 && (size_t)k < n) errno = 0;
  return k >= 0 && (size_t)k == n;
}

bool seekTo(FILE* f, int64_t off) { return fileCalls.seek(f, (off_t)off) == 0; }

bool flushStream(FILE* f) { return fileCalls.flush(f) == 0; }

void fixOffset(FILE* f) { fileCalls.place(f); }

// Unlike openRegular, this takes a folder or a FIFO too, and the descriptor stays non-blocking.
int openDescriptor(const char* name) {
  return fileCalls.open(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
}

int descriptorOf(FILE* f) { return fileCalls.dup(fileno(f)); }

void closeDescriptor(int fd) {
  if (fd >= 0) fileCalls.close(fd);
}
