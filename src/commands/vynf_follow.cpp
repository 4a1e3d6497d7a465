// Reader commands: F, the follow-up comment's dialogue: its text typed line
// by line (each line on disk as it is typed) or written in the editor.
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

// Queue a follow-up comment to the message as BIX commands in TO.BIX. The
// block goes into TO.BIX whole when the dialogue ends, never a part of it.
void follow(rne* rnp) {
  myprintf("\nCOMMENT to this message.  Are you sure");
  if (getyn() != 1) return;
  snprintf(ss, sizeof ss, "%s", confnm ? confnm : "");
  char* top = strchr(ss, '/');
  if (!top) {
    myprintf("\n###  Weird conference name  ###\n");
    return;
  }
  *top++ = 0;  // conference before the first /, topic after it
  // TO.BIX must be there to be written (or not yet exist) before anything
  // is typed; it is only looked at here, never opened (a device would act).
  char to[PATH_MAX];
  struct stat st;
  bool there = linkTarget("TO.BIX", to, sizeof to, true) && stat(to, &st) == 0;
  if (there && S_ISDIR(st.st_mode)) errno = EISDIR;
  if (!there ? errno != ENOENT : S_ISDIR(st.st_mode) || access(to, W_OK) != 0) {
    myprintf("\n###  Cannot open TO.BIX  ###\n%s\n", reasonText(errno));
    return;
  }
  // A block an earlier commit left on its way goes first (its journal's
  // name is needed for this one); one that cannot be settled is said.
  if (!settleJournal()) return;
  static char head[2 * SSLEN + 32];
  snprintf(head, sizeof head, "join %s %s\r\ncomment %d\r\n", ss, top, (int)rnp->msg);

  char ln[LBIG];
  bool typed = !edname[0];
  if (!typed) {
    // Made new each time: what is in its place goes first (a link itself,
    // never what it points at); a file of another user's stays, and refuses.
    FILE* ofil = nullptr;
    int own = ownEntry(TXT);
    if (own >= 0 || errno == PF_ISLINK) {
      if (own != 0 && !removeFile(TXT))
        errno = errno ? errno : EACCES;
      else
        ofil = createNew(TXT);
    }
    if (!ofil) {
      myprintf("\n###  Cannot open %s  ###\n%s\n", TXT, reasonText(errno));
      endComment(head, NOTEXT, nullptr, "quit\r\n");  // the comment ends as abandoned
      return;
    }
    bool bad = !writeBytes(ofil, "\r\n", 2);
    myprintf("\nInclude original message in followup");
    int a = getyn();
    if (a < 0) {
      closeStream(ofil);
      endComment(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (a == 1) {
      MessageLines m;
      m.open(*rnp);
      static const char sep[] = ">==========\r\n";
      bad = bad || !writeBytes(ofil, sep, sizeof sep - 1);
      char quoted[LBIG + 3];  // '>', the line, CR LF
      while (!bad && m.next(ln, sizeof ln)) {
        int k = snprintf(quoted, sizeof quoted, ">%s\r\n", ln);
        bad = bad || !writeBytes(ofil, quoted, (size_t)k);
      }
    }
    if (!closeFile(ofil) || bad) {
      myprintf("\n###  Cannot write %s  ###\n%s\n", TXT, strerror(errno));
      endComment(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (editfile(TXT)) {
      myprintf("\n###  Editor not found  ###\n");  // its file stays as it was given
      typed = true;
    } else {
      // Read back in text mode. Only a file the editor removed means no text.
      FILE* in = openOwnToRead(TXT);
      if (!in && errno != ENOENT) {
        myprintf("\n###  Cannot read %s  ###\n%s\n", TXT, reasonText(errno));
        endComment(head, NOTEXT, nullptr, "quit\r\n");
        return;
      }
      if (in) holdDeadLetter(fileno(in), false);
      myprintf("\n\nEnd of comment.  Send");
      endComment(head, EDITED, in, getyn() == 1 ? "add\r\n" : "quit\r\n");
      return;
    }
  }
  // Line entry: the lines go into VYNLIN99.TMP as they are typed, each on
  // disk before the next is read, so that a cut-off or a kill keeps them.
  // What an earlier dialogue left there is kept first: a new file is made
  // only once those lines are safe, never through a link or into a FIFO.
  // Its name is on disk (the folder flushed) before the first line is typed.
  FILE* tf = nullptr;
  if (keepLeftLines()) {
    tf = createNew(LIN, true);
    if (!tf)
      myprintf("\n###  Cannot open %s  ###\n%s\n", LIN, strerror(errno));
    else if (!flushFolderOf(LIN)) {
      // What is typed could be lost, and so could any file made here now:
      // nothing is written.
      myprintf("\n###  Cannot flush the folder of %s  ###\n%s\nNo comment can be typed.\n", LIN,
               reasonText(errno));
      closeStream(tf);
      removeFile(LIN);
      return;
    }
  }
  if (!tf) {
    endComment(head, NOTEXT, nullptr, "quit\r\n");
    return;
  }
  holdDeadLetter(fileno(tf), true);
  bool lost = false;
  myprintf("\nEnter lines one at a time.  Period on line by itself to end.\n\n");
  for (bool first = true;; first = false) {
    if (!first) myprintf("\n");  // each line on a row of its own
    vputch('>');
    getss(ss);
    if (strcmp(ss, ".") == 0) break;
    if (lost) continue;
    sigset_t old;
    holdSignals(&old);
    snprintf(ln, sizeof ln, "%s\r\n", ss);
    lost = !writeBytes(tf, ln, strlen(ln)) || !flushToDisk(tf);
    int e = errno;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    // Said at once, so that no more is typed in vain; the entry still ends
    // with its period, so that no typed text is taken as commands.
    if (lost)
      myprintf("\n###  Cannot write %s  ###\n%s\nThe comment cannot be kept and is not sent.", LIN,
               strerror(e));
  }
  if (lost) {
    dropDeadLetter();
    closeStream(tf);
    return;
  }
  myprintf("\n\nEnd of comment.  Send");
  endComment(head, TYPED, tf, getyn() == 1 ? "add\r\n" : "quit\r\n");
}
