// The terminal layer at its edges: the screen a status-0 end leaves, Ctrl-C
// in the editor, escape sequences that curses does not know, VYN.CFG and
// vynerr.msg read in text mode, a LINES beyond the terminal and error
// message lines wider than the screen.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <sstream>
#include <string>
#include <vector>

#include "msgs.h"
#include "tty.h"

namespace {

std::vector<std::string> numbered(const std::string& word, int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; i++) v.push_back(word + " " + std::to_string(i));
  return v;
}

// A scratch directory with a capture; VYN.CFG and others as a test needs.
struct Dir {
  tty::Scratch d;
  Tty t;
  explicit Dir(int rows = 25, int cols = 80) : t(rows, cols) {}
  void put(const std::string& name, const std::string& body) { tty::writefile(d.path(name), body); }
  void capture(const std::vector<Msg>& ms) { put("FROM.BIX", msgfile(ms, "\r\n")); }
  void start(const std::string& env = "") {
    if (!tty::exists(d.path("VYN.CFG"))) put("VYN.CFG", "# none\r\n");  // none along PATH
    t.start(d.dir, "", env);
  }
};

// Sends keys and waits for what they must bring on the screen.
#define STEP(t, keys, text)                                                         \
  do {                                                                              \
    (t).send(keys);                                                                 \
    ASSERT_TRUE((t).wait(text)) << "after \"" << (keys) << "\":\n" << (t).screen(); \
  } while (0)

// The row of the screen that holds text, -1 for none.
int rowof(Tty& t, const std::string& text) {
  std::istringstream in(t.screen());
  std::string l;
  for (int r = 0; std::getline(in, l); r++)
    if (l.find(text) != std::string::npos) return r;
  return -1;
}

// Waits until text is on the screen n times: a prompt that comes back, where
// its first showing is still on the screen.
bool shown(Tty& t, const std::string& text, int n) {
  for (int tries = 0; tries < 200; tries++) {
    std::string sc = t.screen();
    int k = 0;
    for (size_t p = sc.find(text); p != std::string::npos; p = sc.find(text, p + 1)) k++;
    if (k >= n) return true;
    tty::nap(0.05);
  }
  return false;
}

bool blank(const std::string& screen) { return screen.find_first_not_of('\n') == std::string::npos; }

