// The platform's seam for tests, built into the test builds only
// (VYN_TEST_HOOKS): the failures it can be made to give, the steps at which
// it can kill its process, and the trace of its persistence steps. The
// program itself never calls these; the installed program has none of them.
// The file calls themselves are the table of platform_calls.h: an entry
// replaced by a test's own wrapper (which calls the one it replaced) sees
// every such call of the program, until the test puts the old one back.
#pragma once
#include <cstddef>

#include "platform.h"
#include "platform_calls.h"

// Make operation op fail, on its n-th use (1 = the first); P_NOPS clears.
// For P_WRITE, n counts bytes: the write that would pass byte n fails part-way.
// n 0 fails nothing: operationUses then gives the uses of op since failOperation.
// name: only the uses on a file whose name ends in it count: the name the
// program gave the operation, or for one on an open file the name it was
// opened under; a rename's either name; a folder's flush, the folder's.
void failOperation(PlatOp op, long n, const char* name = nullptr);
// after failOperation, a second operation (not P_WRITE) that fails as well,
// on its n-th use.
void failAlso(PlatOp op, long n);
long operationUses(PlatOp op);
// every persistence step of the operations above as it is taken, for
// a model of what a power cut can leave. A write is given with the bytes it
// hands to its file (the stream's buffer holds them until the next flush);
// name is the file's name as the program gave it, to the second name of a
// rename.
struct PfStep {
  enum Kind { CREATE, WRITE, SYNC, RENAME, REMOVE, SYNCDIR, TRUNC } kind;
  const char* name;
  const char* to;    // RENAME
  const char* data;  // WRITE
  size_t n;          // WRITE: bytes; TRUNC: the new length
};
void traceSteps(void (*fn)(const PfStep&));  // null: no more
// the process kills itself (SIGKILL) at step n of the operations that change
// a file (making one new, a write, a flush to disk, the close of a written
// file, a rename, a deletion, a cut-back, a folder's flush), counted from
// this call, two steps an operation: on entry and on return. 0 kills never; stepsTaken tells how many steps
// were taken.
void killAtStep(long n);
long stepsTaken();
