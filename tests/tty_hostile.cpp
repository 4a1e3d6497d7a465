// Hostile terminals: resizes at every kind of wait, small and wide screens,
// a terminal without colours, terminals that cannot be used at all, the
// terminal going away, Ctrl-Z and the terminal modes after every end.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include "msgs.h"
#include "tty.h"

namespace {

std::string crlf(const std::vector<Msg>& ms) { return msgfile(ms, "\r\n"); }

std::vector<std::string> numbered(const std::string& word, int n) {
  std::vector<std::string> v;
  for (int i = 1; i <= n; i++) v.push_back(word + " " + std::to_string(i));
  return v;
}

// Two long messages: 40 lines each, so that both are paged.
const std::string two_long = crlf({{"a/x", 1, numbered("line", 40)}, {"a/x", 2, numbered("body", 40)}});

// An editor that says which file it got, waits for Enter, then adds a line.
const std::string editor = "#!/bin/sh\necho \"editing $1\"\nread x\necho \"my comment\" >> \"$1\"\n";

void put(const tty::Scratch& d, const std::string& name, const std::string& body) {
  tty::writefile(d.path(name), body);
}

void with_editor(const tty::Scratch& d) {
  put(d, "ed.sh", editor);
  chmod(d.path("ed.sh").c_str(), 0755);
  put(d, "VYN.CFG", "EDITOR ./ed.sh\r\n");
}

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

// Sends keys and waits for what they must bring on the screen.
#define STEP(t, keys, text)                                                         \
  do {                                                                              \
    (t).send(keys);                                                                 \
    ASSERT_TRUE((t).wait(text)) << "after \"" << (keys) << "\":\n" << (t).screen(); \
  } while (0)

// The first page of message 2 on a screen of 12 rows: the header, then
// 12 - 5 lines (the header's end and 6 of the body), then the paging prompt.
void expect_second_message_for_12_rows(Tty& t) {
  // The prompt of a page of message 1 may still show above: the second
  // message's own comes after its sixth body line.
  t.wait("body 6\n... More (");
  ASSERT_TRUE(t.wait("... More (")) << t.screen();
  std::string s = t.screen();
  EXPECT_TRUE(has(s, "a/x #2, from member1")) << s;
  EXPECT_TRUE(has(s, "body 6\n")) << s;
  EXPECT_FALSE(has(s, "body 7")) << s;
}

// ---- resize ---------------------------------------------------------------

// A run in d on the two long messages, at the first page's "More" prompt.
void toFirstPage(Tty& t, const tty::Scratch& d) {
  t.start(d.dir);
  ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
  STEP(t, "y", "... More (");
}

TEST(Resize, WhileAPromptWaitsTheNextScreenIsDrawnForTheNewSize) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  Tty t(25, 80);
  t.start(d.dir);
  ASSERT_TRUE(t.wait("2 messages in a/x.  Read now? (ynq):")) << t.screen();
  t.resize(12, 60);
  tty::nap(0.5);
  STEP(t, "y", "... More (");
  std::string s = t.screen();
  EXPECT_TRUE(has(s, "line 6\n")) << s;
  EXPECT_FALSE(has(s, "line 7")) << s;
  // Larger again: the next screen takes all of it.
  t.resize(30, 100);
  tty::nap(0.5);
  STEP(t, "n", "End of message # 1.");
  STEP(t, "y", "... More (");
  EXPECT_TRUE(has(t.screen(), "body 24\n")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "body 25")) << t.screen();
}

TEST(Resize, WhileAMessageIsPagedTheRestIsDrawnForTheNewSize) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  Tty t(25, 80);
  ASSERT_NO_FATAL_FAILURE(toFirstPage(t, d));
  ASSERT_TRUE(has(t.screen(), "line 19\n")) << t.screen();
  t.resize(12, 80);
  tty::nap(0.5);
  // The next page is 9 lines (12 - 3), drawn at the bottom of the new screen.
  STEP(t, " ", "line 28\n... More (");
  EXPECT_TRUE(has(t.screen(), "line 20\n")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "line 29")) << t.screen();
  STEP(t, " ", "line 37\n... More (");
  STEP(t, " ", "End of message # 1.");
  t.send("y");
  expect_second_message_for_12_rows(t);
}

