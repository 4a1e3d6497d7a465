// Session: start-up, the conference loop, the viewer, read marks, purge, update.
#include "vyn.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "console.h"
#include "platform.h"

Console* con = nullptr;
rne* prn = nullptr;
cnam_t* pcnam = nullptr;
int* pccnt = nullptr;
int rncnt = 0, cnames = 0, curtop = 0, jnflg = 0, readrf = 1, reflvl = 0;
char* confnm = nullptr;
char file_name[STRLEN];
FILE* filf = nullptr;
FILE* fili = nullptr;
FILE* filo = nullptr;

// Where the conference file's unscanned rest begins when the index filled up
// before its end (0: it was scanned whole). The update copies that rest.
static int32_t confsk = 0;

// A purge dropped read messages: the update is due even when no read entry is left.
static bool purged = false;

static const char cmdset[] = "M?KYNQ CUH0123456789RIS-+AFPJ";

void vyn_reset() {
  rncnt = cnames = curtop = jnflg = reflvl = 0;
  readrf = 1;
  confnm = nullptr;
  file_name[0] = 0;
  filo = nullptr;
  confsk = 0;
  purged = false;
  punlock();
}

// ---- read marks ---------------------------------------------------------

int mark(int j, rne* rn, int* ccnt) {
  myprintf("\nMark all messages in %s as %sread", confnm, j ? "" : "un");
  if (getyn() == 0) return 0;
  for (int i = 0; i < rncnt; i++) {
    if (rn[i].contop != curtop) continue;
    if (rn[i].readit != 0 && j == 0)
      ccnt[curtop]++;
    else if (rn[i].readit == 0 && j != 0)
      ccnt[curtop]--;
    rn[i].readit = (char)j;
  }
  return 1;
}

void fixmark(int* ccnt, rne* rn) {
  for (int i = 0; i < rncnt; i++)
    if (rn[i].readit == 2) {
      rn[i].readit = 0;
      ccnt[rn[i].contop]++;
    }
}

// ---- the viewer ---------------------------------------------------------

// The pause between screens of a long error message.
void spause() {
  standout();
  myprintf("... Press SPACE BAR for more ... ");
  standend();
  gotkey(" ", -1);
}

static void vhelp() {
  clear();
  myprintf("\nValid single-key commands for VYN:\n");
  myprintf("  ' '  continue with next unread message\n");
  myprintf("  '+'  continue with next message\n");
  myprintf("  '-'  backup to previous message\n");
  myprintf("  'A'  read message again\n");
  myprintf("  'C'  mark ALL messages in %s as read\n", confnm);
  myprintf("  'F'  send followup comment to this message\n");
  myprintf("  'I'  read messages in order\n");
  myprintf("  'J'  join specific conference/topic\n");
  myprintf("  'K'  kill COMMENTS to this message\n");
  myprintf("  'M'  mark message as NOT read\n");
  myprintf("  'N'  quit %s\n", confnm);
  myprintf("  'P'  put (append) message to named file\n");
  myprintf("  'Q'  quit %s\n", confnm);
  myprintf("  'R'  read messages by reference\n");
  myprintf("  'S'  search message(s) in %s for string\n", confnm);
  myprintf("  'U'  mark ALL messages in %s as NOT read\n", confnm);
  myprintf("  'Y'  continue with next unread message\n");
  myprintf("  num  read specific message number 'num'\n");
}

// Number entry after the first digit c; the position + 1 of that message, or 0.
static int numentry(int c) {
  char nb[10];
  int n = 0;
  nb[n++] = (char)c;
  while (n < 9) {
    int d = gotkey("0123456789\n\r\b", 0);
    if (d >= '0' && d <= '9') {
      nb[n++] = (char)d;
    } else if (d == '\b') {
      if (n > 0) {
        myprintf(" \b");
        n--;
      } else {
        vputch(' ');
      }
    } else {
      break;
    }
  }
  nb[n] = 0;
  // The message number type is 16 bits: the typed number keeps its low 16 bits.
  int16_t num = (int16_t)atol(nb);
  int r = num < 0 ? 0 : msgnum(num, curtop, prn);
  if (!r) myprintf("\n >> Invalid message number <<\n");
  return r;
}

