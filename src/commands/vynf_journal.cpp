// Reader commands: the journal of a comment's block on its way into a file.
// The block's bytes and where they go are on disk before the file is
// written, so that whatever a kill or a power failure leaves, the next
// start finishes the block exactly once: in its file when the file still
// ends in the block's bytes (all or a part of them) where the block began,
// in VYNDEAD.TXT when another program changed the file since.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "commands.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "vyn.h"
#include "vynf_comment.h"

namespace {

constexpr char MAGIC[] = "VYNJRN 1";
constexpr size_t TRAILMAX = PATH_MAX + 160;
char chunk[1 << 18], other[1 << 18];  // a block's bytes, and the file's to compare

// The trailer after the block: where it goes, what follows, and a checksum
// of the trailer itself; its length in out.
int trailerOf(const Journal& j, char* out, size_t n) {
  char body[TRAILMAX];
  int k = snprintf(body, sizeof body, "%s %" PRId64 " %" PRId64 " %016" PRIx64 " %d %d %zu %s", MAGIC,
                   j.before, j.len, j.sum, (int)j.typed, (int)j.left, strlen(j.target), j.target);
  Checksum c;
  c.add(body, (size_t)k);
  return snprintf(out, n, "\n%s %016" PRIx64 "\n", body, c.value());
}

// The journal in name: the block from the journal from (or the text), then
// the trailer, flushed to disk; j.fd reads it back.
Put writeJournal(Journal& j, const char* name, const Journal* from, const char* head, Text how, FILE* in,
                 const char* endl) {
  FILE* out = createNew(name, true);
  if (!out) return PUT_WRITE;
  Put r = from ? (journalCopy(*from, 0, out) ? PUT_OK : PUT_WRITE) : putBlock(out, head, how, in, endl);
  Checksum sum;
  writtenSum(out, &sum);
  j.len = (int64_t)sum.bytes();
  j.sum = sum.value();
  char t[TRAILMAX + 32];
  int k = trailerOf(j, t, sizeof t);
  if (r == PUT_OK && !writeBytes(out, t, (size_t)k)) r = PUT_WRITE;
  if (r == PUT_OK && !flushToDisk(out)) r = PUT_WRITE;
  int e = errno;
  j.fd = r == PUT_OK ? descriptorOf(out) : -1;
  if (r == PUT_OK && j.fd < 0) {
    r = PUT_WRITE;
    e = errno;
  }
  if (!closeFile(out) && r == PUT_OK) {
    r = PUT_WRITE;
    e = errno;
  }
  if (r != PUT_OK) {
    journalClose(j);
    removeFile(name);
  }
  errno = e;
  return r;
}

// The journal in name read back: 1 whole; 0 none that is whole (cut short
// while it was written: nothing it names was touched yet); -1 a read failed.
int readJournal(const char* name, Journal& j) {
  FILE* f = openOwnToRead(name);
  if (!f) return -1;
  int fd = descriptorOf(f);
  int64_t size = fileLength(f);
  closeStream(f);
  if (fd < 0 || size < 0) {
    closeDescriptor(fd);
    return -1;
  }
  j.fd = fd;
  static char tail[TRAILMAX + 32];
  size_t n = (size_t)(size < (int64_t)sizeof tail ? size : (int64_t)sizeof tail);
  if (!readBytesAt(fd, size - (int64_t)n, tail, n)) return errno ? -1 : 0;
  // The trailer is the last line that begins with the magic and proves itself.
  for (size_t at = n; at-- > 0;) {
    if (tail[at] != '\n' || n - at < sizeof MAGIC + 1 || memcmp(tail + at + 1, MAGIC, sizeof MAGIC - 1) != 0)
      continue;
    Journal c;
    c.fd = fd;
    int used = 0;
    int typed = 0, left = 0;
    size_t tlen = 0;
    static char lineEnd[TRAILMAX + 32];
    memcpy(lineEnd, tail + at + 1, n - at - 1);
    lineEnd[n - at - 1] = 0;
    if (sscanf(lineEnd, "VYNJRN 1 %" SCNd64 " %" SCNd64 " %" SCNx64 " %d %d %zu %n", &c.before, &c.len,
               &c.sum, &typed, &left, &tlen, &used) < 6 ||
        used <= 0 || tlen >= sizeof c.target || (size_t)used + tlen + 18 != n - at - 1)
      continue;
    memcpy(c.target, lineEnd + used, tlen);
    c.target[tlen] = 0;
    c.typed = typed == 1;
    c.left = left == 1;
    char again[TRAILMAX + 32];
    int k = trailerOf(c, again, sizeof again);
    if ((size_t)k != n - at || memcmp(again, tail + at, (size_t)k) != 0) continue;
    if (c.len + k != size) continue;
    // The block proves itself too.
    Checksum s;
    for (int64_t off = 0; off < c.len;) {
      size_t m = (size_t)(c.len - off < (int64_t)sizeof chunk ? c.len - off : (int64_t)sizeof chunk);
      if (!readBytesAt(fd, off, chunk, m)) return errno ? -1 : 0;
      s.add(chunk, m);
      off += (int64_t)m;
    }
    if (s.value() != c.sum) return 0;
    j = c;
    return 1;
  }
  return 0;
}

// Under the lock of TO.BIX's file no commit to it is under way: a copy of
// it beside it is one a cut left, and goes.
void removeLeftCopy() {
  char to[PATH_MAX], copy[PATH_MAX];
  bool made;
  if (!linkTarget("TO.BIX", to, sizeof to, true) || !nameBeside(to, "TO.$$$", copy, sizeof copy) ||
      ownEntry(copy) != 1)
    return;
  int fd = lockFile(to, false, TOWAIT, &made);
  if (fd >= 0 && removeFile(copy)) flushFolderOf(copy);
  closeDescriptor(fd);
}

}  // namespace

