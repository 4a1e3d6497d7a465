// make install: the installed program runs from any directory and finds its
// error messages in the data directory it was installed with; make uninstall
// takes back exactly that; make package holds the same three files; the man
// page renders without warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tty.h"

namespace {

// make in the source tree; the make of the test run is not this one's parent.
int make(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> cmd = {"env",  "-u", "MAKEFLAGS", "-u", "MFLAGS", "-u",
                                  "MAKELEVEL", "make", "--no-print-directory", "-C", VYN_SRC};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return tty::runcmd(cmd, out);
}

TEST(Install, InstalledProgramFindsItsErrorMessagesFromAnyDirectory) {
  tty::Scratch s;
  std::string prefix = s.path("prefix");
  std::string out;
  std::vector<std::string> args = {"PREFIX=" + prefix, "INSTALL_BUILD=" + s.path("build")};
  std::vector<std::string> install = {"install"}, uninstall = {"uninstall"};
  install.insert(install.end(), args.begin(), args.end());
  uninstall.insert(uninstall.end(), args.begin(), args.end());
  int rc = make(install, &out);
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

  // make uninstall takes back what is left of it, directories included; a
  // file of someone else's in the prefix stays, and so does its directory.
  tty::writefile(prefix + "/share/man/man1/other.1", "other");
  ASSERT_EQ(make(uninstall, &out), 0) << out;
  EXPECT_EQ(tty::changes({{"share/man/man1/other.1", "other"}}, prefix), "");
  ASSERT_EQ(remove((prefix + "/share/man/man1/other.1").c_str()), 0);
  ASSERT_EQ(make(install, &out), 0) << out;
  ASSERT_EQ(make(uninstall, &out), 0) << out;
  tty::runcmd({"find", prefix}, &out);
  EXPECT_TRUE(std::filesystem::is_empty(prefix)) << out;
}

TEST(Install, PackageHoldsTheProgramItsErrorMessagesAndTheManPage) {
  if (tty::runcmd({"sh", "-c", "command -v dpkg-deb >/dev/null"}) != 0)
    GTEST_SKIP() << "dpkg-deb is not installed";
  tty::Scratch s;
  std::string out;
  ASSERT_EQ(make({"package", "PACKAGE_BUILD=" + s.path("build")}, &out), 0) << out;
  std::string deb;  // vyn_2.3_ARCH.deb
  for (auto& e : std::filesystem::directory_iterator(s.path("build")))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_EQ(deb.rfind(s.path("build/vyn_2.3_"), 0), 0u) << deb;
  ASSERT_EQ(tty::runcmd({"dpkg-deb", "-c", deb}, &out), 0) << deb;
  // Regular files only: the lines of dpkg-deb -c whose mode begins with '-'.
  std::istringstream in(out);
  std::vector<std::string> files;
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] == '-') files.push_back(l.substr(l.rfind(' ') + 1));
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"./usr/bin/vyn", "./usr/share/man/man1/vyn.1",
                                             "./usr/share/vyn/vynerr.msg"}))
      << out;
  // Its program looks for vynerr.msg where the package puts it, and not in
  // the source tree.
  ASSERT_EQ(tty::runcmd({"dpkg-deb", "-x", deb, s.path("root")}), 0);
  EXPECT_EQ(tty::readfile(s.path("root/usr/share/vyn/vynerr.msg")),
            tty::readfile(tty::src("data/vynerr.msg")));
  std::string bin = tty::readfile(s.path("root/usr/bin/vyn"));
  EXPECT_NE(bin.find("/usr/share/vyn"), std::string::npos);
  EXPECT_EQ(bin.find(VYN_SRC), std::string::npos);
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
  for (const char* sec : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES",
                          "CONFIGURATION", "LIMITS", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n") + sec + "\n"), std::string::npos) << sec << "\n" << page;
}

}  // namespace
