// Linux forms of the operating-system services the program uses. Every
// file call of the program goes through here, and here through one table
// (platform_calls.h) whose entries the tests' seam (platform_faults.h)
// replaces to make any one fail, to trace it or to kill the run at it. The
// one exception is the dead letter (saveDeadLetter), written from a signal
// handler with the async-signal-safe system calls only.
#pragma once
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#define XXH_STATIC_LINKING_ONLY  // XXH3_state_t held in fixed storage
#include <xxhash.h>

// Free bytes for an unprivileged user on the file system of dir; -1 when unknown.
int64_t freeSpace(const char* dir);
// Length in bytes of an open file; -1 when unknown.
int64_t fileLength(FILE* f);
// The places searched for a file, in order: 0 the current directory (out
// ""), then each directory of PATH, then $XDG_CONFIG_HOME/vyn (~/.config/vyn
// when unset). The k-th one's folder into out: 1; 0 past the last; -1 when
// its name does not fit.
int searchPlace(int k, char* out, size_t n);

// DOS text-mode reading: the next byte of f with carriage returns dropped;
// a Ctrl-Z ends the file (f is left at its end, so later reads give EOF too).
int textGetc(FILE* f);

// Gives input stream f, one of the run's two (slot 0 or 1), a large fixed
// buffer: few reads for a scan or a copy. Call before f is read.
void giveInputBuffer(FILE* f, int slot);

// A checksum of a run of bytes, given in pieces of any size: XXH3, 64 bits,
// streamed (a well-reviewed library's, not one of our own). Enough to tell a
// file this program wrote whole from one cut short, torn or written by
// something else (not a defence against a forger). The state is held here,
// so nothing is allocated; a copy goes on from where the original stood.
class Checksum {
 public:
  Checksum();
  void add(const char* p, size_t n);
  uint64_t value() const;
  uint64_t bytes() const { return count; }

 private:
  XXH3_state_t state;
  uint64_t count = 0;
};

// File operations: those of the update, and reading (open, read, position).
// The tests' seam (platform_faults.h) makes one fail by its kind and name.
enum PlatOp {
  P_CREATE,
  P_WRITE,
  P_SYNC,
  P_CLOSE,
  P_RENAME,
  P_DELETE,
  P_OPEN,
  P_READ,
  P_SEEK,
  P_SYNCDIR,
  P_TRUNC,
  P_LEASE,
  P_NOPS
};
// The reason given when a file that must be a regular file is not one
// (errno's codes have none that says it); reasonText gives its text.
constexpr int PF_NOTREG = 4096;
// A file that must be the user's own and is another user's; a symbolic link
// where the program makes or reads a file of its own, never followed.
constexpr int PF_NOTOWN = 4097;
constexpr int PF_ISLINK = 4098;
constexpr int PF_CHANGED = 4099;  // another program wrote to a file meanwhile
constexpr int PF_INPUT = 4100;    // the file is one the run reads
// strerror, and the program's own text for the PF_ reasons.
const char* reasonText(int e);
// Reading. A failed read is never the end of the file: each says which it
// was, with errno set on a failure.
// Open for reading, bytes; never waits (a FIFO) and takes a regular file
// only (errno PF_NOTREG otherwise).
FILE* openToRead(const char* name);
long readBytes(FILE* f, char* b, size_t n);  // bytes read; 0 at the end; -1 failed
// One line as fgets reads it into b of size n: 1; 0 at the end; -1 failed.
int readLine(char* b, int n, FILE* f);
// The same in DOS text mode (the bytes textGetc gives): 1; 0 at the end; -1 failed.
int readTextLine(char* b, int n, FILE* f);
bool seekTo(FILE* f, int64_t off);  // to offset off from the start
// Makes stream f know its offset (a seek to where it stands), so that ftell
// on it needs no system call; never made to fail (P_SEEK is seekTo's).
void fixOffset(FILE* f);
// n bytes at offset at of descriptor fd into b: true; false on a failure
// (errno set) or when the file is shorter (errno 0).
bool readBytesAt(int fd, int64_t at, char* b, size_t n);
// Up to n bytes at offset at of descriptor fd into b: the bytes read, fewer
// than n only at the end (0 there); -1 failed (errno).
long readAtMost(int fd, int64_t at, char* b, size_t n);
// A descriptor of name to read, no link followed, never waiting on a FIFO;
// -1 (errno). Not counted among the opens (P_OPEN) of the files the run reads.
int openDescriptor(const char* name);
// A descriptor of its own (close-on-exec) on the file of stream f; -1 (errno).
int descriptorOf(FILE* f);
void closeDescriptor(int fd);  // nothing for fd < 0
// Creates name for writing, bytes: a new file only (a name that exists, a
// link or a FIFO of that name included, fails with EEXIST), so that it never
// writes through a link and never waits on a FIFO. The stream has the
// library's buffer; a caller that wants a larger one gives its own.
FILE* createNew(const char* name, bool readable = false);
bool writeBytes(FILE* f, const char* s, size_t n);  // every byte or false
// The checksum of every byte written to f (made by createNew) so far.
bool writtenSum(FILE* f, Checksum* sum);
bool flushToDisk(FILE* f);  // flush to disk
// The stream's buffered bytes handed to the system (not to the disk), so
// that a descriptor of the file sees them.
bool flushStream(FILE* f);
bool closeFile(FILE* f);
void closeStream(FILE* f);  // closed, for a stream only read after its writes; never made to fail
bool renameOver(const char* from, const char* to);  // replaces to
// The same where to must not exist: fails with EEXIST when it does.
bool renameToNew(const char* from, const char* to);
// Flush the directory that holds name, so that a rename in it is on disk
// before anything that depends on it; false where the system cannot.
bool flushFolderOf(const char* name);
bool removeFile(const char* name);  // gone counts
// The same operations for a file opened for appending (P_CREATE counts its
// opens; a regular file only, never waiting on a FIFO) and, on a failure,
// the file cut back to its old length (P_TRUNC).
// own: a file of the program's in its folder (no link followed, the user's
// own only: errno PF_ISLINK, PF_NOTOWN otherwise).
FILE* openToAppend(const char* name, bool own = false);
bool cutBack(const char* name, int64_t len);
// Holds back the signals that end or stop the run (Ctrl-C, hangup, TERM, QUIT,
// Ctrl-Z) while a file is written, so that no file is left half-written by
// them; the mask before into old (may be null). sigprocmask(SIG_SETMASK, old)
// lets them come again.
void holdSignals(sigset_t* old);