int showrn(int ref, rne* rn, int* ccnt, cnam_t* cname) {
  int c = 0;
  if (ref < 0) goto prompt;
show:
  getrne(&rn[ref]);
  clear();
  myprintf("==========================\n");
  standout();
  pline();
  standend();
  {
    int16_t cnt = (int16_t)(lines - 5);  // the page countdown
    c = 0;
    while (pline()) {
      int k = inkey();
      if (k == 'Q' || k == 3) break;
      cnt = (int16_t)(cnt - 1);
      if (cnt == 0) {
        standout();
        myprintf("... More (%2d%%) ... ", mline > 0 ? cline * 100 / mline : 100);
        standend();
        c = gotkey(cmdset, 0);
        if (c == ' ' || c == 'Y') {
          c = 0;
          cnt = (int16_t)(lines - 3);
          myprintf("\r                    \r");
          continue;
        }
        if (c == 'N' || c == 'Q') c = 0;
        break;
      }
    }
  }
  // Shown: the message is read. Its own conference/topic is counted down.
  if (rn[ref].readit == 0) ccnt[rn[ref].contop]--;
  rn[ref].readit = 1;
  if (c) goto act;
prompt:
  myprintf("\n");
  standout();
  // With no message current there is no number to show: the conference form.
  if (ref >= 0 && ccnt[curtop] != 0)
    myprintf("End of message # %d.  (%d left)  Next? (ynq): ", rn[ref].msg, ccnt[curtop]);
  else
    myprintf("End of %s.  Continue? (ynq): ", confnm);
  standend();
  vputch(' ');
  c = gotkey(cmdset, 1);
act:
  jnflg = 0;
  switch (c) {
    case ' ':
      vputch('Y');
      [[fallthrough]];
    case 'Y':
      return ref >= 0 ? 0 : 1;
    case '+':
      return ref >= 0 ? -2 : 1;
    case '-':
      return ref >= 0 ? -3 : 1;
    case 'A':
      return ref >= 0 ? -1 : 1;
    case 'N':
    case 'Q':
      return 1;
    case 'J':
      if (joinc(cname)) return 1;
      break;
    case 'K':
      if (ref >= 0) killcom(ref, rn, ccnt);
      break;
    case 'M':
      if (ref >= 0) {
        rn[ref].readit = 2;
        myprintf("\n Message marked as unread.\n");
      }
      break;
    case 'F':
      if (ref >= 0) follow(&rn[ref]);
      break;
    case 'P':
      if (ref >= 0) savemsg(&rn[ref]);
      break;
    case 'C':
      if (mark(1, rn, ccnt)) return 1;
      break;
    case 'U':
      if (mark(0, rn, ccnt)) return 1;
      break;
    case 'R':
      readrf = 1;
      myprintf("\nRead by reference.\n");
      break;
    case 'I':
      readrf = 0;
      myprintf("\nRead sequentially.\n");
      break;
    case 'S': {
      int r = search(ref, rn, ccnt);
      if (r) {
        ref = r - 1;
        goto show;
      }
      break;
    }
    case '?':
    case 'H':
      vhelp();
      break;
    default:
      if (c >= '0' && c <= '9') {
        int r = numentry(c);
        if (r) {
          ref = r - 1;
          goto show;
        }
      }
      break;
  }
  goto prompt;
}

// ---- purge and update ---------------------------------------------------

void reorg(rne* rn, int* ccnt, cnam_t* cname, int* thread) {
  myprintf("\n\nReorganizing messages ...\n");
  for (int c = 0; c < cnames; c++) ccnt[c] = 0;
  int k = 0;
  for (int i = 0; i < rncnt; i++)
    if (rn[i].readit == 0) {
      rn[k] = rn[i];
      ccnt[rn[k].contop]++;
      k++;
    } else {
      purged = true;
    }
  rncnt = k;
  rawkeep(rn, rncnt);
  // The thread stack's storage holds the old-to-new map of conference numbers.
  int n = 0;
  for (int c = 0; c < cnames; c++) {
    if (ccnt[c]) {
      thread[c] = n;
      if (n != c) {
        ccnt[n] = ccnt[c];
        memcpy(cname[n], cname[c], CNLEN);
      }
      n++;
    } else {
      thread[c] = -1;
    }
  }
  for (int c = n; c < cnames; c++) {
    ccnt[c] = 0;
    cname[c][0] = 0;
  }
  cnames = n;
  for (int i = 0; i < rncnt; i++) rn[i].contop = (int16_t)thread[rn[i].contop];
  qsort(rn, (size_t)rncnt, sizeof(rne), mycmp);
}

// ---- the run ------------------------------------------------------------

