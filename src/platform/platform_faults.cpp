// The platform's seam for tests: the failures it can be made to give, the
// steps at which it can kill its process, and the trace of its persistence
// steps. Built into the test builds only.
#include "platform_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "platform_own.h"

#ifdef VYN_TEST_HOOKS

// Fault injection: which operation fails, and at which use (bytes for
// P_WRITE); and a second operation that fails as well.
// A name given: only the uses on a file whose name ends in it count.
static PlatOp failOp = P_NOPS, alsoOp = P_NOPS;
static long failAt = 0, alsoAt = 0;
static long used[P_NOPS];
static char failName[64];

void failOperation(PlatOp op, long n, const char* name) {
  failOp = op;
  failAt = n;
  alsoOp = P_NOPS;
  snprintf(failName, sizeof failName, "%s", name ? name : "");
  for (long& u : used) u = 0;
}

void failAlso(PlatOp op, long n) {
  alsoOp = op;
  alsoAt = n;
}

bool failsNow(PlatOp op, const char* name) {
  if (op != failOp && op != alsoOp) return false;
  if (op == failOp && failName[0]) {
    size_t k = strlen(failName), n = name ? strlen(name) : 0;
    if (n < k || strcmp(name + n - k, failName) != 0) return false;
  }
  ++used[op];
  return used[op] == (op == failOp ? failAt : alsoAt);
}

long operationUses(PlatOp op) { return op < P_NOPS ? used[op] : 0; }

static void (*tracer)(const PfStep&) = nullptr;

void traceSteps(void (*fn)(const PfStep&)) { tracer = fn; }

void traceStep(PfStep::Kind k, const char* name, const char* to, const char* data, size_t n) {
  if (tracer) tracer(PfStep{k, name, to, data, n});
}

static long killat = 0, steps = 0;

void stepTaken() {
  if (++steps == killat) raise(SIGKILL);
}

void killAtStep(long n) {
  killat = n;
  steps = 0;
}

long stepsTaken() { return steps; }

bool writeFails(size_t n, size_t* part) {
  if (failOp != P_WRITE || failAt <= 0) return false;
  long before = used[P_WRITE];
  used[P_WRITE] += (long)n;
  if (before < failAt && used[P_WRITE] >= failAt) {
    *part = (size_t)(failAt - 1 - before);
    return true;
  }
  *part = 0;
  return before >= failAt;
}

#endif  // VYN_TEST_HOOKS