// How long the file is now that name gives, for a block to go at its end;
// VYNDEAD.TXT only when it is a regular file of the user's and none of the
// run's input files. -1 (errno) when it cannot take a block.
int64_t lengthForBlock(const char* name) {
  bool dead = strcmp(name, DEAD) == 0;
  struct stat st;
  if (dead) {
    int own = ownEntry(name);
    if (own < 0) return -1;
    if (own == 0) return 0;
    FileId id = idOfName(name);
    if (sameFile(id, idOfName("FROM.BIX")) || sameFile(id, idOfName(file_name)) ||
        sameFile(id, idOfStream(filf)) || sameFile(id, idOfStream(fili))) {
      errno = PF_INPUT;
      return -1;
    }
  }
  if (stat(name, &st) != 0) return errno == ENOENT ? 0 : -1;
  return (int64_t)st.st_size;
}

bool journalCopy(const Journal& j, int64_t from, FILE* out) {
  for (int64_t off = from; off < j.len;) {
    size_t m = (size_t)(j.len - off < (int64_t)sizeof chunk ? j.len - off : (int64_t)sizeof chunk);
    if (!readBytesAt(j.fd, off, chunk, m)) {
      if (!errno) errno = EIO;
      return false;
    }
    if (!writeBytes(out, chunk, m)) return false;
    off += (int64_t)m;
  }
  return true;
}

int64_t journalHeld(const Journal& j, int fd) {
  struct stat st;
  if (fstat(fd, &st) != 0) return -2;
  if (st.st_size < j.before) return -1;
  int64_t there = st.st_size - j.before < j.len ? st.st_size - j.before : j.len;
  bool torn = false;
  for (int64_t off = 0; off < there;) {
    size_t m = (size_t)(there - off < (int64_t)sizeof chunk ? there - off : (int64_t)sizeof chunk);
    if (!readBytesAt(j.fd, off, chunk, m) || !readBytesAt(fd, j.before + off, other, m)) {
      if (!errno) errno = EIO;
      return -2;
    }
    if (memcmp(chunk, other, m) != 0) {
      // Where the file does not end within the block, it was written on.
      if (st.st_size > j.before + j.len) return -1;
      for (size_t i = 0; i < m; i++)
        if (chunk[i] != other[i] && other[i] != 0) return -1;
      torn = true;
    }
    off += (int64_t)m;
  }
  return torn ? TORN : there;
}

void journalClose(Journal& j) {
  closeDescriptor(j.fd);
  j.fd = -1;
}

bool journalEnd(Journal& j) {
  journalClose(j);
  return removeFile(JRN) && flushFolderOf(JRN);
}

Put journalBegin(Journal& j, const char* head, Text how, FILE* in, const char* endl) {
  Put r = writeJournal(j, JRN, nullptr, head, how, in, endl);
  if (r == PUT_OK && !flushFolderOf(JRN)) {
    // What the folder holds may not reach the disk: no block may rely on it.
    int e = errno;
    journalEnd(j);
    errno = e;
    return PUT_UNJOURNALLED;
  }
  return r;
}

Put journalMove(Journal& j, const char* target, int64_t before) {
  Journal n = j;
  snprintf(n.target, sizeof n.target, "%s", target);
  n.before = before;
  n.fd = -1;
  // A name left in the way (a killed run's, or a link) goes itself.
  if (!removeFile(JRNNEW)) return PUT_WRITE;
  Put r = writeJournal(n, JRNNEW, &j, nullptr, NOTEXT, nullptr, nullptr);
  if (r != PUT_OK) return r;
  if (!renameOver(JRNNEW, JRN) || !flushFolderOf(JRN)) {
    int e = errno;
    journalClose(n);
    removeFile(JRNNEW);
    errno = e;
    return PUT_WRITE;
  }
  journalClose(j);
  j = n;
  return PUT_OK;
}

