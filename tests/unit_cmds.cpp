// The reader commands: conference prompt, search, save, follow-up and join,
// against message files written by the tests and a hand-built index.
#include <sys/resource.h>
#include <sys/stat.h>

#include <climits>
#include <csignal>
#include <functional>
#include <optional>
#include <vector>

#include "commands/commands.h"
#include "fixture.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "store/store.h"

namespace {

const std::string HDR42 = "abc.de/main #42, from member1, 100 chars";

class Cmds : public VynTest {
 protected:
  std::string conf;  // CONF.BIX as the messages are added

  void SetUp() override {
    VynTest::SetUp();
    srch[0] = sfile[0] = edname[0] = 0;
    strcpy(edparms, "%s");
    rncnt = cnames = curtop = jnflg = 0;
  }
  void topics(std::initializer_list<const char*> names) {
    for (const char* n : names) strcpy(cname[cnames++], n);
    confnm = cname[curtop];
  }
  // A message of topic ct: separator, header, "----------", then body; its
  // index entry by hand. Returns its index position.
  int addmsg(int ct, int num, const std::vector<std::string>& body, const std::string& author = "member1") {
    conf += "==========\r\n";
    rne& e = rn[rncnt];
    e = rne{
        (int16_t)ct, (int32_t)conf.size(), (int16_t)num, 0, (int16_t)num, (int16_t)(body.size() + 2), 0, 0};
    conf += std::string(cname[ct]) + " #" + std::to_string(num) + ", from " + author +
            ", 100 chars\r\n----------\r\n";
    for (auto& b : body) conf += b + "\r\n";
    return rncnt++;
  }
  void openconf() { openinput(0, "CONF.BIX", conf); }
  bool shows(const std::string& s) { return mc.text().find(s) != std::string::npos; }
  void enter(const std::string& s) {
    mc.type(s);
    mc.keys.push_back(13);
  }
};

// ---- search ---------------------------------------------------------------

// Wherever the string occurs in a line, also where it begins inside a
// partial match.
TEST_F(Cmds, SearchMatchFindsTheStringAnywhereInTheLine) {
  struct {
    std::string pat, line;
    int want;
  } cases[] = {
      {"EN", "I have been", 1},
      {"AB", "XAB", 1},
      {"AB", "AAB", 1},
      {"XYZ", "XXYZ", 1},
      {"?B", "AAB", 1},
      {"ABAC", "ABABAC", 1},
      {"AAB", "AAAAAAAB", 1},
      {"END", "to the very end", 1},
      {"ENDS", "to the very end", 0},
      {"C?T", "CAT", 1},
      {"C?T", "C T", 1},
      {"C?T", "CT", 0},
      {"CAT", "the cat sat", 1},  // the line is upper-cased
      {"???", "ab", 0},
      {"???", "abc", 1},
      {std::string(63, '?'), std::string(62, 'x'), 0},
      {std::string(63, '?'), std::string(63, 'x'), 1},
      {std::string(62, 'A') + "B", std::string(70, 'a') + "b", 1},
      {"LONGER THAN", "longer", 0},
      {" CAT", "a cat", 1},
      {"CAT ", "cat   ", 0},  // trailing blanks are gone from the line
      {"AB", "A", 0},
      {"FOO", std::string(20, '\t') + "foo", 1},  // beyond column 99 after tabs
      {"A       B", "a\tb", 1},                   // tabs are blanks by then
  };
  for (auto& c : cases) {
    writefile("l.txt", c.line + "\r\n");
    FILE* curf = fopen("l.txt", "rb");
    ASSERT_NE(curf, nullptr);
    strcpy(srch, c.pat.c_str());
    MessageLines m;
    searchFrom(m, curf, 1);
    EXPECT_EQ(strmatch(m), c.want) << c.pat << " in " << c.line;
    fclose(curf);
  }
}

TEST_F(Cmds, SearchMatchStaysWithinOneLineAndTheMessage) {
  writefile("l.txt", "XA\r\nBX\r\nAB\r\n");
  FILE* curf = fopen("l.txt", "rb");
  strcpy(srch, "AB");
  MessageLines m;
  searchFrom(m, curf, 2);  // XA and BX: no match across the line end; AB lies beyond
  EXPECT_EQ(strmatch(m), 0);
  EXPECT_EQ(m.line(), 3);
  rewind(curf);
  searchFrom(m, curf, 5);  // the file ends first
  EXPECT_EQ(strmatch(m), 1);
  rewind(curf);
  searchFrom(m, curf, 5);
  strcpy(srch, "ZZ");
  EXPECT_EQ(strmatch(m), 0);
  fclose(curf);
}

TEST_F(Cmds, SearchWalksTheCurrentTopicForwardWithoutWrapping) {
  topics({"abc.de/main", "xyz/main"});
  addmsg(0, 1, {"a needle"});
  addmsg(1, 2, {"needle elsewhere"});
  addmsg(0, 3, {"hay"});
  addmsg(0, 4, {"NeEdLe again"});
  rn[3].readit = 1;  // read messages are searched too
  openconf();

  enter("needle");
  EXPECT_EQ(search(-1, rn, ccnt), 1);
  EXPECT_STREQ(srch, "NEEDLE");
  EXPECT_TRUE(shows("Search string: needle"));

  mc.type("Y");
  EXPECT_EQ(search(0, rn, ccnt), 4);  // skips position 1 (other topic)
  EXPECT_TRUE(shows("Continue search for: NEEDLE? (Y/N): Y"));

  mc.type(" ");
  EXPECT_EQ(search(3, rn, ccnt), 0);  // last position: no wrap-around
  EXPECT_STREQ(srch, "NEEDLE");

  mc.type("Q");
  EXPECT_EQ(search(-1, rn, ccnt), 0);
  EXPECT_STREQ(srch, "NEEDLE");

  mc.type("N");
  enter("hay");
  EXPECT_EQ(search(-1, rn, ccnt), 3);
  EXPECT_STREQ(srch, "HAY");

  mc.type("N");
  enter("");
  EXPECT_EQ(search(-1, rn, ccnt), 0);
  EXPECT_STREQ(srch, "");
  enter("");  // no string left: asked for one at once
  EXPECT_EQ(search(-1, rn, ccnt), 0);
  EXPECT_TRUE(mc.keys.empty());
}

TEST_F(Cmds, SearchFindsHeaderAndHiddenPromptLines) {
  topics({"abc.de/main"});
  addmsg(0, 1, {"plain"}, "zelda");
  addmsg(0, 2, {"READ ON LY"});
  addmsg(0, 3, {"plain"});
  openconf();
  enter("ZELDA");
  EXPECT_EQ(search(-1, rn, ccnt), 1);
  mc.type("N");
  enter("read on");
  EXPECT_EQ(search(-1, rn, ccnt), 2);
  mc.type("N");
  enter("#3,");
  EXPECT_EQ(search(-1, rn, ccnt), 3);
}

TEST_F(Cmds, SearchStringIsBoundedBySrch) {
  topics({"abc.de/main"});
  addmsg(0, 1, {std::string(63, 'x')});
  openconf();
  enter(std::string(70, 'x'));
  EXPECT_EQ(search(-1, rn, ccnt), 1);
  EXPECT_EQ(strlen(srch), 63u);
}

// The lines are matched as the line reader gives them: a raw read of 98
// bytes at most, bit 7 cleared, control characters as blanks, the text
// ending at a NUL, trailing blanks gone.
TEST_F(Cmds, SearchMatchTakesTheLinesAsTheLineReaderGivesThem) {
  const std::string split = std::string(97, 'x') + "keyboard\r\n";  // read as 98 bytes and 7
  struct {
    std::string pat, file;
    int lines, want;
  } cases[] = {
      {"KEYBOARD", split, 2, 0},  // never across the split
      {"XK", split, 2, 1},
      {"EYBOARD", split, 2, 1},
      {"KEY", "\xcb\xc5\xd9\r\n", 1, 1},  // bit 7 cleared
      {"KEY", "\xeb\xe5\xf9\r\n", 1, 1},  // and then upper-cased
      {"A B",
       "a\x01"
       "b\r\n",
       1, 1},
      {"A B",
       "a\xa0"
       "b\r\n",
       1, 1},
      {"R O", "cr\ronly\r\n", 1, 1},
      {"AB", std::string("ab\0cd\r\n", 7), 1, 1},
      {"CD", std::string("ab\0cd\r\n", 7), 1, 0},  // the line ends at the NUL
      {"ONE", "one\ntwo\r\n", 2, 1},
      {"E T", "one\ntwo\r\n", 2, 0},
      {"CAT", "cat \t\r\n", 1, 1},
      {"CAT ", "cat \t\r\n", 1, 0},
      {"cAT", "cat\r\n", 1, 0},  // a lower-case letter of the string is matched as it is
  };
  for (auto& c : cases) {
    writefile("l.txt", c.file);
    FILE* curf = fopen("l.txt", "rb");
    ASSERT_NE(curf, nullptr);
    strcpy(srch, c.pat.c_str());
    MessageLines m;
    searchFrom(m, curf, c.lines);
    EXPECT_EQ(strmatch(m), c.want) << c.pat << " in " << testing::PrintToString(c.file);
    fclose(curf);
  }
}

// Messages of a conference/topic far apart in a file of several of the
// reader's blocks, with a message of another between them.
class SearchFar : public Cmds {
 protected:
  int hit1 = 0, hit2 = 0;
  void SetUp() override {
    Cmds::SetUp();
    topics({"abc.de/main", "xyz/main"});
    addmsg(0, 1, {"plain"});
    addmsg(1, 1, std::vector<std::string>(2000, std::string(70, 'n') + " needle"));
    const std::string line = "the serial port drops characters at higher speeds";
    for (int k = 2; k <= 401; k++) {
      std::string last = k == 200 ? "a\tNeeDle\xe9" : k == 401 ? "needle" : "again";
      int at = addmsg(0, k, {line, line + " " + last, "end of message " + std::to_string(k)});
      if (k == 200) hit1 = at;  // a line that is not clean
      if (k == 401) hit2 = at;
    }
    openconf();
  }
};

TEST_F(SearchFar, SearchFindsEachMessageInTurnAcrossTheReadersBlocks) {
  ASSERT_GT(conf.size(), 3u << 16);
  enter("needle");
  EXPECT_EQ(search(-1, rn, ccnt), hit1 + 1);
  mc.type("Y");
  EXPECT_EQ(search(hit1, rn, ccnt), hit2 + 1);
  // Another reader moves the stream between two searches.
  getrne(&rn[hit1]);
  while (pline()) {
  }
  mc.type("Y");
  EXPECT_EQ(search(0, rn, ccnt), hit1 + 1);
  mc.type("Y");
  EXPECT_EQ(search(hit2, rn, ccnt), 0);
  curtop = 1;
  mc.type("Y");
  EXPECT_EQ(search(-1, rn, ccnt), 2);
}

// Each read and each seek of the walk failing in turn ends the run with the
// file's name and the reason.
TEST_F(SearchFar, SearchThatCannotReadEndsTheRun) {
  struct Said : MemConsole {  // the screen as the run ends, for the death test
    void end(bool keep) override {
      MemConsole::end(keep);
      fputs(text().c_str(), stderr);
    }
  } said;
  con = &said;
  strcpy(file_name, "CONF.BIX");
  for (PlatOp op : {P_READ, P_SEEK}) {
    auto walk = [&] {
      fseek(filf, 0, SEEK_SET);
      said.type("Y");
      strcpy(srch, "NOWHERE");
      return search(-1, rn, ccnt);
    };
    failOperation(op, 0);
    EXPECT_EQ(walk(), 0);
    long all = operationUses(op);
    ASSERT_GE(all, 2) << op;
    for (long n = 1; n <= all; n++)
      EXPECT_EXIT(
          {
            failOperation(op, n);
            walk();
            exit(0);
          },
          testing::ExitedWithCode(1),
          "###  (Cannot read|Error reading) CONF\\.BIX  ###\nInput/output error\n")
          << op << " " << n;
  }
  failOperation(P_NOPS, 0);
}

// The reader met the file's end; the file has gained a message since, whose
// last line has no line end yet: found, and found again from what the reader
// holds (a long line, which the reader's buffer holds near its start).
TEST_F(Cmds, SearchReadsTheFileToItsEndEachTime) {
  topics({"abc.de/main"});
  addmsg(0, 1, {"hay"});
  openconf();
  enter("needle");
  EXPECT_EQ(search(-1, rn, ccnt), 0);
  addmsg(0, 2, {"a needle " + std::string(80, 'x')});
  conf.resize(conf.size() - 2);
  writefile("CONF.BIX", conf);
  for (int k = 0; k < 2; k++) {
    mc.type("Y");
    EXPECT_EQ(search(0, rn, ccnt), 2) << k;
  }
}

// ---- save -----------------------------------------------------------------

TEST_F(Cmds, SavnamCutsAtEightThenSlashAndTurnsDots) {
  struct {
    const char* conf;
    const char* want;
  } cases[] = {
      {"abc.de/main", "abc-de.BIX"},
      {"longername/topic", "longerna.BIX"},
      {"abc", "abc.BIX"},
      {"a.b.c.d.e/x", "a-b-c-d-.BIX"},
      {"Tools/Misc", "Tools.BIX"},
      {"abcdefgh/x", "abcdefgh.BIX"},
      {"abcdefg.hij/x", "abcdefg-.BIX"},
      {"/x", ".BIX"},
      {"abcdefghijklmnopqrstuvwxyz01234", "abcdefgh.BIX"},
  };
  char name[CNLEN];
  for (auto& c : cases) {
    strcpy(name, c.conf);
    confnm = name;
    savnam();
    EXPECT_STREQ(sfile, c.want) << c.conf;
  }
}

class Save : public Cmds {
 protected:
  std::string saved;  // what one save of message 42 appends
  int m42 = 0;
  void SetUp() override {
    Cmds::SetUp();
    topics({"abc.de/main"});
    m42 = addmsg(0, 42, {"hello\tworld", std::string(15, '\t') + "end", "", "READ ON LY"});
    addmsg(0, 43, {"not this one"});
    openconf();
    saved = "==========\r\n" + HDR42 + "\r\n----------\r\nhello   world\r\n" + std::string(120, ' ') +
            "end\r\n\r\nREAD ON LY\r\n";
  }
};

TEST_F(Save, AppendsTheMessageWithItsSeparatorEachTime) {
  savnam();
  writefile("abc-de.BIX", "old\r\n");
  mc.type("Y");
  savemsg(&rn[m42]);
  EXPECT_TRUE(shows("Save/append to file abc-de.BIX? (Y/N): Y"));
  mc.type(" ");
  savemsg(&rn[m42]);
  EXPECT_EQ(readfile("abc-de.BIX"), "old\r\n" + saved + saved);
  EXPECT_STREQ(sfile, "abc-de.BIX");
}

TEST_F(Save, AsksForANameWhenNoneIsSet) {
  enter("Mine.txt");
  savemsg(&rn[m42]);
  EXPECT_TRUE(shows("Save/append to file: Mine.txt"));
  EXPECT_EQ(readfile("Mine.txt"), saved);
  EXPECT_STREQ(sfile, "Mine.txt");
}

TEST_F(Save, NThenEmptyLineSavesNothingAndLeavesNoName) {
  savnam();
  mc.type("N");
  enter("");
  savemsg(&rn[m42]);
  EXPECT_STREQ(sfile, "");
  EXPECT_FALSE(exists("abc-de.BIX"));
  enter("");  // the next P asks for a name at once
  savemsg(&rn[m42]);
  EXPECT_TRUE(mc.keys.empty());
}

TEST_F(Save, QSavesNothingAndKeepsTheName) {
  savnam();
  mc.type("Q");
  savemsg(&rn[m42]);
  EXPECT_STREQ(sfile, "abc-de.BIX");
  EXPECT_FALSE(exists("abc-de.BIX"));
}

TEST_F(Save, FailedOpenForgetsTheName) {
  ASSERT_EQ(mkdir("adir", 0755), 0);
  strcpy(sfile, "adir");
  mc.type("Y");
  savemsg(&rn[m42]);
  EXPECT_TRUE(shows("###  Cannot open adir  ###"));
  EXPECT_STREQ(sfile, "");
}

TEST_F(Save, FileEndingEarlySavesTheLinesRead) {
  rn[1].lcnt = 9;  // message 43 claims more lines than the file holds
  strcpy(sfile, "out");
  mc.type("Y");
  savemsg(&rn[1]);
  EXPECT_EQ(readfile("out"),
            "==========\r\nabc.de/main #43, from member1, 100 chars\r\n"
            "----------\r\nnot this one\r\n");
}

TEST_F(Save, TypedNameIsBoundedBySfile) {
  enter(std::string(70, 'a'));
  savemsg(&rn[m42]);
  EXPECT_EQ(strlen(sfile), 63u);
  EXPECT_EQ(readfile(std::string(63, 'a')), saved);
}

// Each file operation of a save failing in turn: the file keeps its old bytes
// exactly, the name is forgotten, and the screen says why.
TEST_F(Save, FailedWriteLeavesTheFileAsItWasAndForgetsTheName) {
  const struct {
    PlatOp op;
    long n;
    const char* says;
  } cases[] = {
      {P_CREATE, 1, "###  Cannot open out  ###\nPermission denied"},
      {P_WRITE, 1, "###  Cannot write out  ###\nNo space left on device"},
      {P_WRITE, 30, "###  Cannot write out  ###\nNo space left on device"},  // in the header
      // its last byte
      {P_WRITE, (long)saved.size(), "###  Cannot write out  ###\nNo space left on device"},
      {P_SYNC, 1, "###  Cannot write out  ###\nInput/output error"},
      {P_CLOSE, 1, "###  Cannot write out  ###\nInput/output error"},
  };
  for (auto& c : cases) {
    writefile("out", "old\r\n");
    strcpy(sfile, "out");
    clear();
    mc.type("Y");
    failOperation(c.op, c.n);
    savemsg(&rn[m42]);
    failOperation(P_NOPS, 0);
    EXPECT_EQ(readfile("out"), "old\r\n") << c.op << " " << c.n;
    EXPECT_TRUE(shows(std::string(c.says) + "\n")) << mc.text();
    EXPECT_STREQ(sfile, "");
  }
  strcpy(sfile, "out");
  mc.type("Y");
  savemsg(&rn[m42]);
  EXPECT_EQ(readfile("out"), "old\r\n" + saved);
}

// A write that fails and a cut-back that fails too: the screen says both,
// with their reasons, and names the file that now ends in a part of the block.
TEST_F(Save, CutBackThatFailsTooIsToldWithTheFileItLeavesPartial) {
  writefile("out", "old\r\n");
  strcpy(sfile, "out");
  mc.type("Y");
  failOperation(P_WRITE, 30);
  failAlso(P_TRUNC, 1);
  savemsg(&rn[m42]);
  failOperation(P_NOPS, 0);
  EXPECT_TRUE(
      shows("###  Cannot write out  ###\nNo space left on device\n"
            "\n###  Cannot cut out back  ###\nInput/output error\n"
            "out now ends in a part of the message.\n"))
      << mc.text();
  EXPECT_EQ(readfile("out"), "old\r\n" + saved.substr(0, 29));
  EXPECT_STREQ(sfile, "");
}

// ---- follow-up ------------------------------------------------------------

// A console whose run() acts as an editor on the comment text file. At the
// end of the program it shows its screen on standard error, for death tests.
class EdConsole : public MemConsole {
 public:
  std::string seen;                  // the comment text file as the editor found it
  std::optional<std::string> leave;  // what the editor leaves; none: it deletes the file
  bool edits = true;
  bool folder = false;  // the editor leaves a folder in the file's place
  long reads = 0;       // reads counted (operationUses) when the editor started
  int run(const char* command) override {
    commands.emplace_back(command);
    reads = operationUses(P_READ);
    seen = readfile("VYNTXT99.TMP");
    if (folder) {
      remove("VYNTXT99.TMP");
      mkdir("VYNTXT99.TMP", 0755);
    } else if (edits) {
      if (leave)
        writefile("VYNTXT99.TMP", *leave);
      else
        remove("VYNTXT99.TMP");
    }
    return runstatus;
  }
  void end(bool keep) override {
    MemConsole::end(keep);
    fputs(text().c_str(), stderr);
  }
};

class Follow : public Cmds {
 protected:
  EdConsole ed;
  int m42 = 0;
  const std::string head = "join abc.de main\r\ncomment 42\r\n";
  void SetUp() override {
    Cmds::SetUp();
    con = &ed;
    topics({"abc.de/main"});
    m42 = addmsg(0, 42, {"Some text", "\tindented", "", "READ ON LY"});
    addmsg(0, 43, {"next message"});
    openconf();
  }
  bool shows(const std::string& s) { return ed.text().find(s) != std::string::npos; }
  void enter(const std::string& s) {
    ed.type(s);
    ed.keys.push_back(13);
  }
  std::string tobix() { return readfile("TO.BIX"); }
  // The keys of a comment of one typed line, sent.
  void typedComment(const std::string& line) {
    ed.keys.clear();
    ed.type("Y");
    enter(line);
    enter(".");
    ed.type("Y");
  }
};

TEST_F(Follow, TypedLinesEndWithALonePeriodAndAdd) {
  ed.type("Y");
  enter("Hello");
  enter("World");
  enter(".");
  ed.type("Y");
  follow(&rn[m42]);
  EXPECT_EQ(tobix(), head + "Hello\r\nWorld\r\n.\r\nadd\r\n");
  EXPECT_TRUE(shows("Enter lines one at a time.  Period on line by itself to end."));
  EXPECT_TRUE(shows("End of comment.  Send? (Y/N): Y"));
  EXPECT_FALSE(exists("VYNTXT99.TMP"));
  EXPECT_TRUE(ed.commands.empty());
}

TEST_F(Follow, TypedLinesAreWrittenAsTypedAndSendNQuits) {
  ed.type("Y");
  for (const char* l : {"Hello", "", " .", ". ", ".x", "."}) enter(l);
  ed.type("N");
  follow(&rn[m42]);
  EXPECT_EQ(tobix(), head + "Hello\r\n\r\n .\r\n. \r\n.x\r\n.\r\nquit\r\n");
  // Each entered line on a row of its own (the screen shows no trailing
  // blank); one empty row before the question.
  EXPECT_TRUE(shows(">Hello\n>\n> .\n>.\n>.x\n>.\n\nEnd of comment.  Send? (Y/N): N")) << ed.text();
}

TEST_F(Follow, TypedLineIsBoundedByTheLineBuffer) {
  ed.type("Y");
  enter(std::string(120, 'x'));
  enter(".");
  ed.type("Q");
  follow(&rn[m42]);
  EXPECT_EQ(tobix(), head + std::string(99, 'x') + "\r\n.\r\nquit\r\n");
}

TEST_F(Follow, EachFollowUpAppendsItsOwnBlock) {
  writefile("TO.BIX", "old\r\n");
  ed.type("Y");
  enter(".");
  ed.type("Y");
  follow(&rn[m42]);
  ed.type("Y");
  enter("x");
  enter(".");
  ed.type("N");
  follow(&rn[1]);
  EXPECT_EQ(tobix(),
            "old\r\n" + head + ".\r\nadd\r\n" + "join abc.de main\r\ncomment 43\r\nx\r\n.\r\nquit\r\n");
}

TEST_F(Follow, NoOrQAtAreYouSureWritesNothing) {
  strcpy(edname, "ed");
  for (const char* k : {"N", "Q"}) {
    ed.type(k);
    follow(&rn[m42]);
  }
  EXPECT_FALSE(exists("TO.BIX"));
  EXPECT_FALSE(exists("VYNTXT99.TMP"));
  EXPECT_TRUE(shows("COMMENT to this message.  Are you sure? (Y/N): N"));
}

TEST_F(Follow, ConferenceAndTopicSplitAtTheFirstSlash) {
  struct {
    const char* name;
    const char* join;  // "" when nothing may be written
  } cases[] = {
      {"abc", ""},
      {"abc/", "join abc \r\n"},
      {"a/b/c", "join a b/c\r\n"},
      {"/t", "join  t\r\n"},
  };
  for (auto& c : cases) {
    remove("TO.BIX");
    confnm = const_cast<char*>(c.name);
    ed.type("Y");
    if (c.join[0]) {
      enter(".");
      ed.type("Y");
    }
    follow(&rn[m42]);
    if (!c.join[0]) {
      EXPECT_FALSE(exists("TO.BIX")) << c.name;
      EXPECT_TRUE(shows("###  Weird conference name  ###"));
    } else {
      EXPECT_EQ(tobix(), std::string(c.join) + "comment 42\r\n.\r\nadd\r\n") << c.name;
    }
  }
}

TEST_F(Follow, ScriptThatCannotBeOpenedWritesNothing) {
  ASSERT_EQ(mkdir("TO.BIX", 0755), 0);
  strcpy(edname, "ed");
  ed.type("Y");
  follow(&rn[m42]);
  EXPECT_TRUE(shows("###  Cannot open TO.BIX  ###"));
  EXPECT_FALSE(exists("VYNTXT99.TMP"));
  EXPECT_TRUE(ed.commands.empty());
}

TEST_F(Follow, EditedLinesReachTheScriptWithPeriodsTurnedToColons) {
  strcpy(edname, "ed");
  std::string l97(97, 'q');
  ed.leave = "\r\nHello\r\n.quit\r\n.\r\na\rb\r\nx\tz\r\n" + l97 + "\r\nlast\x1ajunk\r\n";
  ed.type("YN");  // sure; do not include
  ed.type("Y");   // send
  follow(&rn[m42]);
  EXPECT_EQ(ed.commands, std::vector<std::string>{"ed VYNTXT99.TMP"});
  EXPECT_EQ(ed.seen, "\r\n");
  EXPECT_EQ(tobix(),
            head + "\r\nHello\r\n:quit\r\n:\r\nab\r\nx       z\r\n" + l97 + "\r\nlast\r\n.\r\nadd\r\n");
  EXPECT_FALSE(exists("VYNTXT99.TMP"));
}

TEST_F(Follow, IncludedMessageIsQuotedWholeAndOnlyItself) {
  strcpy(edname, "ed");
  ed.edits = false;  // the user leaves the text as it is
  ed.type("YYY");
  follow(&rn[m42]);
  std::string q = ">==========\r\n>" + HDR42 +
                  "\r\n>----------\r\n>Some text\r\n>        indented\r\n>\r\n>READ ON LY\r\n";
  EXPECT_EQ(ed.seen, "\r\n" + q);
  EXPECT_EQ(tobix(), head + "\r\n" + q + ".\r\nadd\r\n");
  EXPECT_TRUE(shows("Include original message in followup? (Y/N): Y"));
}

// The quote is written to the editor's file through the checked writes: a
// write that fails anywhere in it (the blank line, the separator, a quoted
// line) is said, the editor is not started, and the comment ends abandoned.
TEST_F(Follow, QuoteThatCannotBeWrittenIsSaidAndNotSent) {
  strcpy(edname, "ed");
  for (long byte : {1L, 5L, 40L}) {
    SCOPED_TRACE(byte);
    ASSERT_EQ(system("rm -f TO.BIX VYNTXT99.TMP"), 0);
    clear();
    ed.commands.clear();
    ed.type("YYY");
    failOperation(P_WRITE, byte, "VYNTXT99.TMP");
    follow(&rn[m42]);
    failOperation(P_NOPS, 0);
    EXPECT_TRUE(shows("###  Cannot write VYNTXT99.TMP  ###"));
    EXPECT_TRUE(ed.commands.empty());
    EXPECT_EQ(tobix(), head + ".\r\nquit\r\n");
  }
}

TEST_F(Follow, CommentFileGoneAfterEditorSendsOnlyThePeriod) {
  strcpy(edname, "ed");
  ed.leave.reset();  // the editor deletes the file
  ed.type("YNN");
  follow(&rn[m42]);
  EXPECT_EQ(tobix(), head + ".\r\nquit\r\n");
}

TEST_F(Follow, QAtIncludeAbandonsTheComment) {
  strcpy(edname, "ed");
  ed.type("YQ");
  follow(&rn[m42]);
  EXPECT_EQ(tobix(), head + ".\r\nquit\r\n");
  EXPECT_FALSE(shows("End of comment"));
  EXPECT_TRUE(ed.commands.empty());
  EXPECT_EQ(readfile("VYNTXT99.TMP"), "\r\n");
}

TEST_F(Follow, EditorNotFoundFallsBackToLineEntry) {
  strcpy(edname, "ed");
  ed.runstatus = 127;
  ed.edits = false;
  ed.type("YN");
  enter("Hi");
  enter(".");
  ed.type("Y");
  follow(&rn[m42]);
  EXPECT_TRUE(shows("###  Editor not found  ###"));
  EXPECT_TRUE(shows("Enter lines one at a time."));
  EXPECT_EQ(tobix(), head + "Hi\r\n.\r\nadd\r\n");
  EXPECT_EQ(readfile("VYNTXT99.TMP"), "\r\n");  // as the editor was to get it
  EXPECT_FALSE(exists("VYNLIN99.TMP"));         // the typed lines, now in TO.BIX
}

// The editor's file that cannot be read back (its open, each of its reads,
// a folder in its place, which its open refuses): the screen says why, the
// file stays as the editor left it, and the block ends with "." and quit;
// nothing is sent.
TEST_F(Follow, EditedFileThatCannotBeReadBackIsNotSent) {
  strcpy(edname, "ed");
  const std::string left = "\r\nOne\r\nTwo\r\n";
  const struct {
    PlatOp op;
    long n;
    const char* why;
  } cases[] = {
      {P_OPEN, 1, "Input/output error"}, {P_READ, 1, "Input/output error"},
      {P_READ, 3, "Input/output error"}, {P_READ, 4, "Input/output error"},  // at its end
      {P_NOPS, 0, "Is a directory"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.op << " " << c.n);
    remove("TO.BIX");
    rmdir("VYNTXT99.TMP");
    clear();
    ed.keys.clear();
    ed.leave = left;
    ed.folder = c.op == P_NOPS;
    ed.type("YNY");  // sure; do not include; send
    failOperation(c.op, c.n);
    follow(&rn[m42]);
    failOperation(P_NOPS, 0);
    EXPECT_EQ(tobix(), head + ".\r\nquit\r\n");
    EXPECT_TRUE(shows(std::string("###  Cannot read VYNTXT99.TMP  ###\n") + c.why + "\n")) << ed.text();
    if (!ed.folder) {
      EXPECT_EQ(readfile("VYNTXT99.TMP"), left);
    }
    EXPECT_EQ(shows("Send"), c.op == P_READ);  // asked only of a file that opened
    EXPECT_FALSE(exists("VYNDEAD.TXT"));
  }
  ed.folder = false;
}

// The message read for P, for the quote of a follow-up and for a search:
// each read failing in turn ends the run with the file's name and the
// reason; the save file keeps its old bytes and TO.BIX gets nothing.
TEST_F(Follow, FailedReadOfTheMessageEndsTheRunAndChangesNothing) {
  strcpy(edname, "ed");
  strcpy(file_name, "CONF.BIX");
  ed.leave.reset();
  // least: the reads at the least, P and the quote one a line; the search
  // reads its two messages in one block (SearchThatCannotReadEndsTheRun has
  // more).
  const struct {
    const char* what;
    const char* keys;
    long least;
    std::function<void()> act;
  } cases[] = {
      {"P", "Y", 4, [&] { savemsg(&rn[m42]); }},
      {"the quote", "YYN", 4, [&] { follow(&rn[m42]); }},  // sure; include; do not send
      {"S", "Y", 1, [&] { search(-1, rn, ccnt); }},        // continue: every message read
  };
  for (auto& c : cases) {
    auto fresh = [&] {
      writefile("out", "old\r\n");
      writefile("TO.BIX", "old\r\n");
      strcpy(sfile, "out");
      strcpy(srch, "NOWHERE");
      fseek(filf, 0, SEEK_SET);  // each run reads the same from the same place
      ed.keys.clear();
      ed.type(c.keys);
    };
    fresh();
    failOperation(P_READ, 0);
    c.act();
    // The quote's reads: those before the editor starts.
    long all = std::string(c.what) == "the quote" ? ed.reads : operationUses(P_READ);
    ASSERT_GE(all, c.least) << c.what;
    for (long n = 1; n <= all; n++) {
      fresh();
      EXPECT_EXIT(
          {
            failOperation(P_READ, n);
            c.act();
            exit(0);
          },
          testing::ExitedWithCode(1), "###  Cannot read CONF\\.BIX  ###\nInput/output error\n")
          << c.what << " " << n;
      EXPECT_EQ(readfile("out"), "old\r\n") << c.what << " " << n;
      EXPECT_EQ(tobix(), "old\r\n") << c.what << " " << n;
    }
  }
}

TEST_F(Follow, CommentFileThatCannotBeCreatedEndsTheComment) {
  strcpy(edname, "ed");
  ASSERT_EQ(mkdir("VYNTXT99.TMP", 0755), 0);
  ed.type("Y");
  follow(&rn[m42]);
  EXPECT_TRUE(shows("###  Cannot open VYNTXT99.TMP  ###"));
  EXPECT_EQ(tobix(), head + ".\r\nquit\r\n");
  EXPECT_FALSE(shows("Include original"));
  EXPECT_TRUE(ed.commands.empty());
}

bool islinkTo(const char* name, const char* to) {
  char b[256];
  ssize_t k = readlink(name, b, sizeof b - 1);
  return k >= 0 && std::string(b, (size_t)k) == to;
}

// How often s holds t.
size_t countOf(const std::string& s, const std::string& t) {
  size_t n = 0;
  for (size_t at = s.find(t); at != std::string::npos; at = s.find(t, at + t.size())) n++;
  return n;
}

// Each file operation of a comment failing at each of its uses in turn (each
// byte of the writes), typed and edited, with TO.BIX absent, a file of one
// name and a file of two hard links: TO.BIX holds its old bytes or them and
// the block, never a part of it, and no scratch copy stays; the block is
// exactly once where the screen says (TO.BIX, VYNDEAD.TXT, or the text's own
// file), also after the next start has settled what was left; a comment the
// screen says cannot be kept is nowhere but as abandoned.
TEST_F(Follow, EachFailedFileOperationLeavesTheCommentOnceWhereTheScreenSays) {
  const std::string old = "join x y\r\ncomment 1\r\nold\r\n.\r\nadd\r\n";
  const std::string abandoned = head + ".\r\nquit\r\n";
  enum Script { NONE, PLAIN, HARD };
  auto comment = [&](bool edit, Script sc) {
    ASSERT_EQ(system("rm -rf TO.BIX TO.$$$ other.bix VYNDEAD.TXT VYNLIN99.TMP VYNTXT99.TMP VYNJRN99.*"), 0);
    if (sc != NONE) writefile("TO.BIX", old);
    if (sc == HARD) {
      ASSERT_EQ(link("TO.BIX", "other.bix"), 0);
    }
    strcpy(edname, edit ? "ed" : "");
    ed.leave = "Edited\n";
    clear();
    ed.keys.clear();
    ed.type(edit ? "YN" : "Y");
    if (!edit) {
      enter("Hello");
      enter(".");
    }
    ed.type("Y");
  };
  long tried = 0;
  for (bool edit : {false, true})
    for (Script sc : {NONE, PLAIN, HARD})
      for (PlatOp op : {P_CREATE, P_WRITE, P_SYNC, P_CLOSE, P_RENAME, P_SYNCDIR, P_READ, P_OPEN}) {
        comment(edit, sc);
        failOperation(op, LONG_MAX);  // counts the uses (the bytes of the writes), fails none
        follow(&rn[m42]);
        long uses = operationUses(op);
        failOperation(P_NOPS, 0);
        for (long n = 1; n <= uses; n++) {
          SCOPED_TRACE(testing::Message()
                       << (edit ? "edited" : "typed") << " script " << sc << " op " << op << " use " << n);
          comment(edit, sc);
          failOperation(op, n);
          follow(&rn[m42]);
          failOperation(P_NOPS, 0);
          tried++;
          const std::string block = head + (edit ? "Edited" : "Hello") + "\r\n.\r\nadd\r\n";
          const char* file = edit ? "VYNTXT99.TMP" : "VYNLIN99.TMP";
          std::string was = sc == NONE ? "" : old, to = tobix();
          EXPECT_FALSE(exists("TO.$$$"));
          if (sc == HARD) {
            EXPECT_EQ(readfile("other.bix"), to);
          }
          bool lost = shows("cannot be kept and is not sent") || shows("###  Cannot open") ||
                      shows("###  Cannot read") || shows("###  Cannot write VYNTXT99.TMP") ||
                      shows("Cannot flush the folder of VYNLIN99.TMP");
          if (lost) {
            EXPECT_TRUE(to == was || to == was + abandoned) << to << ed.text();
            continue;
          }
          EXPECT_TRUE(to == was || to == was + block) << to << ed.text();
          size_t in = countOf(to, block), dead = countOf(readfile("VYNDEAD.TXT"), block);
          if (in) {
            EXPECT_FALSE(shows("Cannot write TO.BIX")) << ed.text();
          } else if (dead) {
            EXPECT_TRUE(shows("The comment is kept in VYNDEAD.TXT.") ||
                        shows("The comment is in VYNDEAD.TXT, but a power failure may lose it."))
                << ed.text();
          } else {
            EXPECT_TRUE(shows(std::string("The comment is kept in ") + file + ".") ||
                        shows("The next start of vyn here finishes it."))
                << ed.text();
          }
          // The next comment settles what is left first, and goes in itself.
          if (shows("a power failure may lose it")) {
            clear();
            typedComment("Next");
            strcpy(edname, "");
            follow(&rn[m42]);
            EXPECT_EQ(countOf(tobix(), head + "Next\r\n.\r\nadd\r\n"), 1u) << ed.text();
            strcpy(edname, edit ? "ed" : "");
          }
          // The next start settles what is left: the text once (typed lines
          // left are kept as lines), the typed lines' file gone.
          clear();
          keepLeftLines();
          std::string both = tobix() + readfile("VYNDEAD.TXT");
          size_t once = countOf(both, edit ? "Edited" : "Hello");
          EXPECT_TRUE(once == 1 || (edit && once == 0 && readfile(file) == "Edited\n"))
              << tobix() << "\n"
              << readfile("VYNDEAD.TXT") << ed.text();
          EXPECT_FALSE(exists("VYNLIN99.TMP"));
          EXPECT_FALSE(exists("VYNJRN99.TMP"));
        }
      }
  EXPECT_GT(tried, 300) << tried;
}

// TO.BIX as a symbolic link (into another folder, through a second link,
// to a file not there yet) stays one and its target gets the block; with a
// second hard link both names keep the one file. A failure leaves the
// target's old bytes and the links as they were.
TEST_F(Follow, ScriptThatIsALinkKeepsItsLinksAndItsTargetGetsTheBlock) {
  const std::string old = "join x y\r\ncomment 1\r\nold\r\n.\r\nadd\r\n";
  const std::string block = head + "Hello\r\n.\r\nadd\r\n";
  enum Kind { SYM, CHAIN, DANGLING, HARD };
  const struct {
    Kind kind;
    PlatOp op;
    long n;
  } cases[] = {
      {SYM, P_NOPS, 0},   {CHAIN, P_NOPS, 0},  {DANGLING, P_NOPS, 0}, {HARD, P_NOPS, 0}, {SYM, P_RENAME, 1},
      {HARD, P_WRITE, 1}, {HARD, P_WRITE, 20}, {HARD, P_WRITE, 45},   {HARD, P_SYNC, 1}, {HARD, P_CLOSE, 1},
  };
  ASSERT_EQ(block.size(), 45u);  // the last byte of the block fails above
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.kind << " " << c.op << " " << c.n);
    ASSERT_EQ(system("rm -rf sub TO.BIX l2 other.bix VYNLIN99.TMP"), 0);
    ASSERT_EQ(mkdir("sub", 0755), 0);
    const char* target = c.kind == HARD ? "other.bix" : "sub/real.bix";
    if (c.kind != DANGLING) writefile(target, old);
    if (c.kind == HARD) {
      ASSERT_EQ(link("other.bix", "TO.BIX"), 0);
    } else if (c.kind == CHAIN) {
      ASSERT_EQ(symlink("sub/real.bix", "l2"), 0);
      ASSERT_EQ(symlink("l2", "TO.BIX"), 0);
    } else {
      ASSERT_EQ(symlink("sub/real.bix", "TO.BIX"), 0);
    }
    ed.keys.clear();
    ed.type("Y");
    enter("Hello");
    enter(".");
    ed.type("Y");
    failOperation(c.op, c.n);
    follow(&rn[m42]);
    failOperation(P_NOPS, 0);
    std::string was = c.kind == DANGLING ? "" : old;
    EXPECT_EQ(readfile(target), c.op == P_NOPS ? was + block : was);
    struct stat a, b;
    ASSERT_EQ(lstat("TO.BIX", &a), 0);
    if (c.kind == HARD) {
      ASSERT_EQ(stat(target, &b), 0);
      EXPECT_EQ(a.st_ino, b.st_ino);
      EXPECT_EQ(a.st_nlink, 2u);
    } else {
      EXPECT_TRUE(S_ISLNK(a.st_mode));
    }
    EXPECT_FALSE(exists("TO.$$$"));
    EXPECT_FALSE(exists("sub/TO.$$$"));
  }
}

