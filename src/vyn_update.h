// Session: what the update's files share among themselves (the update, its
// record, its finishing steps and the recovery at the next start). The rest
// of the program sees the update through vyn.h only.
//   vyn_update.cpp   the update: the new file, the checks, the record, the mark
//   vyn_record.cpp   the update's record: written, read back, a move noted
//   vyn_finish.cpp   the steps that finish a recorded update, in the run or at the next start
//   vyn_recover.cpp  the next start: finish, undo or leave what it finds
#pragma once
#include <climits>
#include <cstdint>

#include "platform.h"
#include "vyn.h"

inline constexpr char MARK[] = "FROM.$$$";          // the capture, once the update counts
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

// What the record holds: the update it belongs to and what proves its
// files. The next start proves them by their bytes (a file system need not
// keep inode numbers across a power failure); the identities of the files
// are those the update saw.
struct UpdateRecord {
  FileId folder;          // the current folder of the run that made it
  FileId conf;            // the conference file replaced
  bool hasConf = false;   // there was one
  FileId newId;           // CONF.$$$
  int64_t newSize = 0;
  uint64_t newSum = 0;
  bool capture = false;   // FROM.BIX is renamed to FROM.$$$: this capture
  FileId capId;
  CaptureMark seen{};
  // What FROM.$$$ gained after the copy goes to FROM.BIX, noted before it
  // is written: FROM.BIX's length before, and how much.
  int moves = 0;
  int64_t movedAt[4] = {}, movedLen[4] = {};
};

// ---- the record (vyn_record.cpp) -------------------------------------------

// Writes record r of the update new: made new, flushed, its folder (and the
// new file's entry with it) flushed. False with its line on a failure
// (errno set); what it made is removed then.
bool writeRecord(const UpdateFiles& u, const UpdateRecord& r);
// The record read back: 1 whole and true to its checksums; 0 none; -1 one
// that is not (cut short, or not this program's); -2 its read failed (errno).
int readRecord(const char* name, UpdateRecord* r);
// Notes in the record, flushed, that len bytes go to FROM.BIX at offset at;
// false with its line on a failure.
bool noteMove(const UpdateFiles& u, UpdateRecord& r, int64_t at, int64_t len);

// ---- finishing (vyn_finish.cpp) --------------------------------------------

// The folder of name flushed; on a failure its line, errno kept.
bool flushFolder(const char* name);
// The line of a flush of name's folder that failed; errno kept.
void sayFlushFailed(const char* name);
// Does file name hold what the record says the new file holds (its length
// and checksum)? 1 yes, 0 no (or no such file), -1 its read failed.
int holds(const char* name, const UpdateRecord& r);
// Is FROM.BIX still the capture the record copied, its bytes as read?
bool captureStays(const UpdateRecord& r);
// The steps of a recorded update from wherever they stand: the new file
// takes the conference file's place (and, holding nothing, then goes with
// it), then the capture, then the record. Each step is on disk
// before the next and may be taken again after a kill. 0 done; 1 the files
// are not those of the record: left as they are, with a line; -1 a step
// failed, with its line and errno set.
int finishRecorded(const UpdateFiles& u, UpdateRecord& r);

// ---- what the update must be allowed (vyn_allowed.cpp) ----------------------

// Before the update writes anything: may this user rename and delete what
// the update replaces (the conference file's target) and takes away (the
// capture), also in a folder where only a file's owner may? False, with
// the line that names the file and says why, when it may not.
bool updateMayFinish(const UpdateFiles& u, bool conf, bool cap);
