// Session: the update's record (UPDATE.$$$, beside the new conference
// file): what the next start checks before it finishes an update. Text, its
// lines followed by one with the checksum of those before it; a record
// whose text is not the one its own values give is no record.
#include <sys/stat.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "screen/screen.h"
#include "vyn_update.h"

namespace {

constexpr size_t RECMAX = PATH_MAX + 256;

size_t recordText(const UpdateRecord& r, char* b, size_t n) {
  int k = snprintf(b, n,
                   "vyn update 2\nnew %" PRId64 " %016" PRIx64 "\ncapture %d %" PRId64 " %016" PRIx64
                   " %" PRId64 "\nfolder %s\n",
                   r.newSize, r.newSum, r.capture, r.cut.len, r.cut.sum, r.cut.whole, r.folder);
  Checksum c;
  c.add(b, (size_t)k);
  k += snprintf(b + k, n - (size_t)k, "check %016" PRIx64 "\n", c.value());
  return (size_t)k;
}

}  // namespace

RecordRead readRecord(const char* name, UpdateRecord* r) {
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? RECORD_NONE : RECORD_UNREADABLE;
  if (!S_ISREG(st.st_mode) || st.st_size >= (off_t)RECMAX) return RECORD_BAD;
  FILE* f = openToRead(name);
  if (!f) return errno == PF_NOTREG || errno == EISDIR ? RECORD_BAD : RECORD_UNREADABLE;
  static char b[RECMAX + 1];
  long n = readBytes(f, b, RECMAX);
  int e = errno;
  closeStream(f);
  if (n < 0) {
    errno = e;
    return RECORD_UNREADABLE;
  }
  b[n] = 0;
  static UpdateRecord v;
  v = UpdateRecord{};
  int used = 0;
  if (sscanf(b,
             "vyn update 2\nnew %" SCNd64 " %" SCNx64 "\ncapture %d %" SCNd64 " %" SCNx64 " %" SCNd64
             "\nfolder%n",
             &v.newSize, &v.newSum, &v.capture, &v.cut.len, &v.cut.sum, &v.cut.whole, &used) != 6 ||
      !used || b[used] != ' ')
    return RECORD_BAD;
  const char* p = b + used + 1;
  const char* e2 = strchr(p, '\n');
  if (!e2 || (size_t)(e2 - p) >= sizeof v.folder) return RECORD_BAD;
  memcpy(v.folder, p, (size_t)(e2 - p));
  v.folder[e2 - p] = 0;
  // Values a run of this program cannot have written are no record either.
  if (v.newSize < 0 || v.capture < 0 || v.capture > 2 || v.cut.len < 0 || v.cut.whole < v.cut.len)
    return RECORD_BAD;
  // The text must be the one this record's values give, checksum and all.
  static char want[RECMAX];
  size_t k = recordText(v, want, sizeof want);
  if ((size_t)n != k || memcmp(b, want, k) != 0) return RECORD_BAD;
  *r = v;
  return RECORD_WHOLE;
}

bool writeRecord(const UpdateFiles& u, const UpdateRecord& r) {
  static char text[RECMAX];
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
