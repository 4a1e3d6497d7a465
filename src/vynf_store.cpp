// Message store: line reader, scanner, message text access, threads.
#include <cstdlib>

#include "vyn.h"

int confdn = 0;
int32_t lastsk = 0;
FILE* curf = nullptr;
int cline = 0, mline = 0;
char ss[SSLEN];
int tblful = 0;

int getlin(char* s, FILE*, size_t) { s[0] = 0; return 0; }
int nothdr(const char*, int) { return 1; }
int getrns(int, rne*, cnam_t*, int*) { return 0; }
int scanmore() { return 0; }
int msgnum(int, int, rne*) { return 0; }
int mycmp(const void*, const void*) { return 0; }
void getrne(rne*) {}
int pline() { return 0; }
bool putrne(rne*) { return true; }
int nextref(int, rne*) { return rncnt; }
int udthr(int, int, int*) { return 0; }
void killcom(int, rne*, int*) {}
void killnst(int, rne*, int*) {}
void fix(FILE*, const char*) {}
void myexit(int i) { exit(i); }
void vynf_reset() {}
