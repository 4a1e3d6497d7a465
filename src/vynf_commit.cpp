// Reader commands: a follow-up comment's block into TO.BIX whole or not at
// all, under the lock of TO.BIX's folder; when that cannot be, into
// VYNDEAD.TXT; and the lines that a kill or a cut-off left behind.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "vyn.h"
#include "vynf_comment.h"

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

// The block into out: head, the text (typed: the file's bytes as they are;
// edited: its lines read in text mode, a leading . turned into :; left: its
// bytes as CR LF lines, the last one ended), then "." and the end line when
// there is one. The text is read from its start, so that it can go twice.
Put putBlock(FILE* out, const char* head, Text how, FILE* in, const char* endl) {
  static char buf[1 << 14], lines[2 * sizeof buf];
  static char ln[LBIG + 2];
  if (!writeBytes(out, head, strlen(head))) return PUT_WRITE;
  if (in && (fflush(in) != 0 || !seekTo(in, 0))) return PUT_TEXT;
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

// The block appended to name in place, whole or not at all: on a failure
// the file is cut back to its old length (or removed when this made it).
// A file it made has its folder flushed too.
Put appendBlock(const char* name, const char* head, Text how, FILE* in, const char* endl) {
  Appending a;
  if (!appendOpen(a, name)) return PUT_WRITE;
  Put r = putBlock(a.out, head, how, in, endl);
  int e = errno;
  AppendEnd end = appendClose(a, r == PUT_OK);
  if (end == APPEND_PARTIAL) return PUT_PARTIAL;  // errno: the cut-back's reason
  if (end == APPEND_UNFLUSHED) return PUT_FLUSH;
  if (end == APPEND_FAILED && r == PUT_OK) return PUT_WRITE;
  errno = r == PUT_OK ? errno : e;
  return r;
}

// The commit under the lock of its folder: to (TO.BIX's file) made anew
// through tmp, or appended to in place when it has several hard links.
Put commitUnderLock(const char* to, const char* tmp, const char* head, Text how, FILE* in,
             const char* endl) {
  static char buf[1 << 14];
  FILE* old = openToRead(to);  // a regular file only, and no wait on a FIFO
  if (!old && errno != ENOENT) return PUT_WRITE;
  struct stat st;
  if (old && fstat(fileno(old), &st) != 0) {
    int e = errno;
    fclose(old);
    errno = e;
    return PUT_WRITE;
  }
  if (old && st.st_nlink > 1) {
    fclose(old);
    return appendBlock(to, head, how, in, endl);
  }
  // A copy left by a killed run goes first; a link of that name is removed
  // itself, never written through.
  if (unlink(tmp) != 0 && errno != ENOENT) {
    int e = errno;
    if (old) fclose(old);
    errno = e;
    return PUT_WRITE;
  }
  ScratchFile out;
  Put r = scratchCreate(out, tmp) ? PUT_OK : PUT_WRITE;
  if (r == PUT_OK && old) fchmod(fileno(out.out), st.st_mode & 07777);
  int64_t copied = 0;
  for (long n; r == PUT_OK && old && (n = readBytes(old, buf, sizeof buf)) != 0; copied += n)
    if (n < 0 || !writeBytes(out.out, buf, (size_t)n)) r = PUT_WRITE;
  if (r == PUT_OK) r = putBlock(out.out, head, how, in, endl);
  int e = errno;
  if (r == PUT_OK && !scratchClose(out)) {
    r = PUT_WRITE;
    e = errno;
  }
  // Only the copy made here goes over TO.BIX, and only while TO.BIX is still
  // the file copied, as long as it was: what another program added is kept.
  bool gone = out.id.found && !idOfEntry(tmp).found;
  if (r == PUT_OK && !scratchIsOurs(out)) {
    r = PUT_WRITE;
    snprintf(commitFailure, sizeof commitFailure, "%s was %s by another program", tmp, gone ? "removed" : "replaced");
  }
  if (r == PUT_OK && old && (!sameFile(idOfName(to), idOfStream(old)) || fileLength(old) != copied)) {
    r = PUT_WRITE;
    snprintf(commitFailure, sizeof commitFailure, "%s was changed by another program meanwhile", to);
  }
  int step = r == PUT_OK ? replaceWith(tmp, to, old != nullptr) : 0;
  if (step) e = errno;
  if (step == 1) {
    r = PUT_WRITE;
    if (e == EEXIST) snprintf(commitFailure, sizeof commitFailure, "%s was made by another program meanwhile", to);
  }
  if (step == 2) r = PUT_FLUSH;
  if (r != PUT_OK && r != PUT_FLUSH) scratchDiscard(out);
  if (old) fclose(old);
  errno = e;
  return r;
}

// TO.BIX with the block at its end, whole or not at all. Its file (a link's
// target) is made anew beside it as its old bytes followed by the block, on
// disk before it is renamed over the old one, so that a kill at any moment
// leaves the old file or the old file and the block. A file of several hard
// links would lose them to a rename: it is appended to in place instead.
// Runs whose TO.BIX are one file take turns: each commits under the lock
// of that file's folder, waiting a little for another's.
Put commitToBix(const char* head, Text how, FILE* in, const char* endl) {
  commitFailure[0] = 0;
  // The file TO.BIX stands for: the end of its chain of links (which need
  // not exist yet), or TO.BIX itself.
  char to[PATH_MAX], tmp[PATH_MAX], dir[PATH_MAX];
  if (!linkTarget("TO.BIX", to, sizeof to) || !nameBeside(to, "TO.$$$", tmp, sizeof tmp))
    return PUT_WRITE;
  folderOfName(to, dir, sizeof dir);
  // 2: no lock file can be made there, nor TO.$$$: the commit fails on its own.
  int lk = takeLock(LOCK_COMMIT, dir, TOLOCK, TOWAIT);
  if (lk == 0 || lk < 0) {
    if (lk == 0)
      snprintf(commitFailure, sizeof commitFailure, "Another VYN is adding a comment in %s",
               strcmp(dir, ".") == 0 ? "this folder" : dir);
    else
      snprintf(commitFailure, sizeof commitFailure, "Cannot lock %s/%s: %s", dir, TOLOCK, strerror(errno));
    return PUT_WRITE;
  }
  Put r = commitUnderLock(to, tmp, head, how, in, endl);
  int e = errno;
  releaseLock(LOCK_COMMIT);
  errno = e;
  return r;
}

// The screen when a file has the block but its folder's flush failed.
void flushFailed(const char* name, int e) {
  myprintf("\n###  Cannot flush the folder of %s  ###\n%s\n"
           "The comment is in %s, but a power failure may lose it.\n",
           name, strerror(e), name);
}

}  // namespace