TEST_F(Follow, TypedLinesThatCannotBeKeptAreNotSent) {
  writefile("TO.BIX", "old\r\n");
  ed.type("Y");
  enter("Hello");
  enter("more");
  enter(".");
  // No file may grow: every write of the typed lines fails.
  struct rlimit was, none = {0, RLIM_INFINITY};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &was), 0);
  none.rlim_max = was.rlim_max;
  auto xfsz = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
  follow(&rn[m42]);
  setrlimit(RLIMIT_FSIZE, &was);
  signal(SIGXFSZ, xfsz);
  EXPECT_TRUE(
      shows(">Hello\n###  Cannot write VYNLIN99.TMP  ###\nFile too large\n"
            "The comment cannot be kept and is not sent.\n>more\n>.\n"))
      << ed.text();
  EXPECT_FALSE(shows("Send"));
  EXPECT_TRUE(ed.keys.empty());
  EXPECT_EQ(tobix(), "old\r\n");
}

// TO.BIX, or the file its link leads to, that is no regular file (a FIFO
// nobody reads): refused at once like a failed write, with no wait; the
// comment is kept in VYNDEAD.TXT and the FIFO stays.
TEST_F(Follow, ScriptThatIsNoRegularFileIsRefusedWithoutAWait) {
  ASSERT_EQ(mkdir("sub", 0755), 0);
  ASSERT_EQ(mkfifo("sub/pipe", 0644), 0);
  for (const char* to : {"sub/pipe", "sub/link"}) {
    SCOPED_TRACE(to);
    remove("TO.BIX");
    remove("VYNDEAD.TXT");
    if (strcmp(to, "sub/pipe") == 0) {
      ASSERT_EQ(mkfifo("TO.BIX", 0644), 0);
    } else {
      ASSERT_EQ(symlink("sub/pipe", "TO.BIX"), 0);
    }
    typedComment("Hello");
    follow(&rn[m42]);
    EXPECT_TRUE(
        shows("###  Cannot write TO.BIX  ###\nNot a regular file\n"
              "The comment is kept in VYNDEAD.TXT.\n"))
        << ed.text();
    EXPECT_EQ(readfile("VYNDEAD.TXT"), head + "Hello\r\n.\r\nadd\r\n");
    struct stat st;
    ASSERT_EQ(lstat("sub/pipe", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(exists("sub/TO.$$$") || exists("TO.$$$") || exists("VYNLIN99.TMP"));
  }
}

// A folder another user can write: what that user (uid 4321) put in the
// place of each file of the comment is neither followed, nor trusted, nor
// written through; each is named in one line, and the file a link points
// at (the user's own) stays as it was.
TEST_F(Follow, FilesAnotherUserPutInTheFolderAreNeitherFollowedNorTrusted) {
  const uid_t other = 4321;
  const std::string victim = "the user's own file\n", planted = "echo ran >>victim\n";
  const struct {
    const char* name;
    bool link;  // a symbolic link to victim; else a file of the other user's
    bool edit;  // the comment written in the editor, else typed
    bool left;  // a VYNLIN99.TMP of the user's own, with lines, is there too
    const char* says;
    const char* to;  // what TO.BIX gets after the head (empty: nothing); null: it stays the link
  } cases[] = {
      {"VYNLIN99.TMP", false, false, false,
       "###  Cannot open VYNLIN99.TMP  ###\nIt is another user's file\nIt is left as it is.\n",
       ".\r\nquit\r\n"},
      {"VYNDEAD.TXT", true, false, true,
       "###  Cannot write VYNDEAD.TXT  ###\nIt is a symbolic link, which is not followed\n"
       "The lines of a comment stay in VYNLIN99.TMP.\n",
       ".\r\nquit\r\n"},
      {"VYNDEAD.TXT", false, false, true, "###  Cannot write VYNDEAD.TXT  ###\nIt is another user's file\n",
       ".\r\nquit\r\n"},
      {"VYNTXT99.TMP", true, true, false, nullptr, "Edited\r\n.\r\nadd\r\n"},
      {"VYNTXT99.TMP", false, true, false, "###  Cannot open VYNTXT99.TMP  ###\nIt is another user's file\n",
       ".\r\nquit\r\n"},
      {"TO.BIX", true, false, false, "###  Cannot open TO.BIX  ###\nIt is another user's file\n", nullptr},
      {"VYNJRN99.TMP", false, false, false,
       "###  Cannot read VYNJRN99.TMP  ###\nIt is another user's file\nIt is left as it is", ""},
      {"TO.$$$", true, false, false, nullptr, "Hello\r\n.\r\nadd\r\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << (c.link ? " a link" : " a file"));
    ASSERT_EQ(system("rm -rf TO.BIX TO.$$$ VYNDEAD.TXT VYNLIN99.TMP VYNTXT99.TMP VYNJRN99.* victim"), 0);
    writefile("victim", victim);
    if (c.link) {
      ASSERT_EQ(symlink("victim", c.name), 0);
    } else {
      writefile(c.name, planted);
    }
    if (lchown(c.name, other, other) != 0) GTEST_SKIP() << "cannot give a file to another user here";
    if (c.left) writefile("VYNLIN99.TMP", "left line\r\n");
    strcpy(edname, c.edit ? "ed" : "");
    ed.leave = "Edited\n";
    clear();
    ed.keys.clear();
    ed.type(c.edit ? "YN" : "Y");
    if (!c.edit) {
      enter("Hello");
      enter(".");
    }
    ed.type("Y");
    follow(&rn[m42]);
    if (c.says) {
      EXPECT_TRUE(shows(c.says)) << ed.text();
    } else {
      EXPECT_FALSE(shows("###")) << ed.text();
    }
    EXPECT_EQ(readfile("victim"), victim);
    if (c.to) {
      EXPECT_EQ(tobix(), *c.to ? head + c.to : "");
    } else {
      EXPECT_TRUE(islinkTo("TO.BIX", "victim"));
    }
    struct stat st;
    bool gone = strcmp(c.name, "VYNTXT99.TMP") == 0 ? c.link : strcmp(c.name, "TO.$$$") == 0;
    EXPECT_EQ(lstat(c.name, &st) != 0, gone);
    if (!gone && !c.link) {
      EXPECT_EQ(readfile(c.name), planted);
    }
    if (c.left) {
      EXPECT_EQ(readfile("VYNLIN99.TMP"), "left line\r\n");
    }
  }
}

// VYNDEAD.TXT a hard link of the conference file the run reads: the lines
// left in VYNLIN99.TMP are not appended to it, and stay.
TEST_F(Follow, DeadLetterThatIsAnInputFileIsNotWritten) {
  ASSERT_EQ(link("CONF.BIX", "VYNDEAD.TXT"), 0);
  std::string was = readfile("CONF.BIX");
  writefile("VYNLIN99.TMP", "left line\r\n");
  EXPECT_FALSE(keepLeftLines());
  EXPECT_TRUE(
      shows("###  Cannot write VYNDEAD.TXT  ###\nIt is one of the files this run reads\n"
            "The lines of a comment stay in VYNLIN99.TMP.\n"))
      << ed.text();
  EXPECT_EQ(readfile("CONF.BIX"), was);
  EXPECT_EQ(readfile("VYNLIN99.TMP"), "left line\r\n");
}

// What a run killed while lines were typed left in VYNLIN99.TMP: the next
// line entry first keeps it whole in VYNDEAD.TXT as CR LF lines, then makes
// the file anew. When VYNDEAD.TXT cannot be written the lines stay and no
// line entry starts; a name that something else holds is left as it is.
TEST_F(Follow, LinesLeftInTheTypedLinesFileAreKeptBeforeTheNextEntry) {
  const std::string left = "one\r\n\r\ntwo\nthree";  // a kill may leave a line unended
  enum Case { KEPT, EMPTY, DEAD_FOLDER, LINK };
  for (Case c : {KEPT, EMPTY, DEAD_FOLDER, LINK}) {
    SCOPED_TRACE(c);
    ASSERT_EQ(system("rm -rf TO.BIX VYNDEAD.TXT VYNLIN99.TMP other"), 0);
    if (c == LINK) {
      writefile("other", left);
      ASSERT_EQ(symlink("other", "VYNLIN99.TMP"), 0);
    } else {
      writefile("VYNLIN99.TMP", c == EMPTY ? "" : left);
    }
    if (c == DEAD_FOLDER) {
      ASSERT_EQ(mkdir("VYNDEAD.TXT", 0755), 0);
    }
    bool entry = c == KEPT || c == EMPTY;
    clear();
    if (entry) {
      typedComment("new");
    } else {
      ed.keys.clear();
      ed.type("Y");
    }
    follow(&rn[m42]);
    EXPECT_TRUE(ed.keys.empty());
    EXPECT_EQ(tobix(), head + (entry ? "new\r\n.\r\nadd\r\n" : ".\r\nquit\r\n"));
    EXPECT_EQ(shows("Enter lines one at a time."), entry);
    EXPECT_EQ(shows("The lines of a comment left in VYNLIN99.TMP are kept in VYNDEAD.TXT.\n"), c == KEPT)
        << ed.text();
    if (c == KEPT) {
      EXPECT_EQ(readfile("VYNDEAD.TXT"), "one\r\n\r\ntwo\r\nthree\r\n");
    }
    if (entry) {
      EXPECT_FALSE(exists("VYNLIN99.TMP"));
    }
    if (c == DEAD_FOLDER) {
      EXPECT_TRUE(
          shows("###  Cannot write VYNDEAD.TXT  ###\nIs a directory\n"
                "The lines of a comment stay in VYNLIN99.TMP.\n"))
          << ed.text();
      EXPECT_EQ(readfile("VYNLIN99.TMP"), left);
    }
    if (c == LINK) {
      EXPECT_TRUE(
          shows("###  Cannot open VYNLIN99.TMP  ###\nIt is a symbolic link, which is not followed\n"
                "It is left as it is.\n"))
          << ed.text();
      EXPECT_EQ(readfile("other"), left);
      EXPECT_FALSE(exists("VYNDEAD.TXT"));
    }
  }
}

// VYNDEAD.TXT's block, when its write and then its cut-back fail: both told,
// the file named, and the lines stay where they were.
TEST_F(Follow, DeadLetterCutBackThatFailsTooIsToldWithTheFileItLeavesPartial) {
  // The bytes of the journal, written before VYNDEAD.TXT.
  writefile("VYNLIN99.TMP", "one\r\ntwo\r\n");
  failOperation(P_WRITE, LONG_MAX);
  EXPECT_TRUE(keepLeftLines());
  long journal = operationUses(P_WRITE) - 10;
  writefile("VYNDEAD.TXT", "old\r\n");
  writefile("VYNLIN99.TMP", "one\r\ntwo\r\n");
  clear();
  failOperation(P_WRITE, journal + 3);
  failAlso(P_TRUNC, 1);
  EXPECT_FALSE(keepLeftLines());
  failOperation(P_NOPS, 0);
  EXPECT_TRUE(
      shows("###  Cannot write VYNDEAD.TXT  ###\n\n###  Cannot cut VYNDEAD.TXT back  ###\n"
            "Input/output error\nVYNDEAD.TXT now ends in a part of the lines of a comment.\n"
            "The lines of a comment stay in VYNLIN99.TMP.\n"))
      << ed.text();
  EXPECT_EQ(readfile("VYNDEAD.TXT"), "old\r\non");
  EXPECT_EQ(readfile("VYNLIN99.TMP"), "one\r\ntwo\r\n");
  // The next try finishes the part, once.
  EXPECT_TRUE(keepLeftLines());
  EXPECT_EQ(readfile("VYNDEAD.TXT"), "old\r\none\r\ntwo\r\n");
  EXPECT_FALSE(exists("VYNLIN99.TMP"));
}

// ---- join and the conference prompt --------------------------------------

class Join : public Cmds {
 protected:
  void SetUp() override {
    Cmds::SetUp();
    topics({"abc.de/main", "xyz/main", "aab.c/main", "abc.de/tools"});
  }
};

TEST_F(Join, ExactNameJoinsIt) {
  enter("abc.de/tools");
  EXPECT_EQ(joinc(cname), 1);
  EXPECT_EQ(curtop, 3);
  EXPECT_EQ(jnflg, 1);
  jnflg = 0;
  enter("mai");  // no exact match: the list, then the question again
  enter("abc.de/tools");
  EXPECT_EQ(joinc(cname), 1);  // the current one can be joined too
  EXPECT_EQ(curtop, 3);
  EXPECT_EQ(jnflg, 1);
}

TEST_F(Join, EmptyLineChangesNothing) {
  curtop = 2;
  enter("");
  EXPECT_EQ(joinc(cname), 0);
  EXPECT_EQ(curtop, 2);
  EXPECT_EQ(jnflg, 0);
  EXPECT_EQ(mc.text(), "\n\nConference/topic to join:\n");
}

TEST_F(Join, PartialListHasEveryNameHoldingTheLineWithItsLetterCase) {
  struct {
    const char* typed;
    const char* list;
  } cases[] = {
      {"main", "  abc.de/main\n  xyz/main\n  aab.c/main\n"},
      {"abc", "  abc.de/main\n  abc.de/tools\n"},
      {"ab", "  abc.de/main\n  aab.c/main\n  abc.de/tools\n"},
      {"ab.c", "  aab.c/main\n"},
      {"a?c", ""},  // no wild card here
      {"MAIN", ""},
      {"abc.de/main ", ""},  // trailing space
      {"abc.de/main/and/more/than/the/name", ""},
  };
  for (auto& c : cases) {
    clear();
    enter(c.typed);
    enter("");
    EXPECT_EQ(joinc(cname), 0);
    std::string echo = c.typed;
    while (echo.back() == ' ') echo.pop_back();  // the screen text has no trailing blanks
    EXPECT_EQ(mc.text(), "\n\nConference/topic to join: " + echo +
                             "\nNothing matches.  Partial matches are:\n" + c.list +
                             "\n\nConference/topic to join:\n")
        << c.typed;
  }
}

TEST_F(Join, EmptyTableListsNothing) {
  cnames = 0;
  enter("main");
  enter("");
  EXPECT_EQ(joinc(cname), 0);
  EXPECT_TRUE(shows("Partial matches are:\n\n\nConference/topic to join:"));
}

TEST_F(Join, PromptAnswersInEitherCase) {
  struct {
    const char* keys;
    int want;
    const char* echo;
  } cases[] = {
      {"y", 1, "? (ynq): Y"},  {"Y", 1, "? (ynq): Y"},  {" ", 1, "? (ynq):  Y"},  {"n", 0, "? (ynq): N"},
      {"q", -1, "? (ynq): Q"}, {"c", -3, "? (ynq): C"}, {"xzy", 1, "? (ynq): Y"},  // keys outside the set are
                                                                                   // ignored unechoed
  };
  for (auto& c : cases) {
    clear();
    mc.type(c.keys);
    EXPECT_EQ(getynq(), c.want) << c.keys;
    EXPECT_EQ(mc.text(), std::string(c.echo) + "\n") << c.keys;
  }
}

TEST_F(Join, PromptJoinsOrAsksAgain) {
  mc.type("j");
  enter("");
  mc.type("y");
  EXPECT_EQ(getynq(), 1);
  EXPECT_EQ(mc.text(), "? (ynq): J\n\nConference/topic to join:\nOption? (ynq): Y\n");
  mc.type("J");
  enter("xyz/main");
  EXPECT_EQ(getynq(), -2);
  EXPECT_EQ(curtop, 1);
  EXPECT_EQ(jnflg, 1);
}

TEST_F(Join, HelpShowsTheCommandsOfTheTopic) {
  mc.type("?y");
  EXPECT_EQ(getynq(), 1);
  EXPECT_EQ(mc.text(),
            "\nValid single-key commands here:\n"
            "  ' '  read topic\n"
            "  'Y'  same\n"
            "  'C'  mark ALL messages in abc.de/main as read\n"
            "  'J'  join specific conference/topic\n"
            "  'N'  skip topic\n"
            "  'Q'  quit\n"
            "\nOption? (ynq): Y\n");
}

TEST_F(Join, HelpBeyondTheTableHasNoCLineButCStillAnswers) {
  curtop = cnames;
  mc.type("hc");
  EXPECT_EQ(getynq(), -3);
  EXPECT_EQ(mc.text(),
            "\nValid single-key commands here:\n"
            "  ' '  quit\n"
            "  'Y'  same\n"
            "  'J'  join specific conference/topic\n"
            "  'N'  continue reading\n"
            "  'Q'  quit\n"
            "\nOption? (ynq): C\n");
}

}  // namespace
