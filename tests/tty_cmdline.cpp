// The command line: the options and refusals work before the terminal is
// looked at (these runs have none, and no TERM) and open or make no file.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tty.h"

namespace {

struct Out {
  int status;
  std::string out, err;
};

// The program with exactly these arguments in directory d, without a
// terminal or TERM: standard input /dev/null, the two outputs into files
// elsewhere (standard output into out_to when given).
Out vyn(const tty::Scratch& d, const std::vector<std::string>& args, std::string out_to = "") {
  tty::Scratch o;
  bool own = out_to.empty();
  if (own) out_to = o.path("out");
  std::vector<std::string> run = {"env",
                                  "O=" + out_to,
                                  "E=" + o.path("err"),
                                  "sh",
                                  "-c",
                                  "cd \"$1\" && shift && exec env -u TERM \"$@\" "
                                  "</dev/null >\"$O\" 2>\"$E\"",
                                  "sh",
                                  d.dir,
                                  VYN_BIN};
  run.insert(run.end(), args.begin(), args.end());
  int st = tty::runcmd(run);
  return {st, own ? tty::readfile(out_to) : "", tty::readfile(o.path("err"))};
}

const std::string HINT = "; vyn --help shows the usage\n";

TEST(CommandLine, HelpAndVersionGoToStandardOutputWithStatus0) {
  tty::Scratch d;
  Out h = vyn(d, {"--help"});
  EXPECT_EQ(h.status, 0);
  EXPECT_EQ(h.err, "");
  EXPECT_EQ(h.out.rfind("Usage: vyn [--] [FILE]\n", 0), 0u) << h.out;
  // The files read and written, the first keys, where the rest is.
  for (const char* s : {"CONF.BIX", "FROM.BIX", "CONF.$$$", "TO.BIX", "VYNTXT99.TMP", "VYN.CFG",
                        "VYNJRN99.TMP", "VYNDEAD.TXT", "space", "Ctrl-C", "--version", "man vyn"})
    EXPECT_NE(h.out.find(s), std::string::npos) << s;
  std::istringstream in(h.out);
  for (std::string l; std::getline(in, l);) EXPECT_LE(l.size(), 79u) << l;

  Out s = vyn(d, {"-h"});
  EXPECT_EQ(s.status, 0);
  EXPECT_EQ(s.out, h.out);

  Out v = vyn(d, {"--version"});
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "vyn 2.3\n");
  EXPECT_EQ(v.err, "");
  EXPECT_TRUE(tty::snapshot(d.dir).empty());
}

TEST(CommandLine, RefusesUnknownOptionsAndASecondFileNameWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-x"}, "vyn: unknown option '-x'"},
      {{"--versions"}, "vyn: unknown option '--versions'"},
      {{"-"}, "vyn: unknown option '-'"},
      {{"-hx"}, "vyn: unknown option '-hx'"},
      {{"A.BIX", "-x"}, "vyn: unknown option '-x'"},
      {{"A.BIX", "B.BIX"}, "vyn: more than one file name: 'A.BIX' and 'B.BIX'"},
      {{"A", "B", "C"}, "vyn: more than one file name: 'A' and 'B'"},
      {{"--", "A", "-x"}, "vyn: more than one file name: 'A' and '-x'"},
      // No argument can send the terminal a control sequence.
      {{"-\033[2J\n"}, "vyn: unknown option '-?[2J?'"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.err);
    tty::Scratch d;
    Out r = vyn(d, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + HINT);
    EXPECT_TRUE(tty::snapshot(d.dir).empty());
  }
}

TEST(CommandLine, FileNameAfterDoubleDashOrNoneGoesOnToTheTerminal) {
  // These runs reach the terminal: without one, they end there.
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--"}, {"--", "--help"}, {"--", "-x"}, {"MSGS"}}) {
    tty::Scratch d;
    Out r = vyn(d, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vyn: standard input and output must be a terminal\n");
    EXPECT_TRUE(tty::snapshot(d.dir).empty());
  }
}

TEST(CommandLine, UsageThatCannotBeWrittenIsAFailure) {
  if (!tty::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  tty::Scratch d;
  Out r = vyn(d, {"--help"}, "/dev/full");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vyn: standard output: No space left on device\n");
}

TEST(CommandLine, DoubleDashLetsAFileNameBeginWithADash) {
  tty::Scratch d;
  tty::writefile(d.path("-odd.BIX"),
                 "==========\r\nabc.de/main #7, from tester, 6 chars\r\n----------\r\nfirst\r\n");
  Tty t(25, 80);
  t.start(d.dir, "-- -odd");
  ASSERT_TRUE(t.wait("1 messages in abc.de/main.  Read now")) << t.screen();
  t.key("C-c");
  EXPECT_EQ(t.waitexit(), 130);
}

}  // namespace
