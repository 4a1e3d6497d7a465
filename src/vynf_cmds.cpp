// Reader commands: conference prompt, search, save, follow-up, join.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "platform.h"
#include "vyn.h"

char srch[STRLEN];   // search string, upper-cased; empty: none set
char sfile[STRLEN];  // save-file name; empty: none set

namespace {

// A bounded copy that always ends in a NUL.
void copyin(char* to, size_t n, const char* from) { snprintf(to, n, "%s", from ? from : ""); }

void helpscr() {
  bool intab = curtop < cnames;
  myprintf("\nValid single-key commands here:\n");
  myprintf("  ' '  %s\n", intab ? "read topic" : "quit");
  myprintf("  'Y'  same\n");
  if (intab) myprintf("  'C'  mark ALL messages in %s as read\n", confnm ? confnm : "");
  myprintf("  'J'  join specific conference/topic\n");
  myprintf("  'N'  %s\n", intab ? "skip topic" : "continue reading");
  myprintf("  'Q'  quit\n");
}

}  // namespace

// The answer prompt of the conference level: 1 Y, 0 N, -1 Q, -2 joined, -3 C.
int getynq() {
  for (;;) {
    myprintf("? (ynq): ");
    switch (gotkey("YN Q?HCJ", 1)) {
      case ' ':
        vputch('Y');
        return 1;
      case 'Y':
        return 1;
      case 'N':
        return 0;
      case 'Q':
        return -1;
      case 'C':
        return -3;
      case 'J':
        if (joinc(pcnam)) return -2;
        break;
      default:  // ? or H
        clear();
        helpscr();
        break;
    }
    myprintf("\nOption");
  }
}

// Next message after ref in the current conference/topic holding srch;
// its index position + 1, or 0.
int search(int ref, rne* rn, int*) {
  if (srch[0]) {
    myprintf("\nContinue search for: %s", srch);
    int a = getyn();
    if (a < 0) return 0;
    if (a == 0) srch[0] = 0;
  }
  if (!srch[0]) {
    myprintf("\nSearch string: ");
    if (!getss(srch)) {
      srch[0] = 0;
      return 0;
    }
    ucase(srch);
  }
  for (int i = ref < -1 ? 0 : ref + 1; i < rncnt; i++) {
    if (rn[i].contop != curtop) continue;
    searchAt(&rn[i]);
    if (strmatch()) return i + 1;
  }
  return 0;
}

// Default save-file name from the conference/topic: abc.de/main -> abc-de.BIX.
void savnam() {
  copyin(sfile, sizeof sfile, confnm);
  sfile[8] = 0;  // the cut at 8 comes before the one at /
  if (char* sl = strchr(sfile, '/')) *sl = 0;
  for (char* p = sfile; *p; p++)
    if (*p == '.') *p = '-';
  strcat(sfile, ".BIX");
}

