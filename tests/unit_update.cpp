// The update under failure and killed at any of its steps: the next run
// finds every message that was unread before it exactly once, and once the
// update has put its mark none of those read before it. And the files it
// replaces are those read, where they are.
#include <sys/file.h>

#include "testing.h"
#include "update_run.h"

namespace {

class Update : public UpdateRun {
 protected:
  // After a run cut short: a new run finds each message once, the read one
  // too while the update had not passed its mark, and leaves no scratch file.
  void nextfinds(const Files& s, const std::string& where) {
    SCOPED_TRACE(std::string(s.what) + ", " + where);
    bool marked = recorded(s.confat);
    bool committed = marked || readfile(s.confat) != msgfile(s.c);
    Ran n = nextrun(s.arg);
    EXPECT_TRUE(n.code() == 0 || n.code() == 1) << n.status << n.screen;
    Found got = now(s);
    EXPECT_EQ(got, committed ? s.unread : s.all) << names(got);
    EXPECT_EQ(scratch(), "");
    EXPECT_EQ(n.screen.find("interrupted in the last run ...  Done.") != std::string::npos, marked)
        << n.screen;
    if (s.link && exists("sub/CONF.BIX")) {
      EXPECT_TRUE(islink("CONF.BIX"));
    }
  }
};

TEST_F(Update, KilledAtAnyStepTheNextRunFindsEachUnreadMessageOnce) {
  for (auto& s : setups) {
    int steps = 0;
    for (long k = 1;; k++) {
      put(s);
      Ran r = inchild([&](MemConsole& c) { keys(s, c); }, s.arg, k);
      if (!r.killed()) {
        // Past the last step: the update ran whole.
        ASSERT_EQ(r.code(), 0) << s.what << " " << r.screen;
        EXPECT_NE(r.screen.find("Done."), std::string::npos) << r.screen;
        EXPECT_EQ(now(s), s.unread) << s.what;
        EXPECT_EQ(scratch(), "") << s.what;
        break;
      }
      steps++;
      nextfinds(s, "killed at step " + std::to_string(k));
      ASSERT_LT(k, 200) << s.what;
    }
    EXPECT_GT(steps, 10) << s.what;
  }
}

TEST_F(Update, EveryFailureSaysWhyAndTheNextRunFindsEachUnreadMessageOnce) {
  const struct {
    int setup;
    PlatOp op;
    long n;
    std::vector<std::string> says;  // in this order
    const char* name = nullptr;     // of the file whose operation fails
  } cases[] = {
      {0, P_CREATE, 1, {"###  Cannot open CONF.$$$  ###\nPermission denied\nNothing was changed"}},
      {0,
       P_WRITE,
       1,
       {"###  Cannot write CONF.$$$  ###\nNo space left on device\nNothing was changed: the "
        "messages are still in CONF.BIX and FROM.BIX"}},
      {0, P_WRITE, 40, {"###  Cannot write CONF.$$$  ###\nNo space left on device"}},  // part-way
      {0, P_SYNC, 1, {"###  Cannot write CONF.$$$  ###\nInput/output error"}},
      {0, P_CLOSE, 1, {"###  Cannot write CONF.$$$  ###\nInput/output error"}},
      // Past the record: the next start finishes.
      {0,
       P_RENAME,
       1,
       {"###  Cannot rename CONF.$$$  ###\nInvalid cross-device link\nThe next start of vyn here "
        "finishes the update."}},
      {0, P_DELETE, 1, {"###  Cannot delete FROM.BIX  ###\nPermission denied\nThe next start"}, "FROM.BIX"},
      {1, P_DELETE, 1, {"###  Cannot delete CONF.BIX  ###\nPermission denied\nThe next start"}, "CONF.BIX"},
      {2, P_RENAME, 1, {"###  Cannot rename sub/CONF.$$$  ###\n", "\nThe next start"}},
      // Without a capture the rename is the step that counts.
      {4,
       P_RENAME,
       1,
       {"###  Cannot rename sub/CONF.$$$  ###\nInvalid cross-device link\nNothing was changed: "
        "the messages are still in sub/MSGS.BIX."}},
  };
  for (auto& k : cases) {
    const Files& s = setups[k.setup];
    put(s);
    Ran r = inchild(
        [&](MemConsole& c) {
          keys(s, c);
          failOperation(k.op, k.n, k.name);
        },
        s.arg);
    EXPECT_EQ(r.code(), 1) << k.says[0];
    size_t at = 0;
    for (auto& t : k.says) {
      at = r.screen.find(t, at);
      ASSERT_NE(at, std::string::npos) << t << "\n" << r.screen;
    }
    nextfinds(s, k.says[0]);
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
    if (keys.empty() && atlast < 0) atlast = operationUses(op);
    return k;
  }
};

// Each read and each positioning of the input files failing in turn, in the
// scan, the viewer and the update's copy (a message copied as it stands, one
// copied line by line, the capture's rest beyond the scan's first block):
// the run ends with the file's name and the reason, status 1, and every
// input file is as it was, with no CONF.$$$ left.
TEST_F(Update, EveryFailedReadEndsWithStatus1AndChangesNoFile) {
  std::vector<std::string> big(1200, "a body line of sixty characters or so, to fill the file up");
  std::vector<std::string> tabs(1200, "a\tline with a tab, which is copied line by line, not as it is");
  const std::string c = msgfile({{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}, {"a/x", 3, tabs}});
  const std::string f =
      msgfile({{"b/y", 5, {"five"}}, {"c/z", 7, {"seven"}}, {"c/z", 8, big}, {"d/w", 9, {"nine"}}});
  ASSERT_GT(c.size(), 70000u);  // more than one read of the copy takes
  ASSERT_GT(f.size(), 70000u);  // more than the scan reads at once
  auto fresh = [&](MemConsole& con) {
    vynReset();
    vynfReset();
    vynhwReset();
    errmsgReset();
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
    // A run that fails nothing counts the uses: before the update, before
    // its mark and in all.
    CountCon cc;
    cc.op = o.op;
    con = &cc;
    fresh(cc);
    failOperation(o.op, 0);
    static PlatOp counted;
    static long atMark;
    counted = o.op;
    atMark = -1;
    traceSteps([](const PfStep& st) {
      if (st.kind == PfStep::CREATE && strcmp(st.name, "UPDATE.$$$") == 0) atMark = operationUses(counted);
    });
    ASSERT_EQ(run(), 0);
    traceSteps(nullptr);
    ASSERT_GE(atMark, 0);
    long before = cc.atlast, all = operationUses(o.op);
    EXPECT_GE(all - before, 2) << o.op;  // the update's copy reads too
    con = &sc;
    for (long n = 1; n <= all; n++) {
      SCOPED_TRACE(testing::Message() << o.op << " " << n << " of " << all);
      fresh(sc);
      std::string says = o.says;
      if (n > atMark) {
        // Past the record: the next start finishes.
        EXPECT_EXIT(
            {
              failOperation(o.op, n);
              run();
              exit(0);
            },
            ::testing::ExitedWithCode(1),
            "Input/output error\nThe next start of vyn here finishes the update\\.\n");
        nextrun();
        EXPECT_EQ(found(), (Found{"a/x #2", "a/x #3", "b/y #5", "c/z #7", "c/z #8", "d/w #9"}));
        EXPECT_EQ(scratch(), "");
        continue;
      }
      if (n > before)
        says = "Updating CONF.BIX  ...\n" + says +
               "Nothing was changed: the messages are still in CONF.BIX and FROM.BIX\\.\n";
      EXPECT_EXIT(
          {
            failOperation(o.op, n);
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
TEST_F(Update, FailureNamesOnlyTheFilesThatExist) {
  const std::string f = msgfile({{"b/y", 5, {"five"}}, {"b/y", 6, {"six"}}});
  writefile("FROM.BIX", f);
  sc.type("Y");  // read b/y 5, quit, update
  sc.idle(2);
  sc.type("QQQY");
  EXPECT_EXIT(
      {
        failOperation(P_WRITE, 1);
        run();
        exit(0);
      },
      ::testing::ExitedWithCode(1),
      "Cannot write CONF.*\nNo space left on device\nNothing was changed: the messages are "
      "still in FROM.BIX\\.\n");
  EXPECT_FALSE(exists("CONF.BIX"));
  EXPECT_EQ(readfile("FROM.BIX"), f);
}

// The new file is made beside the file it replaces: a link stays a link, and
// a file on another file system is replaced there.
TEST_F(Update, ReplacesTheConferenceFileWhereItIs) {
  char shm[] = "/dev/shm/vynother.XXXXXX";
  std::string other = mkdtemp(shm) ? shm : "";
  const struct {
    const char* what;
    std::string file;  // the conference file
    bool link;         // CONF.BIX is a link to it; else it is named on the command line
  } cases[] = {
      {"a link to a file in a subfolder", "sub/CONF.BIX", true},
      {"a link to a file elsewhere", other + "/CONF.BIX", true},
      {"a named file elsewhere", other + "/MSGS.BIX", false},
  };
  for (auto& k : cases) {
    if (other.empty() && k.file[0] == '/') continue;
    SCOPED_TRACE(k.what);
    if (system("rm -rf ./* && mkdir sub") != 0) FAIL();
    writefile(k.file, msgfile(conf));
    if (k.link) {
      ASSERT_EQ(symlink(k.file.c_str(), "CONF.BIX"), 0);
      writefile("FROM.BIX", msgfile(cap));
    }
    std::string arg = k.link ? "" : k.file;
    Ran r = inchild(
        [](MemConsole& c) {
          c.type("Y");
          c.idle(2);
          c.type("QQQY");
        },
        k.link ? nullptr : arg.c_str());
    EXPECT_EQ(r.code(), 0) << r.screen;
    EXPECT_NE(r.screen.find("Unread messages saved.\nDone."), std::string::npos) << r.screen;
    if (k.link) {
      EXPECT_TRUE(islink("CONF.BIX"));
      EXPECT_EQ(found({k.file}), (Found{"a/x #2", "b/y #5", "c/z #7", "c/z #8"}));
      EXPECT_FALSE(exists("FROM.BIX"));
    } else {
      EXPECT_EQ(found({k.file}), (Found{"a/x #2"}));
    }
    std::string dir = k.file.substr(0, k.file.rfind('/'));
    EXPECT_FALSE(exists(dir + "/CONF.$$$"));
    EXPECT_EQ(scratch(), "");
  }
  if (!other.empty()) {
    std::string cmd = "rm -rf '" + other + "'";
    if (system(cmd.c_str()) != 0) ADD_FAILURE();
  }
}

// An input file that is one of the update's scratch files is refused before
// any file is touched: the update would write over it or delete it.
TEST_F(Update, ScratchFileAsInputIsRefusedAtTheStart) {
  std::vector<Msg> many;
  for (int i = 1; i <= 1500; i++) many.push_back({"t/big", i, {"a line of some length, to fill 64 KB"}});
  const std::string body = msgfile(many);
  ASSERT_GT(body.size(), 65536u);
  const struct {
    const char* arg;   // named on the command line; none: CONF.BIX
    const char* file;  // the file of that name
    const char* link;  // CONF.BIX as a link to it
  } cases[] = {
      {"CONF.$$$", "CONF.$$$", nullptr},
      {"sub/CONF.$$$", "sub/CONF.$$$", nullptr},
      {"FROM.SKP", "FROM.SKP", nullptr},
      {nullptr, "CONF.$$$", "CONF.$$$"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.file);
    if (system("rm -rf ./* && mkdir sub") != 0) FAIL();
    writefile(k.file, body);
    if (k.link) {
      ASSERT_EQ(symlink(k.link, "CONF.BIX"), 0);
    }
    Ran r = inchild([](MemConsole& c) { c.type("YQQQY"); }, k.arg);
    EXPECT_EQ(r.code(), 1);
    std::string in = k.arg ? k.arg : "CONF.BIX";
    EXPECT_NE(r.screen.find("###  " + in + " is the update's scratch file: rename it to read it  ###"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(readfile(k.file), body);
  }
  // A scratch name that is a hard link of FROM.BIX is the name in the way:
  // it is named, and FROM.BIX is not blamed.
  for (const char* sc : {"CONF.$$$", "UPDATE.$$$"}) {
    SCOPED_TRACE(sc);
    if (system("rm -rf ./* && mkdir sub") != 0) FAIL();
    writefile("FROM.BIX", body);
    ASSERT_EQ(link("FROM.BIX", sc), 0);
    Ran r = inchild([](MemConsole& c) { c.type("YQQQY"); });
    EXPECT_EQ(r.code(), 1);
    EXPECT_NE(r.screen.find(std::string("###  FROM.BIX and ") + sc + " are one file  ###\n" + sc +
                            " is a name the update makes for itself: remove that name"),
              std::string::npos)
        << r.screen;
    EXPECT_EQ(readfile("FROM.BIX"), body);
  }
}

// A console that runs an action when the program has taken n keys.
class ActCon : public ShowCon {
 public:
  int after = -1;
  std::function<void()> act;
  int read_key() override {
    int k = ShowCon::read_key();
    if (k && --after == 0) act();
    return k;
  }
};

// What another program writes to FROM.BIX while the run reads it is not lost:
// what it appends is copied as the unscanned rest, a new FROM.BIX is left.
TEST_F(Update, CaptureThatChangedAfterItsScanIsNotDeletedUnread) {
  // Its character count is that of the whole body, of which the scan saw a part.
  const std::string cut = "==========\nd/w #9, from member1, 27 chars, Mon\n----------\nthe start";
  const struct {
    const char* what;
    std::string before, added;
    bool replace;  // a new file takes the name instead
    Found conf, from;
  } cases[] = {
      {"a message appended",
       msgfile(cap),
       msgfile({{"d/w", 9, {"nine"}}}),
       false,
       {"b/y #5", "c/z #7", "c/z #8", "d/w #9"},
       {}},
      {"the rest of a message cut short appended",
       msgfile(cap) + cut,
       " of it\nmore of it\n" + msgfile({{"d/w", 10, {"ten"}}}),
       false,
       {"b/y #5", "c/z #7", "c/z #8", "d/w #9", "d/w #10"},
       {}},
      {"a new FROM.BIX",
       msgfile(cap),
       msgfile({{"e/v", 1, {"new"}}}),
       true,
       {"b/y #5", "c/z #7", "c/z #8"},
       {"e/v #1"}},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (system("rm -rf ./*") != 0) FAIL();
    writefile("CONF.BIX", msgfile({conf[0]}));
    writefile("FROM.BIX", k.before);
    // Read a/x 1; the background steps scan the capture to its end; then,
    // after the key that ends the last prompt before the update, the other
    // program writes.
    ActCon ac;
    ac.after = 3;
    ac.act = [&] {
      if (k.replace) {
        writefile("NEW.BIX", k.added);
        if (rename("NEW.BIX", "FROM.BIX") != 0) _exit(4);
      } else {
        std::ofstream(std::string("FROM.BIX"), std::ios::app | std::ios::binary) << k.added;
      }
    };
    Ran r = inchild(
        [](MemConsole& c) {
          c.type("Y");
          c.idle(2);
          c.type("Q");
          c.idle(400);  // polls that find no key: the background scan runs to its end
          c.type("QYY");
        },
        nullptr, 0, &ac);
    EXPECT_EQ(r.code(), 0) << r.screen;
    EXPECT_EQ(found({"CONF.BIX"}), k.conf) << readfile("CONF.BIX");
    EXPECT_EQ(found({"FROM.BIX"}), k.from);
    EXPECT_EQ(shows(r.screen,
                    "FROM.BIX no longer begins with the messages taken from it: it is read whole "
                    "next time."),
              k.replace)
        << r.screen;
  }
}

// P into a file the run reads would be undone by the update: it is refused.
TEST_F(Update, SaveIntoAnInputFileIsRefusedAndTheUpdateKeepsEachMessageOnce) {
  const struct {
    const char* arg;   // none: CONF.BIX and FROM.BIX
    const char* keys;  // at the first message: P and the answers
    const char* name;
  } cases[] = {
      {"ibm", "PY", "ibm.BIX"},               // topic ibm/pc offers ibm.BIX
      {nullptr, "PY", "CONF.BIX"},            // topic CONF/talk offers CONF.BIX
      {nullptr, "PNFROM.BIX\r", "FROM.BIX"},  // typed
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.name);
    if (system("rm -rf ./*") != 0) FAIL();
    std::string cf = k.arg ? "ibm.BIX" : "CONF.BIX";
    std::string ct = k.arg ? "ibm/pc" : "CONF/talk";
    writefile(cf, msgfile({{ct, 1, {"one"}}, {ct, 2, {"two"}}}));
    if (!k.arg) writefile("FROM.BIX", msgfile({{"b/y", 5, {"five"}}, {"b/y", 6, {"six"}}}));
    Ran r = inchild(
        [&](MemConsole& c) {
          c.type("Y");
          c.idle(2);
          c.type(k.keys);
          c.type("QQQY");
        },
        k.arg);
    EXPECT_EQ(r.code(), 0) << r.screen;
    EXPECT_NE(r.screen.find(std::string("###  Cannot save into ") + k.name + ": it is being read  ###"),
              std::string::npos)
        << r.screen;
    Found want = {ct + " #2"};
    if (!k.arg) want.insert({"b/y #5", "b/y #6"});
    EXPECT_EQ(found({cf, "FROM.BIX"}), want);
  }
}

// A purge that leaves nothing to read ends as the end of the conferences does,
// and the update keeps what was read read.
TEST_F(Update, PurgeThatLeavesNothingGoesOnToTheUpdate) {
  std::vector<Msg> ms;
  for (int i = 1; i <= 2000; i++) ms.push_back({"t/one", i, {"x"}});
  writefile("FROM.BIX", msgfile(ms) + "==========\n");
  // C and Y mark all read; Y purges; Y quits at the end; Y updates.
  Ran r = inchild([](MemConsole& c) { c.type("CYYYY"); });
  EXPECT_EQ(r.code(), 0) << r.screen;
  size_t p = r.screen.find("Purge read messages and continue? (ynq): Y");
  ASSERT_NE(p, std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("End of conferences.  Quit? (ynq): Y", p), std::string::npos) << r.screen;
  EXPECT_NE(r.screen.find("All messages read.\nDone."), std::string::npos) << r.screen;
  EXPECT_FALSE(exists("FROM.BIX"));
  EXPECT_FALSE(exists("CONF.BIX"));
}

// A capture longer than a 32-bit offset reaches: its messages past that point
// cannot come into the index, so no purge is offered for them; the update
// keeps them. The file is sparse: little disk is used.
TEST_F(Update, CaptureRestBeyondWhatTheIndexAddressesIsKeptWithoutAPurge) {
  const int64_t gap = (int64_t)1 << 31;
  const std::string head = msgfile({{"t/one", 1, {"x"}}, {"t/one", 2, {"y"}}}) +
                           "==========\nt/gap #3, from member1, 2 chars, Mon\n----------\nz\n";
  const std::string far = msgfile({{"t/far", 4, {"far"}}, {"t/far", 5, {"farther"}}});
  if (freeSpace(".") < gap / 2) GTEST_SKIP() << "too little disk for the copy";
  {
    int fd = open("FROM.BIX", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, head.data(), head.size()), (ssize_t)head.size());
    // A line end just before: the gap's bytes make lines of their own.
    const std::string at = "\n" + far;
    ASSERT_EQ(pwrite(fd, at.data(), at.size(), (off_t)(gap + 100)), (ssize_t)at.size());
    close(fd);
  }
  // C and Y mark t/one read; at the end Y quits; Y updates.
  Ran r = inchild([](MemConsole& c) { c.type("CYYY"); });
  EXPECT_EQ(r.code(), 0) << r.screen;
  EXPECT_EQ(r.screen.find("Purge"), std::string::npos) << r.screen;
  EXPECT_FALSE(exists("FROM.BIX"));
  struct stat st;
  ASSERT_EQ(stat("CONF.BIX", &st), 0);
  // The gap's bytes are no text: they come back as empty lines, far fewer bytes.
  EXPECT_LT(st.st_size, gap / 8);
  std::ifstream in("CONF.BIX", std::ios::binary);
  in.seekg(st.st_size - 4096);
  std::string tail((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(tail.find("t/far #4,"), std::string::npos);
  EXPECT_NE(tail.find("t/far #5,"), std::string::npos);
  in.seekg(0);
  std::string head2(4096, 0);
  in.read(&head2[0], 4096);
  EXPECT_EQ(head2.find("t/one #"), std::string::npos);
  EXPECT_NE(head2.find("t/gap #3,"), std::string::npos);
}

}  // namespace

// ---- files that others share -------------------------------------------------

namespace shared {

const std::string late = msgfile({{"d/w", 9, {"nine"}}});

// The communications program writes on through the descriptor it keeps
// open for the whole run: a message once the update has made its record.
int writer = -1;
void appendAtMark(const PfStep& s) {
  if (s.kind == PfStep::CREATE && strcmp(s.name, "UPDATE.$$$") == 0 &&
      write(writer, late.data(), late.size()) != (ssize_t)late.size())
    _exit(6);
}

}  // namespace shared

TEST_F(Update, RunOnTheSameConferenceFileFromAnotherFolderRefusesOrLeavesItsUpdate) {
  const Files& s = setups[0];
  auto put2 = [&] {
    if (system("rm -rf ./* && mkdir A B") != 0) FAIL();
    writefile("B/CONF.BIX", msgfile(s.c));
    writefile("B/FROM.BIX", msgfile(s.f));
  };
  auto in = [](const char* d, const std::function<void(MemConsole&)>& keys) {
    return [d, keys](MemConsole& c) {
      if (chdir(d) != 0) _exit(5);
      keys(c);
    };
  };
  auto quit = [](MemConsole& c) { c.type("QQQQ"); };
  put2();
  {
    // B's run holds its folder: a run from A on B's conference file refuses.
    int fd = open("B", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Ran r = inchild(in("A", quit), "../B/CONF.BIX");
    close(fd);
    EXPECT_EQ(r.code(), 1);
    EXPECT_NE(r.screen.find("###  Another VYN is running in ../B  ###"), std::string::npos) << r.screen;
  }
  // B's update killed between its record and the rename of its new file.
  long k = 1;
  for (;; k++) {
    ASSERT_LT(k, 200) << "no step between the record and the rename";
    put2();
    Ran r = inchild(in("B", [&](MemConsole& c) { keys(s, c); }), nullptr, k);
    ASSERT_TRUE(r.killed()) << r.screen;
    if (recorded("B/CONF.BIX") && exists("B/CONF.$$$")) break;
  }
  // A's start leaves B's update to a start in B.
  Ran a = inchild(in("A", quit), "../B/CONF.BIX");
  EXPECT_TRUE(shows(a.screen, "belong to the update started in")) << a.screen;
  for (const char* f : {"B/CONF.$$$", "B/UPDATE.$$$"}) EXPECT_TRUE(exists(f)) << f;
  Ran b = inchild(in("B", quit));
  EXPECT_NE(b.screen.find("interrupted in the last run ...  Done."), std::string::npos) << b.screen;
  EXPECT_EQ(found({"B/CONF.BIX", "B/FROM.BIX"}), s.unread);
  for (const char* f : {"B/CONF.$$$", "B/UPDATE.$$$", "B/FROM.SK$"}) EXPECT_FALSE(exists(f)) << f;
}

// What another program writes to the capture it keeps open while the update
// runs: every message once, wherever the update is cut.
TEST_F(Update, CaptureAppendedDuringTheUpdateIsKeptOnceWhereverTheUpdateIsCut) {
  const Files& s = setups[0];
  Found all = s.all, unread = s.unread;
  for (long k = 1;; k++) {
    ASSERT_LT(k, 300);
    put(s);
    shared::writer = open("FROM.BIX", O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(shared::writer, 0);
    Ran r = inchild(
        [&](MemConsole& c) {
          keys(s, c);
          traceSteps(shared::appendAtMark);
        },
        nullptr, k);
    close(shared::writer);
    bool gained = readfile("FROM.BIX").find("d/w #9,") != std::string::npos;
    if (r.killed()) {
      Ran n = nextrun();
      EXPECT_TRUE(n.code() == 0 || n.code() == 1) << n.screen;
    } else {
      EXPECT_EQ(r.code(), 0) << r.screen;
    }
    Found got = now(s);
    size_t late = got.erase("d/w #9");
    SCOPED_TRACE("killed at step " + std::to_string(k));
    EXPECT_EQ(late, gained ? 1u : 0u) << names(now(s));
    EXPECT_TRUE(got == all || got == unread) << names(got);
    EXPECT_EQ(scratch(), "");
    if (!r.killed()) {
      EXPECT_EQ(got, unread);
      EXPECT_EQ(late, 1u);
      break;
    }
  }
}

TEST_F(Update, CaptureWrittenAgainOrReplacedDuringTheRunLosesNothing) {
  const std::string other = msgfile({{"e/v", 1, {"a new message, longer than the old capture's first"}},
                                     {"e/v", 2, {"and one more, so that the file is longer too"}}});
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced, killed before the rename" : "written again in place");
    for (long k = replace ? 1 : 0;; k++) {
      ASSERT_LT(k, 200);
      if (system("rm -rf ./*") != 0) FAIL();
      writefile("CONF.BIX", msgfile({conf[0]}));
      writefile("FROM.BIX", msgfile(cap));
      // Read a/x 1; the background steps scan the capture to its end; at the
      // update's question the other program writes.
      ActCon ac;
      ac.after = 3;
      ac.act = [&] {
        if (replace) {
          writefile("NEW.BIX", other);
          if (rename("NEW.BIX", "FROM.BIX") != 0) _exit(4);
        } else {
          writefile("FROM.BIX", other);  // the same file, truncated and written again
        }
      };
      Ran r = inchild(
          [](MemConsole& c) {
            c.type("Y");
            c.idle(2);
            c.type("Q");
            c.idle(400);
            c.type("QYY");
          },
          nullptr, k, &ac);
      if (!replace) {
        // The old capture's bytes are gone: the read marks of the conference
        // file count, nothing of the new bytes is taken for the old, and what
        // FROM.BIX holds now is read whole next time.
        EXPECT_EQ(r.code(), 0) << r.screen;
        EXPECT_TRUE(shows(r.screen,
                          "FROM.BIX was written anew after vyn read it: its messages that were read "
                          "are not in it any more, and it is read whole next time."))
            << r.screen;
        EXPECT_EQ(readfile("FROM.BIX"), other);
        EXPECT_FALSE(exists("CONF.BIX"));
        EXPECT_EQ(found(), (Found{"e/v #1", "e/v #2"}));
        EXPECT_EQ(scratch(), "");
        break;
      }
      ASSERT_TRUE(r.killed()) << r.screen;
      // Killed once the record is written, before the rename: the next start finishes.
      struct stat st;
      if (stat("UPDATE.$$$", &st) != 0 || st.st_size == 0 || !exists("CONF.$$$")) continue;
      Ran n = nextrun();
      EXPECT_EQ(found({"CONF.BIX"}), (Found{"b/y #5", "c/z #7", "c/z #8"})) << n.screen;
      EXPECT_EQ(readfile("FROM.BIX"), other);
      EXPECT_EQ(scratch(), "");
      break;
    }
  }
}

// A folder flush that fails at any point of the update: before the mark the
// update stops with nothing changed, after it the failure is reported; the
// next start finishes, and every unread message is there once.
TEST_F(Update, FolderFlushThatFailsIsAFailureAndTheNextStartFinishes) {
  for (auto& s : setups) {
    for (long n = 1;; n++) {
      ASSERT_LT(n, 30) << s.what;
      put(s);
      Ran r = inchild(
          [&](MemConsole& c) {
            keys(s, c);
            failOperation(P_SYNCDIR, n);
          },
          s.arg);
      if (r.code() == 0) break;  // past the update's last flush
      EXPECT_EQ(r.code(), 1) << r.screen;
      EXPECT_NE(r.screen.find("###  Cannot flush the folder"), std::string::npos) << r.screen;
      EXPECT_NE(r.screen.find("Input/output error"), std::string::npos) << r.screen;
      nextfinds(s, "folder flush " + std::to_string(n) + " failed");
    }
  }
}

// A file that ends inside a message's header lines (cut short): the update
// keeps those bytes, to be read once the message is whole.
TEST_F(Update, FileEndingInsideAHeaderKeepsItsBytes) {
  const std::string cut = "==========\nc/z #7, from member1, 5 chars, Mon\n";
  for (const char* arg : {(const char*)nullptr, "sub/MSGS"}) {
    SCOPED_TRACE(arg ? arg : "FROM.BIX");
    if (system("rm -rf ./* && mkdir sub") != 0) FAIL();
    writefile(arg ? "sub/MSGS.BIX" : "FROM.BIX", msgfile({cap[0]}) + cut);
    Ran r = inchild([](MemConsole& c) { c.type("Y"), c.idle(2), c.type("QYY"); }, arg);
    EXPECT_EQ(r.code(), 0) << r.screen;
    EXPECT_NE(r.screen.find("Unread messages saved."), std::string::npos) << r.screen;
    std::string kept = readfile(arg ? "sub/MSGS.BIX" : "CONF.BIX");
    EXPECT_NE(kept.find("c/z #7, from member1, 5 chars, Mon"), std::string::npos) << kept;
    EXPECT_EQ(kept.find("b/y #5"), std::string::npos) << kept;
    EXPECT_FALSE(exists("FROM.BIX"));
  }
}

// Scratch names that something else holds: nothing is written through them,
// no message is lost or replaced by their bytes, and the reading goes on.
TEST_F(Update, ScratchNamesHeldBySomethingElseLoseNothing) {
  enum Kind { LINK, FIFO, EMPTY, RANDOM, FOLDER, NONE };
  const struct {
    const char* what;
    Kind conf, mark, record;  // what stands at CONF.$$$, FROM.$$$ (an earlier version's), UPDATE.$$$
    Kind skip;                // and at FROM.SKP
    const char* says;         // at the start
    bool updates;             // the update then goes through
  } cases[] = {
      {"CONF.$$$ a link", LINK, NONE, NONE, NONE, "Removing CONF.$$$", true},
      {"CONF.$$$ a FIFO", FIFO, NONE, NONE, NONE, "Removing CONF.$$$", true},
      {"CONF.$$$ a folder", FOLDER, NONE, NONE, NONE, "CONF.$$$ cannot be removed (Is a directory)", false},
      {"FROM.$$$ with an empty CONF.$$$", EMPTY, RANDOM, NONE, NONE, "FROM.$$$ is left as it is", true},
      {"FROM.$$$ with random bytes in CONF.$$$", RANDOM, RANDOM, NONE, NONE, "FROM.$$$ is left as it is",
       true},
      {"FROM.$$$ a folder", NONE, FOLDER, NONE, NONE, "FROM.$$$ is left as it is", true},
      {"a record of random bytes", RANDOM, NONE, RANDOM, NONE, "Removing UPDATE.$$$", true},
      {"FROM.SKP of random bytes", NONE, NONE, NONE, RANDOM, "FROM.SKP is not one vyn wrote whole", true},
      {"FROM.SKP a link", NONE, NONE, NONE, LINK, "FROM.SKP is not one vyn wrote whole", true},
  };
  const std::string junk = "==========\nz/z #1, from someone, 3 chars, Mon\n----------\nab\n\x01\xff";
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    const Files& s = setups[0];
    put(s);
    writefile("victim", "precious");
    auto make = [&](Kind kind, const char* name) {
      int made = 0;
      if (kind == LINK) made = symlink("victim", name);
      if (kind == FIFO) made = mkfifo(name, 0644);
      if (kind == EMPTY) writefile(name, "");
      if (kind == RANDOM) writefile(name, junk);
      if (kind == FOLDER) made = mkdir(name, 0755);
      ASSERT_EQ(made, 0) << name;
    };
    make(k.conf, "CONF.$$$");
    make(k.mark, "FROM.$$$");
    make(k.record, "UPDATE.$$$");
    make(k.skip, "FROM.SKP");
    Ran r = inchild([&](MemConsole& c) { keys(s, c); });
    EXPECT_NE(r.screen.find(k.says), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Read now"), std::string::npos) << r.screen;
    EXPECT_EQ(readfile("victim"), "precious");
    EXPECT_EQ(r.code(), k.updates ? 0 : 1) << r.screen;
    EXPECT_EQ(now(s), k.updates ? s.unread : s.all) << names(now(s));
    if (k.mark == RANDOM) {
      EXPECT_EQ(readfile("FROM.$$$"), junk);
    }
  }
}

namespace {

// The checksum of the proofs tells apart what the hand-written one took for
// the same: a 4 KB file and the same with bit 7 flipped in two bytes; and
// one given in pieces of any size is the one given whole.
TEST(Checksum, BitsFlippedInPairsAndPiecesGiveTheirOwnValues) {
  std::string b(4096, 0);
  for (size_t i = 0; i < b.size(); i++) b[i] = (char)(i * 7 + 3);
  auto sum = [](const std::string& s, size_t piece) {
    Checksum c;
    for (size_t at = 0; at < s.size(); at += piece) c.add(s.data() + at, std::min(piece, s.size() - at));
    return c.value();
  };
  const uint64_t whole = sum(b, b.size());
  for (auto [x, y] : {std::pair<size_t, size_t>{7, 39}, {15, 79}}) {
    std::string f = b;
    f[x] ^= (char)0x80;
    f[y] ^= (char)0x80;
    EXPECT_NE(sum(f, f.size()), whole) << x << " and " << y;
  }
  for (size_t piece : {1, 31, 32, 33, 1000}) EXPECT_EQ(sum(b, piece), whole) << piece;
  EXPECT_EQ(whole, XXH3_64bits(b.data(), b.size()));
}

}  // namespace