Put journalAppend(Journal& j, int64_t there) {
  Appending a;
  bool dead = strcmp(j.target, DEAD) == 0;
  if (!appendOpen(a, j.target, dead)) return PUT_WRITE;
  // One write for the block where it fits, so that no kill splits it.
  setvbuf(a.out, nullptr, _IONBF, 0);
  bool ok = journalCopy(j, there, a.out) && flushToDisk(a.out);
  int e = errno;
  if (!closeFile(a.out) && ok) {
    ok = false;
    e = errno;
  }
  if (ok && a.made && !flushFolderOf(j.target)) return PUT_FLUSH;
  if (ok) return PUT_OK;
  int fd = openDescriptor(j.target);
  int64_t held = fd >= 0 ? journalHeld(j, fd) : -2;
  closeDescriptor(fd);
  if (held == -1) errno = PF_CHANGED;
  if ((held < 0 && held != TORN) || !cutBack(j.target, j.before)) return PUT_PARTIAL;
  errno = e ? e : EIO;
  return PUT_WRITE;
}

bool settleJournal() {
  sigset_t old;
  holdSignals(&old);
  if (ownEntry(JRNNEW) != 0) removeFile(JRNNEW);  // a move cut short: the journal it replaced still holds
  bool ok = true;
  for (int round = 0; ok && round < 4; round++) {
    int own = ownEntry(JRN);
    if (own == 0) break;
    Journal j;
    int got = own < 0 ? -1 : readJournal(JRN, j);
    if (got < 0) {
      myprintf("\n###  Cannot read %s  ###\n%s\nIt is left as it is, and no comment can be typed.\n", JRN,
               reasonText(errno));
      journalClose(j);
      ok = false;
      break;
    }
    if (got == 0) {
      // Cut short while it was written: nothing it names was touched.
      journalEnd(j);
      continue;
    }
    bool dead = strcmp(j.target, DEAD) == 0;
    bool made;
    int fd = lockFile(j.target, j.before == 0, TOWAIT, &made);
    int64_t held = fd >= 0 ? journalHeld(j, fd) : errno == ENOENT ? -1 : -2;
    int e = errno;
    closeDescriptor(fd);
    // The block's own torn write goes, and the block is appended anew (its
    // flush makes the cut durable too).
    if (held == TORN) {
      held = cutBack(j.target, j.before) ? 0 : -2;
      e = errno;
    }
    if (held == -2) {
      myprintf("\n###  Cannot %s %s  ###\n%s\nThe comment a run cut short stays in %s.\n",
               e == EWOULDBLOCK ? "lock" : "read", j.target, reasonText(e), JRN);
      ok = false;
    } else if (held < 0) {
      // Another program changed the file since: the block goes at the end of VYNDEAD.TXT.
      int64_t at = lengthForBlock(DEAD);
      if (!dead)
        myprintf("\n%s changed since the last run: the comment cut short goes to %s.", j.target, DEAD);
      if (at < 0 || journalMove(j, DEAD, at) != PUT_OK) {
        myprintf("\n###  Cannot write %s  ###\n%s\nThe comment a run cut short stays in %s.\n", DEAD,
                 reasonText(errno), JRN);
        ok = false;
      }
    } else {
      Put r = held < j.len ? journalAppend(j, held) : PUT_OK;
      if (r == PUT_OK || r == PUT_FLUSH) {
        if (j.left)
          myprintf("\nThe lines of a comment left in %s are kept in %s.\n", LIN, DEAD);
        else if (held < j.len)
          myprintf("\nThe comment a run cut short is now whole in %s.\n", j.target);
        else
          myprintf("\nThe comment a run cut short is in %s.\n", j.target);
        if (r == PUT_FLUSH)
          myprintf("###  Cannot flush the folder of %s  ###\n%s\n", j.target, reasonText(errno));
        // Its lines are in the file now: VYNLIN99.TMP's go, then the journal.
        if (j.typed && ownEntry(LIN) == 1 && (!removeFile(LIN) || !flushFolderOf(LIN))) {
          myprintf("\n###  Cannot delete %s  ###\n%s\n", LIN, reasonText(errno));
          ok = false;
        } else if (r == PUT_FLUSH) {
          ok = false;  // not proven on disk: the journal stays for the next start
        } else if (!journalEnd(j)) {
          myprintf("\n###  Cannot delete %s  ###\n%s\n", JRN, reasonText(errno));
          ok = false;
        }
      } else {
        int e = errno;
        myprintf("\n###  Cannot write %s  ###\n", j.target);
        if (r == PUT_PARTIAL)
          saidPartial(j.target, j.left ? "the lines of a comment" : "the comment", e);
        else
          myprintf("%s\n", reasonText(e));
        myprintf(
            j.left ? "The lines of a comment stay in %s.\n" : "The comment a run cut short stays in %s.\n",
            j.left ? LIN : JRN);
        ok = false;
      }
    }
    journalClose(j);
    if (ok && held >= 0) break;
  }
  if (ok) removeLeftCopy();
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return ok && ownEntry(JRN) == 0;
}
