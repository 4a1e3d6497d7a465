// Reader commands: a follow-up comment's block into TO.BIX whole or not at
// all, under the lock of TO.BIX's file; when that cannot be, into
// VYNDEAD.TXT; and the lines that a kill or a cut-off left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "store/store.h"
#include "vyn.h"
#include "vynf_comment.h"

static int64_t fileLengthOf(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? (int64_t)st.st_size : -1;
}

// The dead letter's text: its descriptor (-1: none), and whether it is
// VYNLIN99.TMP's.
static volatile sig_atomic_t deadLetterFd = -1;
static volatile sig_atomic_t deadLetterTyped = 0;

void holdDeadLetter(int fd, bool typed) {
  deadLetterTyped = typed;
  deadLetterFd = fd;
}

void dropDeadLetter() { deadLetterFd = -1; }

namespace {

// The reason a commit failed when errno has none for it; empty: errno's.
char commitFailure[PATH_MAX + 64];

const char* commitReason(int e) { return commitFailure[0] ? commitFailure : reasonText(e); }

// Bytes of text as CR LF lines into out (twice n at most): carriage returns
// dropped, each line feed made CR LF. Async-signal-safe.
size_t toCrLf(const char* in, size_t n, char* out) {
  size_t k = 0;
  for (size_t i = 0; i < n; i++) {
    if (in[i] == '\r') continue;
    if (in[i] == '\n') out[k++] = '\r';
    out[k++] = in[i];
  }
  return k;
}

}  // namespace

// The text: typed, the file's bytes as they are; edited, its lines read in
// text mode, a leading . turned into :; left, its bytes as CR LF lines, the
// last one ended.
Put putBlock(FILE* out, const char* head, Text how, FILE* in, const char* endl) {
  static char buf[1 << 14], lines[2 * sizeof buf];
  static char ln[LBIG + 2];
  if (!writeBytes(out, head, strlen(head))) return PUT_WRITE;
  if (in && (!flushStream(in) || !seekTo(in, 0))) return PUT_TEXT;
  if ((how == TYPED || how == LEFT) && in) {
    char last = '\n';
    for (long n; (n = readBytes(in, buf, sizeof buf)) != 0;) {
      if (n < 0) return PUT_TEXT;
      size_t k = how == LEFT ? toCrLf(buf, (size_t)n, lines) : (size_t)n;
      if (!writeBytes(out, how == LEFT ? lines : buf, k)) return PUT_WRITE;
      last = buf[n - 1];
    }
    if (how == LEFT && last != '\n' && !writeBytes(out, "\r\n", 2)) return PUT_WRITE;
  } else if (how == EDITED && in) {
    for (int r; (r = getlinText(ln, in, LBIG)) != 0;) {
      if (r < 0) return PUT_TEXT;
      if (ln[0] == '.') ln[0] = ':';  // a lone . would end the comment early
      strcat(ln, "\r\n");
      if (!writeBytes(out, ln, strlen(ln))) return PUT_WRITE;
    }
  }
  if (endl && (!writeBytes(out, ".\r\n", 3) || !writeBytes(out, endl, strlen(endl)))) return PUT_WRITE;
  return PUT_OK;
}

