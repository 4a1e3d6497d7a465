// The bytes as vynerr.msg: each message at two screen heights, numbers out
// of range, and the fatal path that shows one and ends the program.
#include "fuzz.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makedir();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InDir in;
  freshrun();
  errorFolder = fuzzdir;  // never the installed file
  putfile("vynerr.msg", data, size);
  for (int i = -1; i <= 4; i++) {
    errmsg(i, 25);
    errmsg(i, 3);  // a pause after every line
  }
  try {
    errmsg0((int)(size % 4));
  } catch (FuzzExit& e) {
    FUZZ_CHECK(e.status == 1);
  }
  return 0;
}
