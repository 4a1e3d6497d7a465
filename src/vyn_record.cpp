// Session: the update's record (UPDATE.$$$, beside the new conference
// file): what the next start checks before it finishes an update. Text,
// its lines followed by one with the checksum of those before it; a line
// that notes a move to FROM.BIX comes after, with a checksum of its own.
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <sys/stat.h>

#include "vyn_update.h"

// The record's text: its lines, then one with the checksum of those before
// it. A line that notes a move comes after, with a checksum of its own.
namespace {

size_t recordText(const UpdateRecord& r, char* b, size_t n) {
  int k = snprintf(b, n,
                   "vyn update 1\nfolder %" PRIu64 " %" PRIu64 "\nconf %d %" PRIu64 " %" PRIu64
                   "\nnew %" PRIu64 " %" PRIu64 " %" PRId64 " %016" PRIx64 "\n",
                   r.folder.dev, r.folder.ino, r.hasConf ? 1 : 0, r.conf.dev, r.conf.ino, r.newId.dev,
                   r.newId.ino, r.newSize, r.newSum);
  if (r.capture)
    k += snprintf(b + k, n - (size_t)k,
                  "capture 1 %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 " %016" PRIx64 "\n",
                  r.capId.dev, r.capId.ino, r.seen.end, r.seen.firstLen, r.seen.lastLen, r.seen.sum);
  else
    k += snprintf(b + k, n - (size_t)k, "capture 0\n");
  Checksum c;
  c.add(b, (size_t)k);
  k += snprintf(b + k, n - (size_t)k, "check %016" PRIx64 "\n", c.value());
  return (size_t)k;
}

size_t moveText(int64_t at, int64_t len, char* b, size_t n) {
  int k = snprintf(b, n, "moved %" PRId64 " %" PRId64, at, len);
  Checksum c;
  c.add(b, (size_t)k);
  k += snprintf(b + k, n - (size_t)k, " %016" PRIx64 "\n", c.value());
  return (size_t)k;
}

}  // namespace

int readRecord(const char* name, UpdateRecord* r) {
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -2;
  if (!S_ISREG(st.st_mode) || st.st_size > 4096) return -1;
  FILE* f = openToRead(name);
  if (!f) return -2;
  char b[4097];
  long n = readBytes(f, b, sizeof b - 1);
  int e = errno;
  fclose(f);
  if (n < 0) {
    errno = e;
    return -2;
  }
  b[n] = 0;
  UpdateRecord v;
  int hasConf = 0, cap = 0, used = 0;
  if (sscanf(b,
             "vyn update 1\nfolder %" SCNu64 " %" SCNu64 "\nconf %d %" SCNu64 " %" SCNu64 "\nnew %" SCNu64
             " %" SCNu64 " %" SCNd64 " %" SCNx64 "\ncapture %d%n",
             &v.folder.dev, &v.folder.ino, &hasConf, &v.conf.dev, &v.conf.ino, &v.newId.dev, &v.newId.ino,
             &v.newSize, &v.newSum, &cap, &used) != 10)
    return -1;
  v.hasConf = hasConf == 1;
  v.capture = cap == 1;
  v.folder.found = v.newId.found = true;
  v.conf.found = v.hasConf;
  if (v.capture &&
      sscanf(b + used, " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNx64,
             &v.capId.dev, &v.capId.ino, &v.seen.end, &v.seen.firstLen, &v.seen.lastLen, &v.seen.sum) != 6)
    return -1;
  v.capId.found = v.capture;
  // The text must be the one this record's values give, checksum and all.
  char want[1024];
  size_t k = recordText(v, want, sizeof want);
  if ((size_t)n < k || memcmp(b, want, k) != 0) return -1;
  // Moves noted after it: a line cut short is no move (nothing was moved yet).
  for (const char* p = b + k; *p && v.moves < 4;) {
    const char* e2 = strchr(p, '\n');
    if (!e2) break;
    int64_t at, len;
    if (sscanf(p, "moved %" SCNd64 " %" SCNd64, &at, &len) != 2) break;
    char line[128];
    size_t m = moveText(at, len, line, sizeof line);
    if ((size_t)(e2 + 1 - p) != m || memcmp(p, line, m) != 0) break;
    v.movedAt[v.moves] = at;
    v.movedLen[v.moves++] = len;
    p = e2 + 1;
  }
  *r = v;
  return 1;
}

bool writeRecord(const UpdateFiles& u, const UpdateRecord& r) {
  char text[1024];
  size_t n = recordText(r, text, sizeof text);
  ScratchFile rf;
  bool ok = scratchCreate(rf, u.record) && writeBytes(rf.out, text, n);
  if (ok) ok = scratchClose(rf);
  if (!ok) {
    myprintf("\n###  Cannot write %s  ###\n", u.record);
    scratchDiscard(rf);
    return false;
  }
  if (flushFolder(u.record)) return true;  // the record's entry and the new file's
  scratchDiscard(rf);
  return false;
}

bool noteMove(const UpdateFiles& u, UpdateRecord& r, int64_t at, int64_t len) {
  if (r.moves == 4) {
    errno = EFBIG;
    return false;
  }
  char line[128];
  size_t k = moveText(at, len, line, sizeof line);
  Appending a;
  bool ok = appendOpen(a, u.record);
  if (ok) ok = appendClose(a, writeBytes(a.out, line, k)) == APPEND_OK;
  if (!ok) {
    myprintf("\n###  Cannot write %s  ###\n", u.record);
    return false;
  }
  r.movedAt[r.moves] = at;
  r.movedLen[r.moves++] = len;
  return true;
}
