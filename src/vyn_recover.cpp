// Session: the next start's recovery of an update that a kill or a power
// failure cut short, under the locks of the folders it touches and before
// any input file is opened: an update its record proves is finished, one
// that had not counted yet is undone, and scratch files that no update of
// this folder made are left as they are, each named in one line.
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <sys/stat.h>

#include "vyn_update.h"

namespace {

// Does the new file hold what the record says? Yes too when it is gone:
// then its rename is checked by the conference file's bytes.
int newProven(const UpdateFiles& u, const UpdateRecord& r) {
  struct stat st;
  if (lstat(u.newFile, &st) != 0) return 1;
  return holds(u.newFile, r);
}

// A scratch file of an update cut short before it counted: removed, or
// named when it cannot be (a folder this user cannot write), and the run
// goes on.
void removeStale(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0) return;
  myprintf("\nRemoving %s of an update cut short in the last run ...", name);
  if (S_ISDIR(st.st_mode) || !removeFile(name, P_DELNEW)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    myprintf("\n%s cannot be removed (%s): it is left as it is.\n", name, reasonText(e));
    return;
  }
  if (!flushFolderOf(name)) {
    myprintf("\n%s\n", reasonText(errno));
    return;
  }
  myprintf("  Done.\n");
}

// The recovery for the update of conference file name: with fromHere, the
// conference file of this folder, whose capture's mark is FROM.$$$ here.
void recoverFor(const char* name, bool fromHere) {
  UpdateFiles u = updateFilesOf(name);
  UpdateRecord r;
  int got = readRecord(u.record, &r);
  if (got == -2) {
    myprintf("\n###  Cannot read %s  ###\n%s\n", u.record, reasonText(errno));
    myexit(1);
  }
  if (got == 1 && !sameFile(r.folder, idOfName("."))) {
    // Another folder's update: only a start there can finish it.
    myprintf("\n%s and %s belong to an update started in another folder: they are left as they are.\n",
             u.record, u.newFile);
    return;
  }
  struct stat st;
  bool marked = fromHere && lstat(MARK, &st) == 0;
  if (got == 1) {
    int proof = newProven(u, r);
    if (proof < 0) {
      myprintf("\n###  Cannot read %s  ###\n%s\n", u.newFile, reasonText(errno));
      myexit(1);
    }
    // Before the mark a recorded update of a capture had not counted yet,
    // unless the capture is no longer there to count (another program took
    // it away): then the new file holds the only copy of its messages.
    bool counted = !captureStays(r) || marked;
    if (counted && !proof) {
      myprintf("\n%s is left as it is: it is not the file its update wrote.\n", u.newFile);
      return;
    }
    if (counted) {
      if (marked) myprintf("\nFinishing the update interrupted in the last run ...");
      int f = finishRecorded(u, r);
      if (f < 0) {
        int e = errno;
        myprintf("%s\n", reasonText(e));
        // A folder this user cannot write: what is there can still be read.
        if (e != EACCES && e != EPERM && e != EROFS) myexit(1);
        myprintf("The update is finished by a start that can write there.\n");
        return;
      }
      if (marked && f == 0) myprintf("  Done.\n");
      // A record that proves nothing more, and no mark that needs it.
      if (f == 1 && !marked) removeStale(u.record);
      return;
    }
    // Recorded, not marked: nothing of it counts yet.
  }
  if (marked) myprintf("\n%s is left as it is: no update of this folder made it.\n", MARK);
  removeStale(u.newFile);
  removeStale(u.record);
}

// Are the folders of files a and b one folder?
bool sameFolder(const char* a, const char* b) {
  char da[PATH_MAX], db[PATH_MAX];
  folderOfName(a, da, sizeof da);
  folderOfName(b, db, sizeof db);
  return strcmp(da, db) == 0 || sameFile(idOfName(da), idOfName(db));
}

}  // namespace

void recoverUpdate(bool one) {
  UpdateFiles own = updateFilesOf("CONF.BIX");
  if (!one) {
    recoverFor("CONF.BIX", true);
    return;
  }
  // This folder's own update only where this run holds the lock of its
  // scratch files' folder; then the named file's.
  UpdateFiles named = updateFilesOf(file_name);
  bool sameFiles = strcmp(own.newFile, named.newFile) == 0 || sameFile(idOfName(own.newFile), idOfName(named.newFile));
  if (sameFolder(own.newFile, MARK) || sameFolder(own.newFile, named.newFile)) recoverFor("CONF.BIX", true);
  if (!sameFiles) recoverFor(file_name, false);
}

void refuseScratchInputs() {
  // FROM.BIX too when a file is named: the recovery of this folder's own
  // update may append to it.
  UpdateFiles named = updateFilesOf(file_name), own = updateFilesOf("CONF.BIX");
  for (const char* in : {(const char*)file_name, "FROM.BIX"})
    for (const char* sc : {(const char*)named.newFile, (const char*)named.record, (const char*)own.newFile,
                           (const char*)own.record, MARK})
      if (sameFile(idOfName(in), idOfName(sc))) {
        myprintf("\n###  %s is the update's scratch file: rename it to read it  ###\n", in);
        myexit(1);
      }
}
