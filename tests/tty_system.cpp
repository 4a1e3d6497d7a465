// How the program meets the system around it: a folder the user cannot
// write, a VYN.CFG that cannot be read, the user's settings folder, input
// files that are not regular files, the descriptors the editor gets, and a
// signal while the terminal's output is stopped.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "msgs.h"
#include "tty.h"

namespace {

const std::vector<Msg> capture = {{"abc/main", 1, {"Reply to me."}}, {"abc/main", 2, {"Two."}}};

bool has(const std::string& screen, const std::string& text) {
  return screen.find(text) != std::string::npos;
}

// The tests of what a user may not read or write run as such a user: as
// root, who may do both everywhere, they run as nobody.
#define AS_UNPRIVILEGED(prefix)    \
  std::string prefix;              \
  if (!tty::unprivileged(&prefix)) \
  GTEST_SKIP() << "root cannot run a command as a user without its rights here"

// A folder that others may enter and read, and that is writable again at the
// end so that it can be removed.
struct OpenFolder {
  tty::Scratch d;
  explicit OpenFolder(mode_t mode = 0755) { chmod(d.dir.c_str(), mode); }
  ~OpenFolder() { chmod(d.dir.c_str(), 0700); }
  std::string path(const std::string& n) const { return d.path(n); }
};

double since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The same with a stale CONF.$$$ there, which cannot be removed: it is
// named in one line, the reading goes on, and the update cannot make its own.
TEST(System, InAFolderTheUserCannotWriteReadingWorksAndEachWriteSaysWhy) {
  AS_UNPRIVILEGED(as);
  for (bool stale : {false, true}) {
    SCOPED_TRACE(stale ? "a stale CONF.$$$ there" : "alone");
    OpenFolder f;
    tty::writefile(f.path("FROM.BIX"), msgfile(capture, "\r\n"));
    if (stale) tty::writefile(f.path("CONF.$$$"), "left by a run cut short");
    chmod(f.d.dir.c_str(), 0555);
    auto before = tty::snapshot(f.d.dir);
    Tty t;
    t.as(as);
    t.start(f.d.dir);
    ASSERT_TRUE(step(t, "", "2 messages in abc/main.  Read now? (ynq):")) << t.screen();
    EXPECT_EQ(has(t.screen(), "CONF.$$$ cannot be removed (Permission denied): it is left as it is."), stale)
        << t.screen();
    ASSERT_TRUE(step(t, "y", "End of message # 1.  (1 left)  Next? (ynq):"));
    // P, F and the update each fail with the reason, and the run goes on.
    ASSERT_TRUE(step(t, "p", "Save/append to file abc.BIX? (Y/N):"));
    ASSERT_TRUE(step(t, "y", "End of message # 1."));
    EXPECT_TRUE(has(t.screen(), "###  Cannot open abc.BIX  ###\nPermission denied\n")) << t.screen();
    ASSERT_TRUE(step(t, "f", "Are you sure? (Y/N):"));
    ASSERT_TRUE(step(t, "y", "End of message # 1."));
    EXPECT_TRUE(has(t.screen(), "###  Cannot open VYNLIN99.TMP  ###\nPermission denied\n")) << t.screen();
    ASSERT_TRUE(step(t, "q", "Revisit? (ynq):"));
    ASSERT_TRUE(step(t, "q", "Quit? (ynq):"));
    ASSERT_TRUE(step(t, "q", "Update CONF.BIX? (Y/N):"));
    t.send("y");
    EXPECT_TRUE(t.wait(std::string("###  Cannot open CONF.$$$  ###\n") +
                       (stale ? "File exists" : "Permission denied") +
                       "\nNothing was changed: the messages are still in FROM.BIX.\n"))
        << t.screen();
    EXPECT_EQ(t.waitexit(), 1);
    EXPECT_EQ(tty::changes(before, f.d.dir), "");
  }
}

TEST(System, ConfigurationFileFoundButUnreadableEndsTheStartWithTheReason) {
  AS_UNPRIVILEGED(as);
  for (bool along_path : {false, true}) {
    SCOPED_TRACE(along_path ? "a readable one along PATH" : "alone");
    OpenFolder f;
    tty::writefile(f.path("FROM.BIX"), msgfile(capture, "\r\n"));
    tty::writefile(f.path("VYN.CFG"), "LINES 20\r\n");
    chmod(f.path("VYN.CFG").c_str(), 0);
    std::string env;
    if (along_path) {
      std::filesystem::create_directory(f.path("bin"));
      tty::writefile(f.path("bin/VYN.CFG"), "LINES 20\r\n");
      env = "PATH=" + tty::shq(f.path("bin")) + ":\"$PATH\"";
    }
    Tty t;
    t.as(as);
    t.start(f.d.dir, "", env);
    EXPECT_TRUE(t.wait("###  Cannot read VYN.CFG  ###\nPermission denied")) << t.screen();
    EXPECT_EQ(t.waitexit(), 1);
    EXPECT_FALSE(has(t.screen(), "Read now")) << t.screen();
  }
}

// F runs the editor of a VYN.CFG only when nobody but the user (or root)
// could have written it; one passed over is named, and the search goes on to
// the settings folder, whose editor then runs.
TEST(System, OnlyTheEditorOfAVynCfgOfTheUsersOwnRuns) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  const struct {
    bool others;  // owned by nobody
    mode_t mode;
    const char* why;  // null: used
  } cases[] = {
      {true, 0644, "is not yours"},
      {false, 0664, "is writable by others"},
      {false, 0646, "is writable by others"},
      {false, 0644, nullptr},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.why ? c.why : "the user's own");
    tty::Scratch d;
    tty::writefile(d.path("FROM.BIX"), msgfile(capture, "\r\n"));
    // Each editor says whose it is and writes a comment.
    for (const char* who : {"folder", "settings"}) {
      tty::writefile(d.path(std::string(who) + ".sh"),
                     std::string("#!/bin/sh\necho ") + who + " >>RAN\necho hi >>\"$1\"\n");
      chmod(d.path(std::string(who) + ".sh").c_str(), 0755);
    }
    std::filesystem::create_directories(d.path("cfg/vyn"));
    tty::writefile(d.path("cfg/vyn/VYN.CFG"), "EDITOR " + d.path("settings.sh") + "\r\n");
    tty::writefile(d.path("VYN.CFG"), "EDITOR ./folder.sh\r\n");
    ASSERT_EQ(chmod(d.path("VYN.CFG").c_str(), c.mode), 0);
    if (c.others) {
      ASSERT_EQ(chown(d.path("VYN.CFG").c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    Tty t;
    t.start(d.dir, "", "XDG_CONFIG_HOME=" + tty::shq(d.path("cfg")));
    ASSERT_TRUE(step(t, "", "Read now? (ynq):"));
    if (c.why)
      EXPECT_TRUE(has(t.screen(), std::string("###  VYN.CFG ") + c.why + ": not used  ###\n")) << t.screen();
    else
      EXPECT_FALSE(has(t.screen(), "not used")) << t.screen();
    ASSERT_TRUE(step(t, "y", "End of message # 1."));
    ASSERT_TRUE(step(t, "f", "Are you sure? (Y/N):"));
    ASSERT_TRUE(step(t, "y", "Include original message in followup? (Y/N):"));
    ASSERT_TRUE(step(t, "n", "End of comment.  Send? (Y/N):"));
    EXPECT_EQ(tty::readfile(d.path("RAN")), c.why ? "settings\n" : "folder\n");
    t.key("C-c");
    EXPECT_EQ(t.waitexit(), 130);
  }
}

// A place that cannot be searched is said to be so, with the reason; the
// run goes on without what it may hold.
TEST(System, ASettingsFolderThatCannotBeSearchedIsReported) {
  AS_UNPRIVILEGED(as);
  OpenFolder f;
  tty::writefile(f.path("FROM.BIX"), msgfile(capture, "\r\n"));
  std::filesystem::create_directories(f.path("cfg/vyn"));
  tty::writefile(f.path("cfg/vyn/VYN.CFG"), "LINES 20\r\n");
  chmod(f.path("cfg/vyn").c_str(), 0644);  // readable, not searchable
  Tty t;
  t.as(as);
  t.start(f.d.dir, "", "XDG_CONFIG_HOME=" + tty::shq(f.path("cfg")));
  ASSERT_TRUE(step(t, "", "Read now? (ynq):"));
  EXPECT_TRUE(
      has(t.screen(), "###  Cannot search " + f.path("cfg/vyn") + " for VYN.CFG  ###\nPermission denied\n"))
      << t.screen();
  t.key("C-c");
  EXPECT_EQ(t.waitexit(), 130);
  chmod(f.path("cfg/vyn").c_str(), 0755);
}

TEST(System, ConfigurationFileIsFoundInTheUsersSettingsFolder) {
  const struct {
    const char* where;  // the folder under the scratch one
    std::string env;    // relative to the scratch folder: @ stands for it
  } cases[] = {
      {"cfg/vyn", "XDG_CONFIG_HOME=@/cfg"},
      {"home/.config/vyn", "XDG_CONFIG_HOME= HOME=@/home"},  // empty: ~/.config
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.where);
    tty::Scratch d;
    tty::writefile(d.path("FROM.BIX"), msgfile(capture, "\r\n"));
    std::filesystem::create_directories(d.path(c.where));
    tty::writefile(d.path(std::string(c.where) + "/VYN.CFG"), "LINES 9\r\n");
    std::string env = c.env;
    for (size_t at; (at = env.find('@')) != std::string::npos;) env.replace(at, 1, d.dir);
    Tty t;
    t.start(d.dir, "", env);
    EXPECT_TRUE(t.wait("###  Error in VYN.CFG file ###\n>>> Line is: LINES 9 <<<")) << t.screen();
    EXPECT_EQ(t.waitexit(), 1);
  }
}

TEST(System, InputFileThatIsNotARegularFileEndsTheStartAtOnce) {
  const struct {
    const char* what;
    bool fifo;  // else a link to /dev/zero
  } cases[] = {{"a FIFO", true}, {"a link to /dev/zero", false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    tty::Scratch d;
    tty::writefile(d.path("CONF.BIX"), msgfile(capture, "\r\n"));
    if (c.fifo)
      ASSERT_EQ(mkfifo(d.path("FROM.BIX").c_str(), 0644), 0);
    else
      ASSERT_EQ(symlink("/dev/zero", d.path("FROM.BIX").c_str()), 0);
    auto t0 = std::chrono::steady_clock::now();
    Tty t;
    t.start(d.dir);
    EXPECT_TRUE(t.wait("###  Cannot read FROM.BIX  ###\nNot a regular file")) << t.screen();
    EXPECT_EQ(t.waitexit(), 1);
    EXPECT_LT(since(t0), 2.0);
    EXPECT_EQ(tty::readfile(d.path("CONF.BIX")), msgfile(capture, "\r\n"));
  }
}

// The editor lists the files its descriptors reach: the terminal only, apart
// from what the listing itself opens.
TEST(System, EditorGetsNoDescriptorButTheTerminals) {
  tty::Scratch d;
  tty::writefile(d.path("CONF.BIX"), msgfile({capture[0]}, "\r\n"));
  tty::writefile(d.path("FROM.BIX"), msgfile({capture[1]}, "\r\n"));
  tty::writefile(d.path("fds.sh"),
                 "#!/bin/sh\nfor f in /proc/$$/fd/*; do readlink \"$f\"; done >FDS.TXT\n"
                 "echo 'my comment' >>\"$1\"\n");
  chmod(d.path("fds.sh").c_str(), 0755);
  tty::writefile(d.path("VYN.CFG"), "EDITOR ./fds.sh\r\n");
  Tty t;
  t.start(d.dir);
  ASSERT_TRUE(step(t, "", "Read now? (ynq):"));
  ASSERT_TRUE(step(t, "y", "End of message # 1."));
  ASSERT_TRUE(step(t, "f", "Are you sure? (Y/N):"));
  ASSERT_TRUE(step(t, "y", "Include original message in followup? (Y/N):"));
  ASSERT_TRUE(step(t, "n", "End of comment.  Send? (Y/N):"));
  std::string fds = tty::readfile(d.path("FDS.TXT"));
  std::istringstream in(fds);
  int n = 0;
  for (std::string l; std::getline(in, l); n++) {
    bool own = l == d.path("fds.sh") || l == d.path("FDS.TXT") ||
               (l.rfind("/proc/", 0) == 0 && l.size() > 3 && l.substr(l.size() - 3) == "/fd");
    EXPECT_TRUE(own || l.rfind("/dev/pts/", 0) == 0) << l << " in\n" << fds;
  }
  EXPECT_GE(n, 3) << fds;  // standard input, output and error at least
  t.key("C-c");
  EXPECT_EQ(t.waitexit(), 130);
}

// Ctrl-S stops the terminal's output; a SIGTERM still ends the run at once,
// and the terminal is given back: its modes, and the screen of before.
TEST(System, SigtermWhileTheOutputIsStoppedEndsTheRunAndGivesTheTerminalBack) {
  tty::Scratch d;
  tty::writefile(d.path("FROM.BIX"), msgfile(capture, "\r\n"));
  Tty t;
  t.startsh(d.dir);
  ASSERT_TRUE(t.wait("$")) << t.screen();
  t.send(
      "a=$(stty -g); \"$VYN\"; s=$?; [ \"$(stty -g)\" = \"$a\" ] && echo \"end $s kept\" ||"
      " echo \"end $s changed\"");
  t.key("Enter");
  ASSERT_TRUE(t.wait("Read now? (ynq):")) << t.screen();
  int p = t.pid();
  ASSERT_GT(p, 0);
  t.key("C-s");
  tty::nap(0.3);
  t.send("y");  // its screen cannot reach the terminal now
  tty::nap(0.3);
  auto t0 = std::chrono::steady_clock::now();
  kill(p, SIGTERM);
  while (t.pid() != -1 && since(t0) < 10) tty::nap(0.02);
  EXPECT_LT(since(t0), 1.0);
  EXPECT_TRUE(t.wait("end 143 kept")) << t.screen();
  EXPECT_FALSE(has(t.screen(), "Read now")) << t.screen();  // the shell's own screen again
}

}  // namespace
