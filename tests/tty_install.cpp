// make install: the installed program runs from any directory and finds its
// error messages in the data directory it was installed with; make uninstall
// takes back exactly that; make package holds the same files in Debian's
// layout, the same bytes each time, and lintian finds nothing to say; a plain
// CMake build is the program alone, hardened, and runs clean under valgrind;
// the caller's flags are kept; the bash completion offers the options and
// conference files; the man page renders without warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "msgs.h"
#include "tty.h"

namespace {

// make in the source tree; the make of the test run is not this one's parent.
int make(const std::vector<std::string>& args, std::string* out) {
  std::vector<std::string> cmd = {
      "env", "-u",   "MAKEFLAGS", "-u", "MFLAGS", "-u", "MAKELEVEL", "make", "--no-print-directory",
      "-C",  VYN_SRC};
  cmd.insert(cmd.end(), args.begin(), args.end());
  return tty::runcmd(cmd, out);
}

bool have(const std::string& cmd) {
  return tty::runcmd({"sh", "-c", "command -v " + cmd + " >/dev/null"}) == 0;
}

// The regular files of a package: the lines of dpkg-deb -c whose mode begins with '-'.
std::vector<std::string> debfiles(const std::string& deb, std::string* out) {
  std::vector<std::string> files;
  if (tty::runcmd({"dpkg-deb", "-c", deb}, out) != 0) return files;
  std::istringstream in(*out);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l[0] == '-') files.push_back(l.substr(l.rfind(' ') + 1));
  std::sort(files.begin(), files.end());
  return files;
}

// The prefix already holds an empty bin/, which stays after make uninstall.
TEST(Install, InstalledProgramFindsItsErrorMessagesFromAnyDirectory) {
  tty::Scratch s;
  std::string prefix = s.path("prefix");
  ASSERT_TRUE(std::filesystem::create_directories(prefix + "/bin"));
  std::string out;
  std::vector<std::string> args = {"PREFIX=" + prefix, "INSTALL_BUILD=" + s.path("build")};
  std::vector<std::string> install = {"install"}, uninstall = {"uninstall"};
  install.insert(install.end(), args.begin(), args.end());
  uninstall.insert(uninstall.end(), args.begin(), args.end());
  int rc = make(install, &out);
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(tty::readfile(prefix + "/share/vyn/vynerr.msg"), tty::readfile(tty::src("data/vynerr.msg")));
  EXPECT_EQ(tty::readfile(prefix + "/share/man/man1/vyn.1"), tty::readfile(tty::src("doc/vyn.1")));
  EXPECT_EQ(tty::readfile(prefix + "/share/bash-completion/completions/vyn"),
            tty::readfile(tty::src("data/vyn.bash-completion")));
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

  // make uninstall takes back what is left of it, the directories it made
  // included; a file of someone else's in the prefix stays, and so does its
  // directory.
  tty::writefile(prefix + "/share/man/man1/other.1", "other");
  ASSERT_EQ(make(uninstall, &out), 0) << out;
  EXPECT_EQ(tty::changes({{"share/man/man1/other.1", "other"}}, prefix), "");
  ASSERT_EQ(remove((prefix + "/share/man/man1/other.1").c_str()), 0);
  // Installed twice, then removed: what was there before is all that is left.
  ASSERT_EQ(make(install, &out), 0) << out;
  ASSERT_EQ(make(install, &out), 0) << out;
  ASSERT_EQ(make(uninstall, &out), 0) << out;
  tty::runcmd({"find", prefix}, &out);
  EXPECT_EQ(out, prefix + "\n" + prefix + "/bin\n");
}

// The package that make package builds in dir: vyn_2.3_ARCH.deb.
std::string makepackage(const std::string& dir, std::string* out) {
  if (make({"package", "PACKAGE_BUILD=" + dir}, out) != 0) return "";
  for (auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().extension() == ".deb") return e.path().string();
  return "";
}