void endComment(const char* head, Text how, FILE* in, const char* endl) {
  sigset_t old;
  holdSignals(&old);
  const char* file = how == TYPED ? LIN : TXT;  // the text's file
  Put r = commitToBix(head, how, in, endl);
  int e = errno;
  if (r == PUT_TEXT) {
    // Nothing of it is sent, and its file stays as it is.
    myprintf("\n###  Cannot read %s  ###\n%s\n", file, reasonText(e));
    how = NOTEXT;
    endl = "quit\r\n";
    r = commitToBix(head, how, nullptr, endl);
    e = errno;
  }
  bool done = (r == PUT_OK || r == PUT_FLUSH) && how != NOTEXT;  // its lines are in TO.BIX
  if (r == PUT_FLUSH) flushFailed("TO.BIX", e);
  if (r == PUT_PARTIAL) {
    // TO.BIX appended to in place (hard links) and not cut back.
    myprintf("\n###  Cannot write TO.BIX  ###\n");
    saidPartial("TO.BIX", "the comment", e);
  }
  if (r == PUT_WRITE || r == PUT_PARTIAL) {
    if (r == PUT_WRITE) myprintf("\n###  Cannot write TO.BIX  ###\n%s\n", commitReason(e));
    if (how != NOTEXT) {
      Put d = appendBlock(DEAD, head, how, in, endl);
      int de = errno;
      if (d == PUT_OK) myprintf("The comment is kept in %s.\n", DEAD);
      if (d == PUT_FLUSH) flushFailed(DEAD, de);
      if (d == PUT_OK || d == PUT_FLUSH) {
        done = how == TYPED;  // the editor's file stays until the next comment
      } else if (d == PUT_PARTIAL) {
        myprintf("\n###  Cannot write %s  ###\n", DEAD);
        saidPartial(DEAD, "the comment", de);
        myprintf("The comment is kept in %s.\n", file);
      } else {
        myprintf("\n###  Cannot %s %s  ###\n%s\nThe comment is kept in %s.\n",
                 d == PUT_TEXT ? "read" : "write", d == PUT_TEXT ? file : DEAD,
                 reasonText(de), file);
      }
    }
  }
  dropDeadLetter();
  if (in) fclose(in);
  // Gone once kept, so that the next start does not keep its lines again.
  if (done && remove(file) != 0 && errno != ENOENT)
    myprintf("\n###  Cannot delete %s  ###\n%s\n", file, strerror(errno));
  sigprocmask(SIG_SETMASK, &old, nullptr);
}


bool keepLeftLines() {
  struct stat st;
  // Not a file of this program's (a link, a FIFO, a folder): left alone, and
  // line entry refuses the name.
  if (lstat(LIN, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  sigset_t old;
  holdSignals(&old);
  bool kept = true;
  if (st.st_size > 0) {
    FILE* in = openToRead(LIN);
    Put r = in ? appendBlock(DEAD, "", LEFT, in, nullptr) : PUT_TEXT;
    int e = errno;
    if (in) fclose(in);
    if (r == PUT_OK) myprintf("\nThe lines of a comment left in %s are kept in %s.\n", LIN, DEAD);
    if (r == PUT_FLUSH) flushFailed(DEAD, e);
    kept = r == PUT_OK || r == PUT_FLUSH;
    if (r == PUT_PARTIAL) {
      myprintf("\n###  Cannot write %s  ###\n", DEAD);
      saidPartial(DEAD, "the lines of a comment", e);
      myprintf("The lines of a comment stay in %s.\n", LIN);
    } else if (!kept)
      myprintf("\n###  Cannot %s %s  ###\n%s\nThe lines of a comment stay in %s.\n",
               r == PUT_TEXT ? "read" : "write", r == PUT_TEXT ? LIN : DEAD, reasonText(e), LIN);
  }
  if (kept && unlink(LIN) != 0 && errno != ENOENT) {
    myprintf("\n###  Cannot delete %s  ###\n%s\n", LIN, strerror(errno));
    kept = false;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  return kept;
}

// The lines of the comment held so far appended to VYNDEAD.TXT as CR LF
// lines: a hangup or SIGTERM cuts the dialogue off. Typed lines kept there
// leave VYNLIN99.TMP; ones that cannot be kept stay in it for the next
// start. Async-signal-safe.
void saveDeadLetter() {
  int fd = deadLetterFd;
  bool lin = deadLetterTyped;
  deadLetterFd = -1;
  if (fd < 0) return;
  // A regular file only: no open here may wait, every signal being held.
  int out = open(DEAD, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (out < 0) return;
  struct stat st;
  bool ok = fstat(out, &st) == 0 && S_ISREG(st.st_mode);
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