// An input file for reading as bytes; null when it does not exist. One that
// exists but cannot be read ends the run before any file is changed, and so
// does one that is not a regular file: a FIFO would block the start, a
// device could give bytes without end. Opened without waiting (a FIFO) and
// close-on-exec, so that the editor gets no descriptor of it.
static FILE* openin(const char* name) {
  int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int e = errno;
  struct stat st;
  const char* why = nullptr;
  if (fd >= 0 && fstat(fd, &st) != 0) {
    e = errno;
  } else if (fd >= 0 && S_ISDIR(st.st_mode)) {
    e = EISDIR;
  } else if (fd >= 0 && !S_ISREG(st.st_mode)) {
    why = "Not a regular file";
  } else if (fd >= 0) {
    // Regular: reads go on as usual, waiting where they must.
    int fl = fcntl(fd, F_GETFL);
    FILE* f = fl >= 0 && fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) == 0 ? fdopen(fd, "rb") : nullptr;
    if (f) return f;
    e = errno;
  }
  if (fd >= 0) close(fd);
  if (!why && (e == ENOENT || e == ENOTDIR)) return nullptr;
  myprintf("\n###  Cannot read %s  ###\n%s\n", name, why ? why : strerror(e));
  myexit(1);
}

// One run at a time in a folder the run writes in: two would write the same
// files. In a folder this user cannot write the run reads without it:
// nothing it could write there can collide, and what would write fails with
// its reason.
static void lockfolder(LockSlot slot, const char* dir) {
  int lk = plock(slot, dir, "VYN.LCK");
  if (lk < 0) {
    myprintf("\n###  Cannot lock %s%sVYN.LCK  ###\n%s\n", slot == LOCK_RUN ? "" : dir,
             slot == LOCK_RUN ? "" : "/", strerror(errno));
    myexit(1);
  }
  if (lk == 0) {
    if (slot == LOCK_RUN)
      myprintf("\n###  Another VYN is running in this folder  ###\n");
    else
      myprintf("\n###  Another VYN is running in %s  ###\n", dir);
    myexit(1);
  }
}

// Steps 11 and 12 of the start: scan the capture file two new names ahead.
// Input without a message is an error at the start only: after a purge that
// read everything the run goes on to the end of the conferences.
static void scanahead(rne* rn, cnam_t* cname, int* ccnt, bool start) {
  int upto = cnames + 2;
  while (cnames < upto)
    if (!getrns(1, rn, cname, ccnt)) break;
  if (rncnt == 0 && start) errmsg0(2);
}

// How a conference-level answer moves the loop (shared by the conference and
// revisit prompts); 1 is handled by the caller.
enum State { CPROMPT, PASS, REVISIT, ADVANCE, ENDCONF };

static State answer(int a, rne* rn, int* ccnt) {
  switch (a) {
    case 0:
      jnflg = 0;
      return ADVANCE;
    case -1:
      curtop = cnames;
      jnflg = 0;
      return ADVANCE;
    case -2:
      return ADVANCE;
    default:  // -3
      jnflg = 0;
      return mark(1, rn, ccnt) ? ADVANCE : CPROMPT;
  }
}

static void push(int* thread, int i) {
  if (reflvl == THMAX) {
    // Full: the oldest entry gives way, so - still leads back over the last 600.
    memmove(thread, thread + 1, (THMAX - 1) * sizeof *thread);
    reflvl--;
  }
  thread[reflvl++] = i;
}

// One reading pass over the current conference/topic.
static void pass(rne* rn, int* ccnt, cnam_t* cname, int* thread) {
  reflvl = 0;
  int i = 0;
  srch[0] = 0;
  while ((i < rncnt && ccnt[curtop] != 0) || jnflg) {
    int j = 0;
    bool own = i < rncnt && rn[i].contop == curtop && rn[i].readit == 0;
    if (own || jnflg) {
      // A joined conference/topic may have nothing to show: then no position
      // is current and nothing is pushed, so no other topic's message is shown.
      bool cur = own && !jnflg;
      if (cur) push(thread, i);
      for (;;) {
        j = showrn(cur ? i : -1, rn, ccnt, cname);
        if (j == -1) continue;
        if (j == -2 || j == -3) {
          int r = cur && reflvl ? udthr(i, j + 3, thread) : 0;
          if (r) {
            i = r - 1;
            continue;
          }
          j = 0;
        }
        break;
      }
    }
    if (j) break;
    i = nextref(i, rn);
  }
}

