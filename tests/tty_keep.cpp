// What the user writes is kept: a long comment cut off at any moment leaves
// TO.BIX with whole blocks only, and its lines in VYNDEAD.TXT after a hangup
// or, after a kill, at the next start (a second signal while they are
// written cuts nothing); two runs whose TO.BIX are one file take turns; a
// comment that cannot go into TO.BIX is kept in VYNDEAD.TXT; a TO.BIX that
// is a link stays one;
// Ctrl-C while a line is typed is ignored; one run at a time in a folder;
// files that cannot be read or written are named with the system's reason.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include "msgs.h"
#include "tty.h"

namespace {

const std::vector<Msg> capture = {{"abc/main", 1, {"Reply to me."}}, {"abc/main", 2, {"Two."}}};
const std::string OLD = "join x y\r\ncomment 9\r\nold\r\n.\r\nadd\r\n";
const std::string HEAD = "join abc main\r\ncomment 1\r\n";

// From "Read now" to the update's question, the first message read.
::testing::AssertionResult readone(Tty& t) {
  auto r = step(t, "y", "End of message # 1.");
  if (r) r = step(t, "q", "Revisit? (ynq):");
  if (r) r = step(t, "q", "Quit? (ynq):");
  if (r) r = step(t, "q", "Update CONF.BIX? (Y/N):");
  return r;
}

// Line i of a long comment: 120 of them are over 8 KB.
std::string cline(int i) {
  char b[16];
  snprintf(b, sizeof b, "line %03d ", i);
  return b + std::string(61, (char)('a' + i % 26));
}
std::string clines(int n, const std::string& eol) {
  std::string s;
  for (int i = 1; i <= n; i++) s += cline(i) + eol;
  return s;
}

struct Folder {
  tty::Scratch d;
  Tty t;
  std::string path(const std::string& n) const { return d.path(n); }
  void put(const std::string& n, const std::string& body) { tty::writefile(path(n), body); }
  // Into message 1 of abc/main, then F and Y at "Are you sure" (in run
  // on, this folder's first one when none is given).
  ::testing::AssertionResult tocomment(const std::string& next, Tty* on = nullptr) {
    Tty& u = on ? *on : t;
    auto r = step(u, "", "Read now? (ynq):");
    if (r) u.send("y"), r = step(u, "", "End of message # 1.");
    if (r) u.send("f"), r = step(u, "", "Are you sure? (Y/N):");
    if (r) u.send("y"), r = step(u, "", next);
    return r;
  }
  // Types lines from..to, each ended by Enter, waiting for each ten to show.
  ::testing::AssertionResult type(int from, int to) {
    for (int i = from; i <= to; i += 10) {
      std::string s;
      int last = std::min(to, i + 9);
      for (int k = i; k <= last; k++) s += cline(k) + "\r";
      t.send(s);
      auto r = step(t, "", ">");
      for (int w = 0; r && w < 200 && t.screen().find(cline(last)) == std::string::npos; w++) tty::nap(0.05);
      if (!r || t.screen().find(cline(last)) == std::string::npos)
        return ::testing::AssertionFailure() << "line " << last << " not shown:\n" << t.screen();
    }
    return step(t, "", ">");
  }
};

// The names in a directory, one a line (a link that points at itself too).
std::string names(const std::string& dir) {
  std::string s;
  std::vector<std::string> v;
  for (auto& e : std::filesystem::directory_iterator(dir)) v.push_back(e.path().filename());
  std::sort(v.begin(), v.end());
  for (auto& n : v) s += n + "\n";
  return s;
}

enum Moment { TYPING, SEND, AFTER };
enum How { KILL, HUP, TERM, GONE };

TEST(Keep, LongCommentCutOffLeavesOnlyWholeBlocksAndItsLinesAfterAHangup) {
  const struct {
    bool edit;
    Moment at;
    How how;
  } cases[] = {
      {false, TYPING, KILL}, {false, TYPING, HUP}, {false, TYPING, TERM}, {false, TYPING, GONE},
      {false, SEND, KILL},   {false, SEND, HUP},   {false, SEND, TERM},   {false, AFTER, KILL},
      {false, AFTER, HUP},   {true, SEND, KILL},   {true, SEND, HUP},     {true, AFTER, TERM},
  };
  const char* hows[] = {"SIGKILL", "SIGHUP", "SIGTERM", "terminal gone"};
  const char* ats[] = {"while typed", "at Send", "after Send"};
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.edit ? "edited, " : "typed, ") + hows[c.how] + " " + ats[c.at]);
    Folder r;
    r.put("FROM.BIX", msgfile(capture, "\r\n"));
    r.put("TO.BIX", OLD);
    // The editor adds 120 lines (LF) to the file it is given.
    r.put("reply", clines(120, "\n"));
    r.put("ed.sh", "#!/bin/sh\ncat " + tty::shq(r.path("reply")) + " >> \"$1\"\n");
    chmod(r.path("ed.sh").c_str(), 0755);
    r.put("VYN.CFG", c.edit ? "EDITOR " + r.path("ed.sh") + "\r\n" : "");
    r.t.start(r.d.dir);
    int n = c.at == TYPING ? 60 : 120;  // lines the program has taken
    std::string text = c.edit ? "\r\n" + clines(120, "\r\n") : clines(n, "\r\n");
    if (c.edit) {
      ASSERT_TRUE(r.tocomment("Include original message in followup? (Y/N):"));
      r.t.send("n");
    } else {
      ASSERT_TRUE(r.tocomment(">"));
      ASSERT_TRUE(r.type(1, n));
      if (c.at != TYPING) r.t.send(".\r");
    }
    if (c.at != TYPING) {
      ASSERT_TRUE(step(r.t, "", "End of comment.  Send? (Y/N):"));
    }
    if (c.at == AFTER) {
      ASSERT_TRUE(step(r.t, "y", "End of message # 1."));
    }
    int pid = r.t.pid();
    ASSERT_GT(pid, 0);
    if (c.how == GONE)
      r.t.hangup();
    else
      kill(pid, c.how == KILL ? SIGKILL : c.how == HUP ? SIGHUP : SIGTERM);
    const int status[] = {137, 129, 143, 1};
    EXPECT_EQ(r.t.waitexit(), status[c.how]);

    std::string block = HEAD + (c.edit ? "\r\n" + clines(120, "\r\n") : text) + ".\r\nadd\r\n";
    EXPECT_EQ(tty::readfile(r.path("TO.BIX")), c.at == AFTER ? OLD + block : OLD);
    EXPECT_FALSE(tty::exists(r.path("TO.$$$")));
    bool dead = c.how != KILL && c.at != AFTER;
    if (dead) {
      EXPECT_EQ(tty::readfile(r.path("VYNDEAD.TXT")), text);
    } else {
      EXPECT_FALSE(tty::exists(r.path("VYNDEAD.TXT")));
    }
    // The editor's file until its lines are in TO.BIX; the typed lines
    // until they are in TO.BIX or VYNDEAD.TXT.
    bool kept = c.at != AFTER, left = !c.edit && kept && !dead;
    EXPECT_EQ(tty::readfile(r.path("VYNTXT99.TMP")), c.edit && kept ? "\r\n" + clines(120, "\n") : "");
    EXPECT_EQ(tty::readfile(r.path("VYNLIN99.TMP")), left ? text : "");
    // The lock is the folder's own: no file of it is ever left.
    EXPECT_FALSE(tty::exists(r.path("VYN.LCK")));

    // The next run keeps the typed lines a kill left, at its start; then a
    // comment typed goes into TO.BIX, and nothing is kept twice.
    r.put("VYN.CFG", "");
    Tty next;
    next.start(r.d.dir);
    ASSERT_TRUE(step(next, "", "Read now? (ynq):"));
    EXPECT_EQ(next.screen().find("The lines of a comment left in VYNLIN99.TMP are kept in "
                                 "VYNDEAD.TXT.") != std::string::npos,
              left)
        << next.screen();
    ASSERT_TRUE(r.tocomment(">", &next));
    ASSERT_TRUE(step(next, "new\r.\r", "End of comment.  Send? (Y/N):"));
    ASSERT_TRUE(step(next, "y", "End of message # 1."));
    next.key("C-c");
    EXPECT_EQ(next.waitexit(), 130);
    EXPECT_EQ(tty::readfile(r.path("TO.BIX")),
              (c.at == AFTER ? OLD + block : OLD) + HEAD + "new\r\n.\r\nadd\r\n");
    if (dead || left) {
      EXPECT_EQ(tty::readfile(r.path("VYNDEAD.TXT")), text);
    } else {
      EXPECT_FALSE(tty::exists(r.path("VYNDEAD.TXT")));
    }
    EXPECT_FALSE(tty::exists(r.path("VYNLIN99.TMP")));
  }
}

