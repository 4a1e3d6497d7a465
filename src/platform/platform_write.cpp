// Writing the program's files: made new, appended to, written, flushed,
// renamed and deleted, each step checked, counted and traced for tests.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_own.h"

// The streams opened for writing: their names, for the trace of their
// writes, and the checksum of what was written to each.
struct Writer {
  FILE* f;
  Checksum sum;
  char name[PATH_MAX];
};
static Writer writers[8];

static void noteWriter(FILE* f, const char* name, bool made) {
  if (!f) return;
  for (Writer& t : writers)
    if (!t.f) {
      t.f = f;
      t.sum = Checksum{};
      snprintf(t.name, sizeof t.name, "%s", name);
      break;
    }
  if (made) traceStep(PfStep::CREATE, name);
}

static Writer* writerOf(FILE* f) {
  for (Writer& t : writers)
    if (t.f == f) return &t;
  return nullptr;
}

bool writtenSum(FILE* f, Checksum* sum) {
  Writer* t = writerOf(f);
  if (t) *sum = t->sum;
  return t != nullptr;
}

static void forgetWriter(FILE* f) {
  for (Writer& t : writers)
    if (t.f == f) t.f = nullptr;
}

FILE* createNew(const char* name, bool readable) {
  FileStep step;
  if (failsNow(P_CREATE)) {
    errno = EACCES;
    return nullptr;
  }
  // O_EXCL: a name that exists fails, a link or a FIFO of that name too.
  FILE* f = streamOn(
      open(name, (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
           0666),
      readable ? "wb+" : "wb");
  noteWriter(f, name, true);
  return f;
}

FILE* openToAppend(const char* name, bool own) {
  if (failsNow(P_CREATE)) {
    errno = EACCES;
    return nullptr;
  }
  bool had = access(name, F_OK) == 0;
  if (own && ownEntry(name) < 0) return nullptr;
  int fd = openRegular(name, O_WRONLY | O_APPEND | O_CREAT | (own ? O_NOFOLLOW : 0), 0666);
  if (fd < 0 && own && errno == ELOOP) errno = PF_ISLINK;
  FILE* f = streamOn(fd, "ab");
  noteWriter(f, name, !had);
  return f;
}

bool cutBack(const char* name, int64_t len) {
  FileStep step;
  if (failsNow(P_TRUNC)) {
    errno = EIO;
    return false;
  }
  traceStep(PfStep::TRUNC, name, nullptr, nullptr, (size_t)len);
  return truncate(name, (off_t)len) == 0;
}

bool writeBytes(FILE* f, const char* s, size_t n) {
  FileStep step;
  Writer* w = writerOf(f);
  if (w) {
    w->sum.add(s, n);
    traceStep(PfStep::WRITE, w->name, nullptr, s, n);
  }
  size_t part;
  if (writeFails(n, &part)) {
    // A full disk: the bytes before the limit land, the rest do not.
    if (part) fwrite(s, 1, part, f);
    errno = ENOSPC;
    return false;
  }
  return fwrite(s, 1, n, f) == n;
}

bool flushToDisk(FILE* f) {
  FileStep step;
  if (failsNow(P_SYNC)) {
    errno = EIO;
    return false;
  }
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (ok) {
    if (Writer* w = writerOf(f)) traceStep(PfStep::SYNC, w->name);
  }
  return ok;
}

bool closeFile(FILE* f) {
  FileStep step;
  forgetWriter(f);
  bool bad = failsNow(P_CLOSE);
  bool ok = fclose(f) == 0;
  if (bad) errno = EIO;
  return ok && !bad;
}

void closeStream(FILE* f) {
  forgetWriter(f);
  fclose(f);
}

bool renameOver(const char* from, const char* to) {
  FileStep step;
  if (failsNow(P_RENAME)) {
    errno = EXDEV;
    return false;
  }
  if (rename(from, to) != 0) return false;
  traceStep(PfStep::RENAME, from, to);
  return true;
}

bool renameToNew(const char* from, const char* to) {
  FileStep step;
  if (failsNow(P_RENAME)) {
    errno = EXDEV;
    return false;
  }
  int r = renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
  if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
    // A file system without it: under the folder's lock nobody else makes
    // the name between the look and the rename.
    struct stat st;
    if (lstat(to, &st) == 0) {
      errno = EEXIST;
      return false;
    }
    r = rename(from, to);
  }
  if (r != 0) return false;
  traceStep(PfStep::RENAME, from, to);
  return true;
}

bool removeFile(const char* name) {
  FileStep step;
  if (failsNow(P_DELETE, name)) {
    errno = EACCES;
    return false;
  }
  if (unlink(name) == 0) {
    traceStep(PfStep::REMOVE, name);
    return true;
  }
  return errno == ENOENT;
}

bool flushFolderOf(const char* name) {
  FileStep step;
  if (failsNow(P_SYNCDIR)) {
    errno = EIO;
    return false;
  }
  char dir[PATH_MAX];
  folderOfName(name, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int e = errno;
  close(fd);
  if (ok) traceStep(PfStep::SYNCDIR, dir);
  errno = e;
  return ok;
}
