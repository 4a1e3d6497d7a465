// Reader commands: conference prompt, search, save, follow-up, join.
#include "vyn.h"

char srch[STRLEN];
char sfile[STRLEN];

int search(int, rne*, int*) { return 0; }
int strmatch() { return 0; }
void savnam() {}
void savemsg(rne*) {}
void follow(rne*) {}
int joinc(cnam_t*) { return 0; }
int getynq() { return -1; }
