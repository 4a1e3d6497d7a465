// The bytes as VYN.CFG, read by initvid; then the editor command built from
// what it set.
#include "fuzz.h"
#include "platform/platform_faults.h"

// A fatal line ends the program with VYN.CFG still open, where the system
// would close it at exit; the streams are tracked to close them here instead,
// by wrappers in the entries of the platform's table of file calls that make
// and close a stream only read.
static FILE* opened[8];
static FileCalls before;

static FILE* tracked(int fd, const char* mode) {
  FILE* f = before.fdopen(fd, mode);
  for (FILE*& o : opened)
    if (f && !o) {
      o = f;
      break;
    }
  return f;
}

static int untracked(FILE* f) {
  for (FILE*& o : opened)
    if (o == f) o = nullptr;
  return before.closeRead(f);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  makedir();
  before = fileCalls;
  fileCalls.fdopen = tracked;
  fileCalls.closeRead = untracked;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InDir in;
  freshrun();
  putfile("VYN.CFG", data, size);
  try {
    initvid();
  } catch (FuzzExit& e) {
    FUZZ_CHECK(e.status == 1);
    for (FILE*& o : opened)
      if (o) closeStream(o);
    return 0;
  }
  for (FILE* o : opened) FUZZ_CHECK(!o);  // the file was closed
  FUZZ_CHECK(lines == 25 || (lines >= 10 && lines <= 80));
  for (int k = 0; k < 4; k++) FUZZ_CHECK(icolor[k] >= 0 && icolor[k] <= (k % 2 ? 7 : 15));
  FUZZ_CHECK(memchr(edname, 0, sizeof edname) && memchr(edparms, 0, sizeof edparms));
  editfile("VYNTXT99.TMP");
  return 0;
}