// Smaller at once: the rows that end at the cursor's show, the prompt on the
// last row, and the next key is answered there.
TEST(Resize, AtAMorePromptThePromptShowsAtOnceOnTheLastRow) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  Tty t(25, 80);
  ASSERT_NO_FATAL_FAILURE(toFirstPage(t, d));
  ASSERT_TRUE(t.wait("line 19\n... More (")) << t.screen();
  t.resize(12, 60);
  // Until the program has redrawn, the terminal shows its own cut of the old rows.
  for (int i = 0; i < 100 && t.row(10) != "line 19"; i++) tty::nap(0.05);
  EXPECT_EQ(t.row(10), "line 19") << t.screen();
  EXPECT_EQ(t.row(11).rfind("... More (", 0), 0u) << t.screen();
  EXPECT_EQ(t.cursor(), "11,19") << t.screen();  // just after the prompt
  // The old prompt stays in sight until the new page is drawn: wait for the page.
  STEP(t, " ", "line 28\n... More (");
  EXPECT_EQ(t.row(10), "line 28") << t.screen();
  EXPECT_FALSE(has(t.screen(), "line 29")) << t.screen();
}

// Rows below a LINES of VYN.CFG were never drawn: a resize shows them blank.
TEST(Resize, RowsNeverDrawnShowBlank) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  put(d, "VYN.CFG", "LINES 10\r\n");
  Tty t(25, 80);
  t.start(d.dir);
  ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
  t.resize(20, 70);
  tty::nap(0.5);
  STEP(t, "y", "... More (");
  t.resize(22, 80);
  tty::nap(0.5);
  STEP(t, " ", "... More (");
  EXPECT_EQ(t.screen().find('^'), std::string::npos) << t.screen();  // ^@, cut to ^ or not
}

TEST(Resize, AtATypedLineWhatWasTypedShowsAtOnceAndTypingGoesOn) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  Tty t(25, 80);
  ASSERT_NO_FATAL_FAILURE(toFirstPage(t, d));
  STEP(t, "n", "End of message # 1.");  // on the last row
  ASSERT_TRUE(step(t, "s", "Search string:"));
  ASSERT_TRUE(step(t, "bo", "Search string: bo"));
  t.resize(12, 60);
  ASSERT_TRUE(step(t, "", "Search string: bo", 2));
  EXPECT_EQ(t.row(11), "Search string: bo") << t.screen();
  ASSERT_TRUE(step(t, "dy 7", "Search string: body 7"));
  EXPECT_EQ(t.row(11), "Search string: body 7") << t.screen();
  t.key("Enter");
  expect_second_message_for_12_rows(t);
}

TEST(Resize, WhileTheEditorRunsThePromptsAfterItAreDrawnForTheNewSize) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  with_editor(d);
  Tty t(25, 80);
  ASSERT_NO_FATAL_FAILURE(toFirstPage(t, d));
  STEP(t, "n", "End of message # 1.");  // on the last row
  STEP(t, "f", "COMMENT to this message.  Are you sure? (Y/N):");
  STEP(t, "y", "Include original message in followup? (Y/N):");
  STEP(t, "n", "editing VYNTXT99.TMP");
  t.resize(12, 60);
  tty::nap(0.5);
  t.key("Enter");
  ASSERT_TRUE(t.wait("End of comment.  Send? (Y/N):")) << t.screen();
  STEP(t, "y", "End of message # 1.");
  t.send("y");
  expect_second_message_for_12_rows(t);
  EXPECT_EQ(tty::readfile(d.path("TO.BIX")), "join a x\r\ncomment 1\r\n\r\nmy comment\r\n.\r\nadd\r\n");
}