namespace {

// TO.BIX made anew beside it (TO.$$$) as its old bytes, read through the
// locked descriptor fd, followed by the block; on disk before it is renamed
// over the old one, and only while TO.BIX is still the file locked, as long
// as it was: what another program added is kept.
Put replaceScript(const Journal& j, const char* tmp, int fd, const struct stat& st) {
  static char buf[1 << 16];
  const char* to = j.target;
  // A copy left by a killed run goes first; a link of that name is removed
  // itself, never written through.
  if (!removeFile(tmp)) return PUT_WRITE;
  ScratchFile out;
  Put r = scratchCreate(out, tmp) ? PUT_OK : PUT_WRITE;
  if (r == PUT_OK && fchmod(fileno(out.out), st.st_mode & 07777) != 0) {
    // A file system without modes: the new file keeps what it was given.
  }
  for (int64_t at = 0; r == PUT_OK && at < j.before;) {
    size_t n = (size_t)(j.before - at < (int64_t)sizeof buf ? j.before - at : (int64_t)sizeof buf);
    long k = readAtMost(fd, at, buf, n);
    if (k <= 0) {
      if (k == 0) errno = PF_CHANGED;
      r = PUT_WRITE;
    } else if (!writeBytes(out.out, buf, (size_t)k)) {
      r = PUT_WRITE;
    }
    at += k > 0 ? k : 0;
  }
  if (r == PUT_OK && !journalCopy(j, 0, out.out)) r = PUT_WRITE;
  int e = errno;
  if (r == PUT_OK && !scratchClose(out)) {
    r = PUT_WRITE;
    e = errno;
  }
  bool gone = out.id.found && !idOfEntry(tmp).found;
  if (r == PUT_OK && !scratchIsOurs(out)) {
    r = PUT_WRITE;
    snprintf(commitFailure, sizeof commitFailure, "%s was %s by another program", tmp,
             gone ? "removed" : "replaced");
  }
  if (r == PUT_OK && (!sameFile(idOfEntry(to), idOfDescriptor(fd)) || fileLengthOf(fd) != j.before)) {
    r = PUT_WRITE;
    snprintf(commitFailure, sizeof commitFailure, "%s was changed by another program meanwhile", to);
  }
  ReplaceStep step = r == PUT_OK ? replaceWith(tmp, to, true) : REPLACE_DONE;
  if (step != REPLACE_DONE) e = errno;
  if (step == REPLACE_RENAME_FAILED) r = PUT_WRITE;
  if (step == REPLACE_FLUSH_FAILED) r = PUT_FLUSH;
  if (r != PUT_OK && r != PUT_FLUSH) scratchDiscard(out);
  errno = e;
  return r;
}

// TO.BIX with the block at its end, whole or not at all, under the lock of
// its file (the end of its chain of links, each the user's own), which every
// name of that file shares: runs whose TO.BIX are one file take turns, each
// waiting a little for another's. The block is in the journal first. A file
// of one name is made anew beside it, so that a kill at any moment leaves
// the old file or the old file and the block; one of several hard links
// would lose them to a rename and is appended to in place, in one write.
Put commitToBix(Journal& j, const char* head, Text how, FILE* in, const char* endl) {
  commitFailure[0] = 0;
  char tmp[PATH_MAX];
  if (!linkTarget("TO.BIX", j.target, sizeof j.target, true) ||
      !nameBeside(j.target, "TO.$$$", tmp, sizeof tmp))
    return PUT_WRITE;
  bool made;
  int fd = lockFile(j.target, true, TOWAIT, &made);
  if (fd < 0) {
    if (errno == EWOULDBLOCK)
      snprintf(commitFailure, sizeof commitFailure, "Another VYN is adding a comment to %s", j.target);
    return PUT_WRITE;
  }
  struct stat st;
  Put r = fstat(fd, &st) == 0 ? PUT_OK : PUT_WRITE;
  j.before = st.st_size;
  j.typed = how == TYPED;
  j.left = false;
  if (r == PUT_OK) r = journalBegin(j, head, how, in, endl);
  if (r == PUT_OK) r = st.st_nlink > 1 ? journalAppend(j, 0) : replaceScript(j, tmp, fd, st);
  int e = errno;
  // An empty file made for the lock goes again with a block that did not go in.
  if (made && r != PUT_OK && r != PUT_FLUSH && fileLengthOf(fd) == 0 &&
      sameFile(idOfEntry(j.target), idOfDescriptor(fd)))
    removeFile(j.target);
  closeDescriptor(fd);
  errno = e;
  return r;
}

// The block into VYNDEAD.TXT, its journal moved there first (or begun there,
// when none could be written for TO.BIX).
Put keepInDead(Journal& j, const char* head, Text how, FILE* in, const char* endl) {
  int64_t at = lengthForBlock(DEAD);
  if (at < 0) return PUT_WRITE;
  Put r;
  if (j.fd >= 0) {
    r = journalMove(j, DEAD, at);
  } else {
    snprintf(j.target, sizeof j.target, "%s", DEAD);
    j.before = at;
    j.typed = how == TYPED;
    r = journalBegin(j, head, how, in, endl);
  }
  if (r != PUT_OK) return r;
  return journalAppend(j, 0);
}

// The screen when a file has the block but its folder's flush failed.
void flushFailed(const char* name, int e) {
  myprintf(
      "\n###  Cannot flush the folder of %s  ###\n%s\n"
      "The comment is in %s, but a power failure may lose it.\n",
      name, strerror(e), name);
}

}  // namespace

