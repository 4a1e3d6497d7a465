// Files by their names: free space and lengths, the places a file is looked
// for, the folder of a name, where its links lead, and which file it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform.h"

int64_t freeSpace(const char* dir) {
  struct statvfs v;
  if (statvfs(dir, &v) != 0) return -1;
  // 64-bit product: no overflow for any real file system.
  return (int64_t)v.f_bavail * (int64_t)v.f_frsize;
}

int64_t fileLength(FILE* f) {
  struct stat st;
  if (!f || fstat(fileno(f), &st) != 0) return -1;
  return (int64_t)st.st_size;
}

// The k-th entry of PATH that is not empty (an empty one means the current
// directory, which comes first anyway); its length, or -1 past the last.
static long pathEntry(int k, const char** at) {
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

int searchPlace(int k, char* out, size_t n) {
  if (n == 0) return -1;
  if (k == 0) {
    out[0] = 0;
    return 1;
  }
  const char* at = nullptr;
  long dl = pathEntry(k - 1, &at);
  int w;
  if (dl >= 0) {
    w = snprintf(out, n, "%.*s", (int)dl, at);
  } else if (k == 1 || pathEntry(k - 2, &at) >= 0) {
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

void folderOfName(const char* name, char* out, size_t n) {
  const char* sl = strrchr(name, '/');
  if (!sl)
    snprintf(out, n, ".");
  else if (sl == name)
    snprintf(out, n, "/");
  else
    snprintf(out, n, "%.*s", (int)(sl - name), name);
}

bool linkTarget(const char* name, char* out, size_t n, bool ownLinks) {
  char cur[PATH_MAX], to[PATH_MAX];
  if (snprintf(cur, sizeof cur, "%s", name) >= (int)sizeof cur) {
    errno = ENAMETOOLONG;
    return false;
  }
  // As many links as the system follows; a loop ends there too.
  for (int i = 0; i < 40; i++) {
    struct stat st;
    if (lstat(cur, &st) != 0 || !S_ISLNK(st.st_mode)) break;
    if (ownLinks && st.st_uid != geteuid() && st.st_uid != 0) {
      errno = PF_NOTOWN;
      return false;
    }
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

bool nameBeside(const char* file, const char* name, char* out, size_t n) {
  const char* sl = strrchr(file, '/');
  if (snprintf(out, n, "%.*s%s", sl ? (int)(sl - file + 1) : 0, file, name) < (int)n) return true;
  errno = ENAMETOOLONG;
  return false;
}

static FileId idOf(const struct stat& st) { return {(uint64_t)st.st_dev, (uint64_t)st.st_ino, true}; }

FileId idOfDescriptor(int fd) {
  struct stat st;
  return fd >= 0 && fstat(fd, &st) == 0 ? idOf(st) : FileId{};
}

FileId idOfStream(FILE* f) { return f ? idOfDescriptor(fileno(f)) : FileId{}; }

FileId idOfEntryAt(int dir, const char* name) {
  struct stat st;
  return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 ? idOf(st) : FileId{};
}

FileId idOfName(const char* name) {
  struct stat st;
  return stat(name, &st) == 0 ? idOf(st) : FileId{};
}

FileId idOfEntry(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 ? idOf(st) : FileId{};
}
