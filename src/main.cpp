// VYN's entry: the real terminal, then the run.
#include <cstdlib>

#include "console.h"
#include "vyn.h"

#ifdef __SANITIZE_ADDRESS__
// The curses library keeps memory to the end of the process by design.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

int main(int argc, char** argv) {
  con = curses_console();
  // Any end not planned for leaves the last screen readable.
  atexit([] { con->end(true); });
  int st = vynmain(argc, argv);
  con->end(true);
  return st;
}