// ---- small and wide screens, no colours ---------------------------------------

TEST(Screen, TenRowsPageFiveLinesAtFirstThenSeven) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  Tty t(10, 80);
  t.start(d.dir);
  ASSERT_TRUE(t.wait("2 messages in a/x.  Read now? (ynq):")) << t.screen();
  STEP(t, "y", "line 4\n... More (");
  EXPECT_FALSE(has(t.screen(), "line 5")) << t.screen();
  STEP(t, " ", "line 11\n... More (");
  EXPECT_TRUE(has(t.screen(), "line 5\n")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "line 12")) << t.screen();
  STEP(t, "n", "End of message # 1.  (1 left)  Next? (ynq):");
}

TEST(Screen, ALineWiderThanTheScreenShowsEveryCharacterOnTheNextRows) {
  std::string wide;
  for (int i = 0; i < 98; i++) wide += (char)('a' + i % 26);
  for (int cols : {80, 40}) {
    SCOPED_TRACE(cols);
    tty::Scratch d;
    put(d, "FROM.BIX", crlf({{"a/x", 1, {wide, "after"}}}));
    Tty t(25, cols);
    t.start(d.dir);
    ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
    STEP(t, "y", "Continue? (ynq):");
    std::string rows;
    for (int c = 0; c < 98; c += cols) rows += wide.substr((size_t)c, (size_t)cols) + "\n";
    // (98 characters and the line end: the reader gives the end as an empty line.)
    EXPECT_TRUE(has(t.screen(), "\n" + rows + "\nafter\n")) << t.screen();
  }
}

TEST(Screen, TwoHundredColumnsShowAndKeepWholeLines) {
  const std::string wide(98, 'w');
  {
    tty::Scratch d;
    put(d, "FROM.BIX", crlf({{"a/x", 1, {wide + "|"}}}));
    Tty t(25, 200);
    t.start(d.dir);
    ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
    STEP(t, "y", "End of a/x.  Continue? (ynq):");
    // The reader's lines hold 98 characters: the rest comes as the next line.
    EXPECT_TRUE(has(t.screen(), "\n" + wide + "\n|\n")) << t.screen();
  }
  // A fatal end leaves every column of its last screen readable.
  tty::Scratch d;
  const std::string bad = std::string(90, 'h') + " #1 , x";
  put(d, "FROM.BIX", crlf({{"a/x", 1, {"one"}}}) + "==========\r\n" + bad + "\r\n");
  Tty t(25, 200);
  t.start(d.dir);
  EXPECT_EQ(t.waitexit(), 1) << t.screen();
  EXPECT_TRUE(has(t.screen(), "Line is " + bad + "\n")) << t.screen();
}

// The SGR sequence in effect where text begins on the screen with escapes.
std::string sgr_before(const std::string& esc, const std::string& text) {
  size_t at = esc.find(text);
  if (at == std::string::npos) return "(no " + text + ")";
  size_t e = esc.rfind("\033[", at);
  size_t nl = esc.rfind('\n', at);
  if (e == std::string::npos || (nl != std::string::npos && e < nl)) return "";
  return esc.substr(e, at - e);
}

// Escapes shown as \e.
std::string visible(const std::string& esc) {
  std::string s;
  for (char ch : esc) s += ch == '\033' ? std::string("\\e") : std::string(1, ch);
  return s;
}

