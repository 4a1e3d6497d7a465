// The configuration file VYN.CFG and the editor launch.
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.h"
#include "testing.h"

namespace {

// Death tests end inside the program: show its screen on stderr at exit so
// that the expected text can be matched.
void dumpscreen() {
  if (auto* m = dynamic_cast<MemConsole*>(con)) fputs(m->text().c_str(), stderr);
}

class ConfigFile : public VynTest {
 protected:
  // Nothing found along PATH or in the user's settings folder by chance.
  const char* const vars[3] = {"PATH", "XDG_CONFIG_HOME", "HOME"};
  std::string old[3];
  bool had[3] = {};
  void SetUp() override {
    VynTest::SetUp();
    for (int i = 0; i < 3; i++) {
      const char* v = getenv(vars[i]);
      had[i] = v != nullptr;
      old[i] = v ? v : "";
      setenv(vars[i], (dir + "/none").c_str(), 1);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 3; i++)
      if (had[i])
        setenv(vars[i], old[i].c_str(), 1);
      else
        unsetenv(vars[i]);
    VynTest::TearDown();
  }
};

struct Setting {
  const char* file;
  int lines;
  int ic[4];
  const char* edname;
  const char* edparms;
};

const Setting dflt = {"", 25, {7, 0, 0, 7}, "", "%s"};

const Setting accepted[] = {
    {"LINES 30\n", 30, {7, 0, 0, 7}, "", "%s"},
    {"lines 30\n", 30, {7, 0, 0, 7}, "", "%s"},
    {"Lines 10\r\n", 10, {7, 0, 0, 7}, "", "%s"},
    {"LINES 80 and a comment\n", 80, {7, 0, 0, 7}, "", "%s"},
    {"LINES 30rows\n", 30, {7, 0, 0, 7}, "", "%s"},
    {"LINES +30\n", 30, {7, 0, 0, 7}, "", "%s"},
    {"LINES 0000000000000000000000000000000000000000030\n", 30, {7, 0, 0, 7}, "", "%s"},
    {"LINES 30\nLINES 40\n", 40, {7, 0, 0, 7}, "", "%s"},
    {" LINES 30\n#LINES 30\n\tLINES 30\n\n# comment\n", 25, {7, 0, 0, 7}, "", "%s"},
    {"FGNORM yellow\n", 25, {14, 0, 0, 7}, "", "%s"},
    {"FGNORM WHITE BLUE\n", 25, {15, 0, 0, 7}, "", "%s"},
    {"BGNORM blue\nFGHIGH LightMagenta\nBGHIGH LIGHTGRAY\n", 25, {7, 1, 13, 7}, "", "%s"},
    {"FGHIGH\tRED\n", 25, {7, 0, 4, 7}, "", "%s"},
    {"EDITOR /usr/bin/Vim -u\n", 25, {7, 0, 0, 7}, "/usr/bin/Vim", "%s"},
    {"editor nano\nEDITOR\n", 25, {7, 0, 0, 7}, "", "%s"},
    {"EDPARMS /n %s\n", 25, {7, 0, 0, 7}, "", " /n %s"},
    {"EDPARMS   +Go %s  \n", 25, {7, 0, 0, 7}, "", "   +Go %s"},
    {"EDPARMS\n", 25, {7, 0, 0, 7}, "", ""},
};

void expect(const Setting& w) {
  EXPECT_EQ(lines, w.lines);
  for (int i = 0; i < 4; i++) EXPECT_EQ(icolor[i], w.ic[i]) << "icolor " << i;
  EXPECT_STREQ(edname, w.edname);
  EXPECT_STREQ(edparms, w.edparms);
}

TEST_F(ConfigFile, AcceptedLinesSetTheirValues) {
  for (const auto& c : accepted) {
    SCOPED_TRACE(c.file);
    vynhwReset();
    writefile("VYN.CFG", c.file);
    initvid();
    expect(c);
    EXPECT_EQ(mc.text(), "");  // nothing shown
  }
}

TEST_F(ConfigFile, AModeInTheColourOfItsGroundIsSaidInOneLineAndTheRunGoesOn) {
  struct Case {
    const char* file;
    std::string shown;
  } cases[] = {
      {"FGNORM BLACK\n", "###  VYN.CFG: normal text is BLACK on BLACK and cannot be seen  ###"},
      {"FGHIGH BLUE\nBGHIGH BLUE\n",
       "###  VYN.CFG: highlighted text is BLUE on BLUE and cannot be seen  ###"},
      {"FGNORM DARKGRAY\n", ""},  // a bright colour on its dark one shows
      {"FGNORM BLACK\nFGNORM WHITE\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    vynhwReset();
    clear();
    writefile("VYN.CFG", c.file);
    initvid();
    configNotes();
    EXPECT_EQ(mc.text(), c.shown.empty() ? "" : "\n" + c.shown + "\n");
  }
}

TEST_F(ConfigFile, EditorAndTemplateHold63Characters) {
  std::string ed(63, 'E'), parms = " " + std::string(62, 'p');  // the blank counts
  writefile("VYN.CFG", "EDITOR " + ed + "\nEDPARMS" + parms + "\n");
  initvid();
  EXPECT_EQ(edname, ed);
  EXPECT_EQ(edparms, parms);
}

TEST_F(ConfigFile, NoFileOrAnEmptyOneKeepsTheDefaults) {
  initvid();
  expect(dflt);
  writefile("VYN.CFG", "");
  initvid();
  expect(dflt);
}

TEST_F(ConfigFile, TheFileIsFoundAlongPathWhenNotInTheCurrentDirectory) {
  ASSERT_EQ(mkdir("bin", 0755), 0);
  ASSERT_EQ(mkdir("etc", 0755), 0);
  writefile("bin/VYN.CFG", "LINES 40\n");
  writefile("etc/VYN.CFG", "LINES 50\n");
  setenv("PATH", (dir + "/none:" + dir + "/etc:" + dir + "/bin").c_str(), 1);
  initvid();
  EXPECT_EQ(lines, 50);
  writefile("VYN.CFG", "LINES 20\n");  // the current directory comes first
  initvid();
  EXPECT_EQ(lines, 20);
}

// After the current directory and PATH: $XDG_CONFIG_HOME/vyn, or ~/.config/vyn
// when that is unset, empty or not an absolute name.
TEST_F(ConfigFile, AfterPathTheUsersSettingsFolderIsSearched) {
  for (const char* d : {"xdg/vyn", "home/.config/vyn", "bin"})
    ASSERT_TRUE(std::filesystem::create_directories(d)) << d;
  writefile("xdg/vyn/VYN.CFG", "LINES 40\n");
  writefile("home/.config/vyn/VYN.CFG", "LINES 50\n");
  setenv("HOME", (dir + "/home").c_str(), 1);
  const struct {
    const char* xdg;  // null: unset
    int lines;
  } cases[] = {{"/xdg", 40}, {nullptr, 50}, {"", 50}, {"xdg", 50}, {"/nothing", 25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.xdg ? c.xdg : "unset");
    vynhwReset();
    if (!c.xdg)
      unsetenv("XDG_CONFIG_HOME");
    else
      setenv("XDG_CONFIG_HOME", c.xdg[0] == '/' ? (dir + c.xdg).c_str() : c.xdg, 1);
    initvid();
    EXPECT_EQ(lines, c.lines);
  }
  setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
  writefile("bin/VYN.CFG", "LINES 20\n");  // PATH comes first
  setenv("PATH", (dir + "/bin").c_str(), 1);
  initvid();
  EXPECT_EQ(lines, 20);
}

// The first file found of the user's own is the one read: one that cannot be
// read, or is no regular file, is reported, never passed over for the next.
TEST_F(ConfigFile, OwnFileThatCannotBeReadEndsTheProgramWithTheReason) {
  ASSERT_EQ(mkdir("bin", 0755), 0);
  writefile("bin/VYN.CFG", "LINES 40\n");
  setenv("PATH", (dir + "/bin").c_str(), 1);
  const struct {
    const char* what;
    int (*make)();
    const char* reason;
  } cases[] = {
      {"a folder", [] { return mkdir("VYN.CFG", 0755); }, "Is a directory"},
      {"a FIFO", [] { return mkfifo("VYN.CFG", 0644); }, "Not a regular file"},  // no wait
      {"a link to /dev/zero", [] { return symlink("/dev/zero", "VYN.CFG"); },
       "Not a regular file"},  // no endless read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(), 0);
    EXPECT_EXIT(
        {
          atexit(dumpscreen);
          initvid();
        },
        ::testing::ExitedWithCode(1), std::string("\n###  Cannot read VYN.CFG  ###\n") + c.reason + "\n");
    ASSERT_TRUE(std::filesystem::remove("VYN.CFG"));
  }
}

// Its EDITOR runs a command: a VYN.CFG that another user wrote, or could
// have, is passed over with a line that names it, and the search goes on.
TEST_F(ConfigFile, OnlyAFileNobodyElseCouldHaveWrittenIsUsed) {
  const passwd* nobody = getpwnam("nobody");
  if (geteuid() != 0 || !nobody) GTEST_SKIP() << "needs root and the user nobody";
  ASSERT_TRUE(std::filesystem::create_directories("xdg/vyn"));
  ASSERT_EQ(mkdir("bin", 0755), 0);
  writefile("xdg/vyn/VYN.CFG", "LINES 20\n");
  setenv("XDG_CONFIG_HOME", (dir + "/xdg").c_str(), 1);
  setenv("PATH", (dir + "/bin").c_str(), 1);
  const struct {
    const char* file;  // the one before the settings folder's
    bool others;       // owned by nobody
    mode_t mode;
    const char* why;  // null: used
  } cases[] = {
      {"VYN.CFG", true, 0644, "is not yours"},
      {"VYN.CFG", false, 0664, "is writable by others"},
      {"VYN.CFG", false, 0646, "is writable by others"},
      {"VYN.CFG", true, 0600, "is not yours"},  // one this user cannot read is no error then
      {"VYN.CFG", false, 0644, nullptr},
      {"bin/VYN.CFG", true, 0644, "is not yours"},
      {"bin/VYN.CFG", false, 0664, "is writable by others"},
      {"bin/VYN.CFG", false, 0644, nullptr},
  };
  for (const auto& c : cases) {
    char mode[8];
    snprintf(mode, sizeof mode, " %o", (unsigned)c.mode);
    SCOPED_TRACE(std::string(c.file) + (c.others ? " of nobody" : "") + mode);
    vynhwReset();
    clear();
    writefile(c.file, "EDITOR ./ed.sh\nLINES 15\n");
    ASSERT_EQ(chmod(c.file, c.mode), 0);
    ASSERT_EQ(chown(c.file, c.others ? nobody->pw_uid : 0, c.others ? nobody->pw_gid : 0), 0);
    initvid();
    configNotes();
    std::string full = c.file[0] == 'b' ? dir + "/" + c.file : c.file;
    EXPECT_EQ(mc.text(), c.why ? "\n###  " + full + " " + c.why + ": not used  ###\n" : "");
    EXPECT_EQ(lines, c.why ? 20 : 15);
    EXPECT_STREQ(edname, c.why ? "" : "./ed.sh");
    ASSERT_TRUE(std::filesystem::remove(c.file));
  }
}

TEST_F(ConfigFile, LinesFromTheFileSurviveAClear) {
  writefile("VYN.CFG", "LINES 12\n");
  initvid();
  clear();
  EXPECT_EQ(lines, 12);
  for (int r = 0; r < 14; r++) myprintf("\nrow%d", r);
  EXPECT_EQ(mc.line(11), "row13");
  EXPECT_EQ(mc.line(12), "");
}

// LINES is an upper bound: a clear takes the terminal's rows when it has fewer.
TEST_F(ConfigFile, LinesBeyondTheTerminalAreCutAtEachClear) {
  writefile("VYN.CFG", "LINES 30\n");
  initvid();
  clear();
  EXPECT_EQ(lines, 25);
  MemConsole tall(40, 80);
  con = &tall;
  clear();
  EXPECT_EQ(lines, 30);
  con = &mc;
  myputc('\n');  // a terminal made smaller shows its rows before the next clear
  EXPECT_EQ(lines, 25);
}

const std::string refused[] = {
    "LINES 9\n",
    "LINES 81\n",
    "LINES\n",
    "LINES many\n",
    "LINES -30\n",
    "LINES --30\n",
    "LINES +-30\n",
    "LINES 4294967326\n",  // 2^32 + 30 must not wrap round to 30
    "LINES 99999999999999999999999999999999\n",
    "LINES=25\n",
    "LINE 25\n",
    "FOO 1\n",
    "FGNORM\n",
    "FGNORM GREY\n",
    "FGHIGH GREY\n",
    "BGNORM DARKGRAY\n",
    "BGHIGH WHITE\n",
    "FGNORM LIGHTGRAY BLUE\nBGNORM yellow\n",
    "EDITOR " + std::string(64, 'e') + "\n",  // refused, never cut
    "EDPARMS " + std::string(63, 'p') + "\n",
    // a physical line over 98 characters: its second part is a line of its own
    "#" + std::string(97, 'x') + "more comment\n",
};

TEST_F(ConfigFile, RefusedLinesEndTheProgramWithStatus1) {
  for (const auto& c : refused) {
    SCOPED_TRACE(c);
    writefile("VYN.CFG", c);
    EXPECT_EXIT(initvid(), ::testing::ExitedWithCode(1), "");
  }
}

TEST_F(ConfigFile, TheErrorShowsTheLineFromTheFourthRow) {
  writefile("VYN.CFG", "# colours\nFGNORM White\nBGNORM Grey  \nLINES 30\n");
  EXPECT_EXIT(
      {
        atexit(dumpscreen);
        initvid();
      },
      ::testing::ExitedWithCode(1), "\n\n\n###  Error in VYN.CFG file ###\n>>> Line is: BGNORM Grey <<<\n");
}

TEST_F(ConfigFile, ALongPhysicalLineIsParsedInParts) {
  // 98 characters ending in a blank, then a valid line of its own.
  std::string first = "#" + std::string(96, 'x') + " ";
  writefile("VYN.CFG", first + "LINES 33\n");
  initvid();
  EXPECT_EQ(lines, 33);
}

// ---- the editor launch ------------------------------------------------------

class EditorLaunch : public VynTest {};

TEST_F(EditorLaunch, CommandLineFromEditorAndTemplate) {
  struct Case {
    const char *ed, *parms, *cmd;
  } cases[] = {
      {"ed", "%s", "ed VYNTXT99.TMP"},
      {"ed", " /n %s", "ed  /n VYNTXT99.TMP"},
      {"ed", "", "ed "},
      {"ed", " -q", "ed  -q"},
      {"vi", " %s %s", "vi  VYNTXT99.TMP VYNTXT99.TMP"},
      {"vi", " 100%% %d %x %n %", "vi  100% %d %x %n %"},  // user text, no format
      {"vi", " %%s", "vi  %s"},
      {"My Editor", " +%s%", "My Editor  +VYNTXT99.TMP%"},
  };
  for (const auto& c : cases) {
    strcpy(edname, c.ed);
    strcpy(edparms, c.parms);
    mc.commands.clear();
    EXPECT_EQ(editfile("VYNTXT99.TMP"), 0) << c.parms;
    ASSERT_EQ(mc.commands.size(), 1u) << c.parms;
    EXPECT_EQ(mc.commands[0], c.cmd) << c.parms;
  }
}

TEST_F(EditorLaunch, ACommandLineOver255CharactersIsNotRun) {
  std::string ed(63, 'e');
  strcpy(edname, ed.c_str());
  strcpy(edparms, " %s");
  std::string fits(255 - 65, 'f');  // "e..e  f..f": exactly 255 characters
  EXPECT_EQ(editfile(fits.c_str()), 0);
  ASSERT_EQ(mc.commands.size(), 1u);
  EXPECT_EQ(mc.commands[0].size(), 255u);
  EXPECT_EQ(editfile((fits + "f").c_str()), -1);
  strcpy(edparms, "%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s%s");  // the template alone overflows
  EXPECT_EQ(editfile("abcdefghijklmnopq"), -1);
  EXPECT_EQ(mc.commands.size(), 1u);
}

TEST_F(EditorLaunch, OnlyAShellThatCouldNotRunTheEditorIsAFailure) {
  strcpy(edname, "ed");
  struct Case {
    int status, want;
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {130, 0}, {-1, -1}, {126, -1}, {127, -1}};
  for (const auto& c : cases) {
    mc.runstatus = c.status;
    EXPECT_EQ(editfile("VYNTXT99.TMP"), c.want) << c.status;
  }
}

}  // namespace
