// A folder shared with other users: another user's run is told as a run,
// and nothing it leaves behind stops a start; an update that a sticky
// folder would stop half-way stops before it changes anything.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "msgs.h"
#include "tty.h"

namespace {

const std::vector<Msg> capture = {{"abc/main", 1, {"Reply to me."}}, {"abc/main", 2, {"Two."}}};

// A folder every user may write in (sticky too, if asked), writable only
// by its owner again at the end so that it can be removed.
struct SharedFolder {
  tty::Scratch d;
  explicit SharedFolder(mode_t mode) { chmod(d.dir.c_str(), mode); }
  ~SharedFolder() { chmod(d.dir.c_str(), 0700); }
  std::string path(const std::string& n) const { return d.path(n); }
};

// The first user runs with umask 077 and holds the folder; the second (as
// nobody) is told that another VYN runs there. Once the first is killed,
// nothing it left (nor a lock file of another user's from an older run,
// mode 0600) stops the second.
TEST(Shared, AnotherUsersRunIsToldAndNothingItLeavesRefusesAStart) {
  std::string as;
  if (!tty::unprivileged(&as) || as.empty()) GTEST_SKIP() << "needs root and a user to run as";
  SharedFolder f(0777);
  tty::writefile(f.path("FROM.BIX"), msgfile(capture, "\r\n"));
  tty::writefile(f.path("VYN.LCK"), "");
  chmod(f.path("VYN.LCK").c_str(), 0600);
  ASSERT_EQ(chown(f.path("VYN.LCK").c_str(), 4321, 4321), 0);
  Tty first;
  first.wrap = "sh -c 'umask 077 && exec \"$0\" \"$@\"'";
  first.start(f.d.dir);
  ASSERT_TRUE(step(first, "", "Read now? (ynq):")) << first.screen();
  {
    Tty second;
    second.as(as);
    second.start(f.d.dir);
    EXPECT_TRUE(second.wait("###  Another VYN is running in this folder  ###")) << second.screen();
    EXPECT_EQ(second.waitexit(), 1);
  }
  int pid = first.pid();
  ASSERT_GT(pid, 0);
  kill(pid, SIGKILL);
  EXPECT_EQ(first.waitexit(), 137);
  Tty second;
  second.as(as);
  second.start(f.d.dir);
  ASSERT_TRUE(step(second, "", "Read now? (ynq):")) << second.screen();
  second.send("q");
  ASSERT_TRUE(step(second, "", "Quit? (ynq):"));
  second.send("q");
  EXPECT_EQ(second.waitexit(), 0);
}

// In a sticky folder an update whose conference file is another user's
// could not rename over it past its mark: it stops before it writes
// anything, naming the file and why. A capture of another user's there is
// never deleted: the update goes on, FROM.BIX stays as it is, and the next
// start reads only what follows the messages taken from it.
TEST(Shared, InAStickyFolderAnotherUsersConferenceFileStopsTheUpdateAndTheirCaptureStays) {
  std::string as;
  if (!tty::unprivileged(&as) || as.empty()) GTEST_SKIP() << "needs root and a user to run as";
  for (const char* other : {"CONF.BIX", "FROM.BIX"}) {
    SCOPED_TRACE(other);
    SharedFolder f(01777);
    tty::writefile(f.path("CONF.BIX"), msgfile({capture[0]}, "\r\n"));
    tty::writefile(f.path("FROM.BIX"), msgfile({capture[1]}, "\r\n"));
    // The user's own file is the other one: nobody's.
    const bool cap = std::string(other) == "FROM.BIX";
    ASSERT_EQ(chown(f.path(cap ? "CONF.BIX" : "FROM.BIX").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(f.path(other).c_str(), 4321, 4321), 0);
    chmod(f.path(other).c_str(), 0666);
    const std::string capBytes = tty::readfile(f.path("FROM.BIX"));
    auto before = tty::snapshot(f.d.dir);
    Tty t;
    t.as(as);
    t.start(f.d.dir);
    ASSERT_TRUE(step(t, "", "Read now? (ynq):")) << t.screen();
    ASSERT_TRUE(step(t, "y", "End of message # 1."));
    ASSERT_TRUE(step(t, "q", "Revisit? (ynq):"));
    ASSERT_TRUE(step(t, "q", "Quit? (ynq):"));
    ASSERT_TRUE(step(t, "q", "Update CONF.BIX? (Y/N):")) << t.screen();
    t.send("y");
    if (!cap) {
      EXPECT_TRUE(
          t.wait("###  Cannot replace CONF.BIX  ###\n"
                 "It is another user's, in a folder where only a file's owner may move it.\n"
                 "Nothing was changed: the messages are still in CONF.BIX and FROM.BIX.\n"))
          << t.screen();
      EXPECT_EQ(t.waitexit(), 1);
      EXPECT_EQ(tty::changes(before, f.d.dir), "");
      continue;
    }
    EXPECT_TRUE(t.wait("Done.")) << t.screen();
    EXPECT_EQ(t.waitexit(), 0);
    EXPECT_EQ(tty::readfile(f.path("FROM.BIX")), capBytes);
    struct stat st;
    ASSERT_EQ(stat(f.path("FROM.BIX").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    // The capture's only message may still be growing: it is not taken, and
    // the next start offers it, and only it (the message read is gone).
    Tty next;
    next.as(as);
    next.start(f.d.dir);
    EXPECT_TRUE(next.wait("1 messages in abc/main.  Read now? (ynq):")) << next.screen();
    next.send("y");
    EXPECT_TRUE(next.wait("Two.")) << next.screen();
  }
}

}  // namespace
