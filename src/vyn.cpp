// Session: start-up, the conference loop, the viewer, read marks, purge, update.
#include "vyn.h"

#include "console.h"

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

int vynmain(int, char**) { return 0; }
int showrn(int, rne*, int*, cnam_t*) { return 1; }
// The pause between screens of a long error message.
void spause() {
  standout();
  myprintf("... Press SPACE BAR for more ... ");
  standend();
  gotkey(" ", -1);
}
int mark(int, rne*, int*) { return 0; }
void fixmark(int*, rne*) {}
void reorg(rne*, int*, cnam_t*, int*) {}
void vyn_reset() {}
