// Session: what the update's files share among themselves (the update, its
// record, its finishing steps and the recovery at the next start). The rest
// of the program sees the update through session/session.h only.
//   vyn_update.cpp   the update: the new file, the capture's proof, the record
//   vyn_record.cpp   the update's record: written, read back
//   vyn_consumed.cpp what an update consumed of the capture: noted, skipped, deleted
//   vyn_finish.cpp   the steps that finish a recorded update, in the run or at the next start
//   vyn_allowed.cpp  what the update must be allowed, found out before it writes
//   vyn_recover.cpp  the next start: finish, undo or leave what it finds
//
// The update's sequence, each step on disk (file and folder flushed)
// before the next:
//   1. updateMayFinish: may the new file take the conference file's place?
//   2. CONF.$$$ written beside the conference file (its target, links
//      followed) and flushed; with a capture, the prefix of FROM.BIX it
//      copied proven (proveCapture).
//   3. With a capture, the record UPDATE.$$$ written (writeRecord): from
//      here on the update counts, and a kill or a power failure leaves it
//      to be finished, never undone.
//   4. finishRecorded: CONF.$$$ renamed over the conference file, the
//      capture's step (consumeCapture: FROM.BIX deleted, or its consumed
//      prefix noted in FROM.SKP), then the record deleted.
//   Without a capture step 3 is left out and the rename of step 4 is the
//   step that counts. FROM.BIX itself is never renamed or written.
//   The update works from what the scan left (a ScanResult, store/store.h),
//   which the conference loop hands it at its end and it hands on to the
//   store's copy; the copy gives back what was read of the capture by then
//   (the scan's reads and its own), which step 2's proof takes.
//
// The recovery's states, as the next start finds them (recoverUpdate, before
// any input is opened, under the folders' locks):
//   no record whole on disk    the update never counted: CONF.$$$ and a cut
//                              record are removed (undone)
//   a record, CONF.$$$ proven  finished from step 4 (each step may be taken
//     or already renamed       again)
//   a record, CONF.$$$ not     the new file is left as it is, with a line:
//     the file it proves       another program wrote it
//   a record, the new file     the record goes: nothing of the update
//     never reached the disk   counts
//   another folder's record    left for a start in that folder
//
// The error convention: a step that fails has said its line and left errno
// set; its result says how far it came.
#pragma once
#include <climits>
#include <cstdint>

#include "platform/platform.h"
#include "vyn.h"

inline constexpr char OLDMARK[] = "FROM.$$$";       // an earlier version's renamed capture
inline constexpr char NEWNAME[] = "CONF.$$$";       // the new conference file
inline constexpr char RECORDNAME[] = "UPDATE.$$$";  // the update's record

// The files of the update of one conference file: one value that the
// functions acting on them are given.
struct UpdateFiles {
  char target[PATH_MAX];   // the file the conference file's name gives, links followed
  char newFile[PATH_MAX];  // CONF.$$$ in target's folder
  char record[PATH_MAX];   // UPDATE.$$$ there
};
// The update's files for conference file name (a name too long ends the run).
UpdateFiles updateFilesOf(const char* name);

// How much of FROM.BIX an update consumed: its first len bytes, whose
// checksum is sum; FROM.BIX was whole bytes long then. Proven by the bytes
// alone: nothing here depends on a device or inode number.
struct CaptureProof {
  int64_t len = 0;
  uint64_t sum = 0;
  int64_t whole = 0;
};

// What the record holds: the new file's length and checksum and, for a run
// with a capture, the prefix of FROM.BIX that its messages came from, and
// the folder the run was started in (to tell, when FROM.BIX no longer
// begins with that prefix, another folder's capture from one written anew).
struct UpdateRecord {
  int64_t newSize = 0;
  uint64_t newSum = 0;
  // 0 no capture; 1 its prefix consumed; 2 FROM.BIX was written anew while
  // it was read: nothing of it is skipped at the next start.
  int capture = 0;
  CaptureProof cut;
  char folder[PATH_MAX] = "";
};

// ---- the record (vyn_record.cpp) -------------------------------------------

// Writes record r of the update: made new, flushed, its folder (and the
// new file's entry with it) flushed. False with its line on a failure
// (errno set); what it made is removed then.
bool writeRecord(const UpdateFiles& u, const UpdateRecord& r);
// The record read back.
enum RecordRead {
  RECORD_NONE = 0,         // there is none
  RECORD_WHOLE = 1,        // whole and true to its checksum
  RECORD_BAD = -1,         // cut short, or not this program's
  RECORD_UNREADABLE = -2,  // its read failed (errno)
};
RecordRead readRecord(const char* name, UpdateRecord* r);

// ---- the consumed prefix of the capture (vyn_consumed.cpp) -----------------

inline constexpr char CUTNAME[] = "FROM.SKP";  // what an update consumed of FROM.BIX
inline constexpr char CUTNEW[] = "FROM.SK$";   // its next version, being written
// FROM.BIX is as the last update left it: it began with the prefix that
// update consumed and has not grown since.
bool captureAsLeft();
// The capture's step of an update, in the run or at the next start: FROM.BIX
// is deleted when it is exactly the prefix consumed and no other program has
// it open (a write lease on it is granted); otherwise it stays in place and
// FROM.SKP notes the prefix, or goes when FROM.BIX no longer begins with it
// (then FROM.BIX is read whole as a new capture). *held: the run's own
// stream of FROM.BIX, holding the lease since its bytes were proven, or
// null; it is closed. 0 done; -1 a step failed (its line said, errno set).
int consumeCapture(const UpdateRecord& r, FILE** held);

// ---- finishing (vyn_finish.cpp) --------------------------------------------

// The folder of name flushed; on a failure its line, errno kept.
bool flushFolder(const char* name);
// The line of a flush of name's folder that failed; errno kept.
void sayFlushFailed(const char* name);
// What a file's bytes prove.
enum Proof {
  PROOF_NO = 0,           // not what was wanted (or no such file)
  PROOF_YES = 1,          // what was wanted
  PROOF_UNREADABLE = -1,  // a read failed (errno)
};
// Does file name hold what the record says the new file holds (its length
// and checksum)?
Proof holds(const char* name, const UpdateRecord& r);
// The steps of a recorded update from wherever they stand, in the folder of
// its capture: the new file takes the conference file's place (and,
// holding nothing, then goes with it), then the capture's step (*held as
// consumeCapture takes it), then the record. Each step is on disk before
// the next and may be taken again after a kill. A new file that never
// reached the disk undoes the update: the record goes. newProven: the run
// that wrote the new file takes it as it is.
enum Finish {
  FINISH_DONE = 0,     // finished (or undone)
  FINISH_LEFT = 1,     // the new file is not the one its record proves: left as it is, with a line
  FINISH_FAILED = -1,  // a step failed, with its line and errno set
};
Finish finishRecorded(const UpdateFiles& u, const UpdateRecord& r, FILE** held, bool newProven = false);

// ---- what the update must be allowed (vyn_allowed.cpp) ----------------------

// Before the update writes anything: may this user rename over what the
// update replaces (the conference file's target), also in a folder where
// only a file's owner may? False, with the line that names the file and
// says why, when it may not. (A capture this user may not delete is never
// deleted: it stays, its consumed prefix noted.)
bool updateMayFinish(const UpdateFiles& u, bool conf);
