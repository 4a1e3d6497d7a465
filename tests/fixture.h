// A test fixture: fresh module state, an in-memory console and the storage of
// a run, in a scratch directory of its own.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "memcon.h"
#include "screen/screen.h"
#include "session/session.h"
#include "store/store.h"
#include "testing.h"
#include "vyn.h"

// Tests built on VynTest run the program's code in-process: SetUp resets the modules, points their
// globals at the fixture's own members and enters a new directory, so relative names given to
// these helpers and to openinput land there. TearDown closes the inputs, goes back and deletes it.
inline void writefile(const std::string& name, const std::string& body) {
  std::ofstream f(name, std::ios::binary);
  f << body;
}

// A file that cannot be opened reads as an empty string; exists tells the two apart.
inline std::string readfile(const std::string& name) {
  std::ifstream f(name, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline bool exists(const std::string& name) { return access(name.c_str(), F_OK) == 0; }

// Does a screen show text, however its lines were broken at the screen's
// edge? Line ends and runs of blanks count as one blank on both sides.
inline std::string flat(const std::string& s) {
  std::string out;
  for (char c : s) {
    bool blank = c == ' ' || c == '\n';
    if (!blank || (!out.empty() && out.back() != ' ')) out += blank ? ' ' : c;
  }
  return out;
}
inline bool shows(const std::string& screen, const std::string& text) {
  return flat(screen).find(flat(text)) != std::string::npos;
}

class VynTest : public ::testing::Test {
 protected:
  MemConsole mc{25, 80};
  rne rn[RNMAX] = {};
  cnam_t cname[CNMAX] = {};
  int ccnt[CNMAX] = {};
  int thread[THMAX] = {};
  char olddir[4096] = {};
  std::string dir;

  void SetUp() override {
    umask(022);  // a VYN.CFG made here is the user's alone, whatever the caller's umask
    vynReset();
    vynfReset();
    vynhwReset();
    errmsgReset();
    con = &mc;
    prn = rn;
    pcnam = cname;
    pccnt = ccnt;
    if (!getcwd(olddir, sizeof olddir)) olddir[0] = 0;
    char tmpl[] = "/tmp/vyntest.XXXXXX";
    dir = mkdtemp(tmpl);
    if (chdir(dir.c_str()) != 0) FAIL() << "cannot enter " << dir;
  }
  void TearDown() override {
    if (filf) fclose(filf);
    if (fili) fclose(fili);
    filf = fili = nullptr;
    if (olddir[0] && chdir(olddir) != 0) ADD_FAILURE() << "cannot go back";
    std::string cmd = "rm -rf '" + dir + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
  }
  // Open a file as the run's conference (0) or capture (1) file.
  void openinput(int which, const std::string& name, const std::string& body) {
    writefile(name, body);
    FILE* f = fopen(name.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    (which ? fili : filf) = f;
  }
};