TEST(Screen, WithoutColoursTheHighlightIsReverseVideo) {
  struct Case {
    const char* what;
    const char* cfg;
  } cases[] = {
      {"the default colours", nullptr},
      {"colours from VYN.CFG", "FGHIGH YELLOW\r\nBGHIGH BLUE\r\n"},
      {"a white highlight", "FGHIGH WHITE\r\nBGHIGH BLUE\r\n"},
      {"a coloured normal text", "FGNORM YELLOW\r\nBGNORM BLUE\r\n"},
      {"the highlight in the normal colours", "FGHIGH LIGHTGRAY\r\nBGHIGH BLACK\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    tty::Scratch d;
    put(d, "FROM.BIX", crlf({{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}}));
    if (c.cfg) put(d, "VYN.CFG", c.cfg);
    Tty t;
    t.start(d.dir, "", "TERM=vt100");
    ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
    STEP(t, "y", "End of message # 1.");
    std::string esc = t.screenesc();
    for (const char* text : {"End of message # 1.", "a/x #1, from member1"}) {
      std::string sgr = sgr_before(esc, text);
      EXPECT_NE(sgr.find('7'), std::string::npos) << text << " in\n" << visible(esc);
    }
    EXPECT_EQ(sgr_before(esc, "one"), "") << visible(esc);  // the message text is normal
  }
}

TEST(Screen, CtrlLRedrawsWhatAnotherProgramWroteOver) {
  tty::Scratch d;
  put(d, "FROM.BIX", two_long);
  Tty t(25, 80);
  t.start(d.dir);
  ASSERT_TRUE(t.wait("2 messages in a/x.  Read now? (ynq):")) << t.screen();
  for (const char* at : {"prompt", "line editor"}) {
    SCOPED_TRACE(at);
    std::string before = t.screen();
    t.scribble("\033[2J\033[1;1HBROADCAST MESSAGE");
    ASSERT_TRUE(t.wait("BROADCAST MESSAGE")) << t.screen();
    t.key("C-l");
    ASSERT_TRUE(t.wait(std::string(at) == "prompt" ? "Read now? (ynq):" : "Search string: bo")) << t.screen();
    EXPECT_EQ(t.screen(), before);
    if (std::string(at) == "prompt") {
      STEP(t, "y", "... More (");
      STEP(t, "s", "Search string:");
      STEP(t, "bo", "Search string: bo");
    }
  }
  t.send("dy");  // typing goes on after the redraw
  ASSERT_TRUE(t.wait("Search string: body")) << t.screen();
}

// ---- terminals that cannot be used --------------------------------------------

TEST(Unusable, TerminalIsRefusedWithOneLineAndStatus1TouchingNoFile) {
  struct Case {
    const char* args;
    const char* env;
    const char* line;
    const char* wrap = "";  // what runs the program
  } cases[] = {
      {"", "TERM=unknown-xyz", "vyn: unknown terminal type 'unknown-xyz'"},
      {"", "", "vyn: TERM is not set", "env -u TERM"},
      {"", "TERM=", "vyn: TERM is not set"},
      {"", "TERM=dumb", "vyn: terminal type 'dumb' cannot place the cursor"},
      {"</dev/null", "", "vyn: standard input and output must be a terminal"},
      {">/dev/null", "", "vyn: standard input and output must be a terminal"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.wrap) + c.env + c.args);
    tty::Scratch d;
    tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
    put(d, "CONF.BIX", crlf({{"a/x", 1, {"one"}}}));
    auto before = tty::snapshot(d.dir);
    Tty t;
    t.wrap = c.wrap;
    t.start(d.dir, c.args, c.env);
    EXPECT_EQ(t.waitexit(), 1) << t.screen();
    std::string s = t.screen();
    while (!s.empty() && s.back() == '\n') s.pop_back();
    EXPECT_EQ(s, c.line);
    EXPECT_EQ(tty::changes(before, d.dir), "");
  }
}

TEST(Unusable, WithoutAnyTerminalTheErrorGoesToStandardError) {
  tty::Scratch d;
  tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
  auto before = tty::snapshot(d.dir);
  std::string out, err = d.path("err");
  int st =
      tty::runcmd({"/bin/sh", "-c",
                   "cd " + tty::shq(d.dir) + " && " + tty::shq(VYN_BIN) + " </dev/null 2>" + tty::shq(err)},
                  &out);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(out, "");
  EXPECT_EQ(tty::readfile(err), "vyn: standard input and output must be a terminal\n");
  std::remove(err.c_str());
  EXPECT_EQ(tty::changes(before, d.dir), "");
}

