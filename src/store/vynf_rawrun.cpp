// Message store: the messages whose every line the update writes back as it
// stands, so that it copies them whole: by file and offset, their length in
// bytes and their line count, as the scanner found them. A stream the scanner
// takes afresh and the purge renew the table; a message not in it is copied
// line by line.
#include <cstring>

#include "store.h"
#include "vyn.h"
#include "vynf_store.h"

namespace {

struct RawRun {
  int32_t recd, len;
  int16_t lcnt;
  char file, used;
};

constexpr int RWSZ = 4096;  // slots of a table: a power of 2, more than twice RNMAX

// An open-addressed table of raw runs, keyed by file and offset.
struct RawTable {
  RawRun slot[RWSZ];
  int count;

  static unsigned hash(int file, int32_t recd) {
    return ((uint32_t)recd * 2654435761u ^ (uint32_t)file) >> 20 & (RWSZ - 1);
  }
  // The slot of the run at file and recd, or the empty slot it would take.
  RawRun* find(int file, int32_t recd) {
    for (unsigned h = hash(file, recd);; h = (h + 1) & (RWSZ - 1))
      if (!slot[h].used || (slot[h].recd == recd && slot[h].file == file)) return &slot[h];
  }
  void put(const RawRun& e) {
    if (count >= RWSZ * 3 / 4) return;  // full enough: later messages go line by line
    RawRun* x = find(e.file, e.recd);
    if (!x->used) count++;
    *x = e;
    x->used = 1;
  }
  void clear() {
    memset(slot, 0, sizeof slot);
    count = 0;
  }
};

// The table in use, and the one that a renewal fills before it takes over.
RawTable tables[2];
int inUse = 0;

RawTable& renewal() {
  RawTable& t = tables[1 - inUse];
  t.clear();
  return t;
}

}  // namespace

void rawRunsReset() { rawForget(-1); }

void rawRemember(const rne& r, int64_t len) {
  if (len > 0 && len <= INT32_MAX) tables[inUse].put({r.recd, (int32_t)len, r.lcnt, (char)inputOf(r), 1});
}

void rawForget(int file) {
  RawTable& t = tables[inUse];
  RawTable& o = renewal();
  for (const RawRun& e : t.slot)
    if (e.used && file >= 0 && e.file != file) o.put(e);
  inUse = 1 - inUse;
}

void rawKeep(const rne* rn, int n) {
  RawTable& t = tables[inUse];
  RawTable& o = renewal();
  for (int i = 0; i < n; i++) {
    RawRun* x = t.find(inputOf(rn[i]), rn[i].recd);
    if (x->used) o.put(*x);
  }
  inUse = 1 - inUse;
}

int32_t rawLength(const rne* rnp) {
  if (rnp->ftyp & FT_SHORT) return 0;
  RawRun* x = tables[inUse].find(inputOf(*rnp), rnp->recd);
  return x->used && x->lcnt == rnp->lcnt ? x->len : 0;
}
