// What the platform's files share among themselves; the rest of the program
// sees the platform through platform.h only.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "platform.h"
#include "platform_faults.h"

// ---- the seam for tests (platform_faults.cpp) ------------------------------
// Built into the test builds only; elsewhere each hook is a no-op the
// compiler drops.

#ifdef VYN_TEST_HOOKS
// Is this use of op (on file name, when the operation has one) the one that
// is to fail?
bool failsNow(PlatOp op, const char* name = nullptr);
// A write of n bytes: does it fail, and how many of its bytes land first
// (P_WRITE counts bytes: the write that passes the limit fails part-way,
// every later one whole)?
bool writeFails(size_t n, size_t* part);
// One step of a file operation taken: the process kills itself at the step
// that killAtStep named.
void stepTaken();
// A persistence step, for the trace.
void traceStep(PfStep::Kind k, const char* name, const char* to = nullptr, const char* data = nullptr,
               size_t n = 0);
#else
inline bool failsNow(PlatOp, const char* = nullptr) { return false; }
inline bool writeFails(size_t, size_t* part) {
  *part = 0;
  return false;
}
inline void stepTaken() {}
inline void traceStep(PfStep::Kind, const char*, const char* = nullptr, const char* = nullptr, size_t = 0) {}
#endif

// The two steps of a file operation: its entry, and its return.
struct FileStep {
  FileStep() { stepTaken(); }
  ~FileStep() { stepTaken(); }
};

// ---- opening (platform_read.cpp) -------------------------------------------

// A descriptor of a regular file, opened with flags without waiting on a
// FIFO, made blocking again; -1 (errno set, PF_NOTREG or EISDIR for what is
// not a regular file) for anything else.
int openRegular(const char* name, int flags, mode_t mode = 0);
// A stream on descriptor fd (closed when that fails); null for fd < 0.
FILE* streamOn(int fd, const char* mode);
