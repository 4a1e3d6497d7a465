// Session: the update of the conference file, steps 1 to 3 of the sequence
// in vyn_update.h: the new conference file (CONF.$$$) written beside the
// file it replaces and flushed, the capture's prefix proven, the record
// written; then finishRecorded (vyn_finish.cpp) takes step 4. A run without
// a capture has no record: its rename, here, is the step that counts.
#include "vyn_update.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "screen/screen.h"
#include "session.h"
#include "store/store.h"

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

// How the capture is consumed. With no other program holding it open (the
// lease is granted) the file stays still while the update runs, and all of
// it is copied and then deleted, as the capture always was; otherwise its
// messages up to the one that may still grow are consumed and it stays in
// place, that prefix noted.
struct CapturePlan {
  bool whole = false;    // all of it, under the lease
  int64_t boundary = 0;  // not whole: where what is not consumed begins
  bool changed = false;  // what was read is no longer there: nothing of it is copied
};

// The plan, from what the scan left: what the run read of the capture
// before the lease froze the file (scan.read) must be found unchanged.
CapturePlan planCapture(const ScanResult& scan) {
  CapturePlan pl;
  const CaptureRead& read = scan.read;
  // A capture this user may not delete (another user's in a sticky folder)
  // stays in place like one another program holds.
  bool lease = mayRemoveEntry("FROM.BIX") && takeWriteLease(fileno(fili));
  // A last message cut short may be a writer's that closes the file
  // between writes: kept for the next start unless it was left so already.
  pl.whole = lease && !(scan.lastCut && !captureAsLeft());
  if (lease && !pl.whole) dropLease(fileno(fili));
  if (!pl.whole) pl.boundary = scan.boundary;
  // What was read must still be there before it is copied: a capture cut
  // or written anew in place would give other bytes at the offsets read.
  Checksum now;
  int m = read.end <= fileLength(fili) ? prefixSums(fileno(fili), read.end, -1, nullptr, &now) : 0;
  if (m < 0) {
    int e = errno;
    failUpdate("Cannot read FROM.BIX", e, filf != nullptr, true);
  }
  pl.changed = !read.gap && (m == 0 || now.value() != read.sum.value());
  if (pl.changed) {
    if (pl.whole) dropLease(fileno(fili));
    pl.whole = false;
    myprintf(
        "\nFROM.BIX was written anew after vyn read it: its messages that were read are not in it any "
        "more, and it is read whole next time.\n");
  }
  return pl;
}

// The new file written: the kept messages, the conference file's messages
// that never fitted the index, then (all of the capture consumed) the
// capture's unscanned rest with what it gained; consuming a prefix, only
// the capture's messages before its boundary; all from what the scan left
// (scan). False on a failure, errno set; *saved: a message was written;
// *read: what was read of the capture, the scan's reads and the copy's.
bool writeKept(rne* rn, const ScanResult& scan, const CapturePlan& pl, bool cap, int* saved,
               CaptureRead* read) {
  copyBegin(scan);
  // What the capture gained since its scan met its end is its rest now (a
  // failed read here ends the run before the new file exists).
  int32_t skip = cap && pl.whole && scan.done ? grownSkip(scan) : -1;
  bool ok = true;
  for (int i = 0; ok && i < rncnt; i++) {
    bool ofCapture = rn[i].ftyp & FT_FILE;
    if (rn[i].readit == 1 || (ofCapture && skip >= 0 && rn[i].recd == skip)) continue;
    if (ofCapture && cap && (pl.changed || (!pl.whole && rn[i].recd >= pl.boundary))) continue;
    *saved = 1;
    ok = putKept(&rn[i]);
  }
  ok = ok && putDone();
  if (ok && filf && scan.confRest) ok = putRest(filf, scan.confRest, *saved);
  if (ok && cap && pl.whole) ok = scan.done ? putGrown(scan, *saved) : putCaptureRest(scan, *saved);
  *read = copyEnd();
  return ok;
}

// The prefix of the capture the record notes: all of it, as the copy read
// it under the lease; or up to the boundary, read again to prove that the
// bytes copied are still there; read: what the scan and the copy read of
// it. PROOF_NO: FROM.BIX was written anew while the copy read it.
Proof proveCapture(const CapturePlan& pl, const CaptureRead& read, UpdateRecord& rec) {
  int fd = fileno(fili);
  int64_t len = fileLength(fili), end = read.end;
  Checksum sum = read.sum, atCut, all;
  bool contiguous = !read.gap;
  CaptureProof& p = rec.cut;
  p.whole = len;
  if (pl.changed) {
    rec.capture = 2;
    return PROOF_YES;
  }
  rec.capture = 1;
  int m;
  if (pl.whole) {
    p.len = len;
    m = contiguous && end == len ? 1 : prefixSums(fd, len, -1, nullptr, &sum);
    p.sum = sum.value();
  } else {
    p.len = pl.boundary;
    if (contiguous && end >= pl.boundary) {
      m = end <= len ? prefixSums(fd, end, pl.boundary, &atCut, &all) : 0;
      if (m > 0 && all.value() != sum.value()) m = 0;
    } else {
      m = pl.boundary <= len ? prefixSums(fd, pl.boundary, pl.boundary, &atCut, nullptr) : 0;
    }
    p.sum = atCut.value();
  }
  return m > 0 ? PROOF_YES : m == 0 ? PROOF_NO : PROOF_UNREADABLE;
}

