// The platform's seam for tests: the table of file calls (platform_calls.h)
// as the test builds have it, each entry a wrapper of the real call. The
// wrappers keep the name each descriptor was opened under, and with it make
// the chosen use of an operation fail, trace the persistence steps, and kill
// the process at a step; with nothing asked of them they are the real calls.
// Built into the test builds only.
#include "platform_faults.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "platform_own.h"

#ifdef VYN_TEST_HOOKS

namespace {

// ---- the names of the open descriptors -------------------------------------

// A descriptor opened through the table: the name the program gave, and
// whether it was opened to be written (made new, or appended to).
struct Opened {
  int fd = -1;
  bool written = false;
  char name[PATH_MAX];
};
Opened opened[64];

void keepName(int fd, const char* name, bool written) {
  Opened* free = nullptr;
  for (Opened& o : opened) {
    if (o.fd == fd) free = &o;  // a descriptor closed behind the table's back
    if (!free && o.fd < 0) free = &o;
  }
  if (!free) return;
  free->fd = fd;
  free->written = written;
  snprintf(free->name, sizeof free->name, "%s", name);
}

const Opened* openedAs(int fd) {
  for (const Opened& o : opened)
    if (o.fd == fd && fd >= 0) return &o;
  return nullptr;
}

const char* nameOf(int fd) {
  const Opened* o = openedAs(fd);
  return o ? o->name : nullptr;
}

const char* nameOf(FILE* f) { return nameOf(fileno(f)); }

// The name of a stream the program wrote: null for one only read.
const char* writtenName(FILE* f) {
  const Opened* o = openedAs(fileno(f));
  return o && o->written ? o->name : nullptr;
}

// Async-signal-safe: a handler lets go of the locks.
void forgetName(int fd) {
  for (Opened& o : opened)
    if (o.fd == fd) o.fd = -1;
}

// ---- failures, steps and the trace ----------------------------------------

// Which operation fails, and at which use (bytes for P_WRITE); and a second
// operation that fails as well. A name given: only the uses on a file whose
// name ends in it count.
PlatOp failOp = P_NOPS, alsoOp = P_NOPS;
long failAt = 0, alsoAt = 0;
long used[P_NOPS];
char failName[64];

bool endsIn(const char* name) {
  size_t k = strlen(failName), n = name ? strlen(name) : 0;
  return n >= k && strcmp(name + n - k, failName) == 0;
}

// Is this use of op (on file name; a rename's either name) the one that is to fail?
bool failsNow(PlatOp op, const char* name, const char* to = nullptr) {
  if (op != failOp && op != alsoOp) return false;
  if (op == failOp && failName[0] && !endsIn(name) && !(to && endsIn(to))) return false;
  ++used[op];
  return used[op] == (op == failOp ? failAt : alsoAt);
}

// A write of n bytes: does it fail, and how many of its bytes land first
// (P_WRITE counts bytes: the write that passes the limit fails part-way,
// every later one whole)?
bool writeFails(size_t n, size_t* part, const char* name) {
  *part = 0;
  if (failOp != P_WRITE || failAt <= 0 || (failName[0] && !endsIn(name))) return false;
  long before = used[P_WRITE];
  used[P_WRITE] += (long)n;
  if (before < failAt && used[P_WRITE] >= failAt) {
    *part = (size_t)(failAt - 1 - before);
    return true;
  }
  return before >= failAt;
}

void (*tracer)(const PfStep&) = nullptr;

void traceStep(PfStep::Kind k, const char* name, const char* to = nullptr, const char* data = nullptr,
               size_t n = 0) {
  if (tracer) tracer(PfStep{k, name, to, data, n});
}

long killat = 0, steps = 0;

void stepTaken() {
  if (++steps == killat) raise(SIGKILL);
}

// The two steps of an operation that changes a file: its entry, and its return.
struct Step {
  Step() { stepTaken(); }
  ~Step() { stepTaken(); }
};

// ---- the wrappers ----------------------------------------------------------

namespace wrap {

const FileCalls& sys = realFileCalls;

// An open through entry call; a file that it made is traced.
int opening(int (*call)(const char*, int, mode_t), const char* name, int flags, mode_t mode, bool written) {
  bool had = (flags & O_CREAT) && !(flags & O_EXCL) && access(name, F_OK) == 0;
  int fd = call(name, flags, mode);
  if (fd < 0) return fd;
  keepName(fd, name, written);
  if ((flags & O_CREAT) && !had) traceStep(PfStep::CREATE, name);
  return fd;
}

int openRead(const char* name, int flags, mode_t mode) {
  if (failsNow(P_OPEN, name)) {
    errno = EIO;
    return -1;
  }
  return opening(sys.openRead, name, flags, mode, false);
}

int openNew(const char* name, int flags, mode_t mode) {
  Step step;
  if (failsNow(P_CREATE, name)) {
    errno = EACCES;
    return -1;
  }
  return opening(sys.openNew, name, flags, mode, true);
}

int openAppend(const char* name, int flags, mode_t mode) {
  if (failsNow(P_CREATE, name)) {
    errno = EACCES;
    return -1;
  }
  return opening(sys.openAppend, name, flags, mode, true);
}

int openOther(const char* name, int flags, mode_t mode) {
  return opening(sys.open, name, flags, mode, false);
}

int dup(int fd) {
  int d = sys.dup(fd);
  const Opened* o = openedAs(fd);
  if (d >= 0 && o) keepName(d, o->name, o->written);
  return d;
}

long read(FILE* f, char* b, size_t n) {
  if (failsNow(P_READ, nameOf(f))) {
    errno = EIO;
    return -1;
  }
  return sys.read(f, b, n);
}

int readLine(char* b, int n, FILE* f) {
  if (failsNow(P_READ, nameOf(f))) {
    errno = EIO;
    return -1;
  }
  return sys.readLine(b, n, f);
}

int readTextLine(char* b, int n, FILE* f) {
  if (failsNow(P_READ, nameOf(f))) {
    errno = EIO;
    return -1;
  }
  return sys.readTextLine(b, n, f);
}

long readAt(int fd, char* b, size_t n, off_t at) {
  if (failsNow(P_READ, nameOf(fd))) {
    errno = EIO;
    return -1;
  }
  return sys.readAt(fd, b, n, at);
}

int seek(FILE* f, off_t off) {
  if (failsNow(P_SEEK, nameOf(f))) {
    errno = EIO;
    return -1;
  }
  return sys.seek(f, off);
}

size_t write(const char* s, size_t n, FILE* f) {
  Step step;
  const char* name = writtenName(f);
  if (name) traceStep(PfStep::WRITE, name, nullptr, s, n);
  size_t part;
  if (writeFails(n, &part, nameOf(f))) {
    // A full disk: the bytes before the limit land, the rest do not.
    size_t k = part ? sys.write(s, part, f) : 0;
    errno = ENOSPC;
    return k;
  }
  return sys.write(s, n, f);
}

int sync(FILE* f) {
  Step step;
  if (failsNow(P_SYNC, nameOf(f))) {
    errno = EIO;
    return -1;
  }
  int r = sys.sync(f);
  const char* name = writtenName(f);
  if (r == 0 && name) traceStep(PfStep::SYNC, name);
  return r;
}

int syncFolder(const char* dir) {
  Step step;
  if (failsNow(P_SYNCDIR, dir)) {
    errno = EIO;
    return -1;
  }
  int r = sys.syncFolder(dir);
  if (r == 0) traceStep(PfStep::SYNCDIR, dir);
  return r;
}

int truncate(const char* name, off_t len) {
  Step step;
  if (failsNow(P_TRUNC, name)) {
    errno = EIO;
    return -1;
  }
  traceStep(PfStep::TRUNC, name, nullptr, nullptr, (size_t)len);
  return sys.truncate(name, len);
}

int renaming(int (*call)(const char*, const char*), const char* from, const char* to) {
  Step step;
  if (failsNow(P_RENAME, from, to)) {
    errno = EXDEV;
    return -1;
  }
  int r = call(from, to);
  if (r == 0) traceStep(PfStep::RENAME, from, to);
  return r;
}

int rename(const char* from, const char* to) { return renaming(sys.rename, from, to); }

int renameNew(const char* from, const char* to) { return renaming(sys.renameNew, from, to); }

int unlink(const char* name) {
  Step step;
  if (failsNow(P_DELETE, name)) {
    errno = EACCES;
    return -1;
  }
  int r = sys.unlink(name);
  if (r == 0) traceStep(PfStep::REMOVE, name);
  return r;
}

int closeWritten(FILE* f) {
  Step step;
  bool bad = failsNow(P_CLOSE, nameOf(f));
  forgetName(fileno(f));
  int r = sys.closeWritten(f);
  if (!bad) return r;
  errno = EIO;  // closed all the same
  return EOF;
}

int closeRead(FILE* f) {
  forgetName(fileno(f));
  return sys.closeRead(f);
}

int close(int fd) {
  forgetName(fd);
  return sys.close(fd);
}

int takeLease(int fd) {
  if (failsNow(P_LEASE, nameOf(fd))) {
    errno = EAGAIN;
    return -1;
  }
  return sys.takeLease(fd);
}

}  // namespace wrap
}  // namespace

