// Linux forms of the operating-system services.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <fcntl.h>
#include <unistd.h>

int64_t freespace(const char* dir) {
  struct statvfs v;
  if (statvfs(dir, &v) != 0) return -1;
  // 64-bit product: no overflow for any real file system.
  return (int64_t)v.f_bavail * (int64_t)v.f_frsize;
}

int64_t flen(FILE* f) {
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) return -1;
  return (int64_t)st.st_size;
}

// The k-th entry of PATH that is not empty (an empty one means the current
// directory, which comes first anyway); its length, or -1 past the last.
static long pathentry(int k, const char** at) {
  const char* p = getenv("PATH");
  while (p && *p) {
    const char* e = strchr(p, ':');
    size_t dl = e ? (size_t)(e - p) : strlen(p);
    if (dl > 0 && k-- == 0) {
      *at = p;
      return (long)dl;
    }
    if (!e) break;
    p = e + 1;
  }
  return -1;
}

int searchplace(int k, char* out, size_t n) {
  if (n == 0) return -1;
  if (k == 0) {
    out[0] = 0;
    return 1;
  }
  const char* at = nullptr;
  long dl = pathentry(k - 1, &at);
  int w;
  if (dl >= 0) {
    w = snprintf(out, n, "%.*s", (int)dl, at);
  } else if (k == 1 || pathentry(k - 2, &at) >= 0) {
    // Just after PATH's last entry: the user's settings folder. A relative
    // XDG_CONFIG_HOME does not count.
    const char* x = getenv("XDG_CONFIG_HOME");
    const char* home = getenv("HOME");
    if (x && x[0] == '/')
      w = snprintf(out, n, "%s/vyn", x);
    else if (home && home[0])
      w = snprintf(out, n, "%s/.config/vyn", home);
    else
      return 0;
  } else {
    return 0;
  }
  return w > 0 && (size_t)w < n ? 1 : -1;
}

int tgetc(FILE* f) {
  for (;;) {
    int c = getc(f);
    if (c == '\r') continue;
    if (c != 26) return c;
    fseek(f, 0, SEEK_END);
    return EOF;
  }
}

void pfinbuf(FILE* f, int slot) {
  static char buf[2][1 << 16];
  if (f && (slot == 0 || slot == 1)) setvbuf(f, buf[slot], _IOFBF, sizeof buf[slot]);
}

// Fault injection: which operation fails, and at which use (bytes for P_WRITE).
static PlatOp failop = P_NOPS;
static long failat = 0;
static long used[P_NOPS];

void pfail(PlatOp op, long n) {
  failop = op;
  failat = n;
  for (long& u : used) u = 0;
}

static bool fails(PlatOp op) {
  if (op != failop) return false;
  return ++used[op] == failat;
}

long pfcount(PlatOp op) { return op < P_NOPS ? used[op] : 0; }

void Checksum::block(const char* p) {
  for (int i = 0; i < 4; i++) {
    uint64_t w;
    memcpy(&w, p + 8 * i, 8);
    lane[i] = (lane[i] ^ w) * 0x100000001b3ULL;
  }
}

void Checksum::add(const char* p, size_t n) {
  count += n;
  if (held) {
    size_t k = n < 32 - held ? n : 32 - held;
    memcpy(pending + held, p, k);
    held += (unsigned)k;
    p += k;
    n -= k;
    if (held < 32) return;
    block(pending);
    held = 0;
  }
  for (; n >= 32; p += 32, n -= 32) block(p);
  memcpy(pending, p, n);
  held = (unsigned)n;
}

uint64_t Checksum::value() const {
  Checksum c = *this;
  memset(c.pending + c.held, 0, 32 - c.held);
  c.block(c.pending);
  uint64_t h = c.count * 0x9e3779b97f4a7c15ULL;
  for (uint64_t l : c.lane) h = (h ^ l ^ (l >> 31)) * 0x100000001b3ULL;
  return h ^ (h >> 29);
}