// The program a tracer runs under a test's terminal: the tracer's child.
int traced(Tty& t) {
  int p = t.pid();
  for (int i = 0; p > 0 && i < 100; i++) {
    std::string id = std::to_string(p);
    int c = atoi(tty::readfile("/proc/" + id + "/task/" + id + "/children").c_str());
    if (c > 0) return c;
    tty::nap(0.05);
  }
  return -1;
}

// The tracer of the kill tests, to hold the program (KILLAT_PAUSE seconds)
// at its n-th file call from the creation of a file whose name ends in end.
std::string holdat(const std::string& end, int n) {
  return tty::shq(KILLAT_BIN) + " " + tty::shq(end) + " " + std::to_string(n) + " /dev/null";
}

// SIGTERM, then SIGHUP while the dead letter is still being written (the
// program held by a tracer at its first write into VYNDEAD.TXT): the second
// signal waits, every typed line reaches VYNDEAD.TXT, and VYNLIN99.TMP goes.
TEST(Keep, SecondSignalWhileTheDeadLetterIsWrittenCutsNothing) {
  Folder r;
  r.put("FROM.BIX", msgfile(capture, "\r\n"));
  r.put("VYN.CFG", "");
  r.t.wrap = holdat("VYNDEAD.TXT", 2);  // its open, then its first write
  r.t.start(r.d.dir, "", "KILLAT_PAUSE=1.5");
  ASSERT_TRUE(r.tocomment(">"));
  ASSERT_TRUE(r.type(1, 30));
  int pid = traced(r.t);
  ASSERT_GT(pid, 0);
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && !tty::exists(r.path("VYNDEAD.TXT")); i++) tty::nap(0.02);
  ASSERT_TRUE(tty::exists(r.path("VYNDEAD.TXT")));
  kill(pid, SIGHUP);
  EXPECT_EQ(r.t.waitexit(), 143);
  EXPECT_EQ(tty::readfile(r.path("VYNDEAD.TXT")), clines(30, "\r\n"));
  EXPECT_FALSE(tty::exists(r.path("VYNLIN99.TMP")));
}

