// The platform's seam for tests: the failures it can be made to give, the
// steps at which it can kill its process, and the trace of its persistence
// steps.
#include "platform.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>

#include "platform_own.h"

// Fault injection: which operation fails, and at which use (bytes for
// P_WRITE); and a second operation that fails as well.
static PlatOp failop = P_NOPS, alsoop = P_NOPS;
static long failat = 0, alsoat = 0;
static long used[P_NOPS];

void pfail(PlatOp op, long n) {
  failop = op;
  failat = n;
  alsoop = P_NOPS;
  for (long& u : used) u = 0;
}

void pfailtoo(PlatOp op, long n) {
  alsoop = op;
  alsoat = n;
}

bool failsNow(PlatOp op) {
  if (op != failop && op != alsoop) return false;
  ++used[op];
  return used[op] == (op == failop ? failat : alsoat);
}

long pfcount(PlatOp op) { return op < P_NOPS ? used[op] : 0; }

static void (*tracer)(const PfStep&) = nullptr;

void pftrace(void (*fn)(const PfStep&)) { tracer = fn; }

void traceStep(PfStep::Kind k, const char* name, const char* to, const char* data, size_t n) {
  if (tracer) tracer(PfStep{k, name, to, data, n});
}

static long killat = 0, steps = 0;

void stepTaken() {
  if (++steps == killat) raise(SIGKILL);
}

void pfkill(long n) {
  killat = n;
  steps = 0;
}

long pfsteps() { return steps; }

bool writeFails(size_t n, size_t* part) {
  if (failop != P_WRITE) return false;
  long before = used[P_WRITE];
  used[P_WRITE] += (long)n;
  if (before < failat && used[P_WRITE] >= failat) {
    *part = (size_t)(failat - 1 - before);
    return true;
  }
  *part = 0;
  return before >= failat;
}
