// The keyboard: upper-cased keys, the key wait's background steps and its
// blocking, the answers and the line editor.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string>

#include "fixture.h"
#include "msgs.h"

namespace {

class Keyboard : public VynTest {
 protected:
  void SetUp() override {
    VynTest::SetUp();
    clear();
  }
  // n polls that find nothing, then the key.
  void after(int n, int key) {
    for (int i = 0; i < n; i++) mc.keys.push_back(NOKEY);
    mc.keys.push_back(key);
  }
  // A capture file of n messages, each one background step.
  void capture(int n) {
    std::vector<Msg> ms;
    for (int i = 1; i <= n; i++) ms.push_back({"a/x", i, {"text " + std::to_string(i)}});
    openinput(1, "FROM.BIX", msgfile(ms));
  }
};

TEST_F(Keyboard, KeysArriveUpperCased) {
  EXPECT_EQ(inkey(), 0);
  mc.type("a{1");
  mc.keys.push_back(0xe9);
  EXPECT_EQ(inkey(), 'A');
  EXPECT_EQ(inkey(), '{');
  EXPECT_EQ(wtkey(0), '1');
  EXPECT_EQ(wtkey(0), 0xe9);
}

TEST_F(Keyboard, ABackgroundStepFollowsEveryPollThatFindsNoKey) {
  capture(10);
  after(3, 'a');
  EXPECT_EQ(wtkey(1), 'A');  // three empty polls, three steps of one message
  EXPECT_EQ(rncnt, 3);
  for (int i = 0; i < rncnt; i++) EXPECT_EQ(prn[i].ftyp, 2);
  mc.type("b");  // a key found at once: no step
  EXPECT_EQ(wtkey(1), 'B');
  EXPECT_EQ(rncnt, 3);
  after(1, 'c');  // the pause's flag scans too
  EXPECT_EQ(wtkey(-1), 'C');
  EXPECT_EQ(rncnt, 4);
  EXPECT_EQ(mc.blocks, 0);  // with something left to scan a wait never sleeps
}

TEST_F(Keyboard, AWaitThatMayNotScanBlocks) {
  capture(10);
  after(5, 'a');
  EXPECT_EQ(wtkey(0), 'A');
  EXPECT_EQ(mc.blocks, 1);
  EXPECT_EQ(mc.polls, 3);  // empty poll, the sleep, the poll that finds the key
  EXPECT_EQ(rncnt, 0);
}

TEST_F(Keyboard, NoscanHoldsBackTheStepAndTheWaitSleeps) {
  capture(10);
  scanHeld = 1;
  after(3, 'a');
  EXPECT_EQ(wtkey(1), 'A');
  EXPECT_EQ(rncnt, 0);
  EXPECT_EQ(mc.blocks, 1);
}

TEST_F(Keyboard, AWaitSleepsWhenNothingIsLeftToScan) {
  capture(1);
  after(3, 'a');  // the first step takes the only message: then sleep
  EXPECT_EQ(wtkey(1), 'A');
  EXPECT_EQ(rncnt, 1);
  EXPECT_EQ(mc.blocks, 1);
  fclose(fili);
  fili = nullptr;
  after(3, 'b');  // no capture file at all
  EXPECT_EQ(wtkey(1), 'B');
  EXPECT_EQ(mc.blocks, 2);
  EXPECT_EQ(mc.emptypolls, 2);
}

TEST_F(Keyboard, GotkeyTakesOnlyItsSetAndEchoesTheKey) {
  mc.type("xz1q");
  EXPECT_EQ(gotkey("Q1", 0), '1');
  EXPECT_EQ(gotkey("Q1", 0), 'Q');
  EXPECT_EQ(mc.line(0), "1Q");
}

TEST_F(Keyboard, GetynAnswers) {
  struct Case {
    const char* keys;
    int want;
    const char* shown;
  } cases[] = {
      {"y", 1, "? (Y/N): Y"},   {"Y", 1, "? (Y/N): Y"},  {" ", 1, "? (Y/N):  Y"},
      {"n", 0, "? (Y/N): N"},   {"q", -1, "? (Y/N): Q"}, {"a\r\x1bX n", 1, "? (Y/N):  Y"},
      {"\fy", 1, "? (Y/N): Y"},  // Ctrl-L redraws and is no answer
  };
  for (const auto& c : cases) {
    clear();
    mc.keys.clear();
    mc.type(c.keys);
    long redraws = mc.redraws;
    EXPECT_EQ(getyn(), c.want) << c.keys;
    EXPECT_EQ(mc.line(0), c.shown) << c.keys;
    EXPECT_EQ(mc.redraws - redraws, c.keys[0] == '\f' ? 1 : 0) << c.keys;
  }
}

TEST_F(Keyboard, MygetsEditsTheLine) {
  struct Case {
    std::string keys;
    size_t n;
    std::string want, shown;
  } cases[] = {
      {"Hello World\r", 64, "Hello World", "Hello World"},
      {"ab\b\bc\r", 64, "c", "c"},
      {"\b\x7f\x15\x18\r", 64, "", ""},
      {"abc\025de\r", 64, "de", "de"},
      {"abc\x18\n", 64, "", ""},
      {"a\tb\033c\001\r", 64, "abc", "abc"},
      {"ab\177c\r", 64, "ac", "ac"},
      {"abcdef\r", 4, "abc", "abc"},    // full: the rest is ignored
      {"abcd\bXY\r", 4, "abX", "abX"},  // room again after an erase
      {"x\r", 1, "", ""},               // only the NUL fits
      {"a\fb\r", 64, "ab", "ab"},       // Ctrl-L redraws, stores nothing
  };
  for (const auto& c : cases) {
    clear();
    mc.keys.clear();
    mc.type(c.keys + "z");
    char s[65];  // one byte more than any n, to see that it stays untouched
    memset(s, '#', sizeof s);
    EXPECT_EQ(mygets(s, c.n), (int)c.want.size()) << c.keys;
    EXPECT_EQ(std::string(s), c.want) << c.keys;
    EXPECT_EQ(s[c.n], '#') << c.keys;  // nothing past the buffer
    EXPECT_EQ(mc.line(0), c.shown) << c.keys;
    EXPECT_EQ(xpos, (int)c.want.size()) << c.keys;  // the ending key is not echoed
    ASSERT_EQ(mc.keys.size(), 1u) << c.keys;        // nor anything after it read
    EXPECT_EQ(mc.redraws, (long)std::count(c.keys.begin(), c.keys.end(), '\f')) << c.keys;
    mc.redraws = 0;
  }
}

TEST_F(Keyboard, MygetsWaitsWithoutPollingOrScanning) {
  capture(10);
  after(3, 'a');
  mc.type("\r");
  char s[8];
  EXPECT_EQ(getss(s), 'a');
  EXPECT_EQ(rncnt, 0);
  EXPECT_EQ(mc.emptypolls, 0);
  mc.type("\r");
  EXPECT_EQ(getss(s), 0);
}

TEST_F(Keyboard, IsspacAndUcase) {
  for (int c : {' ', '\t', '\n', '\r'}) EXPECT_EQ(isspac(c), 1) << c;
  for (int c : {0, 12, 11, 'a' + 0, 160}) EXPECT_EQ(isspac(c), 0) << c;
  char s[] = "az AZ 09;{}\xe1\xfa";
  ucase(s);
  EXPECT_STREQ(s, "AZ AZ 09;{}\xe1\xfa");
}

}  // namespace