// Without a capture the new file taking the conference file's place is the
// step that counts; a failure before it changed nothing.
void replaceUnrecorded(const UpdateFiles& u, ScratchFile& sc, bool kept, bool conf) {
  if (kept) {
    ReplaceStep step = replaceWith(u.newFile, u.target, true);
    if (step == REPLACE_RENAME_FAILED) {
      int e = errno;
      myprintf("\n###  Cannot rename %s  ###\n", u.newFile);
      scratchDiscard(sc);
      failUpdate(nullptr, e, conf, false);
    }
    if (step == REPLACE_FLUSH_FAILED) {
      sayFlushFailed(u.target);
      failAfterMark(errno);
    }
    return;
  }
  // Holding nothing: the conference file goes, then the new file.
  if (conf && !removeFile(u.target)) {
    int e = errno;
    myprintf("\n###  Cannot delete %s  ###\n", u.target);
    scratchDiscard(sc);
    failUpdate(nullptr, e, conf, false);
  }
  if (!flushFolder(u.target)) failAfterMark(errno);
  if (!removeFile(u.newFile)) {
    myprintf("\n###  Cannot delete %s  ###\n", u.newFile);
    failAfterMark(errno);
  }
  if (!flushFolder(u.newFile)) failAfterMark(errno);
}

}  // namespace

int update(rne* rn, bool purged, const ScanResult& scan) {
  int i;
  for (i = 0; i < rncnt; i++)
    if (rn[i].readit == 1) break;
  if (i == rncnt && !purged) myexit(0);
  myprintf("\nMessages read.  Update %s", file_name);
  if (getyn() != 1) myexit(0);
  myprintf("\nUpdating %s  ...", file_name);
  const bool conf = filf != nullptr, cap = fili != nullptr;  // the files that exist
  UpdateFiles u = updateFilesOf(file_name);
  if (!updateMayFinish(u, conf)) failUpdate(nullptr, 0, conf, cap);
  UpdateRecord rec;

  // From here on the files are replaced: no signal may cut the step short.
  holdSignals(nullptr);
  CapturePlan plan;
  if (cap) plan = planCapture(scan);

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
  CaptureRead read;
  bool ok = writeKept(rn, scan, plan, cap, &saved, &read);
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
  rec.newSize = (int64_t)sum.bytes();
  rec.newSum = sum.value();
  if (Proof m = cap ? proveCapture(plan, read, rec) : PROOF_YES; m != PROOF_YES) {
    e = m == PROOF_UNREADABLE ? errno : 0;
    scratchDiscard(sc);
    failUpdate(
        m == PROOF_UNREADABLE ? "Cannot read FROM.BIX" : "FROM.BIX was written again while vyn copied it", e,
        conf, cap);
  }
  // On disk before anything depends on it; with a capture its folder is
  // flushed once, with the record beside it.
  if (!cap && !flushFolder(u.newFile)) {
    e = errno;
    scratchDiscard(sc);
    failUpdate(nullptr, e, conf, cap);
  }

  // Another program may have put another file in the conference file's
  // place: it is replaced only while its name gives the file read.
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
  if (cap) {
    // The record: from here on the update counts, and the next start
    // finishes it by what it proves.
    if (!getcwd(rec.folder, sizeof rec.folder) || strchr(rec.folder, '\n')) rec.folder[0] = 0;
    if (!writeRecord(u, rec)) {
      e = errno;
      scratchDiscard(sc);
      failUpdate(nullptr, e ? e : EIO, conf, cap);
    }
  }
  if (filf) closeStream(filf);
  filf = nullptr;
  if (cap) {
    // The capture's stream goes with its lease to the capture's step.
    FILE* held = fili;
    fili = nullptr;
    Finish f = finishRecorded(u, rec, &held, true);
    if (held) closeStream(held);
    if (f == FINISH_FAILED) failAfterMark(errno);
    if (f == FINISH_LEFT) myexit(1);  // another program took the new file: said, nothing more is done
  } else {
    replaceUnrecorded(u, sc, rec.newSize > 0, conf);
  }
  myprintf(saved ? "Unread messages saved.\n" : "All messages read.\n");
  if (cap && rec.capture == 1 && lstat("FROM.BIX", &st) == 0 && lstat(CUTNAME, &st) == 0)
    myprintf(
        mayRemoveEntry("FROM.BIX")
            ? "FROM.BIX stays for the program that writes it: the next start reads what follows the "
              "messages taken from it.\n"
            : "FROM.BIX is another user's, in a folder where only a file's owner may delete it: it stays, "
              "and the next start reads what follows the messages taken from it.\n");
  myprintf("Done.\n\n");
  return 0;
}