TEST(Install, PackageHoldsTheInstalledFilesInDebiansLayoutAndLintianIsSilent) {
  if (!have("dpkg-deb")) GTEST_SKIP() << "dpkg-deb is not installed";
  tty::Scratch s;
  std::string out;
  std::string deb = makepackage(s.path("build"), &out);
  ASSERT_EQ(deb.rfind(s.path("build/vyn_2.3_"), 0), 0u) << deb << out;
  // A second build of the same sources, elsewhere and later, gives the same bytes.
  std::string again = makepackage(s.path("again"), &out);
  ASSERT_NE(again, "") << out;
  EXPECT_TRUE(tty::readfile(deb) == tty::readfile(again)) << "the two packages differ";
  EXPECT_EQ(debfiles(deb, &out),
            (std::vector<std::string>{"./usr/bin/vyn", "./usr/share/bash-completion/completions/vyn",
                                      "./usr/share/doc/vyn/changelog.gz", "./usr/share/doc/vyn/copyright",
                                      "./usr/share/man/man1/vyn.1.gz", "./usr/share/vyn/vynerr.msg"}))
      << out;
  // Its program looks for vynerr.msg where the package puts it, and not in
  // the source tree.
  ASSERT_EQ(tty::runcmd({"dpkg-deb", "-x", deb, s.path("root")}), 0);
  EXPECT_EQ(tty::readfile(s.path("root/usr/share/vyn/vynerr.msg")),
            tty::readfile(tty::src("data/vynerr.msg")));
  std::string bin = tty::readfile(s.path("root/usr/bin/vyn"));
  EXPECT_NE(bin.find("/usr/share/vyn"), std::string::npos);
  EXPECT_EQ(bin.find(VYN_SRC), std::string::npos);
  // Compressed as gzip -9n makes them: the text itself, with no name or time
  // stamp in the header, so that the same source gives the same package.
  for (const char* doc : {"man/man1/vyn.1", "doc/vyn/changelog"}) {
    SCOPED_TRACE(doc);
    std::string gz = s.path("root/usr/share/") + doc + ".gz", text;
    std::string head = tty::readfile(gz).substr(0, 10);
    ASSERT_EQ(head.size(), 10u);
    EXPECT_EQ(head[3], 0) << "flags (a name)";
    EXPECT_EQ(head.substr(4, 4), std::string(4, '\0')) << "time stamp";
    ASSERT_EQ(tty::runcmd({"gzip", "-dc", gz}, &text), 0);
    EXPECT_EQ(text, tty::readfile(tty::src(std::string("doc/") + (doc[0] == 'm' ? "vyn.1" : "changelog"))));
  }
  if (!have("lintian")) GTEST_SKIP() << "lintian is not installed";
  // Nothing at any level, the informational and pedantic ones included (the
  // hardening lintian checks for among them); its warning about root is not
  // about the package.
  std::string cmd =
      "lintian -I --pedantic " + std::string(geteuid() == 0 ? "--allow-root " : "") + tty::shq(deb) + " 2>&1";
  EXPECT_EQ(tty::runcmd({"sh", "-c", cmd}, &out), 0);
  EXPECT_EQ(out, "");
}

// The compile lines and the program's link line of a configure with the
// flags of env (VAR=value shell words) alone, and the CMake options args.
std::string compilelines(const std::string& b, const std::string& env, std::string* out,
                         const std::string& args = "") {
  std::string cmd = "env -u CPPFLAGS -u CXXFLAGS -u LDFLAGS " + env + " cmake -S " + tty::shq(VYN_SRC) +
                    " -B " + tty::shq(b) + " " + args + " >/dev/null";
  if (tty::runcmd({"sh", "-c", cmd}, out) != 0) return "";
  return tty::readfile(b + "/compile_commands.json") + tty::readfile(b + "/CMakeFiles/vyn.dir/link.txt");
}

