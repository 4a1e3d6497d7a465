// VYN's entry: the command line, then the real terminal, then the run.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "screen/console.h"
#include "session.h"
#include "vyn.h"

// The curses library keeps memory to the end of the process by design.
#if defined(__SANITIZE_ADDRESS__)
#define VYN_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYN_ASAN 1
#endif
#endif
#ifdef VYN_ASAN
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
#endif

static const char usage[] =
    "Usage: vyn [--] [FILE]\n"
    "       vyn -h | --help | --version\n"
    "Reads BIX conference messages offline, a screen at a time.\n"
    "\n"
    "Without FILE, vyn reads CONF.BIX (the messages left unread last time) and\n"
    "FROM.BIX (the capture of a BIX session) in the current directory; either\n"
    "alone is enough. With FILE it reads that conference file instead (\".BIX\"\n"
    "is added when the name has no '.') and no capture. Put -- before a FILE\n"
    "that begins with '-'.\n"
    "\n"
    "Answer Y to \"Update\" at the end, and the unread messages replace CONF.BIX\n"
    "or FILE (written first to CONF.$$$ beside it); FROM.BIX is deleted (named\n"
    "FROM.$$$ while the update lasts: a start after a crash finishes it), and so\n"
    "is a conference file of which every message was read. In the current\n"
    "directory, TO.BIX gets your follow-up comments as BIX commands; VYNTXT99.TMP\n"
    "is the file your editor writes a comment in, VYNLIN99.TMP holds the lines\n"
    "you type, VYNJRN99.TMP a comment on its way into TO.BIX, and VYNDEAD.TXT\n"
    "keeps a comment cut short or not sent; the directory itself is locked\n"
    "while vyn runs. P appends a message to a file you name.\n"
    "Settings: VYN.CFG, in the current directory, along PATH or in ~/.config/vyn.\n"
    "\n"
    "First keys: Y or space reads the conference/topic offered, then each next\n"
    "message; ? lists the keys at the conference and message prompts; Q leaves;\n"
    "Ctrl-C ends at once.\n"
    "\n"
    "  -h, --help   show this text\n"
    "  --version    show the version\n"
    "\n"
    "Every key, file and limit: man vyn\n";

// Standard output is checked: a usage that could not be written is a failure.
static int say(const char* text) {
  if (fputs(text, stdout) == EOF || fflush(stdout) == EOF) {
    int e = errno;
    fprintf(stderr, "vyn: standard output: %s\n", strerror(e));
    return 1;
  }
  return 0;
}

// One line on standard error; a control character of an argument is shown as
// '?', so that no argument can send the terminal a command.
static int refuse(const char* what, const char* a, const char* b = nullptr) {
  fprintf(stderr, "vyn: %s ", what);
  for (const char* s : {a, b}) {
    if (!s) continue;
    if (s == b) fputs(" and ", stderr);
    fputc('\'', stderr);
    for (const char* p = s; *p; p++) fputc((unsigned char)*p < 32 || *p == 127 ? '?' : *p, stderr);
    fputc('\'', stderr);
  }
  fputs("; vyn --help shows the usage\n", stderr);
  return 2;
}

int main(int argc, char** argv) {
  // Everything is settled before the terminal is looked at or a file opened.
  char* file = nullptr;
  bool opts = true;
  for (int i = 1; i < argc; i++) {
    char* a = argv[i];
    if (opts && a[0] == '-') {
      if (strcmp(a, "--") == 0) {
        opts = false;
      } else if (strcmp(a, "-h") == 0 || strcmp(a, "--help") == 0) {
        return say(usage);
      } else if (strcmp(a, "--version") == 0) {
        return say("vyn 2.3\n");
      } else {
        return refuse("unknown option", a);
      }
    } else if (file) {
      return refuse("more than one file name:", file, a);
    } else {
      file = a;
    }
  }

  con = cursesConsole();
  // Any end not planned for leaves the last screen readable.
  atexit([] { con->end(true); });
  char name[] = "vyn";
  char* args[] = {argc > 0 && argv[0] ? argv[0] : name, file, nullptr};
  int st = vynMain(file ? 2 : 1, args);
  con->end(true);
  return st;
}
