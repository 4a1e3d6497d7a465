// The session: read marks, the viewer, the purge and whole runs of the
// conference loop into the update, on the in-memory console.
#include <random>
#include <set>

#include "fixture.h"
#include "msgs.h"
#include "testing.h"

namespace {

// Every unread count equals its number of entries in state 0.
bool invariant() {
  for (int c = 0; c < cnames; c++) {
    int n = 0;
    for (int i = 0; i < rncnt; i++) n += prn[i].contop == c && prn[i].readit == 0;
    if (n != pccnt[c]) return false;
  }
  return true;
}

// A console that checks the invariant before it hands out each key, that is
// after every event of the run.
class CheckCon : public MemConsole {
 public:
  int read_key() override {
    if (prn && !invariant()) _exit(3);
    return MemConsole::read_key();
  }
};

const std::vector<Msg> conf2 = {{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}};
const std::vector<Msg> cap3 = {{"b/y", 5, {"five"}}, {"c/z", 7, {"seven"}}, {"c/z", 8, {"eight"}}};

std::string crlf(const std::vector<Msg>& ms) { return msgfile(ms, "\r\n"); }

int run(const char* arg = nullptr) {
  char name[] = "vyn";
  char* argv[] = {name, const_cast<char*>(arg), nullptr};
  return vynMain(arg ? 2 : 1, argv);
}

class Session : public VynTest {};

TEST_F(Session, MarkAndFixmarkKeepTheCountsExact) {
  cnames = 2;
  strcpy(cname[0], "a/x");
  strcpy(cname[1], "b/y");
  // states of topic 0: 0 1 2 0; topic 1: 2
  const char st[] = {0, 1, 2, 0};
  for (int i = 0; i < 4; i++) rn[i] = rne{0, 0, (int16_t)(i + 1), 0, 0, 1, st[i], 0};
  rn[4] = rne{1, 0, 9, 0, 0, 1, 2, 0};
  rncnt = 5;
  ccnt[0] = 2;
  curtop = 0;
  confnm = cname[0];

  mc.type("N");
  EXPECT_EQ(mark(1, rn, ccnt), 0);
  EXPECT_EQ(ccnt[0], 2);
  EXPECT_NE(mc.text().find("Mark all messages in a/x as read? (Y/N): N"), std::string::npos);

  mc.type("Q");  // Q marks, like Y
  EXPECT_EQ(mark(1, rn, ccnt), 1);
  EXPECT_EQ(ccnt[0], 0);
  for (int i = 0; i < 4; i++) EXPECT_EQ(rn[i].readit, 1);

  mc.type(" ");
  EXPECT_EQ(mark(0, rn, ccnt), 1);
  EXPECT_EQ(ccnt[0], 4);
  EXPECT_NE(mc.text().find("as unread? (Y/N):  Y"), std::string::npos);

  rn[1].readit = 2;
  ccnt[0] = 3;
  fixmark(ccnt, rn);  // every topic's marks, not only the current one
  EXPECT_EQ(ccnt[0], 4);
  EXPECT_EQ(ccnt[1], 1);
  EXPECT_EQ(rn[4].readit, 0);
  EXPECT_TRUE(invariant());
}

TEST_F(Session, PurgeCompactsRenumbersAndSorts) {
  cnames = 3;
  strcpy(cname[0], "a/x");
  strcpy(cname[1], "b/y");
  strcpy(cname[2], "c/z");
  // b/y keeps nothing unread; a/x and c/z keep messages out of order.
  rn[0] = rne{2, 10, 30, 0, 30, 1, 0, 1};
  rn[1] = rne{0, 20, 9, 0, 9, 1, 1, 1};
  rn[2] = rne{1, 30, 4, 0, 4, 1, 1, 1};
  rn[3] = rne{0, 40, 7, 0, 7, 1, 0, 1};
  rn[4] = rne{2, 50, 12, 0, 12, 1, 0, 1};
  rn[5] = rne{0, 60, 3, 0, 3, 1, 0, 1};
  rncnt = 6;
  reorg(rn, ccnt, cname, thread);
  ASSERT_EQ(rncnt, 4);
  ASSERT_EQ(cnames, 2);
  EXPECT_STREQ(cname[0], "a/x");
  EXPECT_STREQ(cname[1], "c/z");
  EXPECT_EQ(ccnt[0], 2);
  EXPECT_EQ(ccnt[1], 2);
  EXPECT_EQ(ccnt[2], 0);
  const int16_t want[][2] = {{0, 3}, {0, 7}, {1, 12}, {1, 30}};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(rn[i].contop, want[i][0]) << i;
    EXPECT_EQ(rn[i].msg, want[i][1]) << i;
  }
  EXPECT_EQ(rn[0].recd, 60);  // entries move whole
  EXPECT_NE(mc.text().find("Reorganizing messages ..."), std::string::npos);
}

