// make install: the installed program runs from any directory and finds its
// error messages in the data directory it was installed with; the man page
// renders without warnings.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tty.h"

namespace {

TEST(Install, InstalledProgramFindsItsErrorMessagesFromAnyDirectory) {
  tty::Scratch s;
  std::string prefix = s.path("prefix");
  // The make of the test run is not this one's parent.
  std::string out;
  int rc = tty::runcmd({"env", "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make",
                        "--no-print-directory", "-C", VYN_SRC, "install", "PREFIX=" + prefix,
                        "INSTALL_BUILD=" + s.path("build")},
                       &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(tty::readfile(prefix + "/share/vyn/vynerr.msg"),
            tty::readfile(tty::src("data/vynerr.msg")));
  EXPECT_EQ(tty::readfile(prefix + "/share/man/man1/vyn.1"), tty::readfile(tty::src("doc/vyn.1")));
  ASSERT_TRUE(tty::exists(prefix + "/bin/vyn"));

  // A directory of its own without vynerr.msg, and a capture without a message.
  tty::Scratch w;
  tty::writefile(w.path("FROM.BIX"), "Conference? j abc.de\r\nNo new messages.\r\n");
  std::string want = tty::errtext(tty::src("data/vynerr.msg"), 1594);
  ASSERT_NE(want, "");
  Tty t(25, 80);
  t.startsh(w.dir, "VYN=" + tty::shq(prefix + "/bin/vyn"));
  ASSERT_TRUE(t.wait("$")) << t.screen();
  t.send("\"$VYN\"; echo \"status=$?\"");
  t.key("Enter");
  EXPECT_TRUE(t.wait(want)) << t.screen();
  EXPECT_TRUE(t.wait("status=1")) << t.screen();

  // It was the installed copy: without it there is none to be found.
  ASSERT_EQ(remove((prefix + "/share/vyn/vynerr.msg").c_str()), 0);
  t.send("clear; \"$VYN\"; echo \"status=$?\"");
  t.key("Enter");
  EXPECT_TRUE(t.wait("###  CANNOT OPEN ERROR FILE: vynerr.msg")) << t.screen();
  EXPECT_TRUE(t.wait("status=1")) << t.screen();
}

TEST(Install, ManPageRendersWithoutWarnings) {
  if (tty::runcmd({"sh", "-c", "command -v man >/dev/null"}) != 0)
    GTEST_SKIP() << "man is not installed";
  tty::Scratch d;
  std::string cmd = "MANROFFOPT=-ww MANWIDTH=80 man --warnings -l " +
                    tty::shq(tty::src("doc/vyn.1")) + " >" + tty::shq(d.path("out")) + " 2>" +
                    tty::shq(d.path("err"));
  EXPECT_EQ(tty::runcmd({"sh", "-c", cmd}), 0);
  EXPECT_EQ(tty::readfile(d.path("err")), "");
  std::string page = tty::readfile(d.path("out"));
  for (const char* sec : {"NAME", "SYNOPSIS", "DESCRIPTION", "COMMANDS", "FILES", "CONFIGURATION",
                          "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n") + sec + "\n"), std::string::npos) << sec << "\n" << page;
}

}  // namespace