// Without an alternate screen the terminal shows what the end left on it.
TEST(End, StatusZeroLeavesTheScreenBlankWithTheCursorAtTheTopLeft) {
  struct Case {
    const char* what;
    const char* env;
    bool altoff;       // tmux's alternate screen switched off
    const char* keys;  // from the first "Read now" to the end
  } cases[] = {
      {"vt100, Q at Read now", "TERM=vt100", false, "qq"},
      {"vt100, update declined", "TERM=vt100", false, "yqqn"},
      {"linux, Q at Read now", "TERM=linux", false, "qq"},
      {"xterm, no alternate screen, Q at Read now", "", true, "qq"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Dir r;
    r.capture({{"a/x", 1, {"one"}}});
    if (c.altoff) r.t.conf("set -g alternate-screen off");
    r.start(c.env);
    ASSERT_TRUE(r.t.wait("Read now? (ynq):")) << r.t.screen();
    for (const char* k = c.keys; *k; k++) {  // one at a time: the viewer polls for keys
      r.t.send(std::string(1, *k));
      tty::nap(0.2);
    }
    EXPECT_EQ(r.t.waitexit(), 0) << r.t.screen();
    EXPECT_TRUE(blank(r.t.screen())) << r.t.screen();
    EXPECT_EQ(r.t.cursor(), "0,0");
  }
}

// The editor gets Ctrl-C with its default action; VYN waits on and goes on
// with the comment.
TEST(Editor, CtrlCEndsTheEditorAndTheCommentGoesOn) {
  Dir r;
  r.capture({{"a.b/c", 1, {"one"}}, {"a.b/c", 2, {"two"}}});
  r.put("ed.sh", "#!/bin/sh\nprintf 'edited\\n' >> \"$1\"\necho editing\nsleep 20\n");
  chmod(r.d.path("ed.sh").c_str(), 0755);
  r.put("VYN.CFG", "EDITOR ./ed.sh\r\n");
  r.start();
  ASSERT_TRUE(r.t.wait("Read now? (ynq):")) << r.t.screen();
  STEP(r.t, "y", "Next? (ynq):");
  STEP(r.t, "f", "Are you sure? (Y/N):");
  STEP(r.t, "y", "Include original message in followup? (Y/N):");
  STEP(r.t, "n", "editing");
  r.t.key("C-c");
  ASSERT_TRUE(r.t.wait("End of comment.  Send? (Y/N):", 5)) << r.t.screen();
  r.t.send("y");
  ASSERT_TRUE(shown(r.t, "Next? (ynq):", 2)) << r.t.screen();  // after TO.BIX is written
  EXPECT_EQ(r.t.status(), -1);
  EXPECT_EQ(tty::readfile(r.d.path("TO.BIX")), "join a.b c\r\ncomment 1\r\n\r\nedited\r\n.\r\nadd\r\n");
}

// Inside tmux with TERM=xterm-256color, Home arrives as ESC [ 1 ~ and End as
// ESC [ 4 ~, which that terminfo does not list.
TEST(Keys, EscapeSequencesThatCursesDoesNotTranslateAreDropped) {
  Dir r;
  r.capture({{"a.b/c", 1, {"one"}}, {"a.b/c", 2, {"two"}}});
  r.start();
  ASSERT_TRUE(r.t.wait("Read now? (ynq):")) << r.t.screen();
  STEP(r.t, "y", "Next? (ynq):");
  r.t.key("Home");
  r.t.key("End");
  r.t.key("M-y");  // Alt+Y: no Y
  r.t.key("Escape");
  tty::nap(0.3);  // a lone Escape holds back no key that comes later
  STEP(r.t, "p", "Save/append to file a-b.BIX? (Y/N):");
  EXPECT_NE(rowof(r.t, "Next? (ynq):  P"), -1) << r.t.screen();  // no number entry
  r.t.key("M-y");
  r.t.key("Escape");
  tty::nap(0.3);
  STEP(r.t, "n", "Save/append to file: ");
  // In line entry: none of the sequences' bytes is stored.
  r.t.key("Home");
  r.t.send("na");
  r.t.key("Home");
  r.t.key("End");
  r.t.key("M-x");
  r.t.send("me");
  r.t.key("End");
  r.t.key("Escape");
  tty::nap(0.3);
  r.t.send("\r");
  ASSERT_TRUE(shown(r.t, "Next? (ynq):", 2)) << r.t.screen();  // after the save
  EXPECT_TRUE(tty::exists(r.d.path("name"))) << r.t.screen();
  EXPECT_FALSE(tty::exists(r.d.path("a-b.BIX")));
  tty::Files fs = tty::snapshot(r.d.dir);
  fs.erase("VYN.LCK");       // the run's lock, while it runs
  EXPECT_EQ(fs.size(), 3u);  // FROM.BIX, VYN.CFG, name and no other
}

// A message of 40 lines under a VYN.CFG, shown up to its first paging prompt.
#define FIRSTPAGE(r, cfg)                                          \
  do {                                                             \
    (r).capture({{"a/x", 1, numbered("line", 40)}});               \
    (r).put("VYN.CFG", cfg);                                       \
    (r).start();                                                   \
    ASSERT_TRUE((r).t.wait("Read now? (ynq):")) << (r).t.screen(); \
    STEP((r).t, "y", "... More (");                                \
  } while (0)

TEST(Config, ReadInTextModeCarriageReturnsDroppedCtrlZEndsIt) {
  Dir r;
  FIRSTPAGE(r, "LINES 12\r\nFGHIGH YEL\rLOW\r\n\032BOGUS 1\r\n");
  EXPECT_EQ(rowof(r.t, "... More ("), 9) << r.t.screen();  // as for 12 rows
}

TEST(Screen, LinesBeyondTheTerminalAreCutToItsRows) {
  Dir r;
  FIRSTPAGE(r, "LINES 30\r\n");
  EXPECT_EQ(rowof(r.t, "... More ("), 22) << r.t.screen();  // as for 25 rows without LINES
  // Smaller still: the next page is drawn for 20 rows.
  r.t.resize(20, 80);
  tty::nap(0.3);
  STEP(r.t, " ", "line 36\n... More (");
  EXPECT_EQ(rowof(r.t, "... More ("), 19) << r.t.screen();
}

TEST(Screen, ExportedLinesAndColumnsDoNotOverrideTheTerminalsSize) {
  Dir r;
  r.capture({{"a/x", 1, numbered("line", 40)}});
  r.start("LINES=50 COLUMNS=120");
  ASSERT_TRUE(r.t.wait("Read now? (ynq):")) << r.t.screen();
  STEP(r.t, "y", "... More (");
  EXPECT_EQ(rowof(r.t, "... More ("), 22) << r.t.screen();
}

// vynerr.msg with message 2 (no message to read) at its offset.
std::string errfile(const std::string& msg2) { return std::string(1593, '#') + "\n" + msg2; }

TEST(Errors, MessageLinesWithCrLfCountAsOneLineUpTo127Characters) {
  Dir r;
  r.put("FROM.BIX", "");
  r.put("vynerr.msg", errfile("2\r\n" + std::string(126, 'x') + "\r\nLAST LINE\r\n"));
  r.start();
  EXPECT_EQ(r.t.waitexit(), 1) << r.t.screen();
  EXPECT_NE(r.t.screen().find("LAST LINE"), std::string::npos) << r.t.screen();
}

TEST(Errors, ALineWiderThanTheScreenWrapsAndThePauseCountsItsRows) {
  Dir r;
  r.put("FROM.BIX", "");
  std::string wide = std::string(80, 'A') + std::string(20, 'B');  // one line read, two rows
  std::string msg = "22\n" + wide + "\n";
  for (auto& l : numbered("line", 21)) msg += l + "\n";
  r.put("vynerr.msg", errfile(msg));
  r.start();
  // 22 lines in 23 rows: a screenful of 25 rows, and the pause.
  ASSERT_TRUE(r.t.wait("... Press SPACE BAR for more ...")) << r.t.screen();
  EXPECT_EQ(r.t.row(0), std::string(80, 'A'));
  EXPECT_EQ(r.t.row(1), std::string(20, 'B'));
  EXPECT_EQ(r.t.row(22), "line 21");
  r.t.send(" ");
  EXPECT_EQ(r.t.waitexit(), 1) << r.t.screen();
}

}  // namespace

