// Session: the start of a run, up to the first prompt: the file named on
// the command line, the locks, the recovery of an update cut short, the
// input files, the free space the update needs, the first scan.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "commands/commands.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "session.h"
#include "store/store.h"
#include "vyn.h"

namespace {

// An input file for reading as bytes; null when it does not exist. One that
// exists but cannot be read ends the run before any file is changed, and so
// does one that is not a regular file: a FIFO would block the start, a
// device could give bytes without end. Opened without waiting (a FIFO) and
// close-on-exec, so that the editor gets no descriptor of it.
FILE* openInput(const char* name) {
  FILE* f = openToRead(name);
  if (f || errno == ENOENT || errno == ENOTDIR) return f;
  myprintf("\n###  Cannot read %s  ###\n%s\n", name, reasonText(errno));
  myexit(1);
}

// One run at a time in a folder the run writes in: two would write the same
// files. In a folder this user cannot write the run reads without it:
// nothing it could write there can collide, and what would write fails with
// its reason.
void lockFolder(LockSlot slot, const char* dir) {
  int lk = takeLock(slot, dir);
  if (lk < 0) {
    myprintf("\n###  Cannot lock %s  ###\n%s\n", slot == LOCK_RUN ? "this folder" : dir, strerror(errno));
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

// The conference file's name from the command line's argument, or CONF.BIX.
void nameTheConferenceFile(int argc, char** argv) {
  if (argc != 2) {
    snprintf(file_name, sizeof file_name, "CONF.BIX");
    return;
  }
  const char* a = argv[1];
  size_t n = strlen(a);
  bool dot = strchr(a, '.') != nullptr;
  if (n + (dot ? 0 : 4) > STRLEN - 1) {
    myprintf("\n###  File name too long  ###\n");
    myexit(1);
  }
  snprintf(file_name, sizeof file_name, "%s%s", a, dot ? "" : ".BIX");
}

}  // namespace

// Steps 11 and 12 of the start: scan the capture file two new names ahead.
// Input without a message is an error at the start only: after a purge that
// read everything the run goes on to the end of the conferences.
void scanAhead(rne* rn, cnam_t* cname, int* ccnt, bool start) {
  int upto = cnames + 2;
  while (cnames < upto)
    if (!getrns(1, rn, cname, ccnt)) break;
  if (rncnt == 0 && start) errmsg0(2);
}

void startRun(int argc, char** argv, rne* rn, cnam_t* cname, int* ccnt) {
  bool one = argc == 2;
  nameTheConferenceFile(argc, argv);
  lockFolder(LOCK_RUN, ".");
  // The update's new file is made in the conference file's folder: a run
  // from another folder on the same file would share it.
  char dir[PATH_MAX];
  updateFolder(dir, sizeof dir);
  lockFolder(LOCK_CONF, dir);
  refuseScratchInputs();
  recoverUpdate(one);
  keepLeftLines();
  if (!one) fili = openInput("FROM.BIX");
  filf = openInput(file_name);
  giveInputBuffer(filf, 0);
  giveInputBuffer(fili, 1);
  if (fili) skipConsumed(fili);
  if (!filf && !fili) {
    myprintf("\n###  %s does not exist  ###\n", one ? file_name : "CONF.BIX/FROM.BIX");
    myexit(1);
  }
  int64_t fsiz = (fili ? fileLength(fili) : 0) + (filf ? fileLength(filf) : 0);
  int64_t fsiz1 = freeSpace(dir);
  if (fsiz1 < 0) errmsg0(3);
  if (fsiz1 < fsiz) errmsg0(1);

  while (getrns(0, rn, cname, ccnt)) {
  }
  myprintf("\n\nReading messages %s\n", readrf ? "by reference" : "sequentially");
  scanAhead(rn, cname, ccnt, true);
}