// Two folders whose TO.BIX are links to one file, a comment from each at
// once; the first is held by a tracer in its commit (at its first write of
// TO.$$$). The second waits for it, or, held longer than it waits, keeps
// its comment in VYNDEAD.TXT and says why. A program that adds to the file
// meanwhile makes the first keep its comment there instead: nothing is
// lost or twice, and each screen tells what happened.
TEST(Keep, CommentsFromTwoFoldersIntoOneToBixTakeTurns) {
  enum Other { WAITS, GIVES_UP, APPENDS };
  const struct {
    Other other;
    const char* hold;  // seconds
  } cases[] = {{WAITS, "1"}, {GIVES_UP, "5"}, {APPENDS, "1"}};
  const std::string extra = "join z z\r\ncomment 7\r\n.\r\nquit\r\n";
  for (auto& c : cases) {
    SCOPED_TRACE(c.other);
    tty::Scratch out;
    Folder a, b;
    tty::writefile(out.path("TO.BIX"), OLD);
    std::string outdir = "../" + std::filesystem::path(out.dir).filename().string();
    for (Folder* f : {&a, &b}) {
      f->put("FROM.BIX", msgfile(capture, "\r\n"));
      f->put("VYN.CFG", "");
      ASSERT_EQ(symlink((outdir + "/TO.BIX").c_str(), f->path("TO.BIX").c_str()), 0);
    }
    a.t.wrap = holdat("TO.$$$", 2);
    a.t.start(a.d.dir, "", std::string("KILLAT_PAUSE=") + c.hold);
    b.t.start(b.d.dir);
    ASSERT_TRUE(a.tocomment(">"));
    ASSERT_TRUE(b.tocomment(">"));
    ASSERT_TRUE(step(a.t, "from A\r.\r", "End of comment.  Send? (Y/N):"));
    ASSERT_TRUE(step(b.t, "from B\r.\r", "End of comment.  Send? (Y/N):"));
    a.t.send("y");
    // A holds the lock of OUT: B's commit comes now, or, past A's, later.
    for (int i = 0; i < 200 && !tty::exists(out.path("TO.$$$")); i++) tty::nap(0.01);
    ASSERT_TRUE(tty::exists(out.path("TO.$$$")));
    if (c.other == APPENDS) {
      std::ofstream(out.path("TO.BIX"), std::ios::app | std::ios::binary) << extra;
      ASSERT_TRUE(step(a.t, "", "End of message # 1."));
    }
    b.t.send("y");
    ASSERT_TRUE(step(a.t, "", "End of message # 1."));
    ASSERT_TRUE(step(b.t, "", "End of message # 1."));
    std::string fromA = HEAD + "from A\r\n.\r\nadd\r\n", fromB = HEAD + "from B\r\n.\r\nadd\r\n";
    std::string kept = "\nThe comment is kept in VYNDEAD.TXT.\n";
    switch (c.other) {
      case WAITS:
        EXPECT_EQ(tty::readfile(out.path("TO.BIX")), OLD + fromA + fromB);
        break;
      case GIVES_UP:
        EXPECT_EQ(tty::readfile(out.path("TO.BIX")), OLD + fromA);
        EXPECT_NE(b.t.screen().find("###  Cannot write TO.BIX  ###\nAnother VYN is adding a "
                                    "comment to " +
                                    outdir + "/TO.BIX" + kept),
                  std::string::npos)
            << b.t.screen();
        EXPECT_EQ(tty::readfile(b.path("VYNDEAD.TXT")), fromB);
        break;
      case APPENDS:
        EXPECT_EQ(tty::readfile(out.path("TO.BIX")), OLD + extra + fromB);
        EXPECT_NE(a.t.screen().find("###  Cannot write TO.BIX  ###\n" + outdir +
                                    "/TO.BIX was changed by another program meanwhile" + kept),
                  std::string::npos)
            << a.t.screen();
        EXPECT_EQ(tty::readfile(a.path("VYNDEAD.TXT")), fromA);
        break;
    }
    for (Folder* f : {&a, &b}) {
      bool dead = (f == &b && c.other == GIVES_UP) || (f == &a && c.other == APPENDS);
      EXPECT_EQ(f->t.screen().find("Cannot") != std::string::npos, dead) << f->t.screen();
      EXPECT_EQ(tty::exists(f->path("VYNDEAD.TXT")), dead);
      f->t.key("C-c");
      EXPECT_EQ(f->t.waitexit(), 130);
    }
    EXPECT_EQ(names(out.dir), "TO.BIX\n");  // no TO.$$$, no lock file left
  }
}

