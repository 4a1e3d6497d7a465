// The table of the file calls the platform makes: every open, read, write,
// flush, rename, deletion, lock and close of the program goes through one
// of its entries. Each entry is one kind of call, told apart where the tests
// tell them apart (a read open from a making one, a stream that was written
// from one only read); the operation (PlatOp) it counts as is given beside
// it. In the installed program the table is a constant of the real calls,
// so that each call compiles to a direct one. In the test builds it is a
// variable (platform_faults.cpp) that holds the seam's wrappers of the real
// calls, and a test may put a wrapper of its own in an entry, then restore it.
// Not in it: the questions about a name or a descriptor that change nothing
// (stat, lstat, fstat, access, readlink, statvfs), keeping a new file's mode
// (fchmod, fchown, whose failure changes nothing), a stream's buffer and
// offset (setvbuf, ftell, the bytes textGetc takes from a stream's buffer),
// and the dead letter (see saveDeadLetter).
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct FileCalls {
  // ---- opening: a descriptor (-1 failed, errno)
  int (*openRead)(const char* name, int flags, mode_t mode);    // a file to read: P_OPEN
  int (*openNew)(const char* name, int flags, mode_t mode);     // a file made new: P_CREATE
  int (*openAppend)(const char* name, int flags, mode_t mode);  // a file to append to: P_CREATE
  int (*open)(const char* name, int flags, mode_t mode);        // locks, folders, a file compared
  FILE* (*fdopen)(int fd, const char* mode);
  int (*dup)(int fd);  // a close-on-exec copy of fd
  // ---- reading (a failed read is never the end: -1, errno)
  long (*read)(FILE* f, char* b, size_t n);             // bytes, 0 at the end: P_READ
  int (*readLine)(char* b, int n, FILE* f);             // as fgets: 1, 0 at the end: P_READ
  int (*readTextLine)(char* b, int n, FILE* f);         // DOS text mode: 1, 0 at the end: P_READ
  long (*readAt)(int fd, char* b, size_t n, off_t at);  // n bytes, fewer at the end: P_READ
  int (*seek)(FILE* f, off_t off);                      // from the start: P_SEEK
  int (*place)(FILE* f);                                // to where it stands: the offset known
  // ---- writing
  size_t (*write)(const char* s, size_t n, FILE* f);  // as fwrite: P_WRITE
  int (*flush)(FILE* f);                              // the stream's bytes to the system
  int (*sync)(FILE* f);                               // ... and to the disk: P_SYNC
  int (*syncFolder)(const char* dir);                 // a folder's entries to disk: P_SYNCDIR
  int (*truncate)(const char* name, off_t len);       // P_TRUNC
  // ---- names
  int (*rename)(const char* from, const char* to);     // replacing to: P_RENAME
  int (*renameNew)(const char* from, const char* to);  // never replacing (EEXIST): P_RENAME
  int (*unlink)(const char* name);                     // P_DELETE
  // ---- closing
  int (*closeWritten)(FILE* f);  // a stream the program wrote: P_CLOSE
  int (*closeRead)(FILE* f);     // a stream only read after its writes
  int (*close)(int fd);
  // ---- locks and leases
  int (*flock)(int fd, int how);
  int (*takeLease)(int fd);  // a write lease: P_LEASE
  int (*fcntl)(int fd, int cmd, int arg);
};

// The real calls.
namespace real {
int openFile(const char* name, int flags, mode_t mode);
FILE* fdopen(int fd, const char* mode);
int dup(int fd);
long read(FILE* f, char* b, size_t n);
int readLine(char* b, int n, FILE* f);
int readTextLine(char* b, int n, FILE* f);
long readAt(int fd, char* b, size_t n, off_t at);
int seek(FILE* f, off_t off);
int place(FILE* f);
size_t write(const char* s, size_t n, FILE* f);
int flush(FILE* f);
int sync(FILE* f);
int syncFolder(const char* dir);
int truncate(const char* name, off_t len);
int rename(const char* from, const char* to);
int renameNew(const char* from, const char* to);
int unlink(const char* name);
int closeStream(FILE* f);
int close(int fd);
int flock(int fd, int how);
int takeLease(int fd);
int fcntl(int fd, int cmd, int arg);
}  // namespace real

inline constexpr FileCalls realFileCalls = {
    .openRead = real::openFile,
    .openNew = real::openFile,
    .openAppend = real::openFile,
    .open = real::openFile,
    .fdopen = real::fdopen,
    .dup = real::dup,
    .read = real::read,
    .readLine = real::readLine,
    .readTextLine = real::readTextLine,
    .readAt = real::readAt,
    .seek = real::seek,
    .place = real::place,
    .write = real::write,
    .flush = real::flush,
    .sync = real::sync,
    .syncFolder = real::syncFolder,
    .truncate = real::truncate,
    .rename = real::rename,
    .renameNew = real::renameNew,
    .unlink = real::unlink,
    .closeWritten = real::closeStream,
    .closeRead = real::closeStream,
    .close = real::close,
    .flock = real::flock,
    .takeLease = real::takeLease,
    .fcntl = real::fcntl,
};

#ifdef VYN_TEST_HOOKS
extern FileCalls fileCalls;
#else
inline constexpr const FileCalls& fileCalls = realFileCalls;
#endif