// ---- the terminal goes away ----------------------------------------------------

// A capture whose background scan takes seconds: two short messages for the
// scan-ahead, then a thousand of 100000 empty lines each.
std::string slow_capture() {
  std::string s = msgfile({{"a/x", 1, {"one"}}, {"b/y", 2, {"two"}}});
  std::string blk = msgfile({{"b/y", 3, {}}}) + std::string(100000, '\n');
  s.reserve(s.size() + 1000 * blk.size());
  for (int i = 0; i < 1000; i++) s += blk;
  return s;
}

TEST(Hangup, ProgramEndsAtOnceTouchingNoFile) {
  const std::string slow = slow_capture();
  struct Case {
    const char* what;
    bool signal;    // SIGHUP to the program; else the terminal is taken away
    bool scanning;  // the background scan is still running at the time
    int status;
  } cases[] = {
      {"SIGHUP at a prompt", true, false, 129},
      {"terminal gone while a prompt waits", false, false, 1},
      {"terminal gone while the background scan runs", false, true, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    tty::Scratch d;
    if (c.scanning)
      put(d, "FROM.BIX", slow);
    else
      tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
    put(d, "CONF.BIX", crlf({{"z/z", 9, {"kept"}}}));
    auto before = tty::snapshot(d.dir);
    Tty t;
    t.start(d.dir);
    ASSERT_TRUE(t.wait("Read now? (ynq):", 20)) << t.screen();
    int pid = t.pid();
    ASSERT_GT(pid, 0);
    if (c.scanning) {
      long a = t.cputicks(), n = 0;
      for (int i = 0; i < 20 && (n = t.cputicks() - a) < 3; i++) tty::nap(0.1);
      ASSERT_GE(n, 3) << "the background scan is not running";
    } else {
      tty::nap(0.5);  // the sample is scanned whole: the wait blocks
    }
    auto t0 = std::chrono::steady_clock::now();
    if (c.signal)
      kill(pid, SIGHUP);
    else
      t.hangup();
    while (t.status() == -1 && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10))
      tty::nap(0.02);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(t.status(), c.status);
    EXPECT_LT(took, 2.0) << "ended " << took << " s after the hangup";
    EXPECT_EQ(tty::changes(before, d.dir), "");
  }
}

// ---- Ctrl-Z and the terminal modes ------------------------------------------------

// The shell's check, once the program has ended: its status and whether the
// terminal modes are those taken before it started.
const std::string endcheck =
    "s=$?; [ \"$(stty -g)\" = \"$a\" ] && echo \"end $s kept\" || echo \"end $s changed\"";

// Runs the program from an interactive shell in the pane, the terminal modes
// taken just before; with check, the shell's check follows on the same line.
// (A program stopped with Ctrl-Z lets the shell go on with the line.)
void runsh(Tty& t, const std::string& dir, bool check) {
  t.startsh(dir);
  ASSERT_TRUE(t.wait("$")) << t.screen();
  t.send("a=$(stty -g); \"$VYN\"" + (check ? "; " + endcheck : ""));
  t.key("Enter");
}

// Ctrl-C, then the shell's check once the program is gone.
void interrupt(Tty& t) {
  int p = t.pid();
  ASSERT_GT(p, 0);
  t.key("C-c");
  for (int i = 0; i < 200 && t.pid() != -1; i++) tty::nap(0.05);
  ASSERT_EQ(t.pid(), -1) << t.screen();
  t.send(endcheck);
  t.key("Enter");
  EXPECT_TRUE(t.wait("end 130 kept")) << t.screen();
}

