// A whole read-and-keep cycle in a real terminal: reading with the movement
// keys, marks, kills, joins, the update and the next run on what it kept.
#include <gtest/gtest.h>

#include "msgs.h"
#include "tty.h"

namespace {

std::string crlf(const std::vector<Msg>& ms) { return msgfile(ms, "\r\n"); }

const std::vector<Msg> capture = {
    {"a.b/one", 10, {"ten"}},
    {"a.b/one", 11, {"eleven"}, 10},
    {"a.b/one", 12, {"twelve"}},
    {"a.b/one", 13, {"thirteen"}, 11},
    {"c.d/two", 20, {"twenty"}},
    {"c.d/two", 21, {"twenty-one"}, 20},
    {"c.d/two", 22, {"twenty-two"}, 21},
    {"e.f/three", 30, {"thirty"}},
    {"e.f/three", 31, {"thirty-one"}},
};

struct Dir {
  tty::Scratch d;
  tty::Files before;

  void put(const std::string& name, const std::string& body) { tty::writefile(d.path(name), body); }
  void start(Tty& t, const std::string& args = "") {
    before = tty::snapshot(d.dir);
    t.start(d.dir, args);
  }
};

// Types keys and waits for what they must bring on the screen.
#define STEP(t, keys, text)                                                     \
  do {                                                                          \
    (t).send(keys);                                                             \
    ASSERT_TRUE((t).wait(text)) << "after " << (keys) << ":\n" << (t).screen(); \
  } while (0)

TEST(Cycle, ReadMarkKillJoinQuitUpdateAndTheNextRunOffersWhatIsLeft) {
  Dir r;
  r.put("FROM.BIX", msgfile(capture, "\r\n", "CONNECT 2400\r\nlogin chatter\r\n"));
  {
    Tty t;
    r.start(t);
    ASSERT_TRUE(t.wait("4 messages in a.b/one.  Read now? (ynq):")) << t.screen();
    tty::nap(0.3);  // the rest of the capture is scanned while the prompt waits
    STEP(t, "y", "End of message # 10.  (3 left)");
    STEP(t, " ", "End of message # 11.  (2 left)");     // the thread goes on with 11
    STEP(t, "-", "End of message # 10.  (2 left)");     // back along the pass
    STEP(t, "+", "End of message # 11.  (2 left)");     // and forward again
    STEP(t, "a", "a.b/one #11, from");                  // shown again
    STEP(t, "12\r", "End of message # 12.  (1 left)");  // by number
    STEP(t, "m", "Message marked as unread.");
    STEP(t, " ", "a.b/one #13, from");  // the thread's last: 13
    ASSERT_TRUE(t.wait("End of a.b/one.  Continue? (ynq):")) << t.screen();
    STEP(t, " ", "1 messages marked/unread.  Revisit? (ynq):");
    STEP(t, "n", "3 messages in c.d/two.  Read now? (ynq):");
    STEP(t, "y", "End of message # 20.  (2 left)");
    STEP(t, "k", "Kill <F>ollowup comments to message or <E>ntire comment thread? (efq):");
    STEP(t, "f", "Discarding message # 22.");
    EXPECT_NE(t.screen().find("Discarding message # 21."), std::string::npos) << t.screen();
    ASSERT_TRUE(t.wait("End of c.d/two.  Continue? (ynq):")) << t.screen();
    STEP(t, "j", "Conference/topic to join:");
    STEP(t, "thr\r", "Nothing matches.  Partial matches are:");
    ASSERT_TRUE(t.wait("  e.f/three")) << t.screen();
    STEP(t, "e.f/three\r", "2 messages in e.f/three.  Read now? (ynq):");
    STEP(t, "c", "Mark all messages in e.f/three as read? (Y/N):");
    STEP(t, "y", "End of conferences.  Quit? (ynq):");
    STEP(t, "q", "Messages read.  Update CONF.BIX? (Y/N):");
    STEP(t, "y", "Done.");
    EXPECT_EQ(t.waitexit(), 0);
    EXPECT_NE(t.screen().find("Updating CONF.BIX  ...Unread messages saved."), std::string::npos)
        << t.screen();
  }
  EXPECT_FALSE(tty::exists(r.d.path("FROM.BIX")));
  EXPECT_FALSE(tty::exists(r.d.path("CONF.$$$")));
  EXPECT_EQ(tty::readfile(r.d.path("CONF.BIX")), crlf({capture[2]}));

  // The next run offers exactly message 12, and nothing read changes nothing.
  Tty t2;
  r.start(t2);
  ASSERT_TRUE(t2.wait("1 messages in a.b/one.  Read now? (ynq):")) << t2.screen();
  STEP(t2, "q", "End of conferences.  Quit? (ynq):");
  t2.send("q");
  EXPECT_EQ(t2.waitexit(), 0);
  EXPECT_EQ(tty::changes(r.before, r.d.dir), "");
}

TEST(Cycle, DeclinedUpdateChangesNoFile) {
  Dir r;
  r.put("CONF.BIX", crlf({capture[0], capture[1]}));
  r.put("FROM.BIX", msgfile({capture[4]}));
  Tty t;
  r.start(t);
  ASSERT_TRUE(t.wait("2 messages in a.b/one.  Read now? (ynq):")) << t.screen();
  STEP(t, "y", "End of message # 10.");
  STEP(t, "q", "Revisit? (ynq):");
  STEP(t, "q", "End of conferences.  Quit? (ynq):");
  STEP(t, "q", "Messages read.  Update CONF.BIX? (Y/N):");
  t.send("n");
  EXPECT_EQ(t.waitexit(), 0);
  EXPECT_EQ(tty::changes(r.before, r.d.dir), "");
}

// More messages than the index holds: the read ones are purged to make room,
// and the update keeps every unread one, scanned or not.
TEST(Cycle, LargeCaptureIsPurgedAndKeepsEveryUnreadMessage) {
  std::vector<Msg> big;
  for (int i = 1; i <= 2100; i++) big.push_back({"big/one", i, {"x"}});
  for (int i = 1; i <= 5; i++) big.push_back({"big/two", i, {"y"}});
  Dir r;
  r.put("FROM.BIX", msgfile(big));
  Tty t;
  r.start(t);
  ASSERT_TRUE(t.wait("2000 messages in big/one.  Read now? (ynq):", 30)) << t.screen();
  STEP(t, "c", "Mark all messages in big/one as read? (Y/N):");
  STEP(t, "y", "End of conferences, but more in file.");
  ASSERT_TRUE(t.wait("Purge read messages and continue? (ynq):")) << t.screen();
  STEP(t, "y", "100 messages in big/one.  Read now? (ynq):");
  EXPECT_NE(t.screen().find("Reorganizing messages ..."), std::string::npos) << t.screen();
  STEP(t, "y", "End of message # 2001.");
  STEP(t, "q", "Revisit? (ynq):");
  STEP(t, "q", "End of conferences");
  tty::nap(0.3);
  t.send("q");
  ASSERT_TRUE(t.wait("Update CONF.BIX? (Y/N):")) << t.screen();
  STEP(t, "y", "Done.");
  EXPECT_EQ(t.waitexit(), 0);
  std::string out = tty::readfile(r.d.path("CONF.BIX"));
  auto has = [&](const std::string& ct, int i) {
    return out.find(ct + " #" + std::to_string(i) + ",") != std::string::npos;
  };
  for (int i = 1; i <= 2100; i++) ASSERT_EQ(has("big/one", i), i > 2001) << i;
  for (int i = 1; i <= 5; i++) EXPECT_TRUE(has("big/two", i)) << i;
  EXPECT_FALSE(tty::exists(r.d.path("FROM.BIX")));
}

// At the end-of-message prompt and the conference prompt, with the capture
// scanned, the waiting program uses no CPU.
TEST(Cycle, PromptsWaitWithoutUsingTheCpu) {
  Dir r;
  r.put("FROM.BIX", msgfile(capture));
  Tty t;
  r.start(t);
  ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
  tty::nap(0.5);
  long a = t.cputicks();
  tty::nap(2);
  EXPECT_LE(t.cputicks() - a, 2) << "conference prompt";
  STEP(t, "y", "End of message # 10.");
  tty::nap(0.5);
  a = t.cputicks();
  tty::nap(2);
  EXPECT_LE(t.cputicks() - a, 2) << "end-of-message prompt";
}

}  // namespace