namespace {

// Every key of the viewer's table, and a string's characters in order.
std::string tableKeys() {
  std::string keys;
  for (const ViewerKey& k : viewerKeyList()) keys += k.keys;
  return keys;
}

std::string sorted(std::string s) {
  std::sort(s.begin(), s.end());
  return s;
}

}  // namespace

// The man page's list of the end-of-message prompt's keys and the viewer's
// own table name the same keys: ".B K", ".BR N \", \" Q", ".BR Y \", space\"",
// ".I number" (the digits), ".B \-".
TEST(ViewerKeys, TheManPageListsTheKeysOfTheTable) {
  std::ifstream man(VYN_SRC "/doc/vyn.1");
  ASSERT_TRUE(man) << VYN_SRC "/doc/vyn.1";
  std::string line, listed;
  bool in = false, item = false;
  while (std::getline(man, line)) {
    if (line.rfind(".SS ", 0) == 0) {
      in = line == ".SS \"The end-of-message prompt\"";
      continue;
    }
    if (!in) continue;
    if (line == ".TP") {
      item = true;
      continue;
    }
    if (!item) continue;
    item = false;
    if (line == ".I number") {
      listed += "0123456789";
      continue;
    }
    // The words after .B or .BR; quoted ones are separators or "space".
    std::istringstream words(line.substr(line.find(' ') + 1));
    std::string w;
    while (words >> std::quoted(w)) {
      if (w == ", space")
        listed += ' ';
      else if (w == "\\-")
        listed += '-';
      else if (w.size() == 1)
        listed += w;
    }
  }
  EXPECT_EQ(sorted(listed), sorted(tableKeys()));
}

// The README's Keys section names the same keys in prose: "`?` (or H)", then
// the sentence after "At the end of a message:", where each key is a word of
// one character, "space", or "a number" (the digits).
TEST(ViewerKeys, TheReadmeNamesTheKeysOfTheTable) {
  std::ifstream readme(VYN_SRC "/README.md");
  ASSERT_TRUE(readme) << VYN_SRC "/README.md";
  std::string line, section;
  bool in = false;
  while (std::getline(readme, line)) {
    if (line.rfind("## ", 0) == 0) in = line == "## Keys";
    if (in) section += line + " ";
  }
  std::string listed;
  if (section.find("`?` (or H)") != std::string::npos) listed += "?H";
  size_t from = section.find("At the end of a message:");
  ASSERT_NE(from, std::string::npos);
  std::string sentence = section.substr(from + 24, section.find('.', from) - from - 24);
  if (sentence.find("a number") != std::string::npos) listed += "0123456789";
  std::replace_if(
      sentence.begin(), sentence.end(), [](char c) { return c == ',' || c == '/'; }, ' ');
  std::istringstream words(sentence);
  std::string w;
  while (words >> w) {
    if (w == "space")
      listed += ' ';
    else if (w.size() == 1 && (isupper((unsigned char)w[0]) || w == "+" || w == "-"))
      listed += w;
  }
  EXPECT_EQ(sorted(listed), sorted(tableKeys()));
}