// Asks the stopped program's shell whether the terminal modes are those of before.
void expect_modes_restored(Tty& t) {
  t.send("[ \"$(stty -g)\" = \"$a\" ] && echo modes-kept || echo modes-changed");
  t.key("Enter");
  EXPECT_TRUE(t.wait("\nmodes-kept")) << t.screen();
}

TEST(Suspend, CtrlZGivesTheTerminalBackAndFgBringsTheScreenBack) {
  tty::Scratch d;
  tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
  Tty t;
  runsh(t, d.dir, false);
  ASSERT_TRUE(t.wait("5 messages in abc.de/main.  Read now? (ynq):")) << t.screen();
  t.key("C-z");
  ASSERT_TRUE(t.wait("Stopped")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "Read now")) << t.screen();
  expect_modes_restored(t);
  t.send("fg");
  t.key("Enter");
  ASSERT_TRUE(t.wait("5 messages in abc.de/main.  Read now? (ynq):")) << t.screen();
  STEP(t, "y", "End of message # 1021.");
  interrupt(t);
}

TEST(Suspend, CtrlZWhileTheEditorRunsLeavesTheEditorItsTerminal) {
  tty::Scratch d;
  tty::copyfile(tty::src("data/sample/FROM.BIX"), d.path("FROM.BIX"));
  with_editor(d);
  Tty t;
  runsh(t, d.dir, false);
  ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
  STEP(t, "y", "End of message # 1021.");
  STEP(t, "f", "Are you sure? (Y/N):");
  STEP(t, "y", "Include original message in followup? (Y/N):");
  STEP(t, "n", "editing VYNTXT99.TMP");
  t.key("C-z");
  ASSERT_TRUE(t.wait("Stopped")) << t.screen();
  t.send("fg");
  t.key("Enter");
  tty::nap(0.5);
  // The editor reads on in its own terminal modes: what is typed is echoed.
  t.send("typed at the editor");
  ASSERT_TRUE(t.wait("typed at the editor")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "End of message # 1021.")) << t.screen();
  t.key("Enter");
  ASSERT_TRUE(t.wait("End of comment.  Send? (Y/N):")) << t.screen();
  STEP(t, "y", "End of message # 1021.");
  interrupt(t);
  EXPECT_TRUE(has(tty::readfile(d.path("TO.BIX")), "\r\nmy comment\r\n.\r\nadd\r\n"));
}

TEST(Modes, EveryEndGivesTheTerminalModesBack) {
  const std::string sample = tty::readfile(tty::src("data/sample/FROM.BIX"));
  const std::string one = crlf({{"a/x", 1, {"one"}}});
  struct Case {
    const char* what;
    const char* cfg;  // VYN.CFG, if any
    std::string capture;
    const char* keys;  // once the first prompt shows: "C-c" that key, "TERM" that
                       // signal, else keys typed one at a time
    int status;
  } cases[] = {
      {"quit with nothing read", nullptr, sample, "qq", 0},
      {"the update", nullptr, one, "yyyy", 0},
      {"a fatal error", nullptr, "", nullptr, 1},
      {"a configuration error", "LINES 9\r\n", sample, nullptr, 1},
      {"Ctrl-C", nullptr, sample, "C-c", 130},
      {"SIGTERM", nullptr, sample, "TERM", 143},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    tty::Scratch d;
    if (!c.capture.empty()) put(d, "FROM.BIX", c.capture);
    if (c.cfg) put(d, "VYN.CFG", c.cfg);
    Tty t;
    runsh(t, d.dir, true);
    if (c.keys) {
      ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
      std::string k = c.keys;
      if (k == "C-c") {
        t.key(k);
      } else if (k == "TERM") {
        int p = t.pid();
        ASSERT_GT(p, 0);
        kill(p, SIGTERM);
      } else {
        for (char ch : k) {
          t.send(std::string(1, ch));
          tty::nap(0.3);
        }
      }
    }
    EXPECT_TRUE(t.wait("end " + std::to_string(c.status) + " kept")) << t.screen();
  }
}

}  // namespace
