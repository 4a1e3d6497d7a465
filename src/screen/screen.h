// The screen layer over the console, the keyboard, VYN.CFG and the editor's
// launch (vynhw_*.cpp), the end of a run (vynf_exit.cpp) and the numbered
// error messages of vynerr.msg (errmsg.cpp): what the rest of the program
// calls to show, to ask and to end.
#pragma once
#include <cstddef>

#include "vyn.h"

extern int lines;  // screen rows in use
extern int cols;   // screen columns
extern int xpos, ypos;
extern int imode;
extern int icolor[4];
extern int oldcol[2];
extern char edname[STRLEN];
extern char edparms[STRLEN];
extern int scanHeld;     // background steps held back (a fatal message is shown)
extern int configLines;  // the LINES of VYN.CFG, 0 for none: a clear keeps at most that

void initvid();
void readConfig();  // the configuration part of initvid
// What the search for VYN.CFG passed over, shown once the screen is cleared.
void configNotes();
void exitvid();
void myprintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void vputch(int c);
void myputc(int c);
// A line of a message and its line end: wider than the screen, it goes on
// at the next row character by character. rowsFor: the rows it takes.
void showLine(const char* s);
int rowsFor(const char* s);
void clear();
void clr();
void standout();
void standend();
void setpos(int y, int x);
void romputc(int c);
void scroll();
void fitScreen();  // take a terminal made smaller since the last clear
int currentAttribute();
int inkey();
int wtkey(int flg);
int gotkey(const char* s, int flg);
int getyn();
int mygets(char* s, size_t n);  // n: size of s
int getss(char* s, size_t n);
template <size_t N>
inline int getss(char (&s)[N]) {
  return getss(s, N);
}
int isspac(int c);
void ucase(char* s);
const char* getWord(const char* strt, char* to, size_t n);
int recognise(const char* s, const char* const* s1, int cnt);
[[noreturn]] void vynerr();
[[noreturn]] void myexit(int i);
// What myexit and vynerr end the program with: exit, unless a fuzz target
// takes the end back into itself. If it returns, exit follows all the same.
extern void (*exitFunction)(int);
int editfile(const char* s);
[[noreturn]] void errmsg0(int err);

// ---- numbered error messages (errmsg.cpp) --------------------------------
void errmsg(int i, int maxln);
int getse(char* s);
// Where vynerr.msg is looked for after the current directory; null: the
// installed data directory, then the source tree's (tests point it elsewhere).
extern const char* errorFolder;