// Two folders whose TO.BIX are hard links of one file (appended to in
// place), a comment from each; the first is held by a tracer in its commit,
// its lock on the file taken. The second waits for it; or the first is
// killed there, its block's journal on disk and TO.BIX not yet written, and
// its next start, before or after the second's comment, finishes the block
// in TO.BIX or, the file changed since, keeps it in VYNDEAD.TXT: each block
// once, whole, where the screens say, and the file's links kept.
TEST(Keep, CommentsThroughHardLinksTakeTurnsAndAKilledOneIsFinishedOnce) {
  enum Case { WAITS, KILLED_THEN_OTHER, KILLED_ALONE };
  for (Case c : {WAITS, KILLED_THEN_OTHER, KILLED_ALONE}) {
    SCOPED_TRACE(c);
    Folder a, b;
    for (Folder* f : {&a, &b}) {
      f->put("FROM.BIX", msgfile(capture, "\r\n"));
      f->put("VYN.CFG", "");
    }
    a.put("TO.BIX", OLD);
    ASSERT_EQ(link(a.path("TO.BIX").c_str(), b.path("TO.BIX").c_str()), 0);
    // Held at the open of TO.BIX for the block: the journal is whole by then.
    a.t.wrap = holdat("VYNJRN99.TMP", 8);
    a.t.start(a.d.dir, "", c == WAITS ? "KILLAT_PAUSE=1" : "KILLAT_PAUSE=20");
    b.t.start(b.d.dir);
    ASSERT_TRUE(a.tocomment(">"));
    ASSERT_TRUE(b.tocomment(">"));
    ASSERT_TRUE(step(a.t, "from A\r.\r", "End of comment.  Send? (Y/N):"));
    ASSERT_TRUE(step(b.t, "from B\r.\r", "End of comment.  Send? (Y/N):"));
    a.t.send("y");
    std::string fromA = HEAD + "from A\r\n.\r\nadd\r\n", fromB = HEAD + "from B\r\n.\r\nadd\r\n";
    for (int i = 0; i < 300 && tty::readfile(a.path("VYNJRN99.TMP")).size() <= fromA.size(); i++)
      tty::nap(0.01);
    ASSERT_GT(tty::readfile(a.path("VYNJRN99.TMP")).size(), fromA.size());
    EXPECT_EQ(tty::readfile(a.path("TO.BIX")), OLD);
    if (c != WAITS) {
      int pid = traced(a.t);
      ASSERT_GT(pid, 0);
      kill(pid, SIGKILL);
      for (int i = 0; i < 200 && kill(pid, 0) == 0; i++) tty::nap(0.02);
    }
    Tty next;
    if (c == KILLED_ALONE) {
      next.start(a.d.dir);
      ASSERT_TRUE(step(next, "", "Read now? (ynq):"));
      EXPECT_NE(next.screen().find("The comment a run cut short is now whole in TO.BIX."), std::string::npos)
          << next.screen();
    }
    b.t.send("y");
    ASSERT_TRUE(step(b.t, "", "End of message # 1."));
    if (c == WAITS) {
      ASSERT_TRUE(step(a.t, "", "End of message # 1."));
    }
    if (c == KILLED_THEN_OTHER) {
      next.start(a.d.dir);
      ASSERT_TRUE(step(next, "", "Read now? (ynq):"));
      EXPECT_NE(next.screen().find("TO.BIX changed since the last run: the comment cut short goes to "
                                   "VYNDEAD.TXT.\nThe comment a run cut short is now whole in VYNDEAD.TXT."),
                std::string::npos)
          << next.screen();
    }
    std::string to = tty::readfile(a.path("TO.BIX"));
    EXPECT_EQ(tty::readfile(b.path("TO.BIX")), to);
    EXPECT_EQ(to, c == KILLED_THEN_OTHER ? OLD + fromB : OLD + fromA + fromB);
    EXPECT_EQ(tty::readfile(a.path("VYNDEAD.TXT")), c == KILLED_THEN_OTHER ? fromA : "");
    for (Folder* f : {&a, &b}) {
      EXPECT_FALSE(tty::exists(f->path("VYNJRN99.TMP")));
      EXPECT_FALSE(tty::exists(f->path("VYNLIN99.TMP")));
      EXPECT_FALSE(tty::exists(f->path("TO.$$$")));
      EXPECT_EQ(f->t.screen().find("Cannot"), std::string::npos) << f->t.screen();
    }
  }
}

