// Configuration file, editor launch, fatal numbered errors.
#include <cstdlib>

#include "vyn.h"

char edname[STRLEN];
char edparms[STRLEN] = "%s";

const char* getword(const char* strt, char*, size_t) { return strt; }
int recog(const char*, const char* const*, int) { return 0; }
void vynerr() { exit(1); }
int editfile(const char*) { return -1; }
void errmsg0(int) { exit(1); }