TEST_F(Session, UpdateWritesKeptMessagesThenTheCaptureRest) {
  writefile("CONF.BIX", msgfile(conf2));
  writefile("FROM.BIX", msgfile(cap3, "\n", "login chatter\n"));
  // Y: read a/x; message 1 shown; Q ends the pass; Q at Revisit; Q at the end
  // of conferences; Y to the update.
  mc.type("Y");
  mc.idle(2);  // message 1 is shown
  mc.type("QQQY");
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(exists("FROM.BIX"));
  EXPECT_FALSE(exists("CONF.$$$"));
  std::vector<Msg> kept = {conf2[1], cap3[0], cap3[1]};
  EXPECT_EQ(readfile("CONF.BIX"), crlf(kept) + crlf({cap3[2]}));
  EXPECT_NE(mc.text().find("Updating CONF.BIX  ...Unread messages saved."), std::string::npos);
  EXPECT_NE(mc.text().find("Done."), std::string::npos);
}

TEST_F(Session, UpdateOfEverythingReadLeavesNoFile) {
  writefile("CONF.BIX", msgfile(conf2));
  // Read both messages of the one topic, then quit and update.
  mc.type("Y");
  mc.idle(2);
  mc.type("Y");
  mc.idle(2);
  mc.type("YYY");
  EXPECT_EQ(run(), 0);
  EXPECT_FALSE(exists("CONF.BIX"));
  EXPECT_FALSE(exists("CONF.$$$"));
  EXPECT_NE(mc.text().find("All messages read."), std::string::npos);
}

TEST_F(Session, NothingReadOrUpdateDeclinedChangesNoFile) {
  const std::string c = msgfile(conf2), f = msgfile(cap3);
  for (const char* keys : {"QQ", "YQQQN"}) {
    writefile("CONF.BIX", c);
    writefile("FROM.BIX", f);
    mc.keys.clear();
    mc.type(std::string(keys, 1));
    if (keys[0] == 'Y') mc.idle(2);
    mc.type(keys + 1);
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << keys;
    EXPECT_EQ(readfile("CONF.BIX"), c) << keys;
    EXPECT_EQ(readfile("FROM.BIX"), f) << keys;
    EXPECT_FALSE(exists("CONF.$$$")) << keys;
  }
}

TEST_F(Session, NamedFileLeavesTheCaptureAlone) {
  writefile("MSGS.BIX", msgfile(conf2));
  const std::string f = msgfile(cap3);
  writefile("FROM.BIX", f);
  mc.type("Y");
  mc.idle(2);
  mc.type("QQQY");
  EXPECT_EQ(run("MSGS"), 0);
  EXPECT_EQ(readfile("MSGS.BIX"), crlf({conf2[1]}));
  EXPECT_EQ(readfile("FROM.BIX"), f);
}

// A message cut short by the end of its file (a capture broken off) is kept
// with a count that ends it, so that the messages written after it stay
// messages of their own in the next run.
TEST_F(Session, MessageCutShortByItsFileDoesNotSwallowWhatFollows) {
  writefile("CONF.BIX", msgfile({conf2[0]}) +
                            "==========\na/x #2, from member2, 500 chars, Mon\n----------\n"
                            "cut\n==========\nstill the body\n");
  writefile("FROM.BIX", msgfile({{"b/y", 5, {"five"}}, {"b/y", 6, {"six"}}}));
  mc.type("Y");
  mc.idle(2);
  mc.type("QQQY");
  ASSERT_EQ(run(), 0);
  std::string out = readfile("CONF.BIX");
  EXPECT_NE(out.find("a/x #2, from member2, 125 chars, Mon\r\n"), std::string::npos) << out;
  // The next run's scan finds all three kept messages.
  vynReset();
  vynfReset();
  prn = rn;
  filf = fopen("CONF.BIX", "rb");
  ASSERT_NE(filf, nullptr);
  while (getrns(0, rn, cname, ccnt)) {
  }
  ASSERT_EQ(rncnt, 3) << out;
  EXPECT_EQ(rn[0].lcnt, 5);  // header, ----------, cut, the inner separator, its line
  EXPECT_EQ(rn[1].msg, 5);
  EXPECT_EQ(rn[2].msg, 6);
}