// TO.BIX cannot be written (a folder stands where its new copy is made, or
// where TO.BIX was when the comment was begun): the comment goes whole into
// VYNDEAD.TXT with the true reason, and the next comment, written, leaves
// it there.
TEST(Keep, CommentThatCannotGoIntoToBixIsKeptInVyndeadForGood) {
  for (const char* folder : {"TO.$$$", "TO.BIX"}) {
    SCOPED_TRACE(folder);
    bool late = strcmp(folder, "TO.BIX") == 0;  // made while the comment is typed
    Folder r;
    r.put("FROM.BIX", msgfile(capture, "\r\n"));
    r.put("VYN.CFG", "");
    r.put("TO.BIX", OLD);
    if (!late) {
      ASSERT_EQ(mkdir(r.path(folder).c_str(), 0755), 0);
    }
    r.t.start(r.d.dir);
    ASSERT_TRUE(r.tocomment(">"));
    ASSERT_TRUE(step(r.t, "first\r.\r", "End of comment.  Send? (Y/N):"));
    if (late) {
      ASSERT_EQ(unlink(r.path(folder).c_str()), 0);
      ASSERT_EQ(mkdir(r.path(folder).c_str(), 0755), 0);
    }
    ASSERT_TRUE(step(r.t, "y", "End of message # 1."));
    EXPECT_NE(r.t.screen().find("###  Cannot write TO.BIX  ###\nIs a directory\n"
                                "The comment is kept in VYNDEAD.TXT.\n"),
              std::string::npos)
        << r.t.screen();
    ASSERT_EQ(rmdir(r.path(folder).c_str()), 0);
    if (late) r.put("TO.BIX", OLD);
    ASSERT_TRUE(step(r.t, "f", "Are you sure? (Y/N):"));
    ASSERT_TRUE(step(r.t, "y", ">"));
    ASSERT_TRUE(step(r.t, "second\r.\r", "End of comment.  Send? (Y/N):"));
    ASSERT_TRUE(step(r.t, "y", "End of message # 1."));
    r.t.key("C-c");
    EXPECT_EQ(r.t.waitexit(), 130);
    EXPECT_EQ(tty::readfile(r.path("TO.BIX")), OLD + HEAD + "second\r\n.\r\nadd\r\n");
    EXPECT_EQ(tty::readfile(r.path("VYNDEAD.TXT")), HEAD + "first\r\n.\r\nadd\r\n");
    EXPECT_FALSE(tty::exists(r.path("VYNLIN99.TMP")));
  }
}

