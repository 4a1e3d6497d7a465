// The update killed with SIGKILL at many points: every message that was
// unread before it is found by the next run.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <set>

#include "msgs.h"
#include "tty.h"

namespace {

// The messages a run started in dir finds: every header line that follows a
// separator line, in the conference file and the capture.
std::multiset<std::string> found(const std::string& dir) {
  std::multiset<std::string> v;
  for (const char* f : {"CONF.BIX", "FROM.BIX"}) {
    std::string s = tty::readfile(dir + "/" + f);
    size_t p = 0;
    while ((p = s.find("==========", p)) != std::string::npos) {
      p += 10;
      while (p < s.size() && (s[p] == '\r' || s[p] == '\n')) p++;
      size_t e = s.find(',', p);
      if (e == std::string::npos) break;
      v.insert(s.substr(p, e - p));
    }
  }
  return v;
}

// Starts a run, reads one message and answers up to the update question.
void toupdate(Tty& t, const std::string& dir) {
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
}

TEST(Kill, UpdateKilledAnywhereLosesNoUnreadMessage) {
  // 2000 messages fill the index; 3000 more stay in the capture's rest.
  std::vector<std::string> body(12, "a line of text of some sixty characters, give or take a few");
  std::vector<Msg> ms;
  for (int i = 1; i <= 5000; i++) ms.push_back({i <= 2000 ? "big/one" : "big/two", i, body});
  const std::string cap = msgfile(ms);
  std::multiset<std::string> want;
  for (int i = 2; i <= 5000; i++)
    want.insert((i <= 2000 ? "big/one #" : "big/two #") + std::to_string(i));

  // How long the whole update takes here, to spread the kills over it.
  double full;
  {
    tty::Scratch d;
    tty::writefile(d.path("FROM.BIX"), cap);
    Tty t;
    toupdate(t, d.dir);
    auto t0 = std::chrono::steady_clock::now();
    t.send("y");
    ASSERT_EQ(t.waitexit(60), 0) << t.screen();
    full = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ASSERT_EQ(found(d.dir), want);
  }
  const int n = 12;
  int early = 0, late = 0;
  for (int k = 0; k < n; k++) {
    tty::Scratch d;
    tty::writefile(d.path("FROM.BIX"), cap);
    Tty t;
    toupdate(t, d.dir);
    int pid = t.pid();
    ASSERT_GT(pid, 0);
    t.send("y");
    tty::nap(full * k / n);
    kill(pid, SIGKILL);
    t.waitexit(10);
    bool replaced = tty::exists(d.path("CONF.BIX"));
    (replaced ? late : early)++;
    std::multiset<std::string> got = found(d.dir);
    // Nothing lost; before the capture is deleted its messages may be there twice.
    for (auto& m : want) EXPECT_GE(got.count(m), 1u) << "kill " << k << ": " << m;
    if (!tty::exists(d.path("FROM.BIX"))) {
      EXPECT_EQ(got, want) << "kill " << k;
    }
  }
  fprintf(stderr, "update %.3f s; kills before the replace %d, after %d\n", full, early, late);
  RecordProperty("kills_before_replace", early);
  RecordProperty("kills_after_replace", late);
}

}  // namespace