// The table of the test builds: every entry the seam's.
FileCalls fileCalls = {
    .openRead = wrap::openRead,
    .openNew = wrap::openNew,
    .openAppend = wrap::openAppend,
    .open = wrap::openOther,
    .fdopen = realFileCalls.fdopen,
    .dup = wrap::dup,
    .read = wrap::read,
    .readLine = wrap::readLine,
    .readTextLine = wrap::readTextLine,
    .readAt = wrap::readAt,
    .seek = wrap::seek,
    .place = realFileCalls.place,
    .write = wrap::write,
    .flush = realFileCalls.flush,
    .sync = wrap::sync,
    .syncFolder = wrap::syncFolder,
    .truncate = wrap::truncate,
    .rename = wrap::rename,
    .renameNew = wrap::renameNew,
    .unlink = wrap::unlink,
    .closeWritten = wrap::closeWritten,
    .closeRead = wrap::closeRead,
    .close = wrap::close,
    .flock = realFileCalls.flock,
    .takeLease = wrap::takeLease,
    .fcntl = realFileCalls.fcntl,
};

void failOperation(PlatOp op, long n, const char* name) {
  failOp = op;
  failAt = n;
  alsoOp = P_NOPS;
  snprintf(failName, sizeof failName, "%s", name ? name : "");
  for (long& u : used) u = 0;
}

void failAlso(PlatOp op, long n) {
  alsoOp = op;
  alsoAt = n;
}

long operationUses(PlatOp op) { return op < P_NOPS ? used[op] : 0; }

void traceSteps(void (*fn)(const PfStep&)) { tracer = fn; }

void killAtStep(long n) {
  killat = n;
  steps = 0;
}

long stepsTaken() { return steps; }

#endif  // VYN_TEST_HOOKS
