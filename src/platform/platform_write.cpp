// Writing the program's files: made new, appended to, written, flushed,
// renamed and deleted, each step checked, through the table of file calls.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"
#include "platform_own.h"

// The streams opened for writing, and the checksum of what was written to each.
struct Writer {
  FILE* f;
  Checksum sum;
};
static Writer writers[8];

static void noteWriter(FILE* f) {
  if (!f) return;
  for (Writer& t : writers)
    if (!t.f) {
      t.f = f;
      t.sum = Checksum{};
      break;
    }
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
  // O_EXCL: a name that exists fails, a link or a FIFO of that name too.
  FILE* f = streamOn(
      fileCalls.openNew(
          name, (readable ? O_RDWR : O_WRONLY) | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
          0666),
      readable ? "wb+" : "wb");
  noteWriter(f);
  return f;
}

FILE* openToAppend(const char* name, bool own) {
  if (own && ownEntry(name) < 0) return nullptr;
  int fd = openRegular(name, O_WRONLY | O_APPEND | O_CREAT | (own ? O_NOFOLLOW : 0), 0666);
  if (fd < 0 && own && errno == ELOOP) errno = PF_ISLINK;
  FILE* f = streamOn(fd, "ab");
  noteWriter(f);
  return f;
}

bool cutBack(const char* name, int64_t len) { return fileCalls.truncate(name, (off_t)len) == 0; }

bool writeBytes(FILE* f, const char* s, size_t n) {
  if (Writer* w = writerOf(f)) w->sum.add(s, n);
  return fileCalls.write(s, n, f) == n;
}

bool flushToDisk(FILE* f) { return fileCalls.sync(f) == 0; }

bool closeFile(FILE* f) {
  forgetWriter(f);
  return fileCalls.closeWritten(f) == 0;
}

void closeStream(FILE* f) {
  forgetWriter(f);
  fileCalls.closeRead(f);
}

bool renameOver(const char* from, const char* to) { return fileCalls.rename(from, to) == 0; }

bool renameToNew(const char* from, const char* to) { return fileCalls.renameNew(from, to) == 0; }

bool removeFile(const char* name) { return fileCalls.unlink(name) == 0 || errno == ENOENT; }

bool flushFolderOf(const char* name) {
  char dir[PATH_MAX];
  folderOfName(name, dir, sizeof dir);
  return fileCalls.syncFolder(dir) == 0;
}
