// Session: the update of the conference file, and its recovery at the next
// start when a kill or a power failure cut it short.
//
// The update writes the new conference file (CONF.$$$) beside the file it
// replaces and flushes it; for a run with a capture it then writes its
// record (UPDATE.$$$, beside CONF.$$$: what the next start checks before it
// finishes), renames the capture to FROM.$$$ (the mark: from here on the
// update is finished, not undone), renames CONF.$$$ over the conference
// file, deletes FROM.$$$ and last the record. Every step is on disk (file
// and folder flushed) before the next one.
#include "vyn.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"

namespace {

const char MARK[] = "FROM.$$$";
const char NEWNAME[] = "CONF.$$$";
const char RECORDNAME[] = "UPDATE.$$$";

struct FileId {
  uint64_t dev = 0, ino = 0;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};

// The files of the update of one conference file.
struct UpdateFiles {
  char target[PATH_MAX];   // the file the conference file's name gives, links followed
  char newFile[PATH_MAX];  // CONF.$$$ in target's folder
  char record[PATH_MAX];   // UPDATE.$$$ there
};

// What the record holds: the update it belongs to and what proves its files.
struct UpdateRecord {
  FileId folder;        // the current folder of the run that made it
  FileId conf;          // the conference file replaced (none: there was none)
  bool hasConf = false;
  FileId newId;         // CONF.$$$
  int64_t newSize = 0;
  uint64_t newSum = 0;
  bool capture = false;  // FROM.BIX was renamed to FROM.$$$: this capture
  FileId capId;
  CaptureMark seen{};
  // What FROM.$$$ gained after the copy goes to FROM.BIX, noted before it
  // is written: FROM.BIX's length before, and how much.
  int moves = 0;
  int64_t movedAt[4] = {}, movedLen[4] = {};
};

bool idOf(const struct stat& st, FileId* id) {
  id->dev = (uint64_t)st.st_dev;
  id->ino = (uint64_t)st.st_ino;
  return true;
}

// The identity of what name gives, links not followed; false when nothing.
bool lidOf(const char* name, FileId* id, struct stat* out = nullptr) {
  struct stat st;
  if (lstat(name, &st) != 0) return false;
  if (out) *out = st;
  return idOf(st, id);
}

bool fidOf(FILE* f, FileId* id) {
  struct stat st;
  return f && fstat(fileno(f), &st) == 0 && idOf(st, id);
}

bool folderId(FileId* id) {
  struct stat st;
  return stat(".", &st) == 0 && idOf(st, id);
}

UpdateFiles filesOf(const char* name) {
  UpdateFiles u;
  if (!pftarget(name, u.target, sizeof u.target) ||
      !pfbeside(u.target, NEWNAME, u.newFile, sizeof u.newFile) ||
      !pfbeside(u.target, RECORDNAME, u.record, sizeof u.record)) {
    myprintf("\n###  File name too long  ###\n");
    myexit(1);
  }
  return u;
}

// ---- the record ------------------------------------------------------------

// The record's text: its lines, then one with the checksum of those before
// it. A line that notes a move comes after, with a checksum of its own.
size_t recordText(const UpdateRecord& r, char* b, size_t n) {
  int k = snprintf(b, n,
                   "vyn update 1\nfolder %" PRIu64 " %" PRIu64 "\nconf %d %" PRIu64 " %" PRIu64
                   "\nnew %" PRIu64 " %" PRIu64 " %" PRId64 " %016" PRIx64 "\n",
                   r.folder.dev, r.folder.ino, r.hasConf ? 1 : 0, r.conf.dev, r.conf.ino, r.newId.dev,
                   r.newId.ino, r.newSize, r.newSum);
  if (r.capture)
    k += snprintf(b + k, n - (size_t)k,
                  "capture 1 %" PRIu64 " %" PRIu64 " %" PRId64 " %" PRId64 " %" PRId64 " %016" PRIx64 "\n",
                  r.capId.dev, r.capId.ino, r.seen.end, r.seen.firstLen, r.seen.lastLen, r.seen.sum);
  else
    k += snprintf(b + k, n - (size_t)k, "capture 0\n");
  Checksum c;
  c.add(b, (size_t)k);
  k += snprintf(b + k, n - (size_t)k, "check %016" PRIx64 "\n", c.value());
  return (size_t)k;
}

size_t moveText(int64_t at, int64_t len, char* b, size_t n) {
  int k = snprintf(b, n, "moved %" PRId64 " %" PRId64, at, len);
  Checksum c;
  c.add(b, (size_t)k);
  k += snprintf(b + k, n - (size_t)k, " %016" PRIx64 "\n", c.value());
  return (size_t)k;
}

// The record read back: 1 whole and true to its checksums; 0 none; -1 one
// that is not (cut short, or not this program's); -2 its read failed (errno).
int readRecord(const char* name, UpdateRecord* r) {
  struct stat st;
  if (lstat(name, &st) != 0) return errno == ENOENT || errno == ENOTDIR ? 0 : -2;
  if (!S_ISREG(st.st_mode) || st.st_size > 4096) return -1;
  FILE* f = pfopen(name);
  if (!f) return -2;
  char b[4097];
  long n = pfread(f, b, sizeof b - 1);
  int e = errno;
  fclose(f);
  if (n < 0) {
    errno = e;
    return -2;
  }
  b[n] = 0;
  UpdateRecord v;
  int hasConf = 0, cap = 0, used = 0;
  if (sscanf(b,
             "vyn update 1\nfolder %" SCNu64 " %" SCNu64 "\nconf %d %" SCNu64 " %" SCNu64 "\nnew %" SCNu64
             " %" SCNu64 " %" SCNd64 " %" SCNx64 "\ncapture %d%n",
             &v.folder.dev, &v.folder.ino, &hasConf, &v.conf.dev, &v.conf.ino, &v.newId.dev, &v.newId.ino,
             &v.newSize, &v.newSum, &cap, &used) != 10)
    return -1;
  v.hasConf = hasConf == 1;
  v.capture = cap == 1;
  if (v.capture &&
      sscanf(b + used, " %" SCNu64 " %" SCNu64 " %" SCNd64 " %" SCNd64 " %" SCNd64 " %" SCNx64,
             &v.capId.dev, &v.capId.ino, &v.seen.end, &v.seen.firstLen, &v.seen.lastLen, &v.seen.sum) != 6)
    return -1;
  // The text must be the one this record's values give, checksum and all.
  char want[1024];
  size_t k = recordText(v, want, sizeof want);
  if ((size_t)n < k || memcmp(b, want, k) != 0) return -1;
  // Moves noted after it: a line cut short is no move (nothing was moved yet).
  for (const char* p = b + k; *p && v.moves < 4;) {
    const char* e2 = strchr(p, '\n');
    if (!e2) break;
    int64_t at, len;
    if (sscanf(p, "moved %" SCNd64 " %" SCNd64, &at, &len) != 2) break;
    char line[128];
    size_t m = moveText(at, len, line, sizeof line);
    if ((size_t)(e2 + 1 - p) != m || memcmp(p, line, m) != 0) break;
    v.movedAt[v.moves] = at;
    v.movedLen[v.moves++] = len;
    p = e2 + 1;
  }
  *r = v;
  return 1;
}

// ---- a failed step --------------------------------------------------------

// Ends the run when the update cannot go on; every input file is as it was.
// The reason is the system's (err); the files named are those that exist.
[[noreturn]] void upfail(const char* what, int err, bool conf, bool cap) {
  if (what) myprintf("\n###  %s  ###\n", what);
  if (err) myprintf("%s\n", pfreason(err));
  if (conf || cap)
    myprintf("Nothing was changed: the messages are still in %s%s%s.\n", conf ? file_name : "",
             conf && cap ? " and " : "", cap ? "FROM.BIX" : "");
  myexit(1);
}

// Past the mark: the failure and its reason, and the next start finishes.
[[noreturn]] void laterfail(int err) {
  myprintf("%s\nThe next start of vyn here finishes the update.\n", pfreason(err));
  myexit(1);
}

// Removes name only while it is still the file id (this run's own).
void removeOwn(const char* name, const FileId& id) {
  FileId now;
  if (lidOf(name, &now) && now == id) pfremove(name, P_DELNEW);
}

// The folder of name flushed; on a failure its line, errno kept.
bool flushFolder(const char* name) {
  if (pfsyncdir(name)) return true;
  int e = errno ? errno : EIO;
  char dir[PATH_MAX];
  pfdir(name, dir, sizeof dir);
  myprintf("\n###  Cannot flush the folder %s  ###\n", dir);
  errno = e;
  return false;
}

// ---- finishing --------------------------------------------------------------

// Does file fd hold at offset at the len bytes of file src at from? -1: a read failed.
int sameBytes(int fd, int64_t at, int src, int64_t from, int64_t len) {
  static char a[1 << 14], b[1 << 14];
  for (int64_t done = 0; done < len;) {
    size_t k = (size_t)std::min<int64_t>(len - done, (int64_t)sizeof a);
    if (!pfreadat(src, from + done, b, k)) return -1;
    if (!pfreadat(fd, at + done, a, k)) return errno ? -1 : 0;
    if (memcmp(a, b, k) != 0) return 0;
    done += (int64_t)k;
  }
  return 1;
}

// Appends the len bytes of src at from to FROM.BIX (made when missing) and
// flushes them; false with its line on a failure.
bool appendBytes(int src, int64_t from, int64_t len) {
  FILE* out = pfappend("FROM.BIX");
  bool ok = out != nullptr;
  static char b[1 << 16];
  for (int64_t done = 0; ok && done < len;) {
    size_t k = (size_t)std::min<int64_t>(len - done, (int64_t)sizeof b);
    ok = pfreadat(src, from + done, b, k) && pfwrite(out, b, k);
    if (ok) done += (int64_t)k;
    else if (!errno) errno = EIO;
  }
  ok = ok && pfsync(out);
  int e = errno;
  if (out && !pfclose(out) && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    myprintf("\n###  Cannot write FROM.BIX  ###\n");
    errno = e;
    return false;
  }
  return flushFolder("FROM.BIX");
}

// What FROM.$$$ gained after the copy (another program appended to the
// capture) goes to FROM.BIX, so that it is read next time: each move noted
// in the record before it is made, so that a kill in it neither loses nor
// doubles it. false with the failure's line (errno set).
bool keepGained(const UpdateFiles& u, UpdateRecord& r, int fd, int64_t len) {
  int64_t from = r.seen.end;
  for (int i = 0; i < r.moves; i++) {
    // A move noted: made already, or to be made again from its start.
    struct stat st;
    int64_t have = stat("FROM.BIX", &st) == 0 ? (int64_t)st.st_size : 0;
    int in = open("FROM.BIX", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    int same = in >= 0 && have >= r.movedAt[i] + r.movedLen[i]
                   ? sameBytes(in, r.movedAt[i], fd, from, r.movedLen[i])
                   : 0;
    if (in >= 0) close(in);
    if (same < 0) return false;
    if (!same) {
      // Cut short by the kill: only this run's bytes follow the old end.
      if (have > r.movedAt[i] && have <= r.movedAt[i] + r.movedLen[i] &&
          !pftrunc("FROM.BIX", r.movedAt[i]))
        return false;
      if (!appendBytes(fd, from, r.movedLen[i])) return false;
    }
    from += r.movedLen[i];
  }
  if (len <= from) return true;
  if (r.moves == 4) {
    errno = EFBIG;
    return false;
  }
  struct stat st;
  int64_t at = stat("FROM.BIX", &st) == 0 ? (int64_t)st.st_size : 0;
  char line[128];
  size_t k = moveText(at, len - from, line, sizeof line);
  FILE* f = pfappend(u.record);
  bool ok = f && pfwrite(f, line, k) && pfsync(f);
  int e = errno;
  if (f && !pfclose(f) && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) {
    myprintf("\n###  Cannot write %s  ###\n", u.record);
    errno = e;
    return false;
  }
  r.movedAt[r.moves] = at;
  r.movedLen[r.moves++] = len - from;
  if (!appendBytes(fd, from, len - from)) return false;
  return true;
}

// Does file name hold what the record says the new file holds, by its
// length and checksum? 1 yes, 0 no (or no such file), -1 its read failed.
// The proof is the bytes, not the file's identity: a file system need not
// keep inode numbers across a power failure.
int holds(const char* name, const UpdateRecord& r) {
  FILE* f = pfopen(name);
  if (!f) return errno == ENOENT || errno == ENOTDIR || errno == PF_NOTREG || errno == EISDIR ? 0 : -1;
  bool ok = flen(f) == r.newSize;
  Checksum c;
  static char b[1 << 16];
  for (long n; ok && (n = pfread(f, b, sizeof b)) != 0;) {
    if (n < 0) {
      int e = errno;
      fclose(f);
      errno = e;
      return -1;
    }
    c.add(b, (size_t)n);
  }
  fclose(f);
  return ok && c.value() == r.newSum && (int64_t)c.bytes() == r.newSize;
}

// Does the new file hold what the record says? Yes too when it is gone:
// then its rename is checked by the conference file's bytes.
int newProven(const UpdateFiles& u, const UpdateRecord& r) {
  struct stat st;
  if (lstat(u.newFile, &st) != 0) return 1;
  return holds(u.newFile, r);
}

// Is FROM.BIX still the capture this record copied (its bytes as read)?
bool captureStays(const UpdateRecord& r) {
  if (!r.capture) return false;
  FILE* f = pfopen("FROM.BIX");
  if (!f) return false;
  bool same = flen(f) >= r.seen.end && captureMatches(fileno(f), r.seen) == 1;
  fclose(f);
  return same;
}

// The capture's step: FROM.$$$ goes, once it is known to be the capture
// copied and what it gained since is kept. A FROM.$$$ that is not that file
// (or no longer holds its bytes) is left as it is, with a line. 0 done (or
// left); on a failure its line and errno set, -1.
int dropCapture(const UpdateFiles& u, UpdateRecord& r) {
  struct stat st;
  if (lstat(MARK, &st) != 0) return 0;  // gone: the step was taken
  FILE* f = pfopen(MARK);
  const char* why = nullptr;
  int64_t len = 0;
  if (!f) {
    why = errno == PF_NOTREG || errno == EISDIR ? "it is not the capture read" : nullptr;
    if (!why) {
      myprintf("\n###  Cannot read %s  ###\n", MARK);
      return -1;
    }
  } else {
    len = flen(f);
    int m = len >= r.seen.end ? captureMatches(fileno(f), r.seen) : 0;
    if (m < 0) {
      int e = errno;
      fclose(f);
      myprintf("\n###  Cannot read %s  ###\n", MARK);
      errno = e;
      return -1;
    }
    if (!m) why = "it does not hold the capture's bytes that were read";
  }
  if (why) {
    if (f) fclose(f);
    myprintf("\n%s is left as it is: %s.\n", MARK, why);
    return 0;
  }
  bool ok = keepGained(u, r, fileno(f), len);
  int e = errno;
  fclose(f);
  if (!ok) {
    errno = e;
    return -1;
  }
  if (!pfremove(MARK, P_DELCAP)) {
    myprintf("\n###  Cannot delete %s  ###\n", MARK);
    return -1;
  }
  return flushFolder(MARK) ? 0 : -1;
}

// The steps of a recorded update from wherever they stand: the new file
// takes the conference file's place (or, holding nothing, the conference
// file goes), then the capture, then the record. Each step is on disk
// before the next and may be taken again after a kill. 0 done; 1 the files
// are not those of the record: left as they are, with a line; -1 a step
// failed, with its line and errno set.
int finishRecorded(const UpdateFiles& u, UpdateRecord& r) {
  struct stat st;
  bool haveNew = lstat(u.newFile, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == r.newSize;
  bool haveTarget = lstat(u.target, &st) == 0;
  if (haveNew && r.newSize > 0) {
    if (!pfrename(u.newFile, u.target)) {
      myprintf("\n###  Cannot rename %s  ###\n", u.newFile);
      return -1;
    }
    if (!flushFolder(u.target)) return -1;
  } else if (haveNew) {
    if (haveTarget && r.hasConf) {
      if (!pfremove(u.target, P_DELCONF)) {
        myprintf("\n###  Cannot delete %s  ###\n", u.target);
        return -1;
      }
      if (!flushFolder(u.target)) return -1;
    }
    if (!pfremove(u.newFile, P_DELNEW)) {
      myprintf("\n###  Cannot delete %s  ###\n", u.newFile);
      return -1;
    }
    if (!flushFolder(u.newFile)) return -1;
  } else if (r.newSize > 0 && holds(u.target, r) != 1) {
    // Neither the new file nor the conference file it became.
    myprintf("\n%s is left as it is: the %s of its update is gone.\n", r.capture ? MARK : u.record,
             u.newFile);
    return 1;
  }
  if (r.capture && dropCapture(u, r) < 0) return -1;
  if (!pfremove(u.record, P_DELNEW)) {
    myprintf("\n###  Cannot delete %s  ###\n", u.record);
    return -1;
  }
  return flushFolder(u.record) ? 0 : -1;
}

// A scratch file of an update cut short before it counted: removed, or
// named when it cannot be (a folder this user cannot write), and the run
// goes on.
void removeStale(const char* name) {
  struct stat st;
  if (lstat(name, &st) != 0) return;
  myprintf("\nRemoving %s of an update cut short in the last run ...", name);
  if (S_ISDIR(st.st_mode) || !pfremove(name, P_DELNEW)) {
    int e = S_ISDIR(st.st_mode) ? EISDIR : errno;
    myprintf("\n%s cannot be removed (%s): it is left as it is.\n", name, pfreason(e));
    return;
  }
  if (!pfsyncdir(name)) {
    myprintf("\n%s\n", pfreason(errno));
    return;
  }
  myprintf("  Done.\n");
}

// The recovery for the update of conference file name: with fromHere, the
// conference file of this folder, whose capture's mark is FROM.$$$ here.
void recoverFor(const char* name, bool fromHere) {
  UpdateFiles u = filesOf(name);
  UpdateRecord r;
  int got = readRecord(u.record, &r);
  if (got == -2) {
    myprintf("\n###  Cannot read %s  ###\n%s\n", u.record, pfreason(errno));
    myexit(1);
  }
  FileId here;
  folderId(&here);
  if (got == 1 && !(r.folder == here)) {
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
      myprintf("\n###  Cannot read %s  ###\n%s\n", u.newFile, pfreason(errno));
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
        myprintf("%s\n", pfreason(e));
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
  pfdir(a, da, sizeof da);
  pfdir(b, db, sizeof db);
  return strcmp(da, db) == 0 || samepath(da, db);
}

}  // namespace

void recoverUpdate(bool one) {
  UpdateFiles own = filesOf("CONF.BIX");
  if (!one) {
    recoverFor("CONF.BIX", true);
    return;
  }
  // This folder's own update only where this run holds the lock of its
  // scratch files' folder; then the named file's.
  UpdateFiles named = filesOf(file_name);
  bool sameFiles = strcmp(own.newFile, named.newFile) == 0 || samepath(own.newFile, named.newFile);
  if (sameFolder(own.newFile, MARK) || sameFolder(own.newFile, named.newFile)) recoverFor("CONF.BIX", true);
  if (!sameFiles) recoverFor(file_name, false);
}

void refuseScratchInputs(bool one) {
  UpdateFiles u = filesOf(file_name);
  for (const char* in : {(const char*)file_name, one ? nullptr : "FROM.BIX"}) {
    if (!in) continue;
    for (const char* sc : {(const char*)u.newFile, (const char*)u.record, MARK})
      if (samepath(in, sc)) {
        myprintf("\n###  %s is the update's scratch file: rename it to read it  ###\n", in);
        myexit(1);
      }
  }
}

void updateFolder(char* dir, size_t n) {
  UpdateFiles u = filesOf(file_name);
  pfdir(u.newFile, dir, n);
}

int update(rne* rn, bool purged, int32_t confsk) {
  int i;
  for (i = 0; i < rncnt; i++)
    if (rn[i].readit == 1) break;
  if (i == rncnt && !purged) myexit(0);
  myprintf("\nMessages read.  Update %s", file_name);
  if (getyn() != 1) myexit(0);
  myprintf("\nUpdating %s  ...", file_name);
  const bool conf = filf != nullptr, cap = fili != nullptr;  // the files that exist
  UpdateFiles u = filesOf(file_name);
  UpdateRecord rec;

  // From here on the files are replaced: no signal may cut the step short.
  pfhold(nullptr);

  // What the capture gained since its scan met its end is its rest now (a
  // failed read here ends the run before the new file exists).
  int32_t skip = cap && confdn ? grownskip() : -1;
  filo = pfcreate(u.newFile);
  if (!filo) {
    int e = errno;
    struct stat st;
    if (e == EEXIST && lstat(u.newFile, &st) == 0 && S_ISDIR(st.st_mode)) e = EISDIR;
    myprintf("###  Cannot open %s  ###\n", u.newFile);
    upfail(nullptr, e, conf, cap);
  }
  fidOf(filo, &rec.newId);
  int saved = 0;
  bool ok = true;
  for (i = 0; ok && i < rncnt; i++)
    if (rn[i].readit != 1 && !(skip >= 0 && (rn[i].ftyp & FT_FILE) && rn[i].recd == skip)) {
      saved = 1;
      ok = putkept(&rn[i]);
    }
  ok = ok && putdone();
  // The conference file's messages that never fitted the index, then the
  // capture file's unscanned rest.
  if (ok && filf && confsk) ok = putrest(filf, confsk, saved);
  if (ok && fili) ok = confdn ? putgrown(saved) : putrest(fili, lastsk, saved);
  int64_t capat = cap && ok ? copiedto(fili) : -1;  // how much of the capture the new file holds
  ok = ok && pfsync(filo);
  int e = ok ? 0 : (errno ? errno : EIO);  // the first failure's reason
  Checksum sum;
  pfsum(filo, &sum);
  bool closed = pfclose(filo);
  if (ok && !closed) e = errno ? errno : EIO;
  filo = nullptr;
  char what[PATH_MAX + 64];
  if (!ok || !closed) {
    removeOwn(u.newFile, rec.newId);
    // An input file that could not be read: nothing is replaced or deleted.
    if (int re = putrdfail(what, sizeof what)) upfail(what, re, conf, cap);
    snprintf(what, sizeof what, "Cannot write %s", u.newFile);
    upfail(what, e, conf, cap);
  }
  rec.newSize = (int64_t)sum.bytes();
  rec.newSum = sum.value();
  // On disk before anything depends on it; with a capture its folder is
  // flushed once, with the record beside it.
  if (!cap && !flushFolder(u.newFile)) {
    e = errno;
    removeOwn(u.newFile, rec.newId);
    upfail(nullptr, e, conf, cap);
  }

  // Another program may have put another file in an input's place, or still
  // write the capture: an input is replaced or deleted only while its name
  // gives the file read, and the new file holds all of it.
  FileId nowId;
  struct stat st;
  if (!lidOf(u.newFile, &nowId, &st) || !(nowId == rec.newId) || st.st_size != rec.newSize) {
    snprintf(what, sizeof what, "%s is no longer the file written", u.newFile);
    upfail(what, 0, conf, cap);
  }
  if (conf ? !samename(u.target, filf) : lstat(u.target, &st) == 0) {
    removeOwn(u.newFile, rec.newId);
    snprintf(what, sizeof what, "%s is no longer the file read", file_name);
    upfail(what, 0, conf, cap);
  }
  bool ours = cap && samename("FROM.BIX", fili);
  if (ours) {
    CaptureMark seen = captureMark();
    int m = flen(fili) >= seen.end ? captureMatches(fileno(fili), seen) : 0;
    if (m <= 0) {
      e = m < 0 ? errno : 0;
      removeOwn(u.newFile, rec.newId);
      upfail(m < 0 ? "Cannot read FROM.BIX" : "FROM.BIX was written again while vyn read it", e, conf, cap);
    }
    if (flen(fili) > capat) {
      removeOwn(u.newFile, rec.newId);
      upfail("FROM.BIX grew during the update", 0, conf, cap);
    }
    rec.capture = true;
    rec.seen = seen;
    fidOf(fili, &rec.capId);
  }
  if (cap) {
    // The record: from here on the next start can prove the new file. A
    // capture that another program replaced meanwhile is in no file but the
    // new one: it is recorded all the same.
    folderId(&rec.folder);
    rec.hasConf = conf && fidOf(filf, &rec.conf);
    char text[1024];
    size_t n = recordText(rec, text, sizeof text);
    FILE* rf = pfcreate(u.record);
    FileId rid;
    bool rok = rf && fidOf(rf, &rid) && pfwrite(rf, text, n) && pfsync(rf);
    e = errno;
    if (rf && !pfclose(rf) && rok) {
      rok = false;
      e = errno;
    }
    if (rok && !flushFolder(u.record)) {  // the record's entry and the new file's
      rok = false;
      e = errno;
    } else if (!rok) {
      myprintf("\n###  Cannot write %s  ###\n", u.record);
    }
    if (!rok) {
      if (rf) removeOwn(u.record, rid);
      removeOwn(u.newFile, rec.newId);
      upfail(nullptr, e ? e : EIO, conf, cap);
    }
  }
  if (filf) fclose(filf);
  if (fili) fclose(fili);
  filf = nullptr;
  fili = nullptr;
  if (ours) {
    if (!pfrenamenew("FROM.BIX", MARK)) {
      e = errno;
      unlink(u.record);
      removeOwn(u.newFile, rec.newId);
      upfail("Cannot rename FROM.BIX", e, conf, cap);
    }
    if (!flushFolder(MARK)) laterfail(errno);
  }
  if (cap) {
    int f = finishRecorded(u, rec);
    if (f < 0) laterfail(errno);
    if (f > 0) myexit(1);  // another program took the new file: said, nothing more is done
  } else {
    // Without a capture the new file taking the conference file's place is
    // the step that counts; a failure before it changed nothing.
    bool kept = rec.newSize > 0;
    if (kept ? !pfrename(u.newFile, u.target) : conf && !pfremove(u.target, P_DELCONF)) {
      e = errno;
      myprintf("\n###  Cannot %s %s  ###\n", kept ? "rename" : "delete", kept ? u.newFile : u.target);
      removeOwn(u.newFile, rec.newId);
      upfail(nullptr, e, conf, false);
    }
    if (!flushFolder(u.target)) laterfail(errno);
    if (!kept && !pfremove(u.newFile, P_DELNEW)) {
      myprintf("\n###  Cannot delete %s  ###\n", u.newFile);
      laterfail(errno);
    }
    if (!kept && !flushFolder(u.newFile)) laterfail(errno);
  }
  myprintf(saved ? "Unread messages saved.\n" : "All messages read.\n");
  if (cap && !ours && lstat("FROM.BIX", &st) == 0)
    myprintf("FROM.BIX is no longer the file that was read: it is left as it is.\n");
  myprintf("Done.\n\n");
  return 0;
}
