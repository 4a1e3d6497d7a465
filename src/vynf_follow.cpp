// Reader commands: F, the follow-up comment's dialogue: its text typed line
// by line (each line on disk as it is typed) or written in the editor.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform.h"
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
      endComment(head, NOTEXT, nullptr, "quit\r\n");  // the comment ends as abandoned
      return;
    }
    fputs("\r\n", ofil);
    myprintf("\nInclude original message in followup");
    int a = getyn();
    if (a < 0) {
      fclose(ofil);
      endComment(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (a == 1) {
      getrne(rnp);
      fputs(">==========\r\n", ofil);
      while (cline++ != mline) {
        if (!messageLine(ln, sizeof ln)) break;
        fprintf(ofil, ">%s\r\n", ln);
      }
    }
    if (ferror(ofil) | fclose(ofil)) {
      myprintf("\n###  Cannot write %s  ###\n%s\n", TXT, strerror(errno));
      endComment(head, NOTEXT, nullptr, "quit\r\n");
      return;
    }
    if (editfile(TXT)) {
      myprintf("\n###  Editor not found  ###\n");  // its file stays as it was given
      typed = true;
    } else {
      // Read back in text mode. Only a file the editor removed means no text.
      FILE* in = openToRead(TXT);
      if (!in && errno != ENOENT) {
        myprintf("\n###  Cannot read %s  ###\n%s\n", TXT, strerror(errno));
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
    dropDeadLetter();
    fclose(tf);
    return;
  }
  myprintf("\n\nEnd of comment.  Send");
  endComment(head, TYPED, tf, getyn() == 1 ? "add\r\n" : "quit\r\n");
}