// A write lease on the file of descriptor fd: granted only while no other
// descriptor of the file is open anywhere (this process's own included), and
// while it is held another process's open of the file waits. Refused on some
// file systems and for another user's file. True when held; P_LEASE fails it.
bool takeWriteLease(int fd);
// Is it still held (no other open has broken it)?
bool writeLeaseHeld(int fd);
void dropLease(int fd);

// The folder of name ("." when it has none), into out of size n.
void folderOfName(const char* name, char* out, size_t n);
// The file that name gives, its symbolic links followed as far as they lead
// (a link to nothing gives the name it points at), into out; false when it
// does not fit (errno set). With ownLinks a link is followed only when it is
// the user's own or root's: another's fails with errno PF_NOTOWN.
bool linkTarget(const char* name, char* out, size_t n, bool ownLinks = false);
// name in the folder of file, into out; false when it does not fit (errno set).
bool nameBeside(const char* file, const char* name, char* out, size_t n);
// A file's identity, its device and inode: the one way the program asks
// whether two names or streams are one file. found is false where there is
// no such file (or it cannot be looked at).
struct FileId {
  uint64_t dev = 0, ino = 0;
  bool found = false;
};
FileId idOfStream(FILE* f);                     // the file an open stream reads or writes
FileId idOfName(const char* name);              // the file a name gives, its links followed
FileId idOfEntry(const char* name);             // what the name itself is: a link is not followed
FileId idOfDescriptor(int fd);                  // the file an open descriptor is of
FileId idOfEntryAt(int dir, const char* name);  // idOfEntry, name in the folder of descriptor dir
// Are a and b one file? Never where either was not found.
inline bool sameFile(const FileId& a, const FileId& b) {
  return a.found && b.found && a.dev == b.dev && a.ino == b.ino;
}

// ---- replacing a file, appending to one -------------------------------------

