// The numbered error messages: the reader's failure texts, the pause, the
// error-message file of the source tree and the fatal entry errmsg0.
#include "fixture.h"
#include "testing.h"

namespace {

// Byte offsets in the message file at which each message's header line, its line count, begins.
// Message i has the bytes from offs[i] up to offs[i + 1], the last one up to the end of the file,
// so changing a message's length must not move the next header.
const long offs[4] = {0, 1246, 1594, 2218};

// Built from the path this source was compiled under: /a/tests/unit_errmsg.cpp gives
// /a/data/vynerr.msg.
std::string datafile() {
  std::string f = __FILE__;
  return f.substr(0, f.rfind("tests/")) + "data/vynerr.msg";
}

// Registered with atexit inside a death test's child. The "[screen]" mark lets the expected text
// be tied to the very top of the screen.
void dumpscreen() {
  if (auto* m = dynamic_cast<MemConsole*>(con)) fprintf(stderr, "[screen]\n%s", m->text().c_str());
}

// The ending of every failure text. It opens with the "###" that completes a reason's row, so it
// also stands alone when no reason is printed.
std::string closing(int i) { return "  ###\n###  Error message number is " + std::to_string(i) + "  ###\n"; }

std::string numbered(int from, int n) {
  std::string s;
  for (int k = from; k < from + n; k++) s += "line " + std::to_string(k) + "\n";
  return s;
}

class ErrorMessages : public VynTest {
 protected:
  void SetUp() override {
    VynTest::SetUp();
    clear();
    errorFolder = "nowhere";  // only the current directory's file, if any
  }
};

// A new row should state exactly what the screen holds, since the whole text is compared. Message
// 2 of the four-byte "short file" starts at offset 1594, past its end, so only the closing
// appears.
TEST_F(ErrorMessages, FailureTextsAndWhatIsShown) {
  struct Case {
    const char* name;
    const char* file;  // null: no file
    int i;
    std::string shown;
  } cases[] = {
      {"number 4", "1\nA\n", 4, "\n###  UNKNOWN ERROR MESSAGE REFERENCE" + closing(4)},
      {"number -1", "1\nA\n", -1, "\n###  UNKNOWN ERROR MESSAGE REFERENCE" + closing(-1)},
      {"no file", nullptr, 0, "\n###  CANNOT OPEN ERROR FILE: vynerr.msg" + closing(0)},
      {"short file", "1\nA\n", 2, closing(2)},
      {"header 0", "0\nA\n", 0, "\n###  BAD ERROR MESSAGE HEADER" + closing(0)},
      {"header -2", "-2\nA\n", 0, "\n###  BAD ERROR MESSAGE HEADER" + closing(0)},
      {"no number", "lines: 1\nA\n", 0, "\n###  BAD ERROR MESSAGE HEADER" + closing(0)},
      {"empty header", "\n1\nA\n", 0, "\n###  BAD ERROR MESSAGE HEADER" + closing(0)},
      {"text after the count", "  3 lines follow\nA\nB\nC\nD\n", 0, "A\nB\nC\n"},
      {"ends inside", "3\nA\nB", 0, "A\nB" + closing(0)},
      {"ends at a line end", "3\nA\nB\n", 0, "A\nB\n" + closing(0)},
      {"percent", "1\n100% %s %d %n\n", 0, "100% %s %d %n\n"},
      {"CR LF", "2\r\nA\r\nB\r\n", 0, "A\nB\n"},
      {"Ctrl-Z ends it", "2\nA\n\032B\n", 0, "A\n" + closing(0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file stays open between calls, so without the reset a case would read its predecessor's
    // file. The reset also puts the default folder back, hence the assignment after it.
    errmsgReset();
    errorFolder = "nowhere";
    remove("vynerr.msg");
    if (c.file) writefile("vynerr.msg", c.file);
    clear();
    errmsg(c.i, 25);
    EXPECT_EQ(mc.text(), c.shown);
  }
}

// The 127 characters are counted after the carriage returns are dropped.
TEST_F(ErrorMessages, ALineOver127CharactersComesInPiecesThatCountAsLines) {
  std::string l130(130, 'x'), l126(126, 'x');
  struct Case {
    std::string file, shown;
  } cases[] = {
      {"2\n" + l130 + "\nnext\n", l130 + "\n"},  // 127 + 3 characters: "next" not shown
      {"2\r\n" + l126 + "\r\nnext\r\n", l126 + "\nnext\n"},
  };
  // 200 columns keep the 130 characters on one row, so a line break in the text can only come from
  // the file.
  MemConsole wide(25, 200);
  con = &wide;
  for (const auto& c : cases) {
    errmsgReset();
    errorFolder = "nowhere";
    writefile("vynerr.msg", c.file);
    clear();
    errmsg(0, 25);
    EXPECT_EQ(wide.text(), c.shown);
  }
}

TEST_F(ErrorMessages, CarriageReturnsAreDroppedFromTheLinesRead) {
  // The count of 1 leaves the reader just before B, the line getse then fetches: it returns 0 with
  // a line and 1 at the end of the file.
  writefile("vynerr.msg", "1\r\nA\r\nB\r\r\n");
  errmsg(0, 25);
  char s[128];
  EXPECT_EQ(getse(s), 0);
  EXPECT_STREQ(s, "B\n");
  EXPECT_EQ(getse(s), 1);
}

TEST_F(ErrorMessages, PauseAfterEveryMaxlnLessTwoLines) {
  struct Case {
    int n, pauses;
  } cases[] = {{22, 0}, {23, 1}, {24, 1}, {46, 2}, {47, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    errmsgReset();
    errorFolder = "nowhere";
    writefile("vynerr.msg", std::to_string(c.n) + "\n" + numbered(1, c.n) + "after\n");
    clear();
    mc.keys.clear();
    mc.type("   ");
    ASSERT_NO_THROW(errmsg(0, 25));
    // Three blanks were queued, so those missing are the pauses taken.
    EXPECT_EQ(3 - (int)mc.keys.size(), c.pauses);
    std::string scr = mc.text();
    EXPECT_EQ(scr.find("Press SPACE"), std::string::npos);  // taken off after the key
    EXPECT_EQ(scr.find("after"), std::string::npos);
    // The lines read on unbroken, the last one on the screen.
    int last = std::min(c.n, 24);
    EXPECT_EQ(mc.line(last - 1), "line " + std::to_string(c.n));
    if (c.n > 24) {
      EXPECT_EQ(mc.line(0), "line " + std::to_string(c.n - 23));
    }
  }
  // The pause prompt itself, while it waits.
  errmsgReset();
  errorFolder = "nowhere";
  writefile("vynerr.msg", "8\n" + numbered(1, 8));
  clear();
  mc.keys.clear();
  // The empty key queue throws out of the wait, which leaves the prompt on the screen to be
  // examined.
  EXPECT_THROW(errmsg(0, 10), NoMoreKeys);
  EXPECT_EQ(mc.line(8), "... Press SPACE BAR for more ...");
  EXPECT_EQ(mc.at(8, 0).attr, 0x70);
}

TEST_F(ErrorMessages, TheFileStaysOpenAndAFailedOpenIsTriedAgain) {
  errmsg(1, 25);
  EXPECT_NE(mc.text().find("CANNOT OPEN"), std::string::npos);
  writefile("vynerr.msg", "1\nfirst\n");
  clear();
  errmsg(0, 25);
  EXPECT_EQ(mc.text(), "first\n");
  // An open file stays readable after its name is removed, so the same text again proves that the
  // handle was kept and repositioned.
  remove("vynerr.msg");
  clear();
  errmsg(0, 25);
  EXPECT_EQ(mc.text(), "first\n");
}

TEST_F(ErrorMessages, TheMessageFileHoldsEachMessageAtItsOffset) {
  std::string d = readfile(datafile());
  ASSERT_GT(d.size(), (size_t)offs[3]);
  for (int i = 0; i < 4; i++) {
    SCOPED_TRACE(i);
    size_t p = (size_t)offs[i];
    ASSERT_TRUE(p == 0 || d[p - 1] == '\n');  // a line begins there
    int n = atoi(d.c_str() + p);
    ASSERT_GE(n, 1);
    p = d.find('\n', p) + 1;
    std::string first = d.substr(p, d.find('\n', p) - p), last;
    for (int k = 0; k < n; k++) {
      size_t e = d.find('\n', p);
      ASSERT_NE(e, std::string::npos);
      last = d.substr(p, e - p);
      EXPECT_LT(last.size(), 80u);
      EXPECT_EQ(last.find('\r'), std::string::npos);
      p = e + 1;
    }
    EXPECT_FALSE(last.empty());  // the count does not reach into the padding
    size_t end = i < 3 ? (size_t)offs[i + 1] : d.size();
    ASSERT_LE(p, end);
    EXPECT_EQ(d.substr(p, end - p), std::string(end - p, '\n'));  // nor stop short

    // The program finds it in the source tree and shows it in full.
    errmsgReset();
    clear();
    errmsg(i, 25);
    EXPECT_EQ(mc.line(0), first);
    EXPECT_EQ(mc.text().find("Error message number"), std::string::npos);
  }
}

TEST_F(ErrorMessages, Errmsg0ShowsTheMessageOnAClearedScreenAndEndsWithStatus1) {
  // The fixture's folder holds no messages, so the real file is copied into the current directory.
  writefile("vynerr.msg", readfile(datafile()));
  myprintf("junk on the screen");
  EXPECT_EXIT(
      {
        atexit(dumpscreen);
        errmsg0(2);
      },
      ::testing::ExitedWithCode(1), "\\[screen\\]\n###  No messages to read  ###\n");
}

}  // namespace
