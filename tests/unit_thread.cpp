// Threads: the next message to show, the thread stack, the K command.
#include <vector>

#include "commands/commands.h"
#include "fixture.h"

namespace {

// Cases list these by position: msg, ult, readit, then the optional cmnt and contop. readit 0 is
// unread; 1 and 2 both count as not unread. cmnt is the number of the message commented on, and
// contop indexes cname, so a trailing 1 puts the entry in other/topic.
struct E {  // one index entry of a test
  int msg, ult, readit, cmnt = 0, contop = 0;
};

class Thread : public VynTest {
 protected:
  void SetUp() override {
    VynTest::SetUp();
    strcpy(cname[0], "conf/topic");
    strcpy(cname[1], "other/topic");
    cnames = 2;
    curtop = 0;
    confnm = cname[0];
  }
  // Replaces the whole index and recomputes the unread counts, so one test can run many cases.
  // Only the counts of conferences 0 and 1 are cleared, hence contop must be 0 or 1.
  void load(const std::vector<E>& es) {
    rncnt = 0;
    ccnt[0] = ccnt[1] = 0;
    for (const E& e : es) {
      // rne takes its fields in another order than E: contop first, then msg, cmnt and ult. The
      // casts are needed because braces refuse narrowing from int.
      rn[rncnt++] =
          rne{(int16_t)e.contop, 0, (int16_t)e.msg, (int16_t)e.cmnt, (int16_t)e.ult, 3, (char)e.readit, 0};
      if (e.readit == 0) ccnt[e.contop]++;
    }
  }
  // Every unread count equals its number of unread entries.
  void invariant() {
    for (int c = 0; c < cnames; c++) {
      int n = 0;
      // Adds 1 for an unread entry of conference c, else 0: && binds tighter than +=.
      for (int i = 0; i < rncnt; i++) n += rn[i].contop == c && rn[i].readit == 0;
      EXPECT_EQ(ccnt[c], n) << "unread count of " << cname[c];
    }
  }
  std::vector<int> states() {
    std::vector<int> v;
    for (int i = 0; i < rncnt; i++) v.push_back(rn[i].readit);
    return v;
  }
};

TEST_F(Thread, NextrefChoosesTheNextMessage) {
  struct Case {
    const char* what;
    std::vector<E> es;
    // cur and want are positions in rn, not message numbers; a cur equal to rncnt means no message
    // is current. lvl goes into reflvl, where 0 is the start of a pass, and byref into readrf.
    int cur, lvl, byref, want;
  } cases[] = {
      {"12 is one above 11 and lowest so far", {{11, 11, 1}, {12, 12, 0}, {7, 7, 0}}, 0, 1, 0, 1},
      {"at the start of a pass the lowest", {{11, 11, 1}, {12, 12, 0}, {7, 7, 0}}, 0, 0, 0, 2},
      {"5, 3, 4 after 2", {{2, 2, 1}, {5, 5, 0}, {3, 3, 0}, {4, 4, 0}}, 0, 1, 0, 2},
      {"5, 3, 4 after 10", {{10, 10, 1}, {5, 5, 0}, {3, 3, 0}, {4, 4, 0}}, 0, 1, 0, 2},
      {"two 7s: the later", {{9, 9, 1}, {7, 7, 0}, {7, 7, 0}}, 0, 1, 0, 2},
      {"two 7s after 6: the earlier", {{6, 6, 1}, {7, 7, 0}, {7, 7, 0}}, 0, 1, 0, 1},
      {"read and marked messages are passed over", {{1, 1, 1}, {2, 2, 2}, {3, 3, 1}, {9, 9, 0}}, 0, 1, 0, 3},
      {"another conference is passed over", {{1, 1, 1}, {2, 2, 0, 0, 1}, {9, 9, 0}}, 0, 1, 0, 2},
      {"nothing unread gives rncnt", {{1, 1, 1}, {2, 2, 2}, {3, 3, 0, 0, 1}}, 0, 1, 1, 3},
      {"by reference: the same thread after the current",
       {{100, 100, 1}, {105, 100, 0}, {101, 50, 0}, {107, 100, 0}},
       0,
       1,
       1,
       1},
      {"by reference: not before the current", {{150, 100, 0}, {100, 100, 1}, {120, 120, 0}}, 1, 1, 1, 2},
      {"by reference, at the start of a pass: the lowest",
       {{100, 100, 1}, {105, 100, 0}, {101, 50, 0}},
       0,
       0,
       1,
       2},
      {"no message current", {{5, 5, 0}, {3, 3, 0}}, 2, 1, 1, 1},
  };
  for (auto& c : cases) {
    load(c.es);
    reflvl = c.lvl;
    readrf = c.byref;
    EXPECT_EQ(nextref(c.cur, rn), c.want) << c.what;
  }
}

TEST_F(Thread, ByReferenceFollowsTheThreadThenFallsBack) {
  load({{100, 100, 1}, {105, 100, 0}, {101, 50, 0}, {107, 100, 0}});
  reflvl = 1;
  readrf = 1;
  int i = 0;
  std::vector<int> shown;
  // nextref returns rncnt once the conference has nothing unread, and marking each shown entry
  // read brings that about. 105 and 107 share ult 100 with the start; after them no such entry is
  // left, so the lower 101 comes last.
  while ((i = nextref(i, rn)) < rncnt) {
    shown.push_back(rn[i].msg);
    rn[i].readit = 1;
  }
  EXPECT_EQ(shown, (std::vector<int>{105, 107, 101}));
}

// udthr returns the neighbour's number plus 1, leaving 0 for no move: back from 9 in {4, 9, 2}
// gives 4 + 1 = 5. Back from the bottom entry gives that entry again. Among duplicates the lowest
// counts, so 3 in {5, 3, 7, 3, 9} gives 6 back and 8 forward, but forward from the number on top
// gives 0, as for 4 in {4, 9, 4}.
TEST_F(Thread, UdthrMovesOverTheStack) {
  struct Case {
    std::vector<int> stack;
    int cur, direc, want;
  } cases[] = {
      {{4, 9, 2}, 9, 0, 5},       {{4, 9, 2}, 4, 0, 5}, {{4, 9, 2}, 9, 1, 3},  {{4, 9, 2}, 2, 1, 0},
      {{4, 9, 2}, 7, 0, 0},       {{4, 9, 2}, 7, 1, 0}, {{4, 9, 2}, 2, 0, 10}, {{5, 3, 7, 3, 9}, 3, 0, 6},
      {{5, 3, 7, 3, 9}, 3, 1, 8}, {{4, 9, 4}, 4, 1, 0}, {{4, 9, 4}, 4, 0, 5},  {{}, 4, 0, 0},
  };
  for (auto& c : cases) {
    reflvl = 0;
    for (int p : c.stack) thread[reflvl++] = p;
    EXPECT_EQ(udthr(c.cur, c.direc, thread), c.want)
        << "from " << c.cur << (c.direc ? " forward" : " back") << " in a stack of " << c.stack.size();
  }
}

TEST_F(Thread, UdthrSaysWhenBackAtTheBeginning) {
  int st[] = {4, 9, 4};
  // Pushes without setting reflvl first, so it relies on the set-up leaving it at 0.
  for (int p : st) thread[reflvl++] = p;
  EXPECT_EQ(udthr(9, 0, thread), 5);
  EXPECT_EQ(mc.text(), "");
  // The result is 5 as before, so only the text tells that there was no earlier message to go to.
  EXPECT_EQ(udthr(4, 0, thread), 5);
  EXPECT_EQ(mc.text(), "\nAt beginning of conf/topic.\n");
}

TEST_F(Thread, KillEntireThreadDiscardsItsUnreadMessages) {
  load({{100, 100, 0}, {101, 100, 2}, {102, 100, 1}, {103, 50, 0}, {104, 100, 0}, {105, 100, 0, 0, 1}});
  mc.type("e");
  killcom(0, rn, ccnt);
  // Only 100 and 104 change: 101 keeps its 2, 102 was read, 103 has another ult and 105 is in the
  // other conference.
  EXPECT_EQ(states(), (std::vector<int>{1, 2, 1, 0, 1, 0}));
  invariant();
  EXPECT_EQ(mc.text(),
            "\nKill <F>ollowup comments to message or <E>ntire comment thread? (efq): E\n"
            "Searching ...\n"
            "  Discarding message # 100.\n"
            "  Discarding message # 104.\n");
}

TEST_F(Thread, KillFollowupsDiscardsWhatDescendsOnly) {
  // 10 <- 20 (read) <- 30; 10 <- 40 <- 50; 60 comments on 10 elsewhere.
  load({{10, 10, 1},
        {20, 10, 1, 10},
        {40, 10, 0, 10},
        {30, 10, 0, 20},
        {50, 10, 0, 40},
        {60, 10, 0, 10, 1},
        {70, 10, 0}});
  mc.keys = {'x', 'F'};  // a key outside the set is dropped
  killcom(0, rn, ccnt);
  // 30 is reached only through 20, so a read message must not stop the walk. 60 stays because it
  // is in the other conference, and 70 because it shares ult 10 but descends from nothing.
  EXPECT_EQ(states(), (std::vector<int>{1, 1, 1, 1, 1, 0, 0}));
  invariant();
  // Depth first: 20's comments before 40.
  EXPECT_EQ(mc.text(),
            "\nKill <F>ollowup comments to message or <E>ntire comment thread? (efq): F\n"
            "Searching ...  Discarding message # 30.\n"
            "  Discarding message # 40.\n"
            "  Discarding message # 50.\n");
}

TEST_F(Thread, KillFollowupsWithoutCommentsOnlySearches) {
  load({{10, 10, 1}, {11, 11, 0}});
  mc.type("f");
  killcom(0, rn, ccnt);
  EXPECT_EQ(states(), (std::vector<int>{1, 0}));
  EXPECT_EQ(mc.text(),
            "\nKill <F>ollowup comments to message or <E>ntire comment thread? (efq): F\n"
            "Searching ...\n");
}

TEST_F(Thread, KillThenQuitChangesNothing) {
  load({{10, 10, 1}, {20, 10, 0, 10}});
  mc.type("q");
  killcom(0, rn, ccnt);
  EXPECT_EQ(states(), (std::vector<int>{1, 0}));
  EXPECT_EQ(ccnt[0], 1);
  EXPECT_EQ(mc.text(), "\nKill <F>ollowup comments to message or <E>ntire comment thread? (efq): Q\n");
}

// The starting message is itself discarded when the ring leads back to it: from 1 the walk takes
// 2, then 3, then 1. A walk that did not stop there would never return, so a break here shows as a
// hang or a crash.
TEST_F(Thread, KillnstEndsOnCommentCycles) {
  struct Case {
    const char* what;
    std::vector<E> es;
    int mref;
    std::vector<int> after;
  } cases[] = {
      {"a message commenting on itself", {{5, 5, 0, 5}, {6, 6, 0}}, 5, {1, 0}},
      {"two naming each other", {{6, 6, 0, 7}, {7, 7, 0, 6}, {8, 8, 0}}, 6, {1, 1, 0}},
      {"a longer ring", {{1, 1, 0, 3}, {2, 2, 0, 1}, {3, 3, 0, 2}}, 1, {1, 1, 1}},
  };
  for (auto& c : cases) {
    load(c.es);
    killnst(c.mref, rn, ccnt);
    EXPECT_EQ(states(), c.after) << c.what;
    invariant();
  }
}

TEST_F(Thread, KillnstFollowsAChainAsLongAsTheIndex) {
  // Each message comments on the one before, in reverse index order: the
  // deepest walk the index allows.
  rncnt = RNMAX;
  // Position 0 holds message RNMAX and the last position holds message 1, which comments on 0;
  // that is why the walk below starts from 0.
  for (int i = 0; i < RNMAX; i++) {
    int n = RNMAX - i;
    rn[i] = rne{0, 0, (int16_t)n, (int16_t)(n - 1), 0, 3, 0, 0};
  }
  // load is bypassed here, so the count has to be set by hand to match the unread entries.
  ccnt[0] = RNMAX;
  killnst(0, rn, ccnt);
  EXPECT_EQ(ccnt[0], 0);
  invariant();
}

}  // namespace