int vynmain(int argc, char** argv) {
  static rne rn[RNMAX];
  static int thread[THMAX];
  static int ccnt[CNMAX];
  static cnam_t cname[CNMAX];
  prn = rn;
  pccnt = ccnt;
  pcnam = cname;

  initvid();
  clear();
  myprintf("\nVYN:  Read BIX messages  v%s\n", "2.3");
  myprintf("Offline reader for BIX conference messages");
  cfgnotes();
  myprintf("\n\nScanning BIX conference messages ...\n\n");

  bool one = argc == 2;
  if (one) {
    const char* a = argv[1];
    size_t n = strlen(a);
    bool dot = strchr(a, '.') != nullptr;
    if (n + (dot ? 0 : 4) > STRLEN - 1) {
      myprintf("\n###  File name too long  ###\n");
      myexit(1);
    }
    snprintf(file_name, sizeof file_name, "%s%s", a, dot ? "" : ".BIX");
  }
  lockfolder(LOCK_RUN, ".");
  if (!one) snprintf(file_name, sizeof file_name, "CONF.BIX");
  // The update's new file is made in the conference file's folder: a run
  // from another folder on the same file would share it.
  char dir[PATH_MAX];
  updateFolder(dir, sizeof dir);
  lockfolder(LOCK_CONF, dir);
  refuseScratchInputs(one);
  recoverUpdate(one);
  keepLeftLines();
  if (!one) fili = openin("FROM.BIX");
  filf = openin(file_name);
  pfinbuf(filf, 0);
  pfinbuf(fili, 1);
  if (!filf && !fili) {
    myprintf("\n###  %s does not exist  ###\n", one ? file_name : "CONF.BIX/FROM.BIX");
    myexit(1);
  }
  int64_t fsiz = (fili ? flen(fili) : 0) + (filf ? flen(filf) : 0);
  int64_t fsiz1 = freespace(dir);
  if (fsiz1 < 0) errmsg0(3);
  if (fsiz1 < fsiz) errmsg0(1);

  while (getrns(0, rn, cname, ccnt)) {
  }
  if (filf && !confdn) {
    confsk = lastsk;  // stopped by a full index
  } else if (filf) {
    // A file that ends inside a message's header: those bytes are its rest.
    int32_t cut = scanCutHeader();
    if (cut >= 0) confsk = cut;
  }
  myprintf("\n\nReading messages %s\n", readrf ? "by reference" : "sequentially");
  scanahead(rn, cname, ccnt, true);
  curtop = 0;

  State st = CPROMPT;
  for (;;) {
    int a;
    switch (st) {
      case CPROMPT:
        confnm = cname[curtop];
        if (ccnt[curtop] == 0 && !jnflg) {
          st = ADVANCE;
          break;
        }
        if (ccnt[curtop]) jnflg = 0;
        myprintf("\n%d messages in %s.  Read now", ccnt[curtop], confnm);
        a = getynq();
        if (a == 1) {
          savnam();
          st = PASS;
        } else {
          st = answer(a, rn, ccnt);
        }
        break;
      case PASS:
        pass(rn, ccnt, cname, thread);
        fixmark(ccnt, rn);
        st = !jnflg && ccnt[curtop] ? REVISIT : ADVANCE;
        break;
      case REVISIT:
        myprintf("\n%d messages marked/unread.  Revisit", ccnt[curtop]);
        a = getynq();
        st = a == 1 ? PASS : answer(a, rn, ccnt);
        break;
      case ADVANCE:
        if (jnflg) {
          st = CPROMPT;
          break;
        }
        curtop++;
        st = curtop < cnames + confdn - 1 ? CPROMPT : ENDCONF;
        break;
      case ENDCONF: {
        myprintf("\n\nEnd of conferences");
        // A purge is offered while the scan can still take messages in; a
        // rest past a 32-bit offset is kept by the update.
        bool more = !confdn && !scanfar();
        if (more)
          myprintf(", but more in file.\nPurge read messages and continue");
        else
          myprintf(".  Quit");
        a = getynq();
        if (more && a == 1) {
          reorg(rn, ccnt, cname, thread);
          scanahead(rn, cname, ccnt, false);
          curtop = 0;
          st = CPROMPT;
          break;
        }
        if (a == -3) break;  // the same prompt again
        if (a == -2) {
          st = CPROMPT;
          break;
        }
        if (a == 0) {
          curtop = 0;
          st = CPROMPT;
          break;
        }
        return update(rn, purged, confsk);
      }
    }
  }
}
