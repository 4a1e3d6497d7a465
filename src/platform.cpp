// Linux forms of the operating-system services.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

FILE* pfopen(const char* name) {
  if (fails(P_OPEN)) {
    errno = EIO;
    return nullptr;
  }
  return fopen(name, "rb");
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

bool pfseek(FILE* f, int64_t off) {
  if (fails(P_SEEK)) {
    errno = EIO;
    return false;
  }
  return fseeko(f, (off_t)off, SEEK_SET) == 0;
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
  FILE* f = fopen(name, "wb");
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
  return fopen(name, "ab");
}

bool pftrunc(const char* name, int64_t len) { return truncate(name, (off_t)len) == 0; }

bool pfwrite(FILE* f, const char* s, size_t n) {
  Steps st;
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
  return fflush(f) == 0 && fsync(fileno(f)) == 0;
}

bool pfclose(FILE* f) {
  Steps st;
  if (f == bufd) bufd = nullptr;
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
  return rename(from, to) == 0;
}

bool pfremove(const char* name, PlatOp op) {
  Steps st;
  if (fails(op)) {
    errno = EACCES;
    return false;
  }
  return unlink(name) == 0 || errno == ENOENT;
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
  char dir[PATH_MAX];
  pfdir(name, dir, sizeof dir);
  int fd = open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void pfhold(sigset_t* old) {
  sigset_t s;
  sigemptyset(&s);
  for (int n : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&s, n);
  sigprocmask(SIG_BLOCK, &s, old);
}

// The lock's file and the directory it is in, for the removal.
static volatile int lockfd = -1, lockdir = -1;
static char lockname[64];

void punlock() {
  int fd = lockfd, dir = lockdir;
  lockfd = -1;
  lockdir = -1;
  // Removed while still held, so no other run can hold a lock on this file.
  if (fd >= 0 && dir >= 0) unlinkat(dir, lockname, 0);
  if (fd >= 0) close(fd);
  if (dir >= 0) close(dir);
}

int plock(const char* name) {
  static bool reg = false;
  if (!reg && atexit(punlock) == 0) reg = true;
  punlock();
  snprintf(lockname, sizeof lockname, "%s", name);
  for (;;) {
    int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
      int e = errno;
      // Another user's lock file, or a folder this user cannot write: a lock
      // on a descriptor for reading holds the same.
      fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && access(".", W_OK) != 0) return 2;  // no file of it can be written here
      if (fd < 0) errno = e;
    }
    if (fd < 0) return -1;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      int e = errno;
      close(fd);
      errno = e;
      return e == EWOULDBLOCK ? 0 : -1;
    }
    // The run before may have removed the file just before it let go of the
    // lock: only a lock on the file that the name still gives counts.
    struct stat a, b;
    if (fstat(fd, &a) == 0 && stat(name, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
      lockdir = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      lockfd = fd;
      return 1;
    }
    close(fd);
  }
}

