// The real file calls behind the table of platform_calls.h: the system's
// and the library's, each in the shape its entry takes.
#include "platform_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform.h"

namespace real {

int openFile(const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); }

FILE* fdopen(int fd, const char* mode) { return ::fdopen(fd, mode); }

int dup(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// A stream found in error after a call: its reason, or EIO when errno has none.
static int failedHere() {
  if (!errno) errno = EIO;
  return -1;
}

long read(FILE* f, char* b, size_t n) {
  errno = 0;
  size_t k = fread(b, 1, n, f);
  return ferror(f) ? failedHere() : (long)k;
}

int readLine(char* b, int n, FILE* f) {
  errno = 0;
  bool got = fgets(b, n, f) != nullptr;
  return ferror(f) ? failedHere() : got;
}

int readTextLine(char* b, int n, FILE* f) {
  errno = 0;
  int k = 0, c = 0;
  while (k < n - 1 && c != '\n' && (c = textGetc(f)) != EOF) b[k++] = (char)c;
  if (n > 0) b[k] = 0;
  return ferror(f) ? failedHere() : k > 0;
}

long readAt(int fd, char* b, size_t n, off_t at) {
  size_t got = 0;
  while (got < n) {
    ssize_t k = pread(fd, b + got, n - got, at + (off_t)got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += (size_t)k;
  }
  return (long)got;
}

int seek(FILE* f, off_t off) { return fseeko(f, off, SEEK_SET); }

int place(FILE* f) { return fseeko(f, 0, SEEK_CUR); }

size_t write(const char* s, size_t n, FILE* f) { return fwrite(s, 1, n, f); }

int flush(FILE* f) { return fflush(f); }

int sync(FILE* f) { return fflush(f) == 0 && fsync(fileno(f)) == 0 ? 0 : -1; }

int syncFolder(const char* dir) {
  int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  int r = fsync(fd);
  int e = errno;
  ::close(fd);
  errno = e;
  return r;
}

int truncate(const char* name, off_t len) { return ::truncate(name, len); }

int rename(const char* from, const char* to) { return ::rename(from, to); }

int renameNew(const char* from, const char* to) {
  int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r == 0 || (errno != EINVAL && errno != ENOSYS)) return r;
  // A file system without it: under the folder's lock nobody else makes
  // the name between the look and the rename.
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

int unlink(const char* name) { return ::unlink(name); }

int closeStream(FILE* f) { return fclose(f); }

int close(int fd) { return ::close(fd); }

int flock(int fd, int how) { return ::flock(fd, how); }

int takeLease(int fd) { return ::fcntl(fd, F_SETLEASE, F_WRLCK); }

int fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }

}  // namespace real
