// The reader's commands (commands/*.cpp): the thread order and K, the
// conference level's prompt, S, J, P and F with its block into TO.BIX.
#pragma once
#include <cstddef>

#include "vyn.h"

int nextref(int cur, rne* rn);
int udthr(int cur, int direc, int* thread);
void killcom(int ref, rne* rn, int* ccnt);
void killnst(int mref, rne* rn, int* ccnt);
int search(int ref, rne* rn, int* ccnt);
// Does the search string occur in a line of message m, read on from where m
// stands; a failed read ends the run.
class MessageLines;
int strmatch(MessageLines& m);
// Does pat occur in text (its first n characters at most), anywhere; with
// wild a ? of pat stands for any one character. The join's list; the search
// matches as strmatch says.
int onePass(const char* text, size_t n, const char* pat, bool wild);
void savnam();
void savemsg(rne* rnp);
// The line for a block the file name could not take back after a failed
// write (err: the cut-back's reason): it ends in a part of what.
void saidPartial(const char* name, const char* what, int err);
void follow(rne* rnp);
// The lines a dialogue left in VYNLIN99.TMP (a run killed while they were
// typed, or one that could not keep them) appended whole to VYNDEAD.TXT as
// CR LF lines, the screen saying so, and the file removed once they are
// there. False, the screen saying why, when they stay in it.
bool keepLeftLines();
int joinc(cnam_t* cname);
// The answer of the conference level's prompts ("? (ynq): ").
enum Answer {
  ANSWER_NO = 0,       // N
  ANSWER_YES = 1,      // Y, space
  ANSWER_QUIT = -1,    // Q
  ANSWER_JOINED = -2,  // J, and a conference/topic was joined
  ANSWER_MARK = -3,    // C
};
Answer getynq();
