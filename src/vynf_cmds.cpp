// Reader commands: conference prompt, search, save, follow-up, join.
#include <cerrno>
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

// The single left-to-right pass of search and join: it never backs up, so
// an occurrence is found only where an attempt begins (AB is not in AAB).
// With wild, a ? in the pattern stands for any one character.
int onepass(const char* text, size_t n, const char* pat, bool wild) {
  if (!pat[0]) return 0;
  const char* p = pat;
  for (size_t i = 0; i < n && text[i]; i++) {
    if (*p == text[i] || (wild && *p == '?'))
      p++;
    else
      p = pat;
    if (!*p) return 1;
  }
  return 0;
}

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
    getrne(&rn[i]);
    if (strmatch()) return i + 1;
  }
  return 0;
}

// Does a line of the message positioned by getrne hold srch.
int strmatch() {
  char ln[LBIG];  // the whole normalised line, so no column is missed
  while (cline++ != mline) {
    if (!getlin(ln, curf)) return 0;
    ucase(ln);
    if (onepass(ln, sizeof ln, srch, true)) return 1;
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
  while (ok && cline++ != mline) {
    if (!getlin(ln, curf, LBIG)) break;
    strcat(ln, "\r\n");
    ok = pfwrite(f, ln, strlen(ln));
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

const char TXT[] = "VYNTXT99.TMP";

// The comment's text while the dialogue holds it in VYNTXT99.TMP (typed
// lines, or the edited file after the editor), for deadsave; -1: none.
volatile sig_atomic_t deadfd = -1;

// How the text of a comment reaches the block.
enum Text { NOTEXT, TYPED, EDITED };

// TO.BIX made anew as its old bytes followed by the whole block: head, the
// text (typed: VYNTXT99.TMP's bytes as they are; edited: its lines read back,
// a leading . turned into :), "." and the end line. The copy is on disk
// before it is renamed over TO.BIX, so a kill at any moment leaves the old
// file or the old file and the block. False with errno set on a failure.
bool tocommit(const char* head, Text how, FILE* typed, const char* endl) {
  static char buf[1 << 14];
  static char ln[LBIG + 2];
  int e = 0;  // the first failure's reason
  auto chk = [&e](bool r) {
    if (!r && !e) e = errno ? errno : EIO;
    return r;
  };
  FILE* old = fopen("TO.BIX", "rb");
  bool ok = chk(old || errno == ENOENT);
  FILE* in = how == TYPED ? typed : nullptr;
  if (ok && in) ok = chk(fflush(in) == 0 && fseek(in, 0, SEEK_SET) == 0);
  if (how == EDITED) in = ptxtopen(TXT);  // none: nothing copied, as when the editor deleted it
  if (ok) unlink("TO.$$$");  // a copy left by a killed run, or a link, is not written through
  FILE* out = ok ? pfcreate("TO.$$$") : nullptr;
  ok = ok && chk(out != nullptr);
  struct stat st;
  if (ok && old && fstat(fileno(old), &st) == 0) fchmod(fileno(out), st.st_mode & 07777);
  for (size_t n; ok && old && (n = fread(buf, 1, sizeof buf, old)) > 0;)
    ok = chk(pfwrite(out, buf, n));
  if (ok && old) ok = chk(!ferror(old));
  ok = ok && chk(pfwrite(out, head, strlen(head)));
  if (how == TYPED)
    for (size_t n; ok && (n = fread(buf, 1, sizeof buf, in)) > 0;) ok = chk(pfwrite(out, buf, n));
  else
    while (ok && in && getlin(ln, in, LBIG)) {
      if (ln[0] == '.') ln[0] = ':';  // a lone . would end the comment early
      strcat(ln, "\r\n");
      ok = chk(pfwrite(out, ln, strlen(ln)));
    }
  if (ok && in) ok = chk(!ferror(in));
  ok = ok && chk(pfwrite(out, ".\r\n", 3) && pfwrite(out, endl, strlen(endl)) && pfsync(out));
  if (out) ok = chk(pfclose(out)) && ok;
  ok = ok && chk(pfrename("TO.$$$", "TO.BIX"));
  if (ok)
    pfsyncdir("TO.BIX");
  else if (out)
    unlink("TO.$$$");
  if (old) fclose(old);
  if (how == EDITED && in) fclose(in);
  errno = e;
  return ok;
}

// The end of a dialogue: the block into TO.BIX, or why not and where the
// comment's text is.
void toend(const char* head, Text how, FILE* typed, const char* endl) {
  sigset_t old;
  pfhold(&old);
  bool ok = tocommit(head, how, typed, endl);
  int e = errno;
  int fd = deadfd;
  deadfd = -1;
  if (fd >= 0 && how == EDITED) close(fd);
  if (typed) fclose(typed);
  if (ok && how != NOTEXT) remove(TXT);
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (!ok) {
    myprintf("\n###  Cannot write TO.BIX  ###\n%s\n", strerror(e));
    if (how != NOTEXT) myprintf("The comment is kept in %s.\n", TXT);
  }
}

}  // namespace

// The lines of the comment held so far appended to VYNDEAD.TXT as CR LF
// lines: a hangup or SIGTERM cuts the dialogue off. Async-signal-safe.
void deadsave() {
  int fd = deadfd;
  deadfd = -1;
  if (fd < 0) return;
  int out = open("VYNDEAD.TXT", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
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
static void cutoff(int sig) {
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
        if (!getlin(ln, curf)) break;
        fprintf(ofil, ">%s\r\n", ln);
      }
    }
    if (ferror(ofil) | fclose(ofil)) {
      myprintf("\n###  Cannot write %s  ###\n%s\n", TXT, strerror(errno));
      toend(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (editfile(TXT)) {
      myprintf("\n###  Editor not found  ###\n");
      typed = true;
    } else {
      deadfd = open(TXT, O_RDONLY | O_CLOEXEC);
      myprintf("\n\nEnd of comment.  Send");
      toend(head, EDITED, nullptr, getyn() == 1 ? "add\r\n" : "quit\r\n");
      return;
    }
  }
  // Line entry: the lines go into VYNTXT99.TMP as they are typed, each on
  // disk before the next is read, so that a cut-off keeps them.
  FILE* tf = fopen(TXT, "wb+");
  if (!tf) {
    myprintf("\n###  Cannot open %s  ###\n%s\n", TXT, strerror(errno));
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
               TXT, strerror(e));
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
