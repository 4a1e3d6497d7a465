// Keyboard: single keys with the background scan, answers, the line editor.
#include "vyn.h"

int noscan = 0;

int inkey() { return 0; }
int wtkey(int) { return 'Q'; }
int gotkey(const char* s, int) { return s[0]; }
int getyn() { return 0; }
int mygets(char* s, size_t) { s[0] = 0; return 0; }
int getss(char* s, size_t) { s[0] = 0; return 0; }
int isspac(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
void ucase(char*) {}
