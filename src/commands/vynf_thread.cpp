// Message store: reading order by comment threads, the thread stack, the K command.
#include <cstring>

#include "commands.h"
#include "screen/screen.h"
#include "vyn.h"

int nextref(int cur, rne* rn) {
  // cur is consulted only when it is a message of the index.
  bool known = reflvl != 0 && cur >= 0 && cur < rncnt;
  if (readrf && known)
    for (int i = cur + 1; i < rncnt; i++)
      if (rn[i].contop == curtop && rn[i].ult == rn[cur].ult && rn[i].readit == 0) return i;
  int best = -1;
  for (int i = 0; i < rncnt; i++) {
    if (rn[i].contop != curtop || rn[i].readit != 0) continue;
    if (best < 0 || rn[i].msg <= rn[best].msg) {
      best = i;
      if (known && rn[i].msg == rn[cur].msg + 1) return i;
    }
  }
  return best < 0 ? rncnt : best;
}

int udthr(int cur, int direc, int* thread) {
  if (reflvl <= 0) return 0;
  int top = reflvl < THMAX ? reflvl : THMAX;
  if (direc == 0 && thread[0] == cur) {
    myprintf("\nAt beginning of %s.\n", confnm ? confnm : "");
    return cur + 1;
  }
  if (direc != 0 && thread[top - 1] == cur) return 0;
  for (int i = 0; i < top; i++)
    if (thread[i] == cur) return (direc ? thread[i + 1] : thread[i - 1]) + 1;
  return 0;
}

void killcom(int ref, rne* rn, int* ccnt) {
  myprintf("\nKill <F>ollowup comments to message or <E>ntire comment thread? (efq): ");
  int k = gotkey("EFQ", 0);
  if (k == 'E') {
    myprintf("\nSearching ...\n");
    for (int i = 0; i < rncnt; i++)
      if (rn[i].contop == curtop && rn[i].ult == rn[ref].ult && rn[i].readit == 0) {
        rn[i].readit = 1;
        ccnt[curtop]--;
        myprintf("  Discarding message # %d.\n", rn[i].msg);
      }
  } else if (k == 'F') {
    myprintf("\nSearching ...");
    killnst(rn[ref].msg, rn, ccnt);
  }
}

// Depth first over the comment links, each index position visited once, so
// that links forming a cycle end the walk. Fixed storage: a position enters
// the stack only when first visited, so it never holds more than rncnt + 1.
void killnst(int mref, rne* rn, int* ccnt) {
  struct Frame {
    int mref;
    int i;  // the next position to look at
  };
  static Frame stk[RNMAX + 1];
  static char seen[RNMAX];
  memset(seen, 0, sizeof seen);
  int sp = 0;
  stk[sp++] = Frame{mref, 0};
  while (sp > 0) {
    Frame& t = stk[sp - 1];
    if (t.i >= rncnt) {
      sp--;
      continue;
    }
    int i = t.i++;
    if (rn[i].contop != curtop || rn[i].cmnt != t.mref || seen[i]) continue;
    seen[i] = 1;
    if (rn[i].readit == 0) {
      ccnt[curtop]--;
      rn[i].readit = 1;
      myprintf("  Discarding message # %d.\n", rn[i].msg);
    }
    stk[sp++] = Frame{rn[i].msg, 0};
  }
}