namespace {

// The same three lines again and again on a full screen (J with an empty
// name brings the conference prompt back), on the whole screen and within
// the rows of a LINES below the terminal's: each row shows its line, and
// the rows below the area stay blank.
TEST(Screen, RepeatedLinesScrollIntoPlaceOnAFullScreen) {
  for (int area : {25, 12}) {
    SCOPED_TRACE(area);
    Dir r;
    r.capture({{"a/x", 1, numbered("line", 3)}});
    if (area < 25) r.put("VYN.CFG", "LINES " + std::to_string(area) + "\r\n");
    r.start();
    ASSERT_TRUE(r.t.wait("Read now? (ynq):")) << r.t.screen();
    std::string keys;
    for (int i = 0; i < 12; i++) keys += "J\r";
    STEP(r.t, keys + "Jlast", "Conference/topic to join: last");
    std::vector<std::string> rows;
    std::istringstream in(r.t.screen());
    for (std::string l; std::getline(in, l);) rows.push_back(l);
    rows.resize(25);
    const char* const cycle[] = {"Conference/topic to join:", "", "Option? (ynq): J"};
    EXPECT_EQ(rows[(size_t)area - 1], "Conference/topic to join: last") << r.t.screen();
    for (int k = 1; k < area; k++)
      EXPECT_EQ(rows[(size_t)(area - 1 - k)], cycle[k % 3]) << "row " << area - 1 - k << ":\n"
                                                            << r.t.screen();
    for (int row = area; row < 25; row++) EXPECT_EQ(rows[(size_t)row], "") << r.t.screen();
  }
}

}  // namespace
