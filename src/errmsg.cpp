// Numbered error messages, read from the error-message file.
#include "vyn.h"

const char* errdir = nullptr;
void errmsg(int, int) {}
int getse(char*) { return 1; }
void errmsg_reset() {}
