// What the platform's files share among themselves; the rest of the program
// sees the platform through platform.h only.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdio>

#include "platform.h"
#include "platform_calls.h"

// ---- the file calls (platform_calls.h) -------------------------------------
// Every file call of the platform goes through fileCalls, the table that
// platform_calls.h declares; the test builds' seam replaces its entries.

// ---- opening (platform_read.cpp) -------------------------------------------

// A descriptor of a regular file, opened with flags without waiting on a
// FIFO, made blocking again (through the entry for appending when flags
// hold O_APPEND, else the one for reading); -1 (errno set, PF_NOTREG or EISDIR for what is
// not a regular file) for anything else.
int openRegular(const char* name, int flags, mode_t mode = 0);
// A stream on descriptor fd (closed when that fails); null for fd < 0.
FILE* streamOn(int fd, const char* mode);
