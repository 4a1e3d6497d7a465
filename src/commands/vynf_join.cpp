// Reader commands: the join of a conference/topic by its name, with the
// names that hold what was typed when none is it.
#include <cstring>

#include "commands.h"
#include "screen/screen.h"
#include "vyn.h"

// Ask for a conference/topic until one matches exactly (1) or the line is empty (0).
int joinc(cnam_t* cname) {
  for (;;) {
    myprintf("\n\nConference/topic to join: ");
    if (!getss(ss)) return 0;
    for (int i = 0; i < cnames; i++)
      if (strncmp(ss, cname[i], CNLEN) == 0) {
        curtop = i;
        jnflg = 1;
        return 1;
      }
    myprintf("\nNothing matches.  Partial matches are:\n");
    for (int i = 0; i < cnames; i++)
      if (onePass(cname[i], CNLEN, ss, false)) myprintf("  %.*s\n", CNLEN, cname[i]);
  }
}