const char* pfreason(int e) { return e == PF_NOTREG ? "Not a regular file" : strerror(e); }

// A descriptor of a regular file, opened with flags without waiting on a
// FIFO, made blocking again; -1 (errno set) for anything else.
static int openregular(const char* name, int flags, mode_t mode = 0) {
  int fd = open(name, flags | O_NONBLOCK | O_CLOEXEC, mode);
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

// A stream on descriptor fd (closed when that fails).
static FILE* streamon(int fd, const char* mode) {
  if (fd < 0) return nullptr;
  FILE* f = fdopen(fd, mode);
  if (!f) {
    int e = errno;
    close(fd);
    errno = e;
  }
  return f;
}

FILE* pfopen(const char* name) {
  if (fails(P_OPEN)) {
    errno = EIO;
    return nullptr;
  }
  return streamon(openregular(name, O_RDONLY), "rb");
}

// A stream found in error after a call: its reason, or EIO when errno has none.
static int rdfailed() {
  if (!errno) errno = EIO;
  return -1;
}

long pfread(FILE* f, char* b, size_t n) {
  if (fails(P_READ)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  size_t k = fread(b, 1, n, f);
  return ferror(f) ? rdfailed() : (long)k;
}

int pfgets(char* b, int n, FILE* f) {
  if (fails(P_READ)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  bool got = fgets(b, n, f) != nullptr;
  return ferror(f) ? rdfailed() : got;
}

int pftgets(char* b, int n, FILE* f) {
  if (fails(P_READ)) {
    errno = EIO;
    return -1;
  }
  errno = 0;
  int k = 0, c = 0;
  while (k < n - 1 && c != '\n' && (c = tgetc(f)) != EOF) b[k++] = (char)c;
  if (n > 0) b[k] = 0;
  return ferror(f) ? rdfailed() : k > 0;
}

bool pfreadat(int fd, int64_t at, char* b, size_t n) {
  if (fails(P_READ)) {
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

bool pfseek(FILE* f, int64_t off) {
  if (fails(P_SEEK)) {
    errno = EIO;
    return false;
  }
  return fseeko(f, (off_t)off, SEEK_SET) == 0;
}

static void (*tracer)(const PfStep&) = nullptr;

void pftrace(void (*fn)(const PfStep&)) { tracer = fn; }

// The streams opened for writing: their names, for the trace of their
// writes, and the checksum of what was written to each.
struct Traced {
  FILE* f;
  Checksum sum;
  char name[PATH_MAX];
};
static Traced traced[8];

static void trace(PfStep::Kind k, const char* name, const char* to = nullptr,
                  const char* data = nullptr, size_t n = 0) {
  if (tracer) tracer(PfStep{k, name, to, data, n});
}

static void traceopen(FILE* f, const char* name, bool made) {
  if (!f) return;
  for (Traced& t : traced)
    if (!t.f) {
      t.f = f;
      t.sum = Checksum{};
      snprintf(t.name, sizeof t.name, "%s", name);
      break;
    }
  if (made) trace(PfStep::CREATE, name);
}

static Traced* writerOf(FILE* f) {
  for (Traced& t : traced)
    if (t.f == f) return &t;
  return nullptr;
}

bool pfsum(FILE* f, Checksum* sum) {
  Traced* t = writerOf(f);
  if (t) *sum = t->sum;
  return t != nullptr;
}

static void traceclose(FILE* f) {
  for (Traced& t : traced)
    if (t.f == f) t.f = nullptr;
}

static long killat = 0, steps = 0;

void pfkill(long n) {
  killat = n;
  steps = 0;
}

long pfsteps() { return steps; }

// The two steps of a file operation: its entry, and its return.
struct Steps {
  static void step() {
    if (++steps == killat) raise(SIGKILL);
  }
  Steps() { step(); }
  ~Steps() { step(); }
};

static FILE* bufd = nullptr;  // the stream that has the large buffer

FILE* pfcreate(const char* name) {
  Steps st;
  if (fails(P_CREATE)) {
    errno = EACCES;
    return nullptr;
  }
  // O_EXCL: a name that exists fails, a link or a FIFO of that name too.
  FILE* f = streamon(open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666),
                     "wb");
  traceopen(f, name, true);
  // A large buffer makes few writes of the new file; one stream holds it at a time.
  static char buf[1 << 16];
  if (f && !bufd && setvbuf(f, buf, _IOFBF, sizeof buf) == 0) bufd = f;
  // A seek makes the stream know its offset, so that ftell needs no system call.
  if (f) fseek(f, 0, SEEK_SET);
  return f;
}

FILE* pfappend(const char* name) {
  if (fails(P_CREATE)) {
    errno = EACCES;
    return nullptr;
  }
  bool had = access(name, F_OK) == 0;
  FILE* f = streamon(openregular(name, O_WRONLY | O_APPEND | O_CREAT, 0666), "ab");
  traceopen(f, name, !had);
  return f;
}

bool pftrunc(const char* name, int64_t len) {
  Steps st;
  if (fails(P_TRUNC)) {
    errno = EIO;
    return false;
  }
  trace(PfStep::TRUNC, name, nullptr, nullptr, (size_t)len);
  return truncate(name, (off_t)len) == 0;
}

bool pfwrite(FILE* f, const char* s, size_t n) {
  Steps st;
  Traced* w = writerOf(f);
  if (w) {
    w->sum.add(s, n);
    trace(PfStep::WRITE, w->name, nullptr, s, n);
  }
  if (failop == P_WRITE) {
    long before = used[P_WRITE];
    used[P_WRITE] += (long)n;
    if (before < failat && used[P_WRITE] >= failat) {
      // A full disk: the bytes before the limit land, the rest do not.
      size_t part = (size_t)(failat - 1 - before);
      if (part) fwrite(s, 1, part, f);
      errno = ENOSPC;
      return false;
    }
    if (before >= failat) {
      errno = ENOSPC;
      return false;
    }
  }
  return fwrite(s, 1, n, f) == n;
}

bool pfsync(FILE* f) {
  Steps st;
  if (fails(P_SYNC)) {
    errno = EIO;
    return false;
  }
  bool ok = fflush(f) == 0 && fsync(fileno(f)) == 0;
  if (ok && tracer) {
    if (Traced* w = writerOf(f)) trace(PfStep::SYNC, w->name);
  }
  return ok;
}

bool pfclose(FILE* f) {
  Steps st;
  if (f == bufd) bufd = nullptr;
  traceclose(f);
  bool bad = fails(P_CLOSE);
  bool ok = fclose(f) == 0;
  if (bad) errno = EIO;
  return ok && !bad;
}

bool pfrename(const char* from, const char* to) {
  Steps st;
  if (fails(P_RENAME)) {
    errno = EXDEV;
    return false;
  }
  if (rename(from, to) != 0) return false;
  trace(PfStep::RENAME, from, to);
  return true;
}

bool pfrenamenew(const char* from, const char* to) {
  Steps st;
  if (fails(P_RENAME)) {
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
  trace(PfStep::RENAME, from, to);
  return true;
}

bool pfremove(const char* name, PlatOp op) {
  Steps st;
  if (fails(op)) {
    errno = EACCES;
    return false;
  }
  if (unlink(name) == 0) {
    trace(PfStep::REMOVE, name);
    return true;
  }
  return errno == ENOENT;
}

void pfdir(const char* name, char* out, size_t n) {
  const char* sl = strrchr(name, '/');
  if (!sl)
    snprintf(out, n, ".");
  else if (sl == name)
    snprintf(out, n, "/");
  else
    snprintf(out, n, "%.*s", (int)(sl - name), name);
}

bool pftarget(const char* name, char* out, size_t n) {
  char cur[PATH_MAX], to[PATH_MAX];
  if (snprintf(cur, sizeof cur, "%s", name) >= (int)sizeof cur) {
    errno = ENAMETOOLONG;
    return false;
  }
  // As many links as the system follows; a loop ends there too.
  for (int i = 0; i < 40; i++) {
    struct stat st;
    if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) break;
    ssize_t k = readlink(cur, to, sizeof to - 1);
    if (k < 0) break;
    to[k] = 0;
    // A relative link is read from the link's own folder.
    const char* sl = strrchr(cur, '/');
    char next[PATH_MAX];
    int w = to[0] == '/' || !sl ? snprintf(next, sizeof next, "%s", to)
                                : snprintf(next, sizeof next, "%.*s%s", (int)(sl - cur + 1), cur, to);
    if (w >= (int)sizeof next) {
      errno = ENAMETOOLONG;
      return false;
    }
    memcpy(cur, next, (size_t)w + 1);
  }
  if (snprintf(out, n, "%s", cur) < (int)n) return true;
  errno = ENAMETOOLONG;
  return false;
}

bool pfbeside(const char* file, const char* name, char* out, size_t n) {
  const char* sl = strrchr(file, '/');
  if (snprintf(out, n, "%.*s%s", sl ? (int)(sl - file + 1) : 0, file, name) < (int)n) return true;
  errno = ENAMETOOLONG;
  return false;
}

static bool sameid(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool samefile(FILE* a, FILE* b) {
  struct stat x, y;
  return a && b && fstat(fileno(a), &x) == 0 && fstat(fileno(b), &y) == 0 && sameid(x, y);
}

bool samename(const char* name, FILE* f) {
  struct stat x, y;
  return f && stat(name, &x) == 0 && fstat(fileno(f), &y) == 0 && sameid(x, y);
}

bool samepath(const char* a, const char* b) {
  struct stat x, y;
  return stat(a, &x) == 0 && stat(b, &y) == 0 && sameid(x, y);
}

bool pfsyncdir(const char* name) {
  Steps st;
  if (fails(P_SYNCDIR)) {
    errno = EIO;
    return false;
  }
  char dir[PATH_MAX];
  pfdir(name, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  int e = errno;
  close(fd);
  if (ok) trace(PfStep::SYNCDIR, dir);
  errno = e;
  return ok;
}

void pfhold(sigset_t* old) {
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

void punlockslot(LockSlot slot) {
  HeldLock& h = held[slot];
  int fd = h.fd, dir = h.dir;
  h.fd = -1;
  h.dir = -1;
  // Removed while still held, so no other run can hold a lock on this file.
  if (fd >= 0 && dir >= 0) unlinkat(dir, h.name, 0);
  if (fd >= 0) close(fd);
  if (dir >= 0) close(dir);
}

void punlock() {
  for (int s = 0; s < LOCK_SLOTS; s++) punlockslot((LockSlot)s);
}

// Does another slot hold the lock file name in the folder of descriptor dir?
static bool heldElsewhere(LockSlot slot, int dir, const char* name) {
  struct stat a, b;
  if (fstat(dir, &a) != 0) return false;
  for (int s = 0; s < LOCK_SLOTS; s++)
    if (s != slot && held[s].fd >= 0 && strcmp(held[s].name, name) == 0 &&
        fstat(held[s].dir, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
      return true;
  return false;
}

int plock(LockSlot slot, const char* dir, const char* name, int waitMs) {
  static bool reg = false;
  if (!reg && atexit(punlock) == 0) reg = true;
  punlockslot(slot);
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
    struct stat a, b;
    if (fstat(fd, &a) == 0 && fstatat(dfd, name, &b, AT_SYMLINK_NOFOLLOW) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      h.dir = dfd;
      h.fd = fd;
      return 1;
    }
    close(fd);
  }
}