void endComment(const char* head, Text how, FILE* in, const char* endl) {
  sigset_t old;
  holdSignals(&old);
  const char* file = how == TYPED ? LIN : TXT;  // the text's file
  Journal j;
  Put r = commitToBix(j, head, how, in, endl);
  int e = errno;
  if (r == PUT_TEXT) {
    // Nothing of it is sent, and its file stays as it is.
    myprintf("\n###  Cannot read %s  ###\n%s\n", file, reasonText(e));
    how = NOTEXT;
    endl = "quit\r\n";
    r = commitToBix(j, head, how, nullptr, endl);
    e = errno;
  }
  // Its lines are in a file that keeps them: the text's file may go.
  bool done = r == PUT_OK && how != NOTEXT;
  bool settled = r == PUT_OK;  // the journal has done its work
  if (r == PUT_FLUSH) {
    // Kept, with VYNLIN99.TMP, until a start has seen the block in TO.BIX.
    flushFailed("TO.BIX", e);
  }
  if (r == PUT_PARTIAL) {
    myprintf("\n###  Cannot write TO.BIX  ###\n");
    saidPartial(j.target, "the comment", e);
    myprintf("The next start of vyn here finishes it.\n");
  }
  if (r == PUT_UNJOURNALLED) {
    // Nothing was written; its text stays where it is.
    myprintf("\n###  Cannot flush the folder of %s  ###\n%s\n", JRN, reasonText(e));
    if (how != NOTEXT) myprintf("The comment is kept in %s.\n", file);
  }
  if (r == PUT_WRITE) {
    myprintf("\n###  Cannot write TO.BIX  ###\n%s\n", commitReason(e));
    if (how == NOTEXT) {
      settled = true;
    } else {
      Put d = keepInDead(j, head, how, in, endl);
      int de = errno;
      if (d == PUT_OK) myprintf("The comment is kept in %s.\n", DEAD);
      if (d == PUT_FLUSH) flushFailed(DEAD, de);
      // The editor's file stays until the next comment.
      done = d == PUT_OK && how == TYPED;
      settled = d == PUT_OK;
      if (d == PUT_PARTIAL) {
        myprintf("\n###  Cannot write %s  ###\n", DEAD);
        saidPartial(DEAD, "the comment", de);
        myprintf("The next start of vyn here finishes it.\n");
      } else if (d != PUT_OK && d != PUT_FLUSH) {
        myprintf("\n###  Cannot %s %s  ###\n%s\nThe comment is kept in %s.\n",
                 d == PUT_TEXT           ? "read"
                 : d == PUT_UNJOURNALLED ? "flush the folder of"
                                         : "write",
                 d == PUT_TEXT           ? file
                 : d == PUT_UNJOURNALLED ? JRN
                                         : DEAD,
                 reasonText(de), file);
        settled = true;  // nothing of it went anywhere: its text's file holds it
      }
    }
  }
  dropDeadLetter();
  if (in) closeStream(in);
  // Gone once kept, so that the next start does not keep its lines again;
  // then the journal, which would have them kept otherwise.
  if (done && ownEntry(file) == 1 && (!removeFile(file) || !flushFolderOf(file))) {
    myprintf("\n###  Cannot delete %s  ###\n%s\n", file, reasonText(errno));
    settled = false;
  }
  if (settled && j.fd >= 0 && !journalEnd(j))
    myprintf("\n###  Cannot delete %s  ###\n%s\n", JRN, reasonText(errno));
  journalClose(j);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

bool keepLeftLines() {
  // A block a kill left on its way first: it may hold these lines.
  if (!settleJournal()) return false;
  int own = ownEntry(LIN);
  if (own == 0) return true;
  if (own < 0) {
    // Not a file of this user's (a link, another user's file, a FIFO): left
    // alone, and no line entry starts.
    myprintf("\n###  Cannot open %s  ###\n%s\nIt is left as it is.\n", LIN, reasonText(errno));
    return false;
  }
  sigset_t old;
  holdSignals(&old);
  bool kept = true;
  FILE* in = openOwnToRead(LIN);
  int64_t size = in ? fileLength(in) : -1;
  Put r = in ? PUT_OK : PUT_TEXT;
  Journal j;
  if (in && size > 0) {
    int64_t at = lengthForBlock(DEAD);
    r = at < 0 ? PUT_WRITE : PUT_OK;
    snprintf(j.target, sizeof j.target, "%s", DEAD);
    j.before = at;
    j.typed = j.left = true;
    if (r == PUT_OK) r = journalBegin(j, "", LEFT, in, nullptr);
  }
  int e = errno;
  if (in) closeStream(in);
  if (r != PUT_OK) {
    myprintf("\n###  Cannot %s %s  ###\n%s\nThe lines of a comment stay in %s.\n",
             r == PUT_TEXT           ? "read"
             : r == PUT_UNJOURNALLED ? "flush the folder of"
                                     : "write",
             r == PUT_TEXT           ? LIN
             : r == PUT_UNJOURNALLED ? JRN
                                     : DEAD,
             reasonText(e), LIN);
    kept = false;
  } else if (size > 0) {
    journalClose(j);
    kept = settleJournal();  // into VYNDEAD.TXT, then VYNLIN99.TMP goes
  } else if (!removeFile(LIN)) {
    myprintf("\n###  Cannot delete %s  ###\n%s\n", LIN, reasonText(errno));
    kept = false;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return kept;
}

// The lines of the comment held so far appended to VYNDEAD.TXT as CR LF
// lines: a hangup or SIGTERM cuts the dialogue off. Typed lines kept there
// leave VYNLIN99.TMP; ones that cannot be kept stay in it for the next
// start. Async-signal-safe: it runs in the signal handler, so it makes its
// system calls itself, outside the platform's seam (whose streams, buffers
// and hooks a handler may not touch).
void saveDeadLetter() {
  int fd = deadLetterFd;
  bool lin = deadLetterTyped;
  deadLetterFd = -1;
  if (fd < 0) return;
  // A regular file only: no open here may wait, every signal being held.
  int out = open(DEAD, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (out < 0) return;
  struct stat st;
  bool ok = fstat(out, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid();
  static char in[4096], ob[2 * sizeof in];
  off_t at = 0;
  char last = '\n';
  for (ssize_t n; ok && (n = pread(fd, in, sizeof in, at)) != 0; at += n) {
    if (n < 0) {
      ok = false;
      break;
    }
    last = in[n - 1];
    size_t k = toCrLf(in, (size_t)n, ob);
    for (size_t w = 0; ok && w < k;) {
      ssize_t r = write(out, ob + w, k - w);
      if (r <= 0)
        ok = false;
      else
        w += (size_t)r;
    }
  }
  if (ok && last != '\n') ok = write(out, "\r\n", 2) == 2;
  ok = ok && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  // Its folder too, for a VYNDEAD.TXT made just now.
  int dir = ok ? open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
  ok = dir >= 0 && fsync(dir) == 0;
  if (dir >= 0) close(dir);
  if (ok && lin) unlink(LIN);
}

// What the console runs when a signal or a terminal gone ends the program
// (sig 0): the comment's lines kept after a hangup or SIGTERM, the lock gone.
// Every ending signal is held from here on, so that a second one cannot cut
// the dead letter short.
static void cutOff(int sig) {
  holdSignals(nullptr);
  if (sig == 0 || sig == SIGHUP || sig == SIGTERM) saveDeadLetter();
  releaseLocks();
}
void (*onCutOff)(int) = cutOff;
