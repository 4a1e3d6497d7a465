// The session (session/*.cpp): the run's start, the conference loop, the
// viewer, the purge, the update and its recovery; what the rest of the
// program and main call of it.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>

#include "vyn.h"

struct ScanResult;

int vynMain(int argc, char** argv);  // the whole run
// The viewer's result, for the reading pass that called it.
enum ViewerResult {
  VIEW_NEXT = 0,      // the next message of the pass (Y, space)
  VIEW_LEAVE = 1,     // the pass is over (N, Q, a join, C or U, or no message current)
  VIEW_AGAIN = -1,    // the same message again (A)
  VIEW_FORWARD = -2,  // forward over the messages shown (+)
  VIEW_BACK = -3,     // back to the message shown before (-)
};
// Shows message ref (-1: none, the prompt of the conference/topic's end)
// and acts on the keys of its prompts until one ends it.
ViewerResult showrn(int ref, rne* rn, int* ccnt, cnam_t* cname);
// A key of the viewer's prompts: the characters that type it and its line
// of the help screen (null: none). The man page lists the same keys.
struct ViewerKey {
  const char* keys;
  const char* help;
};
std::span<const ViewerKey> viewerKeyList();
void spause();
int mark(int j, rne* rn, int* ccnt);
void fixmark(int* ccnt, rne* rn);
void reorg(rne* rn, int* ccnt, cnam_t* cname, int* thread);  // the purge
bool purgeDropped();  // a purge dropped read messages: the update is due
void purgeReset();
// The start of a run (vyn_start.cpp), up to the first prompt: the file
// named, the locks, the recovery, the input files, the free space, the first
// scan.
void startRun(int argc, char** argv, rne* rn, cnam_t* cname, int* ccnt);
// The capture scanned two new names ahead; no message at all at the start
// is an error.
void scanAhead(rne* rn, cnam_t* cname, int* ccnt, bool start);
// The update (vyn_update.cpp, vyn_finish.cpp) and its recovery
// (vyn_recover.cpp); their sequence is written at the top of vyn_update.h. Before the input files are
// opened, under the locks: an input that is one of the update's scratch
// files is refused, and an update that a kill or a power failure cut short
// is finished or undone (one: a file was named). updateFolder: where the
// update writes its new file. update: the question and, answered Y, the
// update; purged: a purge dropped read messages; scan: what the scan left
// (scanResult, store/store.h), which the update's copy works from.
void refuseScratchInputs();
void recoverUpdate(bool one);
void updateFolder(char* dir, size_t n);
// The start: reads FROM.SKP, the note of what the last update consumed of
// FROM.BIX, and when FROM.BIX (open as f) still begins with that prefix
// byte for byte has the scan begin past it; says in a line when FROM.BIX
// no longer does. A failed read ends the run.
void skipConsumed(FILE* f);
int update(rne* rn, bool purged, const ScanResult& scan);
