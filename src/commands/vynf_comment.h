// Reader commands: what the follow-up comment's files share among
// themselves (the dialogue, the way of its block into TO.BIX or
// VYNDEAD.TXT, and the journal that sees each block through a kill or a
// power failure). The rest of the program sees them through
// commands/commands.h only.
//   vynf_follow.cpp   the dialogue: the text typed or edited
//   vynf_commit.cpp   the block into TO.BIX, or VYNDEAD.TXT; lines a cut-off left
//   vynf_journal.cpp  the block on its way: written first, finished or kept after
#pragma once
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>

inline constexpr char TXT[] = "VYNTXT99.TMP";     // the editor's file
inline constexpr char LIN[] = "VYNLIN99.TMP";     // the lines typed while line entry runs
inline constexpr char DEAD[] = "VYNDEAD.TXT";     // comments that did not get into TO.BIX
inline constexpr char JRN[] = "VYNJRN99.TMP";     // the block on its way, and where it goes
inline constexpr char JRNNEW[] = "VYNJRN99.$$$";  // a journal that takes another's place
inline constexpr int TOWAIT = 3000;               // ms a commit waits for another run's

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
// read; done, but the flush of its folder failed; a write failed and so
// did the cut-back, so that the file ends in a part of the block; or its
// journal's folder could not be flushed, so that nothing was written
// (errno says why).
enum Put { PUT_OK, PUT_WRITE, PUT_TEXT, PUT_FLUSH, PUT_PARTIAL, PUT_UNJOURNALLED };

// The block into out: head, the text from in as how says, then "." and endl
// when there is an endl. The text is read from its start.
Put putBlock(FILE* out, const char* head, Text how, FILE* in, const char* endl);

// The end of a dialogue: the block (head, the text from in as how says,
// "." and endl) into TO.BIX; when that cannot be, into VYNDEAD.TXT, so that
// the text's file is free for the next comment. The screen says why and
// where the comment is.
void endComment(const char* head, Text how, FILE* in, const char* endl);

// ---- the journal (vynf_journal.cpp) ---------------------------------------

// A block on its way into a file: the block's bytes, then where it goes
// (the file, its length before the block) and what follows once it is
// there (typed: VYNLIN99.TMP goes; left: the block is the lines a run left
// there). On disk, file and folder, before the file is written.
struct Journal {
  char target[PATH_MAX];
  int64_t before = 0;
  int64_t len = 0;
  uint64_t sum = 0;
  bool typed = false, left = false;
  int fd = -1;  // the journal, for reading the block back
};
// The journal of a new block for target: written as JRN, or as JRNNEW and
// renamed over JRN when one is there (from: its block, else the text).
Put journalBegin(Journal& j, const char* head, Text how, FILE* in, const char* endl);
Put journalMove(Journal& j, const char* target, int64_t before);
// The block's bytes from offset from on, into out (every one, or false).
bool journalCopy(const Journal& j, int64_t from, FILE* out);
// Does file fd hold the block at the journal's place: its length in bytes
// of it there (len when whole); -1 when other bytes are there, or the file
// is shorter than before; -2 a read failed (errno); TORN when the bytes
// there are the block's where they are not zeros and end within it: a
// write a power cut left in part as zeros, the block's own to cut back.
inline constexpr int64_t TORN = -3;
int64_t journalHeld(const Journal& j, int fd);
// The block appended to its file from what of it is there already (there
// bytes); on a failure the file is cut back to where the block began, when
// what follows there is the block's own. PUT_PARTIAL: it could not be
// (errno: why); PUT_FLUSH: in, but the folder of a file it made is not flushed.
Put journalAppend(Journal& j, int64_t there);
// How long the file name gives is, for a block at its end: VYNDEAD.TXT only
// when it is a regular file of the user's and none of the run's input files.
// -1 (errno) when it cannot take a block.
int64_t lengthForBlock(const char* name);
// The journal done with: closed, and removed with its folder flushed
// (false, errno, when that fails).
bool journalEnd(Journal& j);
void journalClose(Journal& j);
// What a kill or a power failure left on its way: the block finished in its
// file (TO.BIX's, or VYNDEAD.TXT), or kept in VYNDEAD.TXT when its file has
// changed since, and VYNLIN99.TMP gone once its lines are there. True when
// no journal is left; false, the screen saying why, when one stays.
bool settleJournal();
