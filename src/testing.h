// What only the tests, the fuzz targets and the benchmarks call into the
// program for: each module back to the start values of a run, and the
// store's buffered line reader driven alone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

void vynReset();     // the session (session/vyn.cpp)
void vynfReset();    // the message store (store/vynf_reset.cpp)
void vynhwReset();   // the screen and the keyboard (screen/vynhw_screen.cpp)
void errmsgReset();  // the numbered error messages (screen/errmsg.cpp)
// The buffered line reader of the scanner and the update's copy (a
// LineSource), for the tests: its read position in f set, the next line as
// getlin gives it, its read position.
void sourceSeek(FILE* f, int64_t pos);
int sourceGetlin(char* s, FILE* f, size_t n);
int64_t sourceTell(FILE* f);
// The search's reader of m set at stream f where it stands, for its next n
// lines; and the update's copy's reader of the message it copied last.
class MessageLines;
void searchFrom(MessageLines& m, FILE* f, int n);
const MessageLines& copiedMessage();
