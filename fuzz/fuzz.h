// What the fuzz targets share: a console that always has a key, the end of
// the program turned back into the target, and a fresh run for each input.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "screen/console.h"
#include "screen/screen.h"
#include "session/session.h"
#include "store/store.h"
#include "testing.h"
#include "vyn.h"

// A failed check: libFuzzer reports it as a crash with the input.
#define FUZZ_CHECK(x)  \
  do {                 \
    if (!(x)) abort(); \
  } while (0)

// A console that draws nothing and never runs out of keys: its script, then
// Enter and the space bar in turn, so that every pause and prompt returns.
class FuzzCon : public Console {
 public:
  const uint8_t* keys = nullptr;
  size_t nk = 0, kp = 0;
  long tail = 0;

  void script(const void* k, size_t n) {
    keys = static_cast<const uint8_t*>(k);
    nk = n;
    kp = 0;
    tail = 0;
  }
  int rows() override { return 25; }
  int cols() override { return 80; }
  int start_attr() override { return 0x07; }
  void put(int ch, int attr) override { FUZZ_CHECK(ch >= 0 && ch < 256 && attr >= 0 && attr < 256); }
  void place(int r, int c) override { FUZZ_CHECK(r >= 0 && c >= 0); }
  void scroll(int top, int left, int bottom, int right, int n, int) override {
    FUZZ_CHECK(top >= 0 && left >= 0 && top <= bottom && left <= right && n >= 0);
  }
  bool key_waiting(bool) override { return true; }
  int read_key() override {
    if (kp < nk) return keys[kp++];
    return tail++ % 2 ? ' ' : 13;
  }
  int run(const char* command) override {
    FUZZ_CHECK(strlen(command) < 256);  // editfile's command buffer
    return 0;
  }
  void flush() override {}
  void end(bool) override {}
};

// myexit and vynerr end here instead of in exit.
struct FuzzExit {
  int status;
};
inline void fuzzexit(int i) { throw FuzzExit{i}; }

// The storage of a run, as main holds it.
static rne rn[RNMAX];
static cnam_t cname[CNMAX];
static int ccnt[CNMAX];
static int thread[THMAX];
static FuzzCon fc;

inline void freshrun() {
  vynReset();
  vynfReset();
  vynhwReset();
  errmsgReset();
  memset(rn, 0, sizeof rn);
  memset(cname, 0, sizeof cname);
  memset(ccnt, 0, sizeof ccnt);
  memset(thread, 0, sizeof thread);
  fc.script(nullptr, 0);
  con = &fc;
  prn = rn;
  pcnam = cname;
  pccnt = ccnt;
  exitFunction = fuzzexit;
}

// The bytes as a read-only stream, as the program's "rb" files give them.
inline FILE* memin(const uint8_t* d, size_t n) {
  static const char none[1] = {0};
  FILE* f = fmemopen(n ? const_cast<uint8_t*>(d) : (void*)none, n, "rb");
  FUZZ_CHECK(f);
  return f;
}

// A scratch directory of this process, the current one while an input runs:
// the program opens VYN.CFG and vynerr.msg there by name. Between inputs
// libFuzzer works in the directory it was started in.
static char fuzzdir[64];
inline void fuzzatexit() {
  char nm[96];
  static const char* const files[] = {"VYN.CFG", "vynerr.msg"};
  for (const char* f : files) {
    snprintf(nm, sizeof nm, "%s/%s", fuzzdir, f);
    remove(nm);
  }
  rmdir(fuzzdir);
}
inline void makedir() {
  strcpy(fuzzdir, "/tmp/vynfuzz.XXXXXX");
  FUZZ_CHECK(mkdtemp(fuzzdir));
  atexit(fuzzatexit);
}
struct InDir {
  int back = open(".", O_RDONLY | O_DIRECTORY);
  InDir() { FUZZ_CHECK(back >= 0 && chdir(fuzzdir) == 0); }
  ~InDir() {
    FUZZ_CHECK(fchdir(back) == 0);
    close(back);
  }
};

inline void putfile(const char* name, const uint8_t* d, size_t n) {
  FILE* f = fopen(name, "wb");
  FUZZ_CHECK(f);
  FUZZ_CHECK(fwrite(d, 1, n, f) == n);
  FUZZ_CHECK(fclose(f) == 0);
}

// Every unread count equals its number of unread entries; every entry belongs
// to a name of the table, and every name ends within its slot.
inline void checkindex() {
  FUZZ_CHECK(rncnt >= 0 && rncnt <= RNMAX && cnames >= 0 && cnames <= CNMAX);
  static int n[CNMAX];
  memset(n, 0, sizeof n);
  for (int i = 0; i < rncnt; i++) {
    FUZZ_CHECK(rn[i].contop >= 0 && rn[i].contop < cnames);
    FUZZ_CHECK(rn[i].lcnt >= 1 && rn[i].recd >= 0);
    if (rn[i].readit == 0) n[rn[i].contop]++;
  }
  for (int k = 0; k < cnames; k++) {
    FUZZ_CHECK(ccnt[k] == n[k]);
    FUZZ_CHECK(memchr(cname[k], 0, CNLEN));
  }
}