// A TO.BIX that is a symbolic link into another folder stays a link, and
// the file it points at gets the block.
TEST(Keep, ToBixThatIsASymbolicLinkStaysOneAndItsTargetGetsTheBlock) {
  Folder r;
  r.put("FROM.BIX", msgfile(capture, "\r\n"));
  r.put("VYN.CFG", "");
  ASSERT_EQ(mkdir(r.path("out").c_str(), 0755), 0);
  r.put("out/script.bix", OLD);
  ASSERT_EQ(symlink("out/script.bix", r.path("TO.BIX").c_str()), 0);
  r.t.start(r.d.dir);
  ASSERT_TRUE(r.tocomment(">"));
  ASSERT_TRUE(step(r.t, "Hello\r.\r", "End of comment.  Send? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", "End of message # 1."));
  r.t.key("C-c");
  EXPECT_EQ(r.t.waitexit(), 130);
  struct stat st;
  ASSERT_EQ(lstat(r.path("TO.BIX").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(tty::readfile(r.path("out/script.bix")), OLD + HEAD + "Hello\r\n.\r\nadd\r\n");
  EXPECT_EQ(names(r.d.dir), "FROM.BIX\nTO.BIX\nVYN.CFG\nout\n");
  EXPECT_EQ(names(r.path("out")), "script.bix\n");
}

TEST(Keep, CtrlCWhileALineIsTypedIsIgnored) {
  Folder r;
  r.put("FROM.BIX", msgfile(capture, "\r\n"));
  r.put("VYN.CFG", "");
  r.t.start(r.d.dir);
  ASSERT_TRUE(r.tocomment(">"));
  ASSERT_TRUE(step(r.t, "Hel", ">Hel"));
  r.t.key("C-c");
  ASSERT_TRUE(step(r.t, "lo\r.\r", "End of comment.  Send? (Y/N):"));
  EXPECT_NE(r.t.screen().find(">Hello\n>."), std::string::npos) << r.t.screen();
  ASSERT_TRUE(step(r.t, "y", "End of message # 1."));
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")), HEAD + "Hello\r\n.\r\nadd\r\n");

  // The search string: Ctrl-C in the middle, then the rest of it.
  ASSERT_TRUE(step(r.t, "s", "Search string:"));
  ASSERT_TRUE(step(r.t, "Tw", "Search string: Tw"));
  r.t.key("C-c");
  ASSERT_TRUE(step(r.t, "o\r", "End of abc/main.  Continue? (ynq):"));
  EXPECT_NE(r.t.screen().find("abc/main #2,"), std::string::npos) << r.t.screen();
  r.t.send("s");  // the string kept is the one typed
  ASSERT_TRUE(step(r.t, "", "Continue search for: TWO? (Y/N):"));
  ASSERT_TRUE(step(r.t, "q", "End of abc/main.  Continue? (ynq):"));
  // At a single-key prompt Ctrl-C still ends the program at once.
  r.t.key("C-c");
  EXPECT_EQ(r.t.waitexit(), 130);
  EXPECT_FALSE(tty::exists(r.path("VYN.LCK")));
}

// Ctrl-Z in the middle of a typed line gives the shell its own Ctrl-C back;
// after fg Ctrl-C is still a key there, and ends the program at a prompt.
TEST(Keep, CtrlZWhileALineIsTypedKeepsCtrlCAKeyAfterFg) {
  Folder r;
  r.put("FROM.BIX", msgfile(capture, "\r\n"));
  r.put("VYN.CFG", "");
  r.t.startsh(r.d.dir);
  ASSERT_TRUE(r.t.wait("$"));
  const std::string same = "[ \"$(stty -g)\" = \"$a\" ] && echo modes-kept || echo modes-changed";
  r.t.send("a=$(stty -g); \"$VYN\"\r");
  ASSERT_TRUE(r.tocomment(">"));
  ASSERT_TRUE(step(r.t, "Hel", ">Hel"));
  r.t.key("C-z");
  ASSERT_TRUE(r.t.wait("Stopped")) << r.t.screen();
  r.t.send(same + "\r");
  ASSERT_TRUE(r.t.wait("\nmodes-kept")) << r.t.screen();
  ASSERT_TRUE(step(r.t, "fg\r", ">Hel"));
  r.t.key("C-c");
  ASSERT_TRUE(step(r.t, "lo\r.\r", "End of comment.  Send? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", "End of message # 1."));
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")), HEAD + "Hello\r\n.\r\nadd\r\n");
  int pid = r.t.pid();
  r.t.key("C-c");
  for (int i = 0; i < 100 && kill(pid, 0) == 0; i++) tty::nap(0.05);
  // fg's status is the program's.
  r.t.send("s=$?; [ \"$(stty -g)\" = \"$a\" ] && echo \"end $s kept\"\r");
  EXPECT_TRUE(r.t.wait("end 130 kept")) << r.t.screen();
}

TEST(Keep, SecondRunInTheFolderRefusesWhileTheFirstWaitsOrUpdates) {
  Folder a;
  a.put("FROM.BIX", msgfile(capture, "\r\n"));
  a.put("VYN.CFG", "");
  // The tracer holds the update at its first step, the create of CONF.$$$.
  a.t.wrap = "KILLAT_PAUSE=60 " + tty::shq(KILLAT_BIN) + " 'CONF.$$$' 1 /dev/null";
  a.t.start(a.d.dir);
  ASSERT_TRUE(step(a.t, "", "Read now? (ynq):"));
  auto second = [&](const char* when) {
    SCOPED_TRACE(when);
    // By its length and time, not its bytes: while the first run's update
    // holds FROM.BIX's lease, an open of it waits for the lease to break.
    auto stamp = [&] {
      struct stat st {};
      stat(a.path("FROM.BIX").c_str(), &st);
      return std::to_string(st.st_size) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    };
    auto before = stamp();
    Tty b;
    b.start(a.d.dir);
    EXPECT_TRUE(b.wait("###  Another VYN is running in this folder  ###")) << b.screen();
    EXPECT_EQ(b.waitexit(), 1);
    // From another folder, on the same conference file: its folder is locked too.
    tty::Scratch elsewhere;
    Tty o;
    o.start(elsewhere.dir, tty::shq(a.path("CONF.BIX")));
    EXPECT_TRUE(o.wait("###  Another VYN is running in " + a.d.dir + "  ###")) << o.screen();
    EXPECT_EQ(o.waitexit(), 1);
    EXPECT_EQ(stamp(), before);
  };
  second("at a prompt");
  ASSERT_TRUE(readone(a.t));
  a.t.send("y");
  tty::nap(0.5);  // the update is held (the screen is flushed only at a key wait)
  ASSERT_EQ(a.t.status(), -1);
  second("while the update runs");
  int pid = a.t.pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_EQ(a.t.waitexit(), 137);

  // After a SIGKILL and after a normal end, a new run starts as usual.
  for (const char* after : {"SIGKILL", "a normal end"}) {
    SCOPED_TRACE(after);
    Tty c;
    c.start(a.d.dir);
    ASSERT_TRUE(step(c, "", "Read now? (ynq):"));
    ASSERT_TRUE(step(c, "q", "Quit? (ynq):"));
    c.send("q");
    EXPECT_EQ(c.waitexit(), 0);
  }
  EXPECT_FALSE(tty::exists(a.path("VYN.LCK")));
}

TEST(Keep, InputFileThatCannotBeReadEndsTheRunWithItsNameAndTheReason) {
  const struct {
    const char* loop;   // the link that points at itself
    const char* other;  // a readable input file beside it, or none
    const char* args;
  } cases[] = {
      {"FROM.BIX", nullptr, ""},
      {"FROM.BIX", "CONF.BIX", ""},
      {"CONF.BIX", "FROM.BIX", ""},
      {"MINE.BIX", "FROM.BIX", "MINE"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.loop) + (c.other ? std::string(" beside ") + c.other : ""));
    Folder r;
    ASSERT_EQ(symlink(c.loop, r.path(c.loop).c_str()), 0);
    if (c.other) r.put(c.other, msgfile(capture, "\r\n"));
    std::string before = names(r.d.dir);
    r.t.start(r.d.dir, c.args);
    EXPECT_TRUE(
        r.t.wait(std::string("###  Cannot read ") + c.loop + "  ###\n" + "Too many levels of symbolic links"))
        << r.t.screen();
    EXPECT_EQ(r.t.waitexit(), 1);
    EXPECT_EQ(r.t.screen().find("does not exist"), std::string::npos) << r.t.screen();
    EXPECT_EQ(names(r.d.dir), before);
    if (c.other) {
      EXPECT_EQ(tty::readfile(r.path(c.other)), msgfile(capture, "\r\n"));
    }
  }
}

TEST(Keep, UpdateThatCannotCreateItsFileSaysWhyAndNamesOnlyFilesThatExist) {
  Folder r;
  const std::string conf = msgfile(capture, "\r\n");
  r.put("CONF.BIX", conf);
  r.put("VYN.CFG", "");
  ASSERT_EQ(mkdir(r.path("CONF.$$$").c_str(), 0755), 0);
  r.t.start(r.d.dir);
  ASSERT_TRUE(step(r.t, "", "Read now? (ynq):"));
  ASSERT_TRUE(readone(r.t));
  r.t.send("y");
  EXPECT_TRUE(
      r.t.wait("Updating CONF.BIX  ...###  Cannot open CONF.$$$  ###\nIs a directory\n"
               "Nothing was changed: the messages are still in CONF.BIX.\n"))
      << r.t.screen();
  EXPECT_EQ(r.t.waitexit(), 1);
  EXPECT_EQ(r.t.screen().find("FROM.BIX"), std::string::npos) << r.t.screen();
  EXPECT_EQ(tty::readfile(r.path("CONF.BIX")), conf);
}

}  // namespace
