// Session: the update of the conference file. The new conference file
// (CONF.$$$) is written beside the file it replaces and flushed; for a run
// with a capture the update's record goes beside it (what the next start
// checks before it finishes), the capture is renamed to FROM.$$$ (the mark:
// from here on the update is finished, not undone), CONF.$$$ is renamed
// over the conference file, FROM.$$$ is deleted and last the record. Every
// step is on disk, file and folder flushed, before the next.
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "vyn_update.h"

namespace {

// Ends the run when the update cannot go on; every input file is as it was.
// The reason is the system's (err); the files named are those that exist.
[[noreturn]] void failUpdate(const char* what, int err, bool conf, bool cap) {
  if (what) myprintf("\n###  %s  ###\n", what);
  if (err) myprintf("%s\n", reasonText(err));
  if (conf || cap)
    myprintf("Nothing was changed: the messages are still in %s%s%s.\n", conf ? file_name : "",
             conf && cap ? " and " : "", cap ? "FROM.BIX" : "");
  myexit(1);
}

// Past the mark: the failure and its reason, and the next start finishes.
[[noreturn]] void failAfterMark(int err) {
  myprintf("%s\nThe next start of vyn here finishes the update.\n", reasonText(err));
  myexit(1);
}

// The new file's stream buffer: few writes for a large update.
char newBuffer[1 << 16];

}  // namespace

UpdateFiles updateFilesOf(const char* name) {
  UpdateFiles u;
  if (!linkTarget(name, u.target, sizeof u.target) ||
      !nameBeside(u.target, NEWNAME, u.newFile, sizeof u.newFile) ||
      !nameBeside(u.target, RECORDNAME, u.record, sizeof u.record)) {
    myprintf("\n###  File name too long  ###\n");
    myexit(1);
  }
  return u;
}

void updateFolder(char* dir, size_t n) {
  UpdateFiles u = updateFilesOf(file_name);
  folderOfName(u.newFile, dir, n);
}

namespace {

// The new file written: the kept messages, the conference file's messages
// that never fitted the index, then the capture's unscanned rest (with what
// it gained). False on a failure, errno set; *saved: a message was written.
bool writeKept(rne* rn, int32_t confRest, int* saved) {
  // What the capture gained since its scan met its end is its rest now (a
  // failed read here ends the run before the new file exists).
  int32_t skip = fili && confdn ? grownSkip() : -1;
  bool ok = true;
  for (int i = 0; ok && i < rncnt; i++)
    if (rn[i].readit != 1 && !(skip >= 0 && (rn[i].ftyp & FT_FILE) && rn[i].recd == skip)) {
      *saved = 1;
      ok = putKept(&rn[i]);
    }
  ok = ok && putDone();
  if (ok && filf && confRest) ok = putRest(filf, confRest, *saved);
  if (ok && fili) ok = confdn ? putGrown(*saved) : putRest(fili, lastsk, *saved);
  return ok;
}

// Is the capture still the file read, holding the bytes read and no more
// than the new file holds of it? Ends the update when not; true when it is
// (ours), false when FROM.BIX no longer names it.
bool captureChecked(ScratchFile& sc, int64_t copied, bool conf) {
  if (!sameFile(idOfName("FROM.BIX"), idOfStream(fili))) return false;
  CaptureMark seen = captureMark();
  int m = fileLength(fili) >= seen.end ? captureMatches(fileno(fili), seen) : 0;
  if (m <= 0) {
    int e = m < 0 ? errno : 0;
    scratchDiscard(sc);
    failUpdate(m < 0 ? "Cannot read FROM.BIX" : "FROM.BIX was written again while vyn read it", e, conf, true);
  }
  if (fileLength(fili) > copied) {
    scratchDiscard(sc);
    failUpdate("FROM.BIX grew during the update", 0, conf, true);
  }
  return true;
}

// Without a capture the new file taking the conference file's place is the
// step that counts; a failure before it changed nothing.
void replaceUnrecorded(const UpdateFiles& u, ScratchFile& sc, bool kept, bool conf) {
  if (kept) {
    int step = replaceWith(u.newFile, u.target, true);
    if (step == 1) {
      int e = errno;
      myprintf("\n###  Cannot rename %s  ###\n", u.newFile);
      scratchDiscard(sc);
      failUpdate(nullptr, e, conf, false);
    }
    if (step == 2) {
      sayFlushFailed(u.target);
      failAfterMark(errno);
    }
    return;
  }
  // Holding nothing: the conference file goes, then the new file.
  if (conf && !removeFile(u.target, P_DELCONF)) {
    int e = errno;
    myprintf("\n###  Cannot delete %s  ###\n", u.target);
    scratchDiscard(sc);
    failUpdate(nullptr, e, conf, false);
  }
  if (!flushFolder(u.target)) failAfterMark(errno);
  if (!removeFile(u.newFile, P_DELNEW)) {
    myprintf("\n###  Cannot delete %s  ###\n", u.newFile);
    failAfterMark(errno);
  }
  if (!flushFolder(u.newFile)) failAfterMark(errno);
}

}  // namespace

