// Runs of the update for its tests: a run in a child process with scripted
// keys, its screen and status; the messages of files; the setups of files an
// update is tried on, and their fixture.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <functional>
#include <initializer_list>
#include <set>

#include "fixture.h"
#include "msgs.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "session/session.h"
#include "session/vyn_update.h"
#include "testing.h"

// Private to each test file that includes it, as the helpers of one file are.
namespace {

using Found = std::multiset<std::string>;

inline const std::vector<Msg> conf = {{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}};
inline const std::vector<Msg> cap = {{"b/y", 5, {"five"}}, {"c/z", 7, {"seven"}}, {"c/z", 8, {"eight"}}};

inline int run(const char* arg = nullptr) {
  char name[] = "vyn";
  char* argv[] = {name, const_cast<char*>(arg), nullptr};
  return vynMain(arg ? 2 : 1, argv);
}

// What the next start reads of file name: for FROM.BIX, what follows the
// prefix that FROM.SKP notes as consumed, when FROM.BIX still begins with
// it (proven here with the library's XXH3 directly); all of it otherwise.
inline std::string nextReads(const std::string& name) {
  std::string s = readfile(name);
  if (name != "FROM.BIX" && name != "./FROM.BIX") return s;
  return captureNextReads(s, readfile("FROM.SKP"));
}

// The messages in the files named as the next start reads them, as
// "ct #num": every header line after a separator line.
inline Found found(const std::vector<std::string>& files = {"CONF.BIX", "FROM.BIX"}) {
  Found v;
  for (auto& f : files) messagesIn(nextReads(f), v);
  return v;
}

// Is there a whole record of an update beside the conference file at confat?
inline bool recorded(const char* confat) {
  std::string dir = confat;
  size_t sl = dir.rfind('/');
  dir = sl == std::string::npos ? "" : dir.substr(0, sl + 1);
  UpdateRecord r;
  return readRecord((dir + "UPDATE.$$$").c_str(), &r) == 1;
}

inline std::string names(const Found& f) {
  std::string s;
  for (auto& m : f) s += m + "; ";
  return s;
}

// Hands what it showed to fd when the program ends, so that a child's
// screen can be read by its parent.
class ShowCon : public MemConsole {
 public:
  int fd = 2;
  void end(bool keep) override {
    MemConsole::end(keep);
    for (size_t at = 0; at < written.size();) {
      ssize_t k = write(fd, written.data() + at, written.size() - at);
      if (k <= 0) break;
      at += (size_t)k;
    }
  }
};

struct Ran {
  int status;          // as waitpid gives it
  std::string screen;  // everything the run wrote to its console
  bool killed() const { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
};

// One run in a child process: keys typed into its console (or into use),
// then the run with arg; it kills itself at step kill of the file
// operations (0: never).
inline Ran inchild(const std::function<void(MemConsole&)>& keys, const char* arg = nullptr, long kill = 0,
                   ShowCon* use = nullptr) {
  int p[2];
  if (pipe(p) != 0) return {-1, ""};
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    close(p[0]);
    vynReset();
    vynfReset();
    vynhwReset();
    errmsgReset();
    ShowCon own;
    ShowCon& sc = use ? *use : own;
    sc.fd = p[1];
    con = &sc;
    keys(sc);
    killAtStep(kill);
    try {
      run(arg);
    } catch (const NoMoreKeys&) {
      sc.end(true);
      _exit(3);
    }
    sc.end(true);
    _exit(0);
  }
  close(p[1]);
  std::string s;
  char buf[4096];
  for (ssize_t k; (k = read(p[0], buf, sizeof buf)) > 0;) s.append(buf, (size_t)k);
  close(p[0]);
  int st = 0;
  waitpid(pid, &st, 0);
  return {st, s};
}

// A run that reads nothing: it finishes what the run before left undone,
// then quits at the first prompts.
inline Ran nextrun(const char* arg = nullptr) {
  return inchild([](MemConsole& c) { c.type("QQQQ"); }, arg);
}

inline bool islink(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The files of one update: what is read, which message is read, what is
// left unread.
struct Files {
  const char* what;
  const char* arg;     // the file named on the command line, or none
  const char* confat;  // where the conference file's messages are
  bool link;           // CONF.BIX is a link to confat
  bool caplink;        // FROM.BIX is a link to sub/CAP.BIX
  std::vector<Msg> c, f;
  const char* keys;  // read one message (an idle poll after each Y), quit, update
  Found all, unread;
};

inline const Found all = {"a/x #1", "a/x #2", "b/y #5", "c/z #7", "c/z #8"};
inline const Found unread = {"a/x #2", "b/y #5", "c/z #7", "c/z #8"};

inline const Files setups[] = {
    {"conference file and capture with an unscanned rest", nullptr, "CONF.BIX", false, false, conf, cap,
     "Y.QQQY", all, unread},
    {"every message read",
     nullptr,
     "CONF.BIX",
     false,
     false,
     {conf[0]},
     {cap[0]},
     "Y.QY.QYY",
     {"a/x #1", "b/y #5"},
     {}},
    {"CONF.BIX a link into another folder", nullptr, "sub/CONF.BIX", true, false, conf, cap, "Y.QQQY", all,
     unread},
    {"FROM.BIX a link", nullptr, "CONF.BIX", false, true, conf, cap, "Y.QQQY", all, unread},
    {"a file named in another folder",
     "sub/MSGS",
     "sub/MSGS.BIX",
     false,
     false,
     conf,
     {},
     "Y.QQQY",
     {"a/x #1", "a/x #2"},
     {"a/x #2"}},
};

// The fixture of a run of the update: the console, the files of a setup.
class UpdateRun : public VynTest {
 protected:
  ShowCon sc;
  void SetUp() override {
    VynTest::SetUp();
    con = &sc;
  }
  void TearDown() override {
    failOperation(P_NOPS, 0);
    killAtStep(0);
    VynTest::TearDown();
  }

  void put(const Files& s) {
    if (system("rm -rf ./* && mkdir sub") != 0) FAIL();
    writefile(s.confat, msgfile(s.c));
    if (s.link && symlink(s.confat, "CONF.BIX") != 0) FAIL();
    if (!s.f.empty()) writefile(s.caplink ? "sub/CAP.BIX" : "FROM.BIX", msgfile(s.f));
    if (s.caplink && symlink("sub/CAP.BIX", "FROM.BIX") != 0) FAIL();
  }
  static void keys(const Files& s, MemConsole& c) {
    for (const char* k = s.keys; *k; k++)
      if (*k == '.')
        c.idle(2);
      else
        c.type(std::string(1, *k));
  }
  static Found now(const Files& s) { return found({s.confat, "FROM.BIX"}); }
  // The update's scratch files of those named: none may be left after a start.
  static std::string scratch(std::initializer_list<const char*> which = {"CONF.$$$", "FROM.SK$", "UPDATE.$$$",
                                                                         "sub/CONF.$$$", "sub/UPDATE.$$$"}) {
    std::string s;
    struct stat st;
    for (const char* n : which)
      if (lstat(n, &st) == 0) s += std::string(n) + " ";
    return s;
  }
};

}  // namespace
