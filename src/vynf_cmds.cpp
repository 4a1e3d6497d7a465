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
  if (samefile(f, filf) || samefile(f, fili)) {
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

// The comment's text while the dialogue holds it (the typed lines, or the
// edited file after the editor), for deadsave; -1: none.
volatile sig_atomic_t deadfd = -1;

// How the text of a comment reaches the block.
enum Text { NOTEXT, TYPED, EDITED };

// How writing a block ended: done, a write failed, or its text could not be
// read; errno says why.
enum Put { PUT_OK, PUT_WRITE, PUT_TEXT };

// The block into out: head, the text (typed: the file's bytes as they are;
// edited: its lines read in text mode, a leading . turned into :), "." and
// the end line. The text is read from its start, so that it can go twice.
Put putblock(FILE* out, const char* head, Text how, FILE* in, const char* endl) {
  static char buf[1 << 14];
  static char ln[LBIG + 2];
  if (!pfwrite(out, head, strlen(head))) return PUT_WRITE;
  if (in && (fflush(in) != 0 || !pfseek(in, 0))) return PUT_TEXT;
  if (how == TYPED && in) {
    for (long n; (n = pfread(in, buf, sizeof buf)) != 0;) {
      if (n < 0) return PUT_TEXT;
      if (!pfwrite(out, buf, (size_t)n)) return PUT_WRITE;
    }
  } else if (how == EDITED && in) {
    for (int r; (r = getlintxt(ln, in, LBIG)) != 0;) {
      if (r < 0) return PUT_TEXT;
      if (ln[0] == '.') ln[0] = ':';  // a lone . would end the comment early
      strcat(ln, "\r\n");
      if (!pfwrite(out, ln, strlen(ln))) return PUT_WRITE;
    }
  }
  if (!pfwrite(out, ".\r\n", 3) || !pfwrite(out, endl, strlen(endl))) return PUT_WRITE;
  return PUT_OK;
}

// The block appended to name in place, whole or not at all: on a failure
// the file is cut back to its old length (or removed when this made it).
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
  if (r != PUT_OK && !had)
    unlink(name);
  else if (r != PUT_OK && old >= 0)
    pftrunc(name, old);
  errno = e;
  return r;
}

// TO.BIX with the block at its end, whole or not at all. Its file (a link's
// target) is made anew beside it as its old bytes followed by the block, on
// disk before it is renamed over the old one, so that a kill at any moment
// leaves the old file or the old file and the block. A file of several hard
// links would lose them to a rename: it is appended to in place instead.
Put tocommit(const char* head, Text how, FILE* in, const char* endl) {
  static char buf[1 << 14];
  // The file TO.BIX stands for: the end of its chain of links (which need
  // not exist yet), or TO.BIX itself.
  char to[PATH_MAX], tmp[PATH_MAX];
  if (!pftarget("TO.BIX", to, sizeof to) || !pfbeside(to, "TO.$$$", tmp, sizeof tmp))
    return PUT_WRITE;
  FILE* old = pfopen(to);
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
  unlink(tmp);  // a copy left by a killed run, or a link, is not written through
  FILE* out = pfcreate(tmp);
  Put r = out ? PUT_OK : PUT_WRITE;
  if (out && old) fchmod(fileno(out), st.st_mode & 07777);
  for (long n; r == PUT_OK && old && (n = pfread(old, buf, sizeof buf)) != 0;)
    if (n < 0 || !pfwrite(out, buf, (size_t)n)) r = PUT_WRITE;
  if (r == PUT_OK) r = putblock(out, head, how, in, endl);
  if (r == PUT_OK && !pfsync(out)) r = PUT_WRITE;
  int e = errno;
  if (out && !pfclose(out) && r == PUT_OK) {
    r = PUT_WRITE;
    e = errno;
  }
  if (r == PUT_OK && !pfrename(tmp, to)) {
    r = PUT_WRITE;
    e = errno;
  }
  if (r == PUT_OK)
    pfsyncdir(to);
  else if (out)
    unlink(tmp);
  if (old) fclose(old);
  errno = e;
  return r;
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
    myprintf("\n###  Cannot read %s  ###\n%s\n", file, strerror(e));
    how = NOTEXT;
    endl = "quit\r\n";
    r = tocommit(head, how, nullptr, endl);
    e = errno;
  }
  bool done = r == PUT_OK && how != NOTEXT;  // its lines are in TO.BIX
  if (r != PUT_OK) {
    myprintf("\n###  Cannot write TO.BIX  ###\n%s\n", strerror(e));
    if (how != NOTEXT) {
      Put d = appendto(DEAD, head, how, in, endl);
      if (d == PUT_OK) {
        myprintf("The comment is kept in %s.\n", DEAD);
        done = how == TYPED;  // the editor's file stays until the next comment
      } else {
        myprintf("\n###  Cannot %s %s  ###\n%s\nThe comment is kept in %s.\n",
                 d == PUT_TEXT ? "read" : "write", d == PUT_TEXT ? file : DEAD,
                 strerror(errno), file);
      }
    }
  }
  deadfd = -1;
  if (in) fclose(in);
  if (done) remove(file);
  sigprocmask(SIG_SETMASK, &old, nullptr);
}

}  // namespace

// The lines of the comment held so far appended to VYNDEAD.TXT as CR LF
// lines: a hangup or SIGTERM cuts the dialogue off. Async-signal-safe.
void deadsave() {
  int fd = deadfd;
  deadfd = -1;
  if (fd < 0) return;
  int out = open(DEAD, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (out < 0) return;
  static char in[4096], ob[2 * sizeof in];
  off_t at = 0;
  ssize_t n;
  while ((n = pread(fd, in, sizeof in, at)) > 0) {
    at += n;
    size_t k = 0;
    for (ssize_t i = 0; i < n; i++) {
      if (in[i] == '\r') continue;
      if (in[i] == '\n') ob[k++] = '\r';
      ob[k++] = in[i];
    }
    for (size_t w = 0; w < k;) {
      ssize_t r = write(out, ob + w, k - w);
      if (r <= 0) break;
      w += (size_t)r;
    }
  }
  fsync(out);
  close(out);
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
  int fd = open("TO.BIX", O_RDWR | O_CLOEXEC);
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
      if (in) deadfd = fileno(in);
      myprintf("\n\nEnd of comment.  Send");
      toend(head, EDITED, in, getyn() == 1 ? "add\r\n" : "quit\r\n");
      return;
    }
  }
  // Line entry: the lines go into VYNLIN99.TMP as they are typed, each on
  // disk before the next is read, so that a cut-off keeps them.
  FILE* tf = fopen(LIN, "wb+");
  if (!tf) {
    myprintf("\n###  Cannot open %s  ###\n%s\n", LIN, strerror(errno));
    toend(head, NOTEXT, nullptr, "quit\r\n");
    return;
  }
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
    lost = fprintf(tf, "%s\r\n", ss) < 0 || fflush(tf) != 0;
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