// More messages than the index holds: the purge makes room and the update
// keeps every unread message, those never scanned included.
TEST_F(Session, PurgeContinuesAndUpdateKeepsEveryUnreadMessage) {
  std::vector<Msg> big;
  for (int i = 1; i <= 2100; i++) big.push_back({"big/one", i, {"x"}});
  for (int i = 1; i <= 5; i++) big.push_back({"big/two", i, {"y"}});
  writefile("FROM.BIX", msgfile(big));
  // The index fills at 2000. C and Y mark them read; Y purges at the end of
  // the conferences. Then Y reads big/one 2001, Q ends the pass, Q at Revisit,
  // Q at the end of conferences, Y to the update.
  mc.type("CY");
  mc.type("Y");
  mc.type("Y");
  mc.idle(2);
  mc.type("QQQY");
  EXPECT_EQ(run(), 0);
  std::string out = readfile("CONF.BIX");
  auto has = [&](const char* ct, int i) {
    return out.find(std::string(ct) + " #" + std::to_string(i) + ",") != std::string::npos;
  };
  for (int i = 1; i <= 2100; i++) EXPECT_EQ(has("big/one", i), i > 2001) << i;
  for (int i = 1; i <= 5; i++) EXPECT_TRUE(has("big/two", i)) << i;
  EXPECT_NE(mc.written.find("Reorganizing messages ..."), std::string::npos);
}

TEST_F(Session, AFullIndexOffersItsLastTopicAndAPurgeThatCannotFreeIsNotACircle) {
  std::vector<Msg> big;
  for (const char* ct : {"t/one", "t/two"})
    for (int i = 1; i <= 3000; i++) big.push_back({ct, i, {"x"}});
  writefile("FROM.BIX", msgfile(big));
  // 2000 of t/one: C and Y mark them read, Y purges. Then 1000 of each topic
  // fill the index (the background scan while t/one is offered): N at t/one,
  // N at t/two, the last topic of the table. Nothing is read: no purge is
  // offered; Y quits, Y updates.
  mc.type("CYY");
  mc.idle(1100);
  mc.type("NN");
  mc.type("YY");
  EXPECT_EQ(run(), 0);
  const std::string& w = mc.written;
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t p = 0; (p = w.find(s, p)) != std::string::npos; p++) n++;
    return n;
  };
  EXPECT_EQ(count("1000 messages in t/two.  Read now"), 1u) << w;
  EXPECT_EQ(count("Nothing to purge: 2000 unread messages stay for the next run (or J)."), 1u) << w;
  EXPECT_EQ(count("2000 messages of FROM.BIX not taken in: the update keeps them for the next run."), 1u)
      << w;
  EXPECT_EQ(count("Purge read messages and continue"), 1u);
  EXPECT_NE(w.find("End of conferences.  Quit"), std::string::npos);
  std::multiset<std::string> kept;
  messagesIn(readfile("CONF.BIX"), kept);
  EXPECT_EQ(kept.size(), 4000u);
  EXPECT_EQ(kept.count("t/one #2001"), 1u);
  EXPECT_EQ(kept.count("t/two #3000"), 1u);
}