// A distribution's flags stay as given, and the hardening is added where
// they say nothing of it. Their optimisation level holds over the build
// type's, and None or an empty type leaves their flags alone.
TEST(Install, CallersFlagsAreKeptAndHardeningFillsInWhatTheyLeaveOut) {
  const struct {
    const char* env;
    const char* args;
    std::vector<std::string> has, hasnot;
  } cases[] = {
      {"", "", {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-Wl,-z,now"}, {}},
      {"CPPFLAGS=-D_FORTIFY_SOURCE=3",
       "",
       {"-D_FORTIFY_SOURCE=3", "-fstack-protector-strong"},
       {"_FORTIFY_SOURCE=2", "-U_FORTIFY_SOURCE"}},
      {"CXXFLAGS='-O2 -D_FORTIFY_SOURCE=3 -fstack-protector-all'",
       "",
       {"-D_FORTIFY_SOURCE=3", "-fstack-protector-all"},
       {"_FORTIFY_SOURCE=2", "-fstack-protector-strong"}},
      {"CXXFLAGS=-O1", "-DCMAKE_BUILD_TYPE=None", {"-O1 ", "-D_FORTIFY_SOURCE=2"}, {"-O2", "-O3", "-g "}},
      {"CXXFLAGS=-O2", "-DCMAKE_BUILD_TYPE=", {"-O2 "}, {"-O3", "-g "}},
      {"CXXFLAGS=-O2", "-DCMAKE_BUILD_TYPE=Release", {"-O2 ", "-DNDEBUG"}, {"-O3"}},
      {"CXXFLAGS=-O0", "-DCMAKE_BUILD_TYPE=Release", {"-O0 "}, {"-O3", "_FORTIFY_SOURCE"}},
      {"LDFLAGS='-Wl,-z -Wl,lazy'", "", {"-Wl,-z -Wl,lazy", "-Wl,-z,relro"}, {"now"}},
      {"LDFLAGS='-Xlinker -z -Xlinker lazy'", "", {"lazy"}, {"now"}},
      {"LDFLAGS=-Wl,-zlazy,-znorelro", "", {"lazy"}, {"now", "-z,relro"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.env) + " " + c.args);
    tty::Scratch s;
    std::string out, lines = compilelines(s.path("b"), c.env, &out, c.args);
    ASSERT_NE(lines, "") << out;
    for (auto& f : c.has) EXPECT_NE(lines.find(f), std::string::npos) << f << "\n" << lines;
    for (auto& f : c.hasnot) EXPECT_EQ(lines.find(f), std::string::npos) << f << "\n" << lines;
  }
}

// From a source tarball (git archive: no git checkout), under two umasks: the
// same bytes, folders 0755, every member dated by the changelog's newest entry.
TEST(Install, PackageIsTheSameForEveryBuilderWithoutGit) {
  if (!have("dpkg-deb") || !have("git")) GTEST_SKIP() << "dpkg-deb or git is not installed";
  tty::Scratch s;
  std::string out;
  std::string src = s.path("src");
  std::string cmd = "mkdir " + tty::shq(src) + " && git -C " + tty::shq(VYN_SRC) +
                    " archive HEAD | tar -x -C " + tty::shq(src);
  ASSERT_EQ(tty::runcmd({"sh", "-c", cmd}, &out), 0) << out;
  std::string debs[2];
  const char* masks[2] = {"077", "002"};
  for (int i = 0; i < 2; i++) {
    std::string b = s.path(std::string("p") + masks[i]);
    cmd = "umask " + std::string(masks[i]) + " && env -u MAKEFLAGS -u MFLAGS -u MAKELEVEL " +
          "-u SOURCE_DATE_EPOCH make --no-print-directory -C " + tty::shq(src) + " package JOBS=4 " +
          "PACKAGE_BUILD=" + tty::shq(b) + " 2>&1";
    ASSERT_EQ(tty::runcmd({"sh", "-c", cmd}, &out), 0) << out;
    for (auto& e : std::filesystem::directory_iterator(b))
      if (e.path().extension() == ".deb") debs[i] = e.path().string();
    ASSERT_NE(debs[i], "") << out;
  }
  EXPECT_TRUE(tty::readfile(debs[0]) == tty::readfile(debs[1])) << "the two packages differ";
  std::string day;
  cmd = "date -d \"$(sed -n 's/^ -- .*>  //p' " + tty::shq(src) + "/doc/changelog | head -n 1)\" " +
        "'+ %Y-%m-%d %H:%M '";
  ASSERT_EQ(tty::runcmd({"sh", "-c", cmd}, &day), 0) << day;
  day.pop_back();  // its line end
  ASSERT_EQ(tty::runcmd({"dpkg-deb", "-c", debs[0]}, &out), 0);
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    EXPECT_NE(l.find(day), std::string::npos) << l << " not dated" << day;
    if (l[0] == 'd')
      EXPECT_EQ(l.substr(0, 10), "drwxr-xr-x") << l;
    else if (l.find("/usr/bin/vyn") != std::string::npos)
      EXPECT_EQ(l.substr(0, 10), "-rwxr-xr-x") << l;
    else
      EXPECT_EQ(l.substr(0, 10), "-rw-r--r--") << l;
  }
}

// As a packager's build runs it: no option given.
TEST(Install, PlainConfigureBuildsTheProgramAloneWhichRunsCleanUnderValgrind) {
  tty::Scratch s;
  std::string out, b = s.path("b");
  ASSERT_EQ(tty::runcmd({"cmake", "-S", VYN_SRC, "-B", b}, &out), 0) << out;
  ASSERT_EQ(tty::runcmd({"cmake", "--build", b, "-j2"}, &out), 0) << out;
  EXPECT_TRUE(tty::exists(b + "/vyn"));
  EXPECT_FALSE(tty::exists(b + "/unit_tests"));
  EXPECT_FALSE(tty::exists(b + "/tty_tests"));
  // No name of the source tree in the program once its debugging notes are gone.
  ASSERT_EQ(tty::runcmd({"strip", "-o", s.path("stripped"), b + "/vyn"}), 0);
  EXPECT_EQ(tty::readfile(s.path("stripped")).find(VYN_SRC), std::string::npos);

  if (!have("valgrind")) GTEST_SKIP() << "valgrind is not installed";
  // A whole run: the start, a message read, the update. Memory the program
  // lost, or any bad access, is an error; the curses library's own caches
  // (pointed into, "possibly lost") are not the program's.
  tty::Scratch w;
  tty::writefile(w.path("FROM.BIX"), msgfile({{"abc/main", 1, {"One."}}, {"abc/main", 2, {"Two."}}}, "\r\n"));
  Tty t(25, 80);
  t.startsh(w.dir, "VYN=" + tty::shq(b + "/vyn"));
  ASSERT_TRUE(t.wait("$")) << t.screen();
  t.send("valgrind -q --log-file=" + tty::shq(s.path("vg.log")) +
         " --leak-check=full --show-leak-kinds=definite --errors-for-leak-kinds=definite"
         " --error-exitcode=42 \"$VYN\"; echo \"status=$?\"");
  t.key("Enter");
  ASSERT_TRUE(step(t, "", "Read now? (ynq):", 30));
  ASSERT_TRUE(step(t, "y", "End of message # 1.", 20));
  ASSERT_TRUE(step(t, "q", "Revisit? (ynq):", 20));
  ASSERT_TRUE(step(t, "q", "Quit? (ynq):", 20));
  ASSERT_TRUE(step(t, "q", "Update CONF.BIX? (Y/N):", 20));
  t.send("y");
  EXPECT_TRUE(t.wait("status=0", 30)) << t.screen();
  EXPECT_EQ(tty::readfile(s.path("vg.log")), "");
  EXPECT_EQ(tty::readfile(w.path("CONF.BIX")), msgfile({{"abc/main", 2, {"Two."}}}, "\r\n"));
}

// bash-completion calls the function with the words typed so far.
TEST(Install, BashCompletionOffersTheOptionsThenOneConferenceFile) {
  if (!have("bash")) GTEST_SKIP() << "bash is not installed";
  tty::Scratch d;
  for (const char* f : {"CONF.BIX", "old.bix", "notes.txt", "-old.BIX"}) tty::writefile(d.path(f), "");
  std::filesystem::create_directory(d.path("saved"));
  const struct {
    std::vector<std::string> words;  // the last is the word being completed
    std::string offered;             // sorted, one a line
  } cases[] = {
      // A name that begins with '-' is offered as the program takes it: as
      // ./-old.BIX while options are read, as it is after --.
      {{"vyn", "-"}, "--\n--help\n--version\n-h\n./-old.BIX\n"},
      {{"vyn", "--v"}, "--version\n"},
      {{"vyn", "-o"}, "./-old.BIX\n"},
      {{"vyn", ""}, "./-old.BIX\nCONF.BIX\nold.bix\nsaved\n"},
      {{"vyn", "./-"}, "./-old.BIX\n"},
      {{"vyn", "s"}, "saved\n"},
      {{"vyn", "--", ""}, "-old.BIX\nCONF.BIX\nold.bix\nsaved\n"},
      {{"vyn", "--", "-"}, "-old.BIX\n"},
      {{"vyn", "CONF.BIX", ""}, ""},
      {{"vyn", "--help", ""}, ""},
  };
  for (auto& c : cases) {
    std::string words;
    for (auto& w : c.words) words += " " + tty::shq(w);
    SCOPED_TRACE(words);
    std::string out;
    std::string script = "cd " + tty::shq(d.dir) + " && . " + tty::shq(tty::src("data/vyn.bash-completion")) +
                         " && COMP_WORDS=(" + words +
                         ") && COMP_CWORD=" + std::to_string(c.words.size() - 1) +
                         " && _vyn; printf '%s\\n' \"${COMPREPLY[@]}\" | LC_ALL=C sort | sed '/^$/d'";
    ASSERT_EQ(tty::runcmd({"bash", "-c", script}, &out), 0);
    EXPECT_EQ(out, c.offered);
  }
}

TEST(Install, ManPageRendersWithoutWarnings) {
  if (!have("man")) GTEST_SKIP() << "man is not installed";
  tty::Scratch d;
  std::string cmd = "MANROFFOPT=-ww MANWIDTH=80 man --warnings -l " + tty::shq(tty::src("doc/vyn.1")) + " >" +
                    tty::shq(d.path("out")) + " 2>" + tty::shq(d.path("err"));
  EXPECT_EQ(tty::runcmd({"sh", "-c", cmd}), 0);
  EXPECT_EQ(tty::readfile(d.path("err")), "");
  std::string page = tty::readfile(d.path("out"));
  for (const char* sec : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "COMMANDS", "FILES", "CONFIGURATION",
                          "LIMITS", "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"})
    EXPECT_NE(page.find(std::string("\n") + sec + "\n"), std::string::npos) << sec << "\n" << page;
  // A second reader, stricter about the page's form (its date among others).
  if (!have("mandoc")) GTEST_SKIP() << "mandoc is not installed";
  std::string lint;
  tty::runcmd({"mandoc", "-Tlint", "-Wwarning", tty::src("doc/vyn.1")}, &lint);
  EXPECT_EQ(lint, "");
}

}  // namespace
