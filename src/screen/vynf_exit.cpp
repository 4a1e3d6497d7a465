// The end of a run: myexit, through which every end but the completed update
// and a configuration error goes.
#include <cstdio>
#include <cstdlib>

#include "screen/console.h"
#include "screen/screen.h"
#include "vyn.h"

static void standardExit(int i) { exit(i); }
void (*exitFunction)(int) = standardExit;

void myexit(int i) {
  exitvid();
  if (i == 0) clear();
  if (con) con->end(i != 0);
  exitFunction(i);
  exit(i);
}