// A file written beside the one it is to replace: made new (never through a
// link or a FIFO), its identity kept from its creation, so that what takes
// its name meanwhile is never taken for it. The update's new conference
// file and the comment's new TO.BIX are written so.
struct ScratchFile {
  const char* name = nullptr;
  FILE* out = nullptr;
  FileId id;
};
// Makes name new for writing; buf (n bytes, may be null) is the stream's
// buffer, the caller's own. False (errno) when it cannot be made.
bool scratchCreate(ScratchFile& sc, const char* name, char* buf = nullptr, size_t n = 0);
// Flushes it to disk and closes it; false (errno) when either failed.
bool scratchClose(ScratchFile& sc);
// Does its name still give the file made, not another's?
bool scratchIsOurs(const ScratchFile& sc);
// Closes it if open, and removes it where its name still gives the file made.
void scratchDiscard(ScratchFile& sc);
// The scratch file takes target's place (mayReplace: a target that exists
// is replaced; otherwise one that has appeared makes it fail with EEXIST)
// and the folder is flushed; errno says why a step failed.
enum ReplaceStep {
  REPLACE_DONE = 0,
  REPLACE_RENAME_FAILED = 1,
  REPLACE_FLUSH_FAILED = 2,  // the rename is done
};
ReplaceStep replaceWith(const char* scratch, const char* target, bool mayReplace);

// A block appended to a file whole or not at all: on a failure the file is
// cut back to its length before, or removed when the block made it; a file
// that the block made has its folder flushed.
struct Appending {
  const char* name = nullptr;
  FILE* out = nullptr;
  int64_t before = 0;  // the file's length before the block
  bool made = false;   // the block makes the file
};
// Opens name for the block (a regular file only, never waiting on a FIFO);
// false (errno) when it cannot be.
bool appendOpen(Appending& a, const char* name, bool own = false);
// How a block ended: in the file; not (the file as it was); not, and the
// cut-back failed too, so that the file ends in a part of the block; in the
// file, but its folder's flush failed. errno says why.
enum AppendEnd { APPEND_OK, APPEND_FAILED, APPEND_PARTIAL, APPEND_UNFLUSHED };
// Ends the block: with ok, flushed to disk and closed; else (or when that
// fails) taken back. The stream is closed in every case.
AppendEnd appendClose(Appending& a, bool ok);

// The folder locks: an exclusive flock on a descriptor of folder dir itself
// (no file of its own, so that no umask, no leftover and no file of another
// user's can stand in the way), held in one of a few slots until it is let
// go or the process ends. A run holds its current folder's and its
// conference file's folder's for the whole run. 1 taken, or already held in
// another slot (the same folder); 0 another process holds it (waited for up
// to waitMs first); 2 none needed: the folder cannot be read, nor written;
// -1 failed (errno). releaseLocks lets go of every slot and is
// async-signal-safe for a handler's use.
enum LockSlot { LOCK_RUN, LOCK_CONF, LOCK_SLOTS };
int takeLock(LockSlot slot, const char* dir, int waitMs = 0);
void releaseLock(LockSlot slot);
void releaseLocks();

// The lock of a file itself, on a descriptor of it, whatever name reaches
// it: name is opened without following a link (made, empty, when create and
// it is missing: *made says so) and locked, waiting up to waitMs for
// another's, and only while name still gives the file locked. The
// descriptor (close it to let go); -1 with errno, EWOULDBLOCK when another
// held it all the while.
int lockFile(const char* name, bool create, int waitMs, bool* made);

// ---- files of the user's own, and what the update may do ---------------------

// What the entry name is, its link not followed: 0 none; 1 a regular file
// of the user's own; -1 anything else (errno: PF_ISLINK, PF_NOTREG,
// PF_NOTOWN, or the system's).
int ownEntry(const char* name);
// A file of the program's own read back: no link followed, a regular file
// of the user's only (errno PF_ISLINK, PF_NOTREG, PF_NOTOWN otherwise).
FILE* openOwnToRead(const char* name);
// The new file of an update takes the mode (and, where the user may set
// it, the group) of the file it replaces; nothing when there is none.
void keepModeOf(FILE* old, FILE* made);
// May this user rename or delete the entry name (its link not followed) in
// a folder it may write: in a sticky folder only when the entry or the
// folder is the user's. True for a name that does not exist, and in a
// folder the user cannot write (where making the update's new file fails
// first). False with errno EPERM.
bool mayRemoveEntry(const char* name);
