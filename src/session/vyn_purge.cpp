// Session: the purge. The read messages leave the index, the names of
// conferences/topics left without a message leave the table, and the scan
// can take more of the capture in.
#include <cstdlib>
#include <cstring>

#include "screen/screen.h"
#include "session.h"
#include "store/store.h"
#include "vyn.h"

// A purge dropped read messages: the update is due even when no read entry is left.
static bool purged = false;

bool purgeDropped() { return purged; }

void purgeReset() { purged = false; }

void reorg(rne* rn, int* ccnt, cnam_t* cname, int* thread) {
  myprintf("\n\nReorganizing messages ...\n");
  for (int c = 0; c < cnames; c++) ccnt[c] = 0;
  int k = 0;
  for (int i = 0; i < rncnt; i++)
    if (rn[i].readit == 0) {
      rn[k] = rn[i];
      ccnt[rn[k].contop]++;
      k++;
    } else {
      purged = true;
    }
  rncnt = k;
  rawKeep(rn, rncnt);
  // The thread stack's storage holds the old-to-new map of conference numbers.
  int n = 0;
  for (int c = 0; c < cnames; c++) {
    if (ccnt[c]) {
      thread[c] = n;
      if (n != c) {
        ccnt[n] = ccnt[c];
        memcpy(cname[n], cname[c], CNLEN);
      }
      n++;
    } else {
      thread[c] = -1;
    }
  }
  for (int c = n; c < cnames; c++) {
    ccnt[c] = 0;
    cname[c][0] = 0;
  }
  cnames = n;
  for (int i = 0; i < rncnt; i++) rn[i].contop = (int16_t)thread[rn[i].contop];
  qsort(rn, (size_t)rncnt, sizeof(rne), mycmp);
  scanIndexMoved();
}
