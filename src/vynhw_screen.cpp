// Screen layer over the console.
#include "vyn.h"

// Holds the screen state as plain globals, so readcfg can overwrite lines and icolor directly.
int lines = 25, cols = 80, xpos = 0, ypos = 0, imode = 0;
// Same order as cmds from FGNORM on: readcfg stores BGHIGH, index 6, at 6 - 3 = 3.
int icolor[4] = {7, 0, 0, 7};
int oldcol[2] = {7, 0};

void initvid() {}
void exitvid() {}
void myprintf(const char*, ...) {}
void vputch(int) {}
void myputc(int) {}
void clear() {}
void clr() {}
void standout() {}
void standend() {}
void setpos(int, int) {}
void romputc(int) {}
void scroll() {}
int curattr() { return 7; }
void vynhw_reset() {}
