// The update under failure: each file operation fails in turn, and every
// message unread before the update is still in a file the next run reads.
#include "fixture.h"
#include "msgs.h"
#include "platform.h"

#include <algorithm>

namespace {

const std::vector<Msg> conf = {{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}};
const std::vector<Msg> cap = {{"b/y", 5, {"five"}}, {"c/z", 7, {"seven"}}, {"c/z", 8, {"eight"}}};

int run() {
  char name[] = "vyn";
  char* argv[] = {name, nullptr};
  return vynmain(1, argv);
}

// The messages a run started here would find, as "ct #num" strings in order.
std::vector<std::string> found() {
  std::vector<std::string> v;
  for (const char* f : {"CONF.BIX", "FROM.BIX"}) {
    std::string s = readfile(f);
    size_t p = 0;
    while ((p = s.find("==========", p)) != std::string::npos) {
      p += 10;
      while (p < s.size() && (s[p] == '\r' || s[p] == '\n')) p++;
      v.push_back(s.substr(p, s.find(',', p) - p));
    }
  }
  return v;
}

// Shows its screen on standard error when the program ends, so that a death
// test can match what was on the screen.
class ShowCon : public MemConsole {
 public:
  void end(bool keep) override {
    MemConsole::end(keep);
    fputs(text().c_str(), stderr);
  }
};

class UpdateFault : public VynTest {
 protected:
  ShowCon sc;
  void SetUp() override {
    VynTest::SetUp();
    con = &sc;
  }
  void TearDown() override {
    pfail(P_NOPS, 0);
    VynTest::TearDown();
  }
};

TEST_F(UpdateFault, EveryFailureEndsWithStatus1AndLosesNothing) {
  const std::string c = msgfile(conf), f = msgfile(cap);
  const struct {
    PlatOp op;
    long n;
    const char* says;
    bool changed;  // the inputs were replaced before the failure
  } cases[] = {
      {P_CREATE, 1, "###  Cannot open CONF.*  ###\nPermission denied\nNothing was changed", false},
      {P_WRITE, 1, "###  Cannot write CONF.*\nNo space left on device\n.*in CONF.BIX and FROM.BIX",
       false},
      // the disk fills part-way
      {P_WRITE, 40, "###  Cannot write CONF.*\nNo space left on device", false},
      {P_SYNC, 1, "###  Cannot write CONF.*\nInput/output error", false},
      {P_CLOSE, 1, "###  Cannot write CONF.*\nInput/output error", false},
      {P_RENAME, 1,
       "###  Cannot rename CONF.*\nInvalid cross-device link\n.*in CONF.BIX and FROM.BIX", false},
      {P_DELCAP, 1, "###  Cannot delete FROM.BIX  ###\nPermission denied\n.*delete FROM.BIX before",
       true},
  };
  for (auto& k : cases) {
    writefile("CONF.BIX", c);
    writefile("FROM.BIX", f);
    sc.keys.clear();
    sc.type("Y");  // read a/x 1, quit, update
    sc.idle(2);
    sc.type("QQQY");
    EXPECT_EXIT(
        {
          pfail(k.op, k.n);
          run();
          exit(0);
        },
        ::testing::ExitedWithCode(1), k.says)
        << k.op;
    EXPECT_FALSE(exists("CONF.$$$")) << k.op;
    std::vector<std::string> f2 = found();
    for (const char* m : {"a/x #2", "b/y #5", "c/z #7", "c/z #8"})
      EXPECT_NE(std::find(f2.begin(), f2.end(), m), f2.end()) << k.op << " " << m;
    if (!k.changed) {
      EXPECT_EQ(readfile("CONF.BIX"), c) << k.op;
      EXPECT_EQ(readfile("FROM.BIX"), f) << k.op;
    }
  }
}

// A console that notes how often op was used when the last key of the script
// was taken: the update's answer.
class CountCon : public ShowCon {
 public:
  PlatOp op = P_NOPS;
  long atlast = -1;
  int read_key() override {
    int k = ShowCon::read_key();
    if (keys.empty() && atlast < 0) atlast = pfcount(op);
    return k;
  }
};

// Each read and each positioning of the input files failing in turn, in the
// scan, the viewer and the update's copy (a message copied as it stands, one
// copied line by line, the capture's rest beyond the scan's first block):
// the run ends with the file's name and the reason, status 1, and every
// input file is as it was, with no CONF.$$$ left.
TEST_F(UpdateFault, EveryFailedReadEndsWithStatus1AndChangesNoFile) {
  std::vector<std::string> big(1200, "a body line of sixty characters or so, to fill the file up");
  std::vector<std::string> tabs(1200, "a\tline with a tab, which is copied line by line, not as it is");
  const std::string c = msgfile({{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}, {"a/x", 3, tabs}});
  const std::string f = msgfile(
      {{"b/y", 5, {"five"}}, {"c/z", 7, {"seven"}}, {"c/z", 8, big}, {"d/w", 9, {"nine"}}});
  ASSERT_GT(c.size(), 70000u);  // more than one read of the copy takes
  ASSERT_GT(f.size(), 70000u);  // more than the scan reads at once
  auto fresh = [&](MemConsole& con) {
    vyn_reset();
    vynf_reset();
    vynhw_reset();
    errmsg_reset();
    writefile("CONF.BIX", c);
    writefile("FROM.BIX", f);
    con.keys.clear();
    con.type("Y");  // read a/x 1, quit, update
    con.idle(2);
    con.type("QQQY");
  };
  const struct {
    PlatOp op;
    const char* says;
  } ops[] = {
      {P_READ, "###  Cannot read (CONF|FROM)\\.BIX  ###\nInput/output error\n"},
      {P_SEEK,
       "(###  (Cannot read|Error reading) (CONF|FROM)\\.BIX  ###\nInput/output error\n|"
       "VYN cannot go on scanning its input)"},
  };
  for (auto& o : ops) {
    // A run that fails nothing counts the uses: before the update and in all.
    CountCon cc;
    cc.op = o.op;
    con = &cc;
    fresh(cc);
    pfail(o.op, 0);
    ASSERT_EQ(run(), 0);
    long before = cc.atlast, all = pfcount(o.op);
    EXPECT_GE(all - before, 2) << o.op;  // the update's copy reads too
    con = &sc;
    for (long n = 1; n <= all; n++) {
      SCOPED_TRACE(testing::Message() << o.op << " " << n << " of " << all);
      fresh(sc);
      std::string says = o.says;
      if (n > before)
        says = "Updating CONF.BIX  ...\n" + says +
               "Nothing was changed: the messages are still in CONF.BIX and FROM.BIX\\.\n";
      EXPECT_EXIT(
          {
            pfail(o.op, n);
            run();
            exit(0);
          },
          ::testing::ExitedWithCode(1), says);
      EXPECT_EQ(readfile("CONF.BIX"), c);
      EXPECT_EQ(readfile("FROM.BIX"), f);
      EXPECT_FALSE(exists("CONF.$$$"));
    }
  }
}

// Without a conference file the failure names only the capture, which exists.
TEST_F(UpdateFault, FailureNamesOnlyTheFilesThatExist) {
  const std::string f = msgfile({{"b/y", 5, {"five"}}, {"b/y", 6, {"six"}}});
  writefile("FROM.BIX", f);
  sc.type("Y");  // read b/y 5, quit, update
  sc.idle(2);
  sc.type("QQQY");
  EXPECT_EXIT(
      {
        pfail(P_WRITE, 1);
        run();
        exit(0);
      },
      ::testing::ExitedWithCode(1),
      "Cannot write CONF.*\nNo space left on device\nNothing was changed: the messages are "
      "still in FROM.BIX\\.\n");
  EXPECT_FALSE(exists("CONF.BIX"));
  EXPECT_EQ(readfile("FROM.BIX"), f);
}

}  // namespace
