// Session: the next start's recovery of an update that a kill or a power
// failure cut short, under the locks of the folders it touches and before
// any input file is opened: an update whose record is whole on disk is
// finished (its new file proven by its bytes), one that had not counted
// yet is undone, and files that are not what the record says are left as
// they are, each named in one line.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "screen/screen.h"
#include "session.h"
#include "store/store.h"
#include "vyn_update.h"

namespace {

// A scratch file of an update cut short before it counted: removed, or
// named when it cannot be (a folder this user cannot write), and the run
// goes on.
void removeStale(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0) return;
  myprintf("\nRemoving %s of an update cut short in the last run ...", name);
  if (S_ISDIR(st.st_mode) || !removeFile(name)) {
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

// Is record r this folder's update? Its FROM.BIX begins with the prefix
// consumed (a folder copied, or seen again through another device, is the
// same by its bytes), or is gone (the capture's step deleted it), or the
// record names this folder.
bool captureHere(const UpdateRecord& r) {
  struct stat st;
  if (r.capture == 1 && lstat("FROM.BIX", &st) != 0 && errno == ENOENT) return true;
  FILE* f = r.capture == 1 ? openToRead("FROM.BIX") : nullptr;
  if (f) {
    Checksum at;
    bool same = fileLength(f) >= r.cut.len &&
                prefixSums(fileno(f), r.cut.len, r.cut.len, &at, nullptr) == 1 && at.value() == r.cut.sum;
    closeStream(f);
    if (same) return true;
  }
  char here[PATH_MAX];
  return !r.folder[0] || (getcwd(here, sizeof here) && strcmp(here, r.folder) == 0);
}

// The recovery for the update of conference file name: with fromHere, the
// conference file of this folder, whose capture is FROM.BIX here.
void recoverFor(const char* name, bool fromHere) {
  UpdateFiles u = updateFilesOf(name);
  UpdateRecord r;
  RecordRead got = readRecord(u.record, &r);
  if (got == RECORD_UNREADABLE) {
    myprintf("\n###  Cannot read %s  ###\n%s\n", u.record, reasonText(errno));
    myexit(1);
  }
  if (got != RECORD_WHOLE) {
    // No record whole on disk: the update had not counted yet.
    removeStale(u.newFile);
    removeStale(u.record);
    return;
  }
  if (!fromHere || !captureHere(r)) {
    // Another folder's update of a conference file they share: only a start
    // there can take its capture's step.
    myprintf(
        "\n%s and %s are left as they are: they belong to the update started in %s, which a start "
        "of vyn there finishes.\n",
        u.record, u.newFile, r.folder[0] ? r.folder : "another folder");
    return;
  }
  myprintf("\nFinishing the update of %s interrupted in the last run ...", name);
  Finish f = finishRecorded(u, r, nullptr);
  if (f == FINISH_FAILED) {
    int e = errno;
    myprintf("%s\n", reasonText(e));
    // A folder this user cannot write: what is there can still be read.
    if (e != EACCES && e != EPERM && e != EROFS) {
      myprintf("Start vyn here again to finish it.\n");
      myexit(1);
    }
    myprintf("The update is finished by a start that can write there.\n");
    return;
  }
  if (f == FINISH_DONE) myprintf("  Done.\n");
}

// Are the folders of files a and b one folder?
bool sameFolder(const char* a, const char* b) {
  char da[PATH_MAX], db[PATH_MAX];
  folderOfName(a, da, sizeof da);
  folderOfName(b, db, sizeof db);
  return strcmp(da, db) == 0 || sameFile(idOfName(da), idOfName(db));
}

// Does the file name leads to (which need not exist yet) bear the name
// scratch, in scratch's folder?
bool leadsTo(const char* name, const char* scratch) {
  char to[PATH_MAX];
  if (!linkTarget(name, to, sizeof to)) return false;
  const char* base = strrchr(to, '/');
  const char* want = strrchr(scratch, '/');
  return strcmp(base ? base + 1 : to, want ? want + 1 : scratch) == 0 && sameFolder(to, scratch);
}

}  // namespace

void recoverUpdate(bool one) {
  UpdateFiles own = updateFilesOf("CONF.BIX");
  struct stat st;
  if (lstat(OLDMARK, &st) == 0)
    myprintf(
        "\n%s is left as it is: an earlier version's update renamed FROM.BIX so. Its messages are "
        "read with: vyn %s\n",
        OLDMARK, OLDMARK);
  if (!one) {
    recoverFor("CONF.BIX", true);
    return;
  }
  // This folder's own update only where this run holds the lock of its
  // scratch files' folder; then the named file's.
  UpdateFiles named = updateFilesOf(file_name);
  bool sameFiles =
      strcmp(own.newFile, named.newFile) == 0 || sameFile(idOfName(own.newFile), idOfName(named.newFile));
  if (sameFolder(own.newFile, "FROM.BIX") || sameFolder(own.newFile, named.newFile))
    recoverFor("CONF.BIX", true);
  if (!sameFiles) recoverFor(file_name, false);
}

void refuseScratchInputs() {
  // FROM.BIX too when a file is named: the recovery of this folder's own
  // update may append to it.
  UpdateFiles named = updateFilesOf(file_name), own = updateFilesOf("CONF.BIX");
  for (const char* in : {(const char*)file_name, "FROM.BIX"}) {
    bool is = leadsTo(in, CUTNAME) || leadsTo(in, CUTNEW);  // a link to one not made yet too
    const char* other = nullptr;  // a scratch name that is another name of in's file
    for (const char* sc : {(const char*)named.newFile, (const char*)named.record, (const char*)own.newFile,
                           (const char*)own.record, CUTNAME, CUTNEW})
      if (sameFile(idOfName(in), idOfName(sc))) {
        // in's own name leads to the scratch name, or the scratch name is
        // the one in the way (a link made to in's file).
        if (leadsTo(in, sc))
          is = true;
        else if (!other)
          other = sc;
      }
    if (is) {
      myprintf("\n###  %s is the update's scratch file: rename it to read it  ###\n", in);
      myexit(1);
    }
    if (other) {
      myprintf(
          "\n###  %s and %s are one file  ###\n%s is a name the update makes for itself: remove that "
          "name (%s keeps the messages), then start vyn again.\n",
          in, other, other, in);
      myexit(1);
    }
  }
}