// Append the message to the file the user names, as "==========" and its lines.
// A failed write leaves the file as it was and forgets the name.
void savemsg(rne* rnp) {
  if (sfile[0]) {
    myprintf("\nSave/append to file %s", sfile);
    int a = getyn();
    if (a < 0) return;
    if (a == 0) sfile[0] = 0;
  }
  if (!sfile[0]) {
    myprintf("\nSave/append to file: ");
    if (!getss(sfile)) {
      sfile[0] = 0;
      return;
    }
  }
  FILE* f = pfappend(sfile);
  if (!f) {
    myprintf("\n###  Cannot open %s  ###\n%s\n", sfile, strerror(errno));
    sfile[0] = 0;  // forgotten, so the next P asks for a name
    return;
  }
  // The update writes the input files anew: a message saved into one would be lost.
  if (sameFile(idOfStream(f), idOfStream(filf)) || sameFile(idOfStream(f), idOfStream(fili))) {
    fclose(f);
    myprintf("\n###  Cannot save into %s: it is being read  ###\n", sfile);
    sfile[0] = 0;
    return;
  }
  int64_t old = flen(f);
  sigset_t mask;
  pfhold(&mask);  // the block goes in whole, or the file is cut back
  getrne(rnp);
  static char ln[LBIG + 2];  // saved lines are whole; room for the line end
  bool ok = pfwrite(f, SEPLN, sizeof SEPLN - 1);
  int r = 1;
  while (ok && cline++ != mline) {
    if ((r = getlin(ln, curf, LBIG)) <= 0) break;
    strcat(ln, "\r\n");
    ok = pfwrite(f, ln, strlen(ln));
  }
  if (r < 0) {
    // The message cannot be read: the file keeps its old bytes, the run ends.
    int e = errno;
    pfclose(f);
    if (old >= 0) pftrunc(sfile, old);
    errno = e;
    rdfail(curf);
  }
  ok = ok && pfsync(f);
  int e = errno;
  bool closed = pfclose(f);
  if (ok && !closed) e = errno;
  if (!ok || !closed) {
    // No partial message stays at the end of the file.
    if (old >= 0) pftrunc(sfile, old);
    myprintf("\n###  Cannot write %s  ###\n%s\n", sfile, strerror(e ? e : EIO));
    sfile[0] = 0;
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}

// ---- follow-up ------------------------------------------------------------

namespace {

const char TXT[] = "VYNTXT99.TMP";  // the editor's file
const char LIN[] = "VYNLIN99.TMP";  // the lines typed while line entry runs
const char DEAD[] = "VYNDEAD.TXT";  // comments that did not get into TO.BIX
const char TOLOCK[] = "TO.LCK";     // held in TO.BIX's folder while a block goes in
constexpr int TOWAIT = 3000;        // ms a commit waits for another run's

// The comment's text while the dialogue holds it (the typed lines, or the
// edited file after the editor), for deadsave; -1: none. deadlin: it is
// VYNLIN99.TMP's, which goes once its lines are kept.
volatile sig_atomic_t deadfd = -1;
volatile sig_atomic_t deadlin = 0;

// How the text of a comment reaches the block; LEFT: what VYNLIN99.TMP
// holds, as CR LF lines, with no end lines.
enum Text { NOTEXT, TYPED, EDITED, LEFT };

// How writing a block ended: done; a write failed; its text could not be
// read; or done, but the flush of its folder failed (errno says why).
enum Put { PUT_OK, PUT_WRITE, PUT_TEXT, PUT_FLUSH };

// The reason a commit failed when errno has none for it; empty: errno's.
char whyNot[PATH_MAX + 64];

const char* reason(int e) { return whyNot[0] ? whyNot : pfreason(e); }

// Bytes of text as CR LF lines into out (twice n at most): carriage returns
// dropped, each line feed made CR LF. Async-signal-safe.
size_t crlf(const char* in, size_t n, char* out) {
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
Put putblock(FILE* out, const char* head, Text how, FILE* in, const char* endl) {
  static char buf[1 << 14], lines[2 * sizeof buf];
  static char ln[LBIG + 2];
  if (!pfwrite(out, head, strlen(head))) return PUT_WRITE;
  if (in && (fflush(in) != 0 || !pfseek(in, 0))) return PUT_TEXT;
  if ((how == TYPED || how == LEFT) && in) {
    char last = '\n';
    for (long n; (n = pfread(in, buf, sizeof buf)) != 0;) {
      if (n < 0) return PUT_TEXT;
      size_t k = how == LEFT ? crlf(buf, (size_t)n, lines) : (size_t)n;
      if (!pfwrite(out, how == LEFT ? lines : buf, k)) return PUT_WRITE;
      last = buf[n - 1];
    }
    if (how == LEFT && last != '\n' && !pfwrite(out, "\r\n", 2)) return PUT_WRITE;
  } else if (how == EDITED && in) {
    for (int r; (r = getlintxt(ln, in, LBIG)) != 0;) {
      if (r < 0) return PUT_TEXT;
      if (ln[0] == '.') ln[0] = ':';  // a lone . would end the comment early
      strcat(ln, "\r\n");
      if (!pfwrite(out, ln, strlen(ln))) return PUT_WRITE;
    }
  }
  if (endl && (!pfwrite(out, ".\r\n", 3) || !pfwrite(out, endl, strlen(endl)))) return PUT_WRITE;
  return PUT_OK;
}

// A failed append taken back: the file cut back to its old length, or
// removed when the append made it. False when that failed too.
bool unappend(const char* name, bool had, int64_t old) {
  if (!had) return unlink(name) == 0 || errno == ENOENT;
  return old < 0 || pftrunc(name, old);
}

// The block appended to name in place, whole or not at all: on a failure
// the file is cut back to its old length (or removed when this made it).
// A file it made has its folder flushed too.
Put appendto(const char* name, const char* head, Text how, FILE* in, const char* endl) {
  bool had = access(name, F_OK) == 0;
  FILE* f = pfappend(name);
  if (!f) return PUT_WRITE;
  int64_t old = flen(f);
  Put r = old < 0 ? PUT_WRITE : putblock(f, head, how, in, endl);
  if (r == PUT_OK && !pfsync(f)) r = PUT_WRITE;
  int e = errno;
  if (!pfclose(f) && r == PUT_OK) {
    r = PUT_WRITE;
    e = errno;
  }
  // The cut-back's own failure is not told: the block's is.
  if (r != PUT_OK) unappend(name, had, old);
  if (r == PUT_OK && !had && !pfsyncdir(name)) {
    r = PUT_FLUSH;
    e = errno;
  }
  errno = e;
  return r;
}

bool sameId(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The commit under the lock of its folder: to (TO.BIX's file) made anew
// through tmp, or appended to in place when it has several hard links.
Put commitIn(const char* to, const char* tmp, const char* head, Text how, FILE* in,
             const char* endl) {
  static char buf[1 << 14];
  FILE* old = pfopen(to);  // a regular file only, and no wait on a FIFO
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
    return appendto(to, head, how, in, endl);
  }
  // A copy left by a killed run goes first; a link of that name is removed
  // itself, never written through.
  if (unlink(tmp) != 0 && errno != ENOENT) {
    int e = errno;
    if (old) fclose(old);
    errno = e;
    return PUT_WRITE;
  }
  FILE* out = pfcreatenew(tmp);
  struct stat made, now;
  bool have = out && fstat(fileno(out), &made) == 0;  // the identity of the copy made here
  Put r = have ? PUT_OK : PUT_WRITE;
  if (r == PUT_OK && old) fchmod(fileno(out), st.st_mode & 07777);
  int64_t copied = 0;
  for (long n; r == PUT_OK && old && (n = pfread(old, buf, sizeof buf)) != 0; copied += n)
    if (n < 0 || !pfwrite(out, buf, (size_t)n)) r = PUT_WRITE;
  if (r == PUT_OK) r = putblock(out, head, how, in, endl);
  if (r == PUT_OK && !pfsync(out)) r = PUT_WRITE;
  int e = errno;
  if (out && !pfclose(out) && r == PUT_OK) {
    r = PUT_WRITE;
    e = errno;
  }
  // Only the copy made here goes over TO.BIX, and only while TO.BIX is still
  // the file copied, as long as it was: what another program added is kept.
  bool gone = have && lstat(tmp, &now) != 0;
  bool mine = have && !gone && sameId(now, made);
  if (r == PUT_OK && !mine) {
    r = PUT_WRITE;
    snprintf(whyNot, sizeof whyNot, "%s was %s by another program", tmp, gone ? "removed" : "replaced");
  }
  if (r == PUT_OK && old && (!sameFile(idOfName(to), idOfStream(old)) || flen(old) != copied)) {
    r = PUT_WRITE;
    snprintf(whyNot, sizeof whyNot, "%s was changed by another program meanwhile", to);
  }
  if (r == PUT_OK && !(old ? pfrename(tmp, to) : pfrenamenew(tmp, to))) {
    r = PUT_WRITE;
    e = errno;
    if (e == EEXIST) snprintf(whyNot, sizeof whyNot, "%s was made by another program meanwhile", to);
  }
  if (r == PUT_OK && !pfsyncdir(to)) {
    r = PUT_FLUSH;
    e = errno;
  }
  if (r == PUT_WRITE && mine) unlink(tmp);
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
Put tocommit(const char* head, Text how, FILE* in, const char* endl) {
  whyNot[0] = 0;
  // The file TO.BIX stands for: the end of its chain of links (which need
  // not exist yet), or TO.BIX itself.
  char to[PATH_MAX], tmp[PATH_MAX], dir[PATH_MAX];
  if (!pftarget("TO.BIX", to, sizeof to) || !pfbeside(to, "TO.$$$", tmp, sizeof tmp))
    return PUT_WRITE;
  pfdir(to, dir, sizeof dir);
  // 2: no lock file can be made there, nor TO.$$$: the commit fails on its own.
  int lk = plock(LOCK_COMMIT, dir, TOLOCK, TOWAIT);
  if (lk == 0 || lk < 0) {
    if (lk == 0)
      snprintf(whyNot, sizeof whyNot, "Another VYN is adding a comment in %s",
               strcmp(dir, ".") == 0 ? "this folder" : dir);
    else
      snprintf(whyNot, sizeof whyNot, "Cannot lock %s/%s: %s", dir, TOLOCK, strerror(errno));
    return PUT_WRITE;
  }
  Put r = commitIn(to, tmp, head, how, in, endl);
  int e = errno;
  punlockslot(LOCK_COMMIT);
  errno = e;
  return r;
}

// The screen when a file has the block but its folder's flush failed.
void flushFailed(const char* name, int e) {
  myprintf("\n###  Cannot flush the folder of %s  ###\n%s\n"
           "The comment is in %s, but a power failure may lose it.\n",
           name, strerror(e), name);
}

// The end of a dialogue: the block into TO.BIX; when that cannot be, into
// VYNDEAD.TXT, so that the text's file is free for the next comment. The
// screen says why and where the comment is.
void toend(const char* head, Text how, FILE* in, const char* endl) {
  sigset_t old;
  pfhold(&old);
  const char* file = how == TYPED ? LIN : TXT;  // the text's file
  Put r = tocommit(head, how, in, endl);
  int e = errno;
  if (r == PUT_TEXT) {
    // Nothing of it is sent, and its file stays as it is.
    myprintf("\n###  Cannot read %s  ###\n%s\n", file, pfreason(e));
    how = NOTEXT;
    endl = "quit\r\n";
    r = tocommit(head, how, nullptr, endl);
    e = errno;
  }
  bool done = (r == PUT_OK || r == PUT_FLUSH) && how != NOTEXT;  // its lines are in TO.BIX
  if (r == PUT_FLUSH) flushFailed("TO.BIX", e);
  if (r == PUT_WRITE) {
    myprintf("\n###  Cannot write TO.BIX  ###\n%s\n", reason(e));
    if (how != NOTEXT) {
      Put d = appendto(DEAD, head, how, in, endl);
      int de = errno;
      if (d == PUT_OK) myprintf("The comment is kept in %s.\n", DEAD);
      if (d == PUT_FLUSH) flushFailed(DEAD, de);
      if (d == PUT_OK || d == PUT_FLUSH) {
        done = how == TYPED;  // the editor's file stays until the next comment
      } else {
        myprintf("\n###  Cannot %s %s  ###\n%s\nThe comment is kept in %s.\n",
                 d == PUT_TEXT ? "read" : "write", d == PUT_TEXT ? file : DEAD,
                 pfreason(de), file);
      }
    }
  }
  deadfd = -1;
  if (in) fclose(in);
  // Gone once kept, so that the next start does not keep its lines again.
  if (done && remove(file) != 0 && errno != ENOENT)
    myprintf("\n###  Cannot delete %s  ###\n%s\n", file, strerror(errno));
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

bool keepLeftLines() {
  struct stat st;
  // Not a file of this program's (a link, a FIFO, a folder): left alone, and
  // line entry refuses the name.
  if (lstat(LIN, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  sigset_t old;
  pfhold(&old);
  bool kept = true;
  if (st.st_size > 0) {
    FILE* in = pfopen(LIN);
    Put r = in ? appendto(DEAD, "", LEFT, in, nullptr) : PUT_TEXT;
    int e = errno;
    if (in) fclose(in);
    if (r == PUT_OK) myprintf("\nThe lines of a comment left in %s are kept in %s.\n", LIN, DEAD);
    if (r == PUT_FLUSH) flushFailed(DEAD, e);
    kept = r == PUT_OK || r == PUT_FLUSH;
    if (!kept)
      myprintf("\n###  Cannot %s %s  ###\n%s\nThe lines of a comment stay in %s.\n",
               r == PUT_TEXT ? "read" : "write", r == PUT_TEXT ? LIN : DEAD, pfreason(e), LIN);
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
void deadsave() {
  int fd = deadfd;
  bool lin = deadlin;
  deadfd = -1;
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
    size_t k = crlf(in, (size_t)n, ob);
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
static void cutoff(int sig) {
  pfhold(nullptr);
  if (sig == 0 || sig == SIGHUP || sig == SIGTERM) deadsave();
  punlock();
}
void (*con_cutoff)(int) = cutoff;

// Queue a follow-up comment to the message as BIX commands in TO.BIX. The
// block goes into TO.BIX whole when the dialogue ends, never a part of it.
void follow(rne* rnp) {
  myprintf("\nCOMMENT to this message.  Are you sure");
  if (getyn() != 1) return;
  copyin(ss, sizeof ss, confnm);
  char* top = strchr(ss, '/');
  if (!top) {
    myprintf("\n###  Weird conference name  ###\n");
    return;
  }
  *top++ = 0;  // conference before the first /, topic after it
  // TO.BIX must be there to be written (or not yet exist) before anything is typed.
  int fd = open("TO.BIX", O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno != ENOENT) {
    myprintf("\n###  Cannot open TO.BIX  ###\n%s\n", strerror(errno));
    return;
  }
  if (fd >= 0) close(fd);
  static char head[2 * SSLEN + 32];
  snprintf(head, sizeof head, "join %s %s\r\ncomment %d\r\n", ss, top, (int)rnp->msg);

  char ln[LBIG];
  bool typed = !edname[0];
  if (!typed) {
    FILE* ofil = fopen(TXT, "wb");
    if (!ofil) {
      myprintf("\n###  Cannot open %s  ###\n%s\n", TXT, strerror(errno));
      toend(head, NOTEXT, nullptr, "quit\r\n");  // the comment ends as abandoned
      return;
    }
    fputs("\r\n", ofil);
    myprintf("\nInclude original message in followup");
    int a = getyn();
    if (a < 0) {
      fclose(ofil);
      toend(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (a == 1) {
      getrne(rnp);
      fputs(">==========\r\n", ofil);
      while (cline++ != mline) {
        if (!msgline(ln, sizeof ln)) break;
        fprintf(ofil, ">%s\r\n", ln);
      }
    }
    if (ferror(ofil) | fclose(ofil)) {
      myprintf("\n###  Cannot write %s  ###\n%s\n", TXT, strerror(errno));
      toend(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (editfile(TXT)) {
      myprintf("\n###  Editor not found  ###\n");  // its file stays as it was given
      typed = true;
    } else {
      // Read back in text mode. Only a file the editor removed means no text.
      FILE* in = pfopen(TXT);
      if (!in && errno != ENOENT) {
        myprintf("\n###  Cannot read %s  ###\n%s\n", TXT, strerror(errno));
        toend(head, NOTEXT, nullptr, "quit\r\n");
        return;
      }
      deadlin = 0;
      if (in) deadfd = fileno(in);
      myprintf("\n\nEnd of comment.  Send");
      toend(head, EDITED, in, getyn() == 1 ? "add\r\n" : "quit\r\n");
      return;
    }
  }
  // Line entry: the lines go into VYNLIN99.TMP as they are typed, each on
  // disk before the next is read, so that a cut-off or a kill keeps them.
  // What an earlier dialogue left there is kept first: a new file is made
  // only once those lines are safe, never through a link or into a FIFO.
  FILE* tf = nullptr;
  if (keepLeftLines()) {
    int lf = open(LIN, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
    if (lf < 0 || !(tf = fdopen(lf, "rb+"))) {
      int e = errno;
      if (lf >= 0) close(lf);
      myprintf("\n###  Cannot open %s  ###\n%s\n", LIN, strerror(e));
    }
  }
  if (!tf) {
    toend(head, NOTEXT, nullptr, "quit\r\n");
    return;
  }
  deadlin = 1;
  deadfd = fileno(tf);
  bool lost = false;
  myprintf("\nEnter lines one at a time.  Period on line by itself to end.\n\n");
  for (bool first = true;; first = false) {
    if (!first) myprintf("\n");  // each line on a row of its own
    vputch('>');
    getss(ss);
    if (strcmp(ss, ".") == 0) break;
    if (lost) continue;
    sigset_t old;
    pfhold(&old);
    lost = fprintf(tf, "%s\r\n", ss) < 0 || fflush(tf) != 0 || fsync(fileno(tf)) != 0;
    int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // Said at once, so that no more is typed in vain; the entry still ends
    // with its period, so that no typed text is taken as commands.
    if (lost)
      myprintf("\n###  Cannot write %s  ###\n%s\nThe comment cannot be kept and is not sent.",
               LIN, strerror(e));
  }
  if (lost) {
    deadfd = -1;
    fclose(tf);
    return;
  }
  myprintf("\n\nEnd of comment.  Send");
  toend(head, TYPED, tf, getyn() == 1 ? "add\r\n" : "quit\r\n");
}

// Ask for a conference/topic until one matches exactly (1) or the line is empty (0).
int joinc(cnam_t* cname) {
  for (;;) {
    myprintf("\n\nConference/topic to join: ");
    if (!getss(ss)) return 0;
    for (int i = 0; i < cnames; i++)
      if (strncmp(ss, cname[i], CNLEN) == 0) {
        curtop = i;
        jnflg = 1;
        return 1;
      }
    myprintf("\nNothing matches.  Partial matches are:\n");
    for (int i = 0; i < cnames; i++)
      if (onepass(cname[i], CNLEN, ss, false)) myprintf("  %.*s\n", CNLEN, cname[i]);
  }
}
