// Session: the globals of a run and the conference loop: the prompts of a
// conference/topic, its reading passes, the end of the conferences.
#include "vyn.h"

#include <cstring>

#include "commands/commands.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "session.h"
#include "store/store.h"
#include "testing.h"

Console* con = nullptr;
rne* prn = nullptr;
cnam_t* pcnam = nullptr;
int* pccnt = nullptr;
int rncnt = 0, cnames = 0, curtop = 0, jnflg = 0, readrf = 1, reflvl = 0;
char* confnm = nullptr;
char file_name[STRLEN];
FILE* filf = nullptr;
FILE* fili = nullptr;
FILE* filo = nullptr;

void vynReset() {
  rncnt = cnames = curtop = jnflg = reflvl = 0;
  readrf = 1;
  confnm = nullptr;
  file_name[0] = 0;
  filo = nullptr;
  purgeReset();
  releaseLocks();
}

namespace {

// How a conference-level answer moves the loop (shared by the conference and
// revisit prompts); ANSWER_YES is handled by the caller.
enum State { CPROMPT, PASS, REVISIT, ADVANCE, ENDCONF, UPDATE };

State answer(Answer a, rne* rn, int* ccnt) {
  switch (a) {
    case ANSWER_NO:
      jnflg = 0;
      return ADVANCE;
    case ANSWER_QUIT:
      curtop = cnames;
      jnflg = 0;
      return ADVANCE;
    case ANSWER_JOINED:
      return ADVANCE;
    default:  // ANSWER_MARK
      jnflg = 0;
      return mark(1, rn, ccnt) ? ADVANCE : CPROMPT;
  }
}

void push(int* thread, int i) {
  if (reflvl == THMAX) {
    // Full: the oldest entry gives way, so - still leads back over the last 600.
    memmove(thread, thread + 1, (THMAX - 1) * sizeof *thread);
    reflvl--;
  }
  thread[reflvl++] = i;
}

// One reading pass over the current conference/topic.
void pass(rne* rn, int* ccnt, cnam_t* cname, int* thread) {
  reflvl = 0;
  int i = 0;
  srch[0] = 0;
  while ((i < rncnt && ccnt[curtop] != 0) || jnflg) {
    ViewerResult j = VIEW_NEXT;
    bool own = i < rncnt && rn[i].contop == curtop && rn[i].readit == 0;
    if (own || jnflg) {
      // A joined conference/topic may have nothing to show: then no position
      // is current and nothing is pushed, so no other topic's message is shown.
      bool cur = own && !jnflg;
      if (cur) push(thread, i);
      for (;;) {
        j = showrn(cur ? i : -1, rn, ccnt, cname);
        if (j == VIEW_AGAIN) continue;
        if (j == VIEW_FORWARD || j == VIEW_BACK) {
          int r = cur && reflvl ? udthr(i, j == VIEW_FORWARD ? 1 : 0, thread) : 0;
          if (r) {
            i = r - 1;
            continue;
          }
          j = VIEW_NEXT;
        }
        break;
      }
    }
    if (j == VIEW_LEAVE) break;
    i = nextref(i, rn);
  }
}

// The storage of a run.
struct Run {
  rne* rn;
  int* ccnt;
  cnam_t* cname;
  int* thread;
};

State conferencePrompt(Run& r) {
  confnm = r.cname[curtop];
  if (r.ccnt[curtop] == 0 && !jnflg) return ADVANCE;
  if (r.ccnt[curtop]) jnflg = 0;
  myprintf("\n%d messages in %s.  Read now", r.ccnt[curtop], confnm);
  Answer a = getynq();
  if (a != ANSWER_YES) return answer(a, r.rn, r.ccnt);
  savnam();
  return PASS;
}

State readingPass(Run& r) {
  pass(r.rn, r.ccnt, r.cname, r.thread);
  fixmark(r.ccnt, r.rn);
  return !jnflg && r.ccnt[curtop] ? REVISIT : ADVANCE;
}

State revisitPrompt(Run& r) {
  myprintf("\n%d messages marked/unread.  Revisit", r.ccnt[curtop]);
  Answer a = getynq();
  return a == ANSWER_YES ? PASS : answer(a, r.rn, r.ccnt);
}

// The last conference/topic of the table may still grow while the scan can
// go on; once it cannot (the index full, the rest out of reach), it is as
// complete as this run makes it.
State advance(Run&) {
  if (jnflg) return CPROMPT;
  curtop++;
  int held = !confdn && scanMore() ? 1 : 0;
  return curtop < cnames - held ? CPROMPT : ENDCONF;
}

// Would a purge make room: a read message to drop, or, with the table full,
// a conference/topic left without an unread one.
bool purgeFrees(const Run& r) {
  for (int i = 0; i < rncnt; i++)
    if (r.rn[i].readit != 0) return true;
  if (cnames < CNMAX) return false;
  for (int c = 0; c < cnames; c++)
    if (r.ccnt[c] == 0) return true;
  return false;
}

State endOfConferences(Run& r) {
  // A purge is offered while it can make room for the scan to go on, never
  // round in a circle; a rest past a 32-bit offset is kept by the update.
  bool more = !confdn && !scanStoppedFar() && (scanMore() || purgeFrees(r));
  if (!confdn && !more) {
    if (!scanStoppedFar()) {
      long unread = 0;
      for (int c = 0; c < cnames; c++) unread += r.ccnt[c];
      myprintf("\n\nNothing to purge: %ld unread messages stay for the next run (or J).", unread);
    }
    long rest = restMessages();
    if (rest > 0)
      myprintf("\n%ld messages of FROM.BIX not taken in: the update keeps them for the next run.", rest);
  }
  myprintf("\n\nEnd of conferences");
  if (more)
    myprintf(", but more in file.\nPurge read messages and continue");
  else
    myprintf(".  Quit");
  Answer a = getynq();
  if (more && a == ANSWER_YES) {
    reorg(r.rn, r.ccnt, r.cname, r.thread);
    scanAhead(r.rn, r.cname, r.ccnt, false);
    curtop = 0;
    return CPROMPT;
  }
  if (a == ANSWER_MARK) return ENDCONF;  // the same prompt again
  if (a == ANSWER_JOINED) return CPROMPT;
  if (a == ANSWER_NO) {
    curtop = 0;
    return CPROMPT;
  }
  return UPDATE;
}

// Each state of the loop: what it shows and asks, and the state it leads to.
State (*const stateStep[])(Run&) = {conferencePrompt, readingPass, revisitPrompt, advance, endOfConferences};

}  // namespace

int vynMain(int argc, char** argv) {
  static rne rn[RNMAX];
  static int thread[THMAX];
  static int ccnt[CNMAX];
  static cnam_t cname[CNMAX];
  prn = rn;
  pccnt = ccnt;
  pcnam = cname;

  initvid();
  clear();
  myprintf("\nVYN:  Read BIX messages  v%s\n", "2.3");
  myprintf("Offline reader for BIX conference messages");
  configNotes();
  myprintf("\n\nScanning BIX conference messages ...\n\n");
  startRun(argc, argv, rn, cname, ccnt);
  Run run{rn, ccnt, cname, thread};
  curtop = 0;
  for (State st = CPROMPT; st != UPDATE;) st = stateStep[st](run);
  // The update works from what the scan left when the loop ended.
  return update(rn, purgeDropped(), scanResult());
}
