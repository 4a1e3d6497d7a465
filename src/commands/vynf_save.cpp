// Reader commands: P, a message appended to a file whole or not at all.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "commands.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "store/store.h"
#include "vyn.h"

char sfile[STRLEN];  // save-file name; empty: none set

// Default save-file name from the conference/topic: abc.de/main -> abc-de.BIX.
void savnam() {
  snprintf(sfile, sizeof sfile, "%s", confnm ? confnm : "");
  sfile[8] = 0;  // the cut at 8 comes before the one at /
  if (char* sl = strchr(sfile, '/')) *sl = 0;
  for (char* p = sfile; *p; p++)
    if (*p == '.') *p = '-';
  strcat(sfile, ".BIX");
}

void saidPartial(const char* name, const char* what, int err) {
  myprintf("\n###  Cannot cut %s back  ###\n%s\n%s now ends in a part of %s.\n", name, reasonText(err), name,
           what);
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
  Appending a;
  if (!appendOpen(a, sfile)) {
    myprintf("\n###  Cannot open %s  ###\n%s\n", sfile, strerror(errno));
    sfile[0] = 0;  // forgotten, so the next P asks for a name
    return;
  }
  // The update writes the input files anew: a message saved into one would be lost.
  FileId to = idOfStream(a.out);
  if (sameFile(to, idOfStream(filf)) || sameFile(to, idOfStream(fili))) {
    closeFile(a.out);
    myprintf("\n###  Cannot save into %s: it is being read  ###\n", sfile);
    sfile[0] = 0;
    return;
  }
  sigset_t mask;
  holdSignals(&mask);  // the block goes in whole, or the file is cut back
  MessageLines m;
  m.open(*rnp);
  static char ln[LBIG + 2];  // saved lines are whole; room for the line end
  bool ok = writeBytes(a.out, SEPLN, sizeof SEPLN - 1);
  int r = 1;
  while (ok && (r = m.nextLine(ln, LBIG)) > 0) {
    strcat(ln, "\r\n");
    ok = writeBytes(a.out, ln, strlen(ln));
  }
  if (r < 0) {
    // The message cannot be read (its reason noted): the file keeps its old
    // bytes, the run ends.
    if (appendClose(a, false) == APPEND_PARTIAL) saidPartial(sfile, "the message", errno);
    m.failed();
  }
  int e = errno;
  AppendEnd end = appendClose(a, ok);
  if (end == APPEND_PARTIAL) {
    myprintf("\n###  Cannot write %s  ###\n%s\n", sfile, strerror(e ? e : EIO));
    saidPartial(sfile, "the message", errno);
    sfile[0] = 0;
  } else if (end == APPEND_FAILED) {
    // No partial message stays at the end of the file.
    myprintf("\n###  Cannot write %s  ###\n%s\n", sfile, strerror(errno));
    sfile[0] = 0;
  }
  sigprocmask(SIG_SETMASK, &mask, nullptr);
}