// A long random sequence of commands keeps every unread count exact.
TEST_F(Session, RandomCommandsKeepTheInvariant) {
  std::vector<Msg> ms;
  for (int i = 1; i <= 40; i++)
    ms.push_back({i % 3 ? "t/one" : "t/two", i, {"body line", "another"}, i > 3 && i % 4 ? i - 3 : 0});
  writefile("FROM.BIX", msgfile(ms));
  const char* tok[] = {"Y",    "Y",   "Y",       " ",        "N",        "Q",       "C",       "+",    "-",
                       "A",    "M",   "KE",      "KF",       "KQ",       "U",       "H",       "R",    "I",
                       "12\r", "5\r", "99999\r", "Jt/one\r", "Jt/two\r", "Jt/\r\r", "Sbody\r", "SN\r", "PQ"};
  EXPECT_EXIT(
      {
        CheckCon cc;
        con = &cc;
        std::mt19937 g(7);
        for (int k = 0; k < 3000; k++) {
          cc.type(tok[g() % (sizeof tok / sizeof *tok)]);
          if (g() % 5 == 0) cc.keys.push_back(NOKEY);  // let background steps run
        }
        try {
          run();
        } catch (const NoMoreKeys&) {
        }
        exit(invariant() ? 0 : 3);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- the viewer on its own ----------------------------------------------

class Viewer : public VynTest {
 protected:
  void load(const std::vector<Msg>& ms) {
    openinput(0, "CONF.BIX", msgfile(ms));
    while (getrns(0, rn, cname, ccnt)) {
    }
    curtop = 0;
    confnm = cname[0];
    initvid();
  }
};

TEST_F(Viewer, PagesWithThePercentageAndCountsTheMessageRead) {
  std::vector<std::string> body;
  for (int i = 1; i <= 30; i++) body.push_back("line " + std::to_string(i));
  load({{"a/x", 1, body}, {"a/x", 2, {"b"}}});
  mc.idle(20);  // 25 lines: the paging prompt after 20 lines
  mc.type(" ");
  mc.idle(11);
  mc.type("N");
  EXPECT_EQ(showrn(0, rn, ccnt, cname), 1);
  EXPECT_EQ(rn[0].readit, 1);
  EXPECT_EQ(ccnt[0], 1);
  std::string t = mc.text();
  EXPECT_NE(mc.written.find("... More (65%) ... "), std::string::npos);
  EXPECT_NE(t.find("End of message # 1.  (1 left)  Next? (ynq):  N"), std::string::npos);
}

// What the screen shows each time a key is read: the rows of the page.
class SnapCon : public MemConsole {
 public:
  using MemConsole::MemConsole;
  std::vector<std::vector<std::string>> seen;
  int read_key() override {
    std::vector<std::string> rows;
    for (int r = 0; r < nrows; r++) rows.push_back(line(r));
    seen.push_back(rows);
    return MemConsole::read_key();
  }
  // Every line the screen showed whole at a key, a full row joined to the next.
  std::set<std::string> shownLines() const {
    std::set<std::string> out;
    for (auto& rows : seen)
      for (size_t r = 0; r < rows.size(); r++) {
        std::string l = rows[r];
        while ((int)rows[r].size() == ncols && r + 1 < rows.size()) l += rows[++r];
        out.insert(l);
      }
    return out;
  }
};

TEST_F(Viewer, ALineWiderThanTheScreenGoesOnAtTheNextRowAndThePageCountsItsRows) {
  for (int width : {80, 40}) {
    SCOPED_TRACE(width);
    SnapCon sc(25, width);
    con = &sc;
    std::vector<std::string> body;
    for (int i = 1; i <= 40; i++) {
      std::string l = "line " + std::to_string(i) + " ";
      int w = i % 3 ? 98 : 60;  // the longest a line can be, and one that fits at 80
      while ((int)l.size() < w) l += (char)('a' + l.size() % 26);
      body.push_back(l);
    }
    load({{"a/x", 1, body}, {"a/x", 2, {"b"}}});
    for (int k = 0; k < 12; k++) {
      sc.idle(40);
      sc.type(" ");
    }
    showrn(0, rn, ccnt, cname);
    std::set<std::string> shown = sc.shownLines();
    for (auto& l : body) EXPECT_TRUE(shown.count(l)) << l;
    // The prompt is on the screen whenever a key is read.
    for (auto& rows : sc.seen) {
      std::string all;
      for (auto& r : rows) all += r;
      EXPECT_TRUE(all.find("More (") != std::string::npos || all.find("(ynq):") != std::string::npos);
    }
    con = &mc;
  }
}

TEST_F(Viewer, LinesAsWideAsTheScreenPageAsBefore) {
  std::vector<std::string> body;
  for (int i = 1; i <= 30; i++)
    body.push_back(std::string(80 - 2, 'x') + (i < 10 ? "0" : "") + std::to_string(i));
  load({{"a/x", 1, body}, {"a/x", 2, {"b"}}});
  mc.idle(20);  // 25 lines: the paging prompt after 20 lines, as for short ones
  mc.type("NN");
  EXPECT_EQ(showrn(0, rn, ccnt, cname), 1);
  EXPECT_NE(mc.written.find("... More (65%) ... "), std::string::npos);
  EXPECT_EQ(mc.line(21), body[18]);  // after the separator line
  EXPECT_EQ(mc.line(22).substr(0, 10), "... More (");
}

TEST_F(Viewer, AnswersEveryMovementKey) {
  load({{"a/x", 1, {"a"}}, {"a/x", 2, {"b"}}});
  const struct {
    const char* keys;
    int ref, want;
  } cases[] = {{"Y", 0, 0},  {" ", 0, 0},  {"+", 0, -2}, {"-", 0, -3}, {"A", 0, -1}, {"Q", 0, 1},
               {"Y", -1, 1}, {"+", -1, 1}, {"-", -1, 1}, {"A", -1, 1}, {" ", -1, 1}};
  for (auto& c : cases) {
    mc.keys.clear();
    if (c.ref >= 0) mc.idle(2);
    mc.type(c.keys);
    EXPECT_EQ(showrn(c.ref, rn, ccnt, cname), c.want) << c.keys << " " << c.ref;
  }
  EXPECT_NE(mc.text().find("End of a/x.  Continue? (ynq):"), std::string::npos);
}

TEST_F(Viewer, NumberEntryReducesTo16BitsAndRejectsTheRest) {
  load({{"a/x", 1, {"first"}}, {"a/x", 7, {"seventh"}}});
  // 65537 has the low 16 bits of 1; 40000 is negative in 16 bits; 3 is absent;
  // backspace over every digit gives 0. Then Q.
  mc.idle(2);
  mc.type("65537\r");
  mc.idle(2);
  mc.type("Q");
  EXPECT_EQ(showrn(1, rn, ccnt, cname), 1);
  EXPECT_EQ(rn[0].readit, 1);
  for (const char* k : {"40000\r", "3\r", "5\b\b\r"}) {
    mc.keys.clear();
    mc.idle(2);
    mc.type(k);
    mc.type("Q");
    EXPECT_EQ(showrn(1, rn, ccnt, cname), 1);
    EXPECT_NE(mc.text().find(">> Invalid message number <<"), std::string::npos) << k;
  }
}

TEST_F(Viewer, MarkUnreadThenAgainMakesItRead) {
  load({{"a/x", 1, {"a"}}, {"a/x", 2, {"b"}}});
  mc.idle(2);
  mc.type("MQ");
  EXPECT_EQ(showrn(0, rn, ccnt, cname), 1);
  EXPECT_EQ(rn[0].readit, 2);
  EXPECT_EQ(ccnt[0], 1);
  EXPECT_NE(mc.text().find(" Message marked as unread."), std::string::npos);
  mc.idle(2);
  mc.type("Q");
  EXPECT_EQ(showrn(0, rn, ccnt, cname), 1);  // shown again: read, the mark gone
  EXPECT_EQ(rn[0].readit, 1);
  EXPECT_EQ(ccnt[0], 1);
}

TEST_F(Viewer, HelpListsTheCommands) {
  load({{"a/x", 1, {"a"}}});
  mc.idle(2);
  mc.type("?Q");
  showrn(0, rn, ccnt, cname);
  std::string t = mc.text();
  EXPECT_NE(t.find("Valid single-key commands for VYN:"), std::string::npos);
  EXPECT_NE(t.find("  'C'  mark ALL messages in a/x as read"), std::string::npos);
  EXPECT_NE(t.find("  num  read specific message number 'num'"), std::string::npos);
}

TEST_F(Viewer, CommandsWithoutAMessageTouchNoEntry) {
  load({{"a/x", 1, {"a"}}});
  mc.type("KMFPQ");
  EXPECT_EQ(showrn(-1, rn, ccnt, cname), 1);
  EXPECT_EQ(rn[0].readit, 0);
  EXPECT_EQ(ccnt[0], 1);
}

}  // namespace
