// The update killed with SIGKILL, under a tracer, on entry to each of its
// file system calls (so also after each): the next run in the folder finds
// every message that was unread exactly once, and once the update has made
// its record none of those read before it.
#include <gtest/gtest.h>

#include <set>

#include "msgs.h"
#include "tty.h"

namespace {

using Found = std::multiset<std::string>;

// The messages a run started in dir finds: every header line that follows a
// separator line, in the conference file and in what it reads of the capture.
Found found(const std::string& dir) {
  Found v;
  messagesIn(tty::readfile(dir + "/CONF.BIX"), v);
  messagesIn(captureNextReads(tty::readfile(dir + "/FROM.BIX"), tty::readfile(dir + "/FROM.SKP")), v);
  return v;
}

// The update's record is on disk whole (a kill leaves it empty or whole: it
// is written in one go when it is flushed).
bool recorded(const std::string& dir) {
  std::string r = tty::readfile(dir + "/UPDATE.$$$");
  return r.size() > 6 && r.back() == '\n' && r.rfind("\ncheck ") != std::string::npos;
}

// Starts a run, reads one message and answers Y to the update.
void update(Tty& t, const std::string& dir) {
  t.start(dir);
  ASSERT_TRUE(t.wait("Read now? (ynq):", 30)) << t.screen();
  t.send("y");
  ASSERT_TRUE(t.wait("End of message # 1.")) << t.screen();
  t.send("q");
  ASSERT_TRUE(t.wait("Revisit? (ynq):")) << t.screen();
  t.send("q");
  ASSERT_TRUE(t.wait("Purge read messages and continue? (ynq):")) << t.screen();
  t.send("q");
  ASSERT_TRUE(t.wait("Update CONF.BIX? (Y/N):")) << t.screen();
  t.send("y");
}

TEST(Kill, UpdateKilledAtEachFileCallTheNextRunFindsEachUnreadMessageOnce) {
  // 2000 messages fill the index; the capture's last 13 stay its unscanned rest.
  std::vector<Msg> c, f;
  for (int i = 1; i <= 3; i++) c.push_back({"keep/c", i, {"kept from the last run"}});
  for (int i = 1; i <= 2010; i++) f.push_back({"big/one", i, {"a line of text"}});
  const std::string conf = msgfile(c), cap = msgfile(f);
  Found all, unread;
  for (auto* ms : {&c, &f})
    for (auto& m : *ms) all.insert(m.ct + " #" + std::to_string(m.num));
  unread = all;
  unread.erase("keep/c #1");

  auto put = [&](tty::Scratch& d) {
    tty::writefile(d.path("CONF.BIX"), conf);
    tty::writefile(d.path("FROM.BIX"), cap);
  };
  auto killat = [](const std::string& count, long k) {
    return tty::shq(KILLAT_BIN) + " 'CONF.$$$' " + std::to_string(k) + " " + tty::shq(count);
  };
  // The whole update under the tracer: how many file calls it makes.
  long calls = 0;
  {
    tty::Scratch d, own;
    put(d);
    Tty t;
    t.wrap = killat(own.path("count"), 0);
    update(t, d.dir);
    ASSERT_EQ(t.waitexit(60), 0) << t.screen();
    EXPECT_TRUE(t.wait("Done.")) << t.screen();
    calls = atol(tty::readfile(own.path("count")).c_str());
    EXPECT_EQ(found(d.dir), unread);
  }
  ASSERT_GT(calls, 10);
  int marked = 0;
  for (long k = 1; k <= calls; k++) {
    SCOPED_TRACE("killed on entry to file call " + std::to_string(k) + " of " + std::to_string(calls));
    tty::Scratch d;
    put(d);
    {
      Tty t;
      t.wrap = killat("/dev/null", k);
      update(t, d.dir);
      ASSERT_EQ(t.waitexit(30), 137) << t.screen();
    }
    bool mark = recorded(d.dir);
    bool passed = mark || tty::readfile(d.path("CONF.BIX")) != conf;
    marked += mark;
    // The next run: it finishes what the killed one left, and reads nothing.
    Tty n;
    n.start(d.dir);
    ASSERT_TRUE(step(n, "", "Read now? (ynq):", 30));
    EXPECT_EQ(n.screen().find("interrupted in the last run ...  Done.") != std::string::npos, mark)
        << n.screen();
    ASSERT_TRUE(step(n, "q", "(ynq):"));
    n.send("q");
    ASSERT_EQ(n.waitexit(), 0) << n.screen();
    EXPECT_EQ(found(d.dir), passed ? unread : all);
    for (const char* s : {"CONF.$$$", "FROM.SK$", "UPDATE.$$$"}) EXPECT_FALSE(tty::exists(d.path(s))) << s;
  }
  EXPECT_GT(marked, 0);
  RecordProperty("file_calls", (int)calls);
  RecordProperty("kills_with_the_mark", marked);
}

}  // namespace
