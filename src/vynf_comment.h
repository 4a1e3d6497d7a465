// Reader commands: what the follow-up comment's files share among
// themselves (the dialogue and the way of its block into TO.BIX or
// VYNDEAD.TXT). The rest of the program sees them through vyn.h only.
//   vynf_follow.cpp  the dialogue: the text typed or edited
//   vynf_commit.cpp  the block into TO.BIX, or VYNDEAD.TXT; lines a cut-off left
#pragma once
#include <csignal>
#include <cstdio>

inline constexpr char TXT[] = "VYNTXT99.TMP";  // the editor's file
inline constexpr char LIN[] = "VYNLIN99.TMP";  // the lines typed while line entry runs
inline constexpr char DEAD[] = "VYNDEAD.TXT";  // comments that did not get into TO.BIX
inline constexpr char TOLOCK[] = "TO.LCK";     // held in TO.BIX's folder while a block goes in
inline constexpr int TOWAIT = 3000;        // ms a commit waits for another run's

// The comment's text while the dialogue holds it (the typed lines, or the
// edited file after the editor), for the dead letter a cut-off writes:
// typed, it is VYNLIN99.TMP's, which goes once its lines are kept.
// Async-signal-safe both.
void holdDeadLetter(int fd, bool typed);
void dropDeadLetter();

// How the text of a comment reaches the block; LEFT: what VYNLIN99.TMP
// holds, as CR LF lines, with no end lines.
enum Text { NOTEXT, TYPED, EDITED, LEFT };

// How writing a block ended: done; a write failed; its text could not be
// read; done, but the flush of its folder failed; or a write failed and so
// did the cut-back, so that the file ends in a part of the block (errno
// says why).
enum Put { PUT_OK, PUT_WRITE, PUT_TEXT, PUT_FLUSH, PUT_PARTIAL };

// The end of a dialogue: the block (head, the text from in as how says,
// "." and endl) into TO.BIX; when that cannot be, into VYNDEAD.TXT, so that
// the text's file is free for the next comment. The screen says why and
// where the comment is.
void endComment(const char* head, Text how, FILE* in, const char* endl);