int update(rne* rn, bool purged, int32_t confRest) {
  int i;
  for (i = 0; i < rncnt; i++)
    if (rn[i].readit == 1) break;
  if (i == rncnt && !purged) myexit(0);
  myprintf("\nMessages read.  Update %s", file_name);
  if (getyn() != 1) myexit(0);
  myprintf("\nUpdating %s  ...", file_name);
  const bool conf = filf != nullptr, cap = fili != nullptr;  // the files that exist
  UpdateFiles u = updateFilesOf(file_name);
  if (!updateMayFinish(u, conf, cap)) failUpdate(nullptr, 0, conf, cap);
  UpdateRecord rec;

  // From here on the files are replaced: no signal may cut the step short.
  holdSignals(nullptr);

  ScratchFile sc;
  if (!scratchCreate(sc, u.newFile, newBuffer, sizeof newBuffer)) {
    int e = errno;
    struct stat st;
    if (e == EEXIST && lstat(u.newFile, &st) == 0 && S_ISDIR(st.st_mode)) e = EISDIR;
    myprintf("###  Cannot open %s  ###\n", u.newFile);
    failUpdate(nullptr, e, conf, cap);
  }
  filo = sc.out;
  keepModeOf(filf, sc.out);
  int saved = 0;
  bool ok = writeKept(rn, confRest, &saved);
  int64_t capat = cap && ok ? copiedTo(fili) : -1;  // how much of the capture the new file holds
  Checksum sum;
  writtenSum(sc.out, &sum);
  int e = ok ? 0 : (errno ? errno : EIO);  // the first failure's reason
  if (ok && !scratchClose(sc)) {
    ok = false;
    e = errno;
  }
  filo = nullptr;
  char what[PATH_MAX + 64];
  if (!ok) {
    scratchDiscard(sc);
    // An input file that could not be read: nothing is replaced or deleted.
    if (int re = putReadFailure(what, sizeof what)) failUpdate(what, re, conf, cap);
    snprintf(what, sizeof what, "Cannot write %s", u.newFile);
    failUpdate(what, e, conf, cap);
  }
  rec.newId = sc.id;
  rec.newSize = (int64_t)sum.bytes();
  rec.newSum = sum.value();
  // On disk before anything depends on it; with a capture its folder is
  // flushed once, with the record beside it.
  if (!cap && !flushFolder(u.newFile)) {
    e = errno;
    scratchDiscard(sc);
    failUpdate(nullptr, e, conf, cap);
  }

  // Another program may have put another file in an input's place, or still
  // write the capture: an input is replaced or deleted only while its name
  // gives the file read, and the new file holds all of it.
  struct stat st;
  if (!scratchIsOurs(sc) || lstat(u.newFile, &st) != 0 || st.st_size != rec.newSize) {
    snprintf(what, sizeof what, "%s is no longer the file written", u.newFile);
    failUpdate(what, 0, conf, cap);
  }
  if (conf ? !sameFile(idOfName(u.target), idOfStream(filf)) : lstat(u.target, &st) == 0) {
    scratchDiscard(sc);
    snprintf(what, sizeof what, "%s is no longer the file read", file_name);
    failUpdate(what, 0, conf, cap);
  }
  bool ours = cap && captureChecked(sc, capat, conf);
  if (ours) {
    rec.capture = true;
    rec.seen = captureMark();
    rec.capId = idOfStream(fili);
  }
  if (cap) {
    // The record: from here on the next start can prove the new file. A
    // capture that another program replaced meanwhile is in no file but the
    // new one: it is recorded all the same.
    rec.folder = idOfName(".");
    rec.conf = idOfStream(filf);
    rec.hasConf = conf && rec.conf.found;
    if (!writeRecord(u, rec)) {
      e = errno;
      scratchDiscard(sc);
      failUpdate(nullptr, e ? e : EIO, conf, cap);
    }
  }
  if (filf) fclose(filf);
  if (fili) fclose(fili);
  filf = nullptr;
  fili = nullptr;
  if (ours) {
    if (!renameToNew("FROM.BIX", MARK)) {
      e = errno;
      removeFile(u.record, P_DELNEW);
      scratchDiscard(sc);
      failUpdate("Cannot rename FROM.BIX", e, conf, cap);
    }
    if (!flushFolder(MARK)) failAfterMark(errno);
  }
  if (cap) {
    int f = finishRecorded(u, rec);
    if (f < 0) failAfterMark(errno);
    if (f > 0) myexit(1);  // another program took the new file: said, nothing more is done
  } else {
    replaceUnrecorded(u, sc, rec.newSize > 0, conf);
  }
  myprintf(saved ? "Unread messages saved.\n" : "All messages read.\n");
  if (cap && !ours && lstat("FROM.BIX", &st) == 0)
    myprintf("FROM.BIX is no longer the file that was read: it is left as it is.\n");
  myprintf("Done.\n\n");
  return 0;
}
