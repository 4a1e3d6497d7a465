// Start-up in a real terminal: banner, input files, the fatal ends before
// the first prompt, and a first prompt that waits without using the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tty.h"

namespace {

const std::string SEP = "==========\r\n";

// One message in the capture layout; its count is that of the body's lines
// without their carriage returns, each with its line feed.
std::string message(const std::string& conf, int num, const std::string& body) {
  size_t n = body.size() - (size_t)std::count(body.begin(), body.end(), '\r');
  return SEP + conf + " #" + std::to_string(num) + ", from tester, " + std::to_string(n) +
         " chars, Wed Mar 15 20:00:00 1989\r\n----------\r\n" + body;
}

// A run in a scratch directory of its own.
struct Session {
  tty::Scratch d;
  Tty t;
  tty::Files before;

  void put(const std::string& name, const std::string& body) { tty::writefile(d.path(name), body); }
  void sample() {
    tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
    tty::copyfile(tty::src("data/vynerr.msg"), d.path("vynerr.msg"));
  }
  void start(const std::string& args = "", const std::string& env = "") {
    before = tty::snapshot(d.dir);
    t.start(d.dir, args, env);
  }
  // The program ends with status, the screen it leaves holds every text, and
  // no file of its directory is changed, added or removed.
  void expect_end(const std::vector<std::string>& texts, int status) {
    for (auto& s : texts) EXPECT_TRUE(t.wait(s)) << "no \"" << s << "\" on\n" << t.screen();
    EXPECT_EQ(t.waitexit(), status) << t.screen();
    std::string scr = t.screen();
    for (auto& s : texts)
      EXPECT_NE(scr.find(s), std::string::npos) << "\"" << s << "\" gone after the end:\n" << scr;
    EXPECT_EQ(tty::changes(before, d.dir), "");
  }
};

TEST(Start, ShowsBannerScanningAndReadingByReferenceThenTheFirstConference) {
  Session r;
  r.sample();
  r.start();
  ASSERT_TRUE(r.t.wait("Read now")) << r.t.screen();
  std::string s = r.t.screen();
  size_t a = s.find("VYN:  Read BIX messages  v2.3");
  size_t b = s.find("Scanning BIX conference messages ...");
  size_t c = s.find("Reading messages by reference");
  // The scan-ahead stops at the second new topic: all five of the first.
  // (The screen shows no blank at the end of a line.)
  size_t e = s.find("5 messages in abc.de/main.  Read now? (ynq):");
  EXPECT_NE(a, std::string::npos) << s;
  EXPECT_NE(b, std::string::npos) << s;
  EXPECT_NE(c, std::string::npos) << s;
  EXPECT_NE(e, std::string::npos) << s;
  EXPECT_TRUE(a < b && b < c && c < e) << s;
  r.t.key("C-c");
  r.expect_end({}, 130);
}

TEST(Start, NamesTheInputFileThatDoesNotExist) {
  struct Case {
    const char* args;
    bool capture;  // a FROM.BIX is present
    const char* shown;
  } cases[] = {
      {"", false, "###  CONF.BIX/FROM.BIX does not exist  ###"},
      {"MSGS", true, "###  MSGS.BIX does not exist  ###"},
      {"MSGS.TXT", true, "###  MSGS.TXT does not exist  ###"},
      {"sub.d/MSGS", true, "###  sub.d/MSGS does not exist  ###"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string("args '") + c.args + "'");
    Session r;
    if (c.capture) r.sample();
    r.start(c.args);
    r.expect_end({c.shown}, 1);
  }
}

TEST(Start, HeaderLineThatDoesNotMatchIsAnErrorInItsFile) {
  std::string good = message("abc.de/main", 7, "first\r\n");
  struct Case {
    const char* file;
    const char* args;
    std::string body;
    std::vector<std::string> shown;
  } cases[] = {
      // The comma must follow the number directly.
      {"FROM.BIX",
       "",
       "log in\r\n" + good + SEP + "abc.de/tools #12 , from x, 30 chars\r\n",
       {"###  Error in FROM.BIX  ###", "Line is abc.de/tools #12 , from x, 30 chars"}},
      {"CONF.BIX",
       "",
       SEP + "Just some text\r\n----------\r\n",
       {"###  Error in CONF.BIX  ###", "Line is Just some text"}},
      {"MSGS.BIX",
       "MSGS",
       good + SEP + "abc.de/main #8, from someone\r\n",
       {"###  Error in MSGS.BIX  ###", "Line is abc.de/main #8, from someone"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.file);
    Session r;
    r.put(c.file, c.body);
    r.start(c.args);
    r.expect_end(c.shown, 1);
  }
}

TEST(Start, InputWithoutAnyMessageShowsErrorMessage2) {
  std::string want = tty::errtext(tty::src("data/vynerr.msg"), 1594);
  ASSERT_NE(want, "") << "no text for message 2 in data/vynerr.msg";
  if ((int)want.size() > 80) want.resize(80);  // a longer line wraps on the screen
  while (!want.empty() && want.back() == ' ') want.pop_back();
  const char* files[] = {"FROM.BIX", "CONF.BIX"};
  for (const char* f : files) {
    SCOPED_TRACE(f);
    Session r;
    tty::copyfile(tty::src("data/vynerr.msg"), r.d.path("vynerr.msg"));
    r.put(f, "Conference? j abc.de\r\nNo new messages.\r\n--------------------\r\n");
    r.start();
    r.expect_end({want}, 1);
  }
}

TEST(Start, FaultyConfigurationLineEndsTheProgram) {
  struct Case {
    const char* cfg;
    bool on_path;  // VYN.CFG found along PATH, not in the current directory
    const char* line;
  } cases[] = {
      {"LINES 9\r\n", false, "LINES 9"},
      {"# colours\r\nFGNORM yellow\r\nBGNORM DARKGRAY\r\n", false, "BGNORM DARKGRAY"},
      {"LINES=25\r\n", false, "LINES=25"},
      {"LINES 81\r\n", true, "LINES 81"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.line);
    Session r;
    r.sample();
    std::string env;
    if (c.on_path) {
      std::filesystem::create_directory(r.d.path("etc"));
      r.put("etc/VYN.CFG", c.cfg);
      env = "PATH=" + tty::shq(r.d.path("etc")) + ":\"$PATH\"";
    } else {
      r.put("VYN.CFG", c.cfg);
    }
    r.start("", env);
    r.expect_end({"###  Error in VYN.CFG file ###", std::string(">>> Line is: ") + c.line + " <<<"}, 1);
  }
}

// CPU ticks over secs while the program waits at the first prompt.
long idle_ticks(Tty& t, double secs) {
  long a = t.cputicks();
  tty::nap(secs);
  long b = t.cputicks();
  return a < 0 || b < 0 ? -1 : b - a;
}

TEST(Start, WaitingForAKeyWithNothingLeftToScanUsesNoCpu) {
  // A small capture is scanned whole before the first prompt.
  Session r;
  r.put("FROM.BIX", message("abc.de/main", 1, "one\r\n") + message("abc.de/main", 2, "two\r\n"));
  r.start();
  ASSERT_TRUE(r.t.wait("2 messages in abc.de/main.  Read now")) << r.t.screen();
  tty::nap(0.3);
  long n = idle_ticks(r.t, 3);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 2) << "a spinning wait shows about 300";
  r.t.key("C-c");
  r.expect_end({}, 130);
}

TEST(Start, WaitingForAKeyOnceTheBackgroundScanIsDoneUsesNoCpu) {
  // The sample is scanned on in the background at the first prompt; once
  // that is done the wait must block.
  Session r;
  r.sample();
  r.start();
  ASSERT_TRUE(r.t.wait("Read now")) << r.t.screen();
  long n = -1;
  for (int i = 0; i < 20 && (n = idle_ticks(r.t, 1)) > 1; i++) {
  }
  EXPECT_LE(n, 1) << "still busy 20 s after the first prompt";
  n = idle_ticks(r.t, 3);
  EXPECT_GE(n, 0);
  EXPECT_LE(n, 2);
  r.t.key("C-c");
  r.expect_end({}, 130);
}

}  // namespace
