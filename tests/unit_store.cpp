// Message store: the line reader, the separator test, the scanner, message
// text access, fix and myexit.
#include <climits>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "../bench/gen.h"
#include "fixture.h"
#include "platform/platform.h"
#include "platform/platform_faults.h"
#include "store/vynf_store.h"
#include "testing.h"

namespace {

// ---- helpers ------------------------------------------------------------

// A header line: name, number, character count.
std::string hd(const std::string& name, const std::string& num, const std::string& cnt = "10") {
  return name + " #" + num + ", from someone, " + cnt + " chars";
}

// One message as a file holds it: separator, header, header lines, the end of
// the header, body; every line ends in CR LF.
std::string msg(const std::string& header, std::initializer_list<std::string> hl = {},
                std::initializer_list<std::string> body = {}) {
  std::string s = "==========\r\n" + header + "\r\n";
  for (auto& l : hl) s += l + "\r\n";
  s += "----------\r\n";
  for (auto& l : body) s += l + "\r\n";
  return s;
}

// Every line getlin delivers from body, read into a destination of n bytes.
std::vector<std::string> readall(const std::string& body, size_t n) {
  writefile("lines", body);
  FILE* f = fopen("lines", "rb");
  std::vector<std::string> out;
  std::vector<char> s(n + 8, '#');  // guard bytes behind the destination
  while (getlin(s.data(), f, n)) {
    out.emplace_back(s.data());
    for (size_t i = n; i < n + 8; i++)
      if (s[i] != '#') ADD_FAILURE() << "getlin wrote past its destination";
  }
  EXPECT_STREQ(s.data(), "");
  fclose(f);
  return out;
}

// A read-only stream over memory whose offsets start at base, so that offsets
// beyond 32 bits can be tried without a large file; seeks can be made to fail.
struct MemFile {
  std::string data;
  int64_t base = 0;
  int64_t pos = 0;
  bool failset = false;
};

ssize_t mread(void* ck, char* buf, size_t n) {
  MemFile* m = (MemFile*)ck;
  size_t k = 0;  // the C library seeks to block boundaries: the bytes before base are NULs
  for (; k < n && m->pos < 0; k++, m->pos++) buf[k] = 0;
  buf += k;
  n -= k;
  size_t left = m->pos < (int64_t)m->data.size() ? m->data.size() - (size_t)m->pos : 0;
  if (n > left) n = left;
  memcpy(buf, m->data.data() + m->pos, n);
  m->pos += (int64_t)n;
  return (ssize_t)(n + k);
}

int mseek(void* ck, off64_t* off, int whence) {
  MemFile* m = (MemFile*)ck;
  int64_t to;
  if (whence == SEEK_SET) {
    if (m->failset) return -1;
    to = *off - m->base;
  } else if (whence == SEEK_CUR) {
    to = m->pos + *off;
  } else {
    to = (int64_t)m->data.size() + *off;
  }
  if (to + m->base < 0) return -1;
  m->pos = to;
  *off = m->base + to;
  return 0;
}

FILE* memopen(MemFile& m) {
  cookie_io_functions_t io = {mread, nullptr, mseek, nullptr};
  return fopencookie(&m, "rb", io);
}

// A console that shows, when the program ends, its screen text and how it
// was ended on stderr, where a death test can look for it.
struct DumpCon : MemConsole {
  void end(bool keep) override {
    fprintf(stderr, "%s[end %s]\n", text().c_str(), keep ? "kept" : "cleared");
    MemConsole::end(keep);
  }
};

class Store : public VynTest {
 protected:
  // Every unread count equals its number of unread entries.
  void invariant() {
    for (int c = 0; c < cnames; c++) {
      int n = 0;
      for (int i = 0; i < rncnt; i++) n += rn[i].contop == c && rn[i].readit == 0;
      EXPECT_EQ(ccnt[c], n) << "unread count of " << cname[c];
    }
  }
  int scan(int fidx) {
    int r = getrns(fidx, rn, cname, ccnt);
    invariant();
    return r;
  }
  std::vector<int> msgs() {
    std::vector<int> v;
    for (int i = 0; i < rncnt; i++) v.push_back(rn[i].msg);
    return v;
  }
};

using StoreDeathTest = Store;

// ---- line reader --------------------------------------------------------

TEST_F(Store, GetlinNormalisesEachLine) {
  const std::string l96(96, 'x'), l97(97, 'y'), l98(98, 'z');
  struct Case {
    const char* what;
    std::string in;
    size_t n;
    std::vector<std::string> out;
  } cases[] = {
      {"blanks and tabs only", " \t \t\r\n", 128, {""}},
      {"leading blanks stay", "  ab \t\r\n", 128, {"  ab"}},
      {"tab at column 0", "\tx\n", 128, {"        x"}},
      {"tab at column 5", "abcde\tx\n", 128, {"abcde   x"}},
      {"tab at column 7", "abcdefg\tx\n", 128, {"abcdefg x"}},
      {"tab at column 8", "abcdefgh\tx\n", 128, {"abcdefgh        x"}},
      {"bit 7 cleared", "\xc1\n", 128, {"A"}},
      {"160 at the end is not trimmed", "a\xa0\r\n", 128, {"a "}},
      {"137 expands like a tab",
       "a\x89"
       "b\n",
       128,
       {"a       b"}},
      {"141 and other controls become blanks",
       "a\x8d"
       "b\x01"
       "c\x1b\n",
       128,
       {"a b c "}},
      {"127 is copied", "a\x7f\n", 128, {"a\x7f"}},
      {"96 characters and CR LF are one line", l96 + "\r\n", 128, {l96}},
      {"97 characters, then an empty line", l97 + "\r\n", 128, {l97, ""}},
      {"98 characters, then an empty line", l98 + "\r\n", 128, {l98, ""}},
      {"NUL ends the text of the read", std::string("ab\0cd\r\nef\n", 10), 128, {"ab", "ef"}},
      {"a tab after the NUL is not in the line", std::string("ab\0\tc\n", 6), 128, {"ab"}},
      {"the shared line buffer takes 98 characters", l98 + "\r\n", SSLEN, {l98, ""}},
      {"controls and a tab in the shared line buffer", "a\x01\tb\n", SSLEN, {"a       b"}},
      {"last line without a line feed", "a\nb", 128, {"a", "b"}},
      {"empty file", "", 128, {}},
      {"cut to the destination", "abcdefgh\n", 5, {"abcd"}},
      {"tab expansion cut to the destination", "\tx\n", 4, {"   "}},
      {"96 tabs fit a big destination", std::string(96, '\t') + "x\n", LBIG, {std::string(768, ' ') + "x"}},
  };
  for (auto& c : cases) EXPECT_EQ(readall(c.in, c.n), c.out) << c.what;
}

// A failed read is told from the end of the file, and gives the empty line.
TEST_F(Store, GetlinOnAStreamInErrorGivesTheEmptyLine) {
  writefile("w", "line\n");
  char s[16];
  const struct {
    const char* what;
    FILE* f;
    int want, err;
  } cases[] = {
      {"a write-only stream", fopen("w", "wb"), -1, EBADF},
      {"a folder", fopen(".", "rb"), -1, EISDIR},
      {"no stream", nullptr, 0, 0},
  };
  for (auto& c : cases) {
    for (auto get : {getlin, getlinText}) {
      strcpy(s, "junk");
      errno = 0;
      EXPECT_EQ(get(s, c.f, sizeof s), c.want) << c.what;
      EXPECT_STREQ(s, "") << c.what;
      if (c.want < 0) {
        EXPECT_EQ(errno, c.err) << c.what;
      }
    }
    if (c.f) fclose(c.f);
  }
}

TEST(Separator, NothdrTakesTenOrTwentySixCharacterLines) {
  struct Case {
    std::string s;
    int ch, want;
  } cases[] = {
      {std::string(10, '='), '=', 0},
      {"=--------=", '=', 0},
      {std::string(26, '='), '=', 0},
      {"=--------=---------------=", '=', 0},
      {" " + std::string(10, '='), '=', 1},
      {std::string(9, '='), '=', 1},
      {std::string(11, '='), '=', 1},
      {std::string(25, '='), '=', 1},
      {std::string(27, '='), '=', 1},
      {"=", '=', 1},
      {"", '=', 1},
      {std::string(10, '-'), '-', 0},
      {std::string(10, '-'), '=', 1},
      {"=--------=--------------x", '=', 1},
  };
  for (auto& c : cases) EXPECT_EQ(nothdr(c.s.c_str(), c.ch), c.want) << '"' << c.s << '"';
}

// ---- scanner ------------------------------------------------------------

TEST_F(Store, ScannerTakesTheWorkedExample) {
  const std::string l60(60, 'b'), l25(25, 'c');
  std::string junk = "Welcome to BIX\r\n\r\n";
  std::string first = msg(hd("tools/misc", "512", "312"), {"This is a comment to message 498."},
                          {l60, l60, l60, std::string(10, '='), l25, ""});
  std::string second = msg(hd("tools/misc", "513"), {}, {"last"});
  openinput(0, "CONF.BIX", junk + first + second);

  EXPECT_EQ(scan(0), 1);  // stops after the first message of a new name
  ASSERT_EQ(rncnt, 1);
  EXPECT_STREQ(cname[0], "tools/misc");
  EXPECT_EQ(rn[0].msg, 512);
  EXPECT_EQ(rn[0].cmnt, 498);
  EXPECT_EQ(rn[0].ult, 498);
  EXPECT_EQ(rn[0].lcnt, 9);
  EXPECT_EQ(rn[0].recd, (int32_t)(junk.size() + 12));
  EXPECT_EQ(rn[0].ftyp, 0);
  EXPECT_EQ(rn[0].readit, 0);
  EXPECT_EQ(lastsk, (int32_t)(junk.size() + first.size() + 12));
  EXPECT_EQ(confdn, 0);

  EXPECT_EQ(scan(0), 0);  // the file ends in the second message's body
  ASSERT_EQ(rncnt, 2);
  EXPECT_EQ(rn[1].msg, 513);
  EXPECT_EQ(rn[1].recd, lastsk);
  EXPECT_EQ(rn[1].lcnt, 3);
  EXPECT_EQ(confdn, 1);
  EXPECT_EQ(ccnt[0], 2);
  EXPECT_EQ(scan(0), 0);  // done: nothing more
  EXPECT_EQ(rncnt, 2);
}

TEST_F(Store, EachCallEndsAfterTheFirstMessageOfANewName) {
  openinput(1, "FROM.BIX",
            msg(hd("A", "1")) + msg(hd("A", "2")) + msg(hd("B", "3")) + msg(hd("B", "4")) +
                msg(hd("C", "5"), {}, {"body"}));
  EXPECT_EQ(scan(1), 1);
  EXPECT_EQ(msgs(), (std::vector<int>{1}));
  EXPECT_EQ(scan(1), 1);
  EXPECT_EQ(msgs(), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(scan(1), 0);
  EXPECT_EQ(msgs(), (std::vector<int>{1, 2, 3, 4, 5}));
  EXPECT_EQ(cnames, 3);
  EXPECT_EQ(ccnt[0], 2);
  EXPECT_EQ(ccnt[1], 2);
  EXPECT_EQ(ccnt[2], 1);
  EXPECT_EQ(rn[4].ftyp, 1);
}

TEST_F(Store, ScanResumesAtTheNextHeaderAfterTheStreamWasMoved) {
  std::string a = msg(hd("A", "1"), {}, {"one"});
  std::string b = msg(hd("B", "2"), {}, {"two"});
  openinput(1, "FROM.BIX", a + b + msg(hd("B", "3")));
  ASSERT_EQ(scan(1), 1);
  // A reader takes lines elsewhere in the file between two steps.
  char s[SSLEN];
  fseek(fili, 0, SEEK_SET);
  getlin(s, fili);
  getlin(s, fili);
  EXPECT_EQ(scan(1), 1);
  ASSERT_EQ(rncnt, 2);
  EXPECT_EQ(rn[1].msg, 2);
  EXPECT_EQ(rn[1].recd, (int32_t)(a.size() + 12));
  EXPECT_EQ(rn[1].lcnt, 3);
}

TEST_F(Store, BackgroundStepAddsOneMessageACall) {
  openinput(1, "FROM.BIX", msg(hd("A", "1")) + msg(hd("A", "2")) + msg(hd("B", "3")));
  EXPECT_EQ(scanMore(), 1);
  for (int want : {1, 1, 0}) {
    int before = rncnt;
    EXPECT_EQ(scan(2), want);
    EXPECT_EQ(rncnt, before + 1);
    EXPECT_EQ(rn[before].ftyp, 2);
  }
  EXPECT_EQ(scanMore(), 0);
}

TEST_F(Store, CommentsTakeTheThreadNumberOfWhatTheyCommentOn) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> ms;  // number, comment line
    std::vector<int> ult;
  } cases[] = {
      {"in order", {{"10", ""}, {"20", "Comment to 10"}, {"30", "Comment to 20"}}, {10, 10, 10}},
      {"30 before 20", {{"10", ""}, {"30", "Comment to 20"}, {"20", "Comment to 10"}}, {10, 20, 10}},
  };
  for (auto& c : cases) {
    std::string body;
    for (auto& [n, l] : c.ms) body += *l ? msg(hd("A", n), {l}) : msg(hd("A", n));
    vynfReset();
    rncnt = cnames = 0;
    if (fili) fclose(fili);
    openinput(1, "FROM.BIX", body);
    while (scan(1)) {
    }
    ASSERT_EQ(rncnt, 3) << c.what;
    for (int i = 0; i < 3; i++) EXPECT_EQ(rn[i].ult, c.ult[(size_t)i]) << c.what << " #" << i;
  }
}

TEST_F(Store, LaterCommentToLineWinsOverTheFirstForm) {
  struct Case {
    std::vector<std::string> lines;
    int cmnt;
  } cases[] = {
      {{"This is a comment to message 7.", "Comment to 9"}, 9},
      {{"Comment to 9", "This is a comment to message 7."}, 9},
      {{"This is a comment to message 7.", "This is a comment to message 8."}, 7},
      {{"Comment to 7", "Comment to 9"}, 9},
      {{" Comment to 7"}, 0},  // an indented line does not match
      {{"Comment to x"}, 0},
      {{"Comment   to   12 (by someone)"}, 12},
  };
  for (auto& c : cases) {
    std::string s = "==========\r\n" + hd("A", "50") + "\r\n";
    for (auto& l : c.lines) s += l + "\r\n";
    s += "----------\r\n";
    vynfReset();
    rncnt = cnames = 0;
    if (fili) fclose(fili);
    openinput(1, "FROM.BIX", s);
    scan(1);
    ASSERT_EQ(rncnt, 1);
    EXPECT_EQ(rn[0].cmnt, c.cmnt) << c.lines[0];
    EXPECT_EQ(rn[0].ult, c.cmnt ? c.cmnt : 50) << c.lines[0];
  }
}

TEST_F(Store, CommentLooksUpItsMessageInItsOwnConference) {
  openinput(1, "FROM.BIX",
            msg(hd("A", "10"), {"Comment to 5"}) + msg(hd("B", "20"), {"Comment to 10"}) +
                msg(hd("A", "30"), {"Comment to 10"}));
  while (scan(1)) {
  }
  ASSERT_EQ(rncnt, 3);
  EXPECT_EQ(rn[0].ult, 5);
  EXPECT_EQ(rn[1].ult, 10);  // 10 is A's, not B's: its own number
  EXPECT_EQ(rn[2].ult, 5);
}

TEST_F(Store, NumbersKeepTheirLowSixteenBitsAndTheCountSaturates) {
  struct Case {
    const char* num;
    int16_t msg;
  } cases[] = {
      {"70000", 4464}, {"-70000", -4464}, {"65536", 0}, {"32768", -32768}, {"99999999999999999999", -1},
      {"+12", 12}};
  for (auto& c : cases) {
    vynfReset();
    rncnt = cnames = 0;
    if (fili) fclose(fili);
    openinput(1, "FROM.BIX", msg(hd("A", c.num), {"Comment to 65545"}));
    scan(1);
    ASSERT_EQ(rncnt, 1) << c.num;
    EXPECT_EQ(rn[0].msg, c.msg) << c.num;
    EXPECT_EQ(rn[0].cmnt, 9) << c.num;
  }
  // A count beyond 32 bits keeps every later separator in the body.
  vynfReset();
  rncnt = cnames = 0;
  fclose(fili);
  openinput(1, "FROM.BIX", msg(hd("A", "1", "99999999999")) + msg(hd("A", "2")));
  EXPECT_EQ(scan(1), 0);
  ASSERT_EQ(rncnt, 1);
  EXPECT_EQ(rn[0].lcnt, 5);
}

TEST_F(Store, LongMessageStopsAtTheLineLimitAndTheNextIsFound) {
  std::string big = "==========\r\n" + hd("A", "1", "120000") + "\r\n----------\r\n";
  for (int i = 0; i < 40000; i++) big += i % 1000 ? "ab\r\n" : "==\r\n";
  big += "\r\n";
  std::string next = msg(hd("A", "2"), {}, {"last"});
  openinput(1, "FROM.BIX", big + next);
  EXPECT_EQ(scan(1), 1);
  EXPECT_EQ(scan(1), 0);
  ASSERT_EQ(rncnt, 2);
  EXPECT_EQ(rn[0].lcnt, 32767);
  EXPECT_EQ(rn[1].msg, 2);
  EXPECT_EQ(rn[1].recd, (int32_t)(big.size() + 12));
  EXPECT_EQ(rn[1].lcnt, 3);

  // The update's copy of it keeps all of its lines.
  filo = createNew("out");
  ASSERT_NE(filo, nullptr);
  EXPECT_TRUE(putrne(&rn[0]));
  closeFile(filo);
  filo = nullptr;
  EXPECT_EQ(readfile("out"), big.substr(12));
}

TEST_F(Store, FullIndexStopsAndResumesAfterRoomIsMade) {
  std::string s;
  for (int i = 1; i <= RNMAX + 1; i++) s += msg(hd("A", std::to_string(i)));
  openinput(0, "CONF.BIX", s);
  EXPECT_EQ(scan(0), 1);
  EXPECT_EQ(scan(0), 1);  // stops at the 2000th, the file goes on
  EXPECT_EQ(rncnt, RNMAX);
  int32_t sk = lastsk;
  long at = ftell(filf);
  EXPECT_EQ(scan(0), 0);  // full: nothing read
  EXPECT_EQ(ftell(filf), at);
  EXPECT_EQ(confdn, 0);
  EXPECT_EQ(lastsk, sk);

  // A purge made room; the stream was moved meanwhile.
  rncnt = 10;
  ccnt[0] = 10;
  fseek(filf, 0, SEEK_SET);
  EXPECT_EQ(scan(0), 0);
  ASSERT_EQ(rncnt, 11);
  EXPECT_EQ(rn[10].msg, RNMAX + 1);
  EXPECT_EQ(rn[10].recd, sk);
  EXPECT_EQ(confdn, 1);
}

TEST_F(Store, EndOfFileInHeaderDropsTheMessageAndInBodyKeepsIt) {
  struct Case {
    const char* what;
    std::string body;
    int rncnt, cnames, lcnt;
  } cases[] = {
      {"no separator at all", "A #1, from x, 10 chars\r\n----------\r\n", 0, 0, 0},
      {"separator last", "==========\r\n", 0, 0, 0},
      {"in the header lines", "==========\r\n" + hd("A", "1") + "\r\nmore\r\n", 0, 1, 0},
      {"in the body", msg(hd("A", "1"), {}, {"x", "y"}), 1, 1, 4},
      {"right after the header's end", msg(hd("A", "1")), 1, 1, 2},
  };
  for (auto& c : cases) {
    vynfReset();
    rncnt = cnames = 0;
    ccnt[0] = 0;
    if (fili) fclose(fili);
    openinput(1, "FROM.BIX", c.body);
    EXPECT_EQ(scan(1), 0) << c.what;
    EXPECT_EQ(confdn, 1) << c.what;
    EXPECT_EQ(rncnt, c.rncnt) << c.what;
    EXPECT_EQ(cnames, c.cnames) << c.what;
    if (c.rncnt) {
      EXPECT_EQ(rn[0].lcnt, c.lcnt) << c.what;
    }
  }
}

TEST_F(Store, NoFileMeansDone) {
  EXPECT_EQ(scan(0), 0);
  EXPECT_EQ(confdn, 1);
  EXPECT_EQ(scan(1), 0);
  EXPECT_EQ(confdn, 1);
  EXPECT_EQ(scanMore(), 0);
}

TEST_F(Store, LongNamesAreCutToThirtyOneCharacters) {
  std::string n1 = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string n2 = "abcdefghijklmnopqrstuvwxyz01234XYZ";  // the same first 31
  openinput(1, "FROM.BIX", msg(hd(n1, "1")) + msg(hd(n2, "2")));
  while (scan(1)) {
  }
  EXPECT_EQ(rncnt, 2);
  EXPECT_EQ(cnames, 1);
  EXPECT_STREQ(cname[0], n1.substr(0, 31).c_str());
  EXPECT_EQ(ccnt[0], 2);
}

TEST_F(Store, FullTableLeavesTheMessagePendingUntilANameIsFreed) {
  std::string s, last;
  for (int i = 0; i < CNMAX; i++) s += msg(hd("c" + std::to_string(i), std::to_string(i + 1)));
  last = msg(hd("new", "999"), {}, {"text"});
  openinput(1, "FROM.BIX", s + last + msg(hd("c0", "1000")));
  for (int i = 0; i < CNMAX; i++) ASSERT_EQ(scan(1), 1);
  EXPECT_EQ(cnames, CNMAX);
  EXPECT_EQ(scanMore(), 1);
  EXPECT_EQ(scan(1), 0);  // the 257th name: no room
  EXPECT_EQ(rncnt, CNMAX);
  EXPECT_EQ(tableFull, 1);
  EXPECT_EQ(confdn, 0);
  EXPECT_EQ(lastsk, (int32_t)(s.size() + 12));
  EXPECT_EQ(scanMore(), 0);
  long at = ftell(fili);
  EXPECT_EQ(scan(2), 0);
  EXPECT_EQ(ftell(fili), at);

  // A purge dropped a name; the reader moved the stream meanwhile.
  cnames = CNMAX - 1;
  rncnt = CNMAX - 1;
  ccnt[CNMAX - 1] = 0;
  fseek(fili, 0, SEEK_SET);
  EXPECT_EQ(scanMore(), 1);
  EXPECT_EQ(scan(2), 1);
  EXPECT_EQ(tableFull, 0);
  ASSERT_EQ(rncnt, CNMAX);
  EXPECT_EQ(rn[CNMAX - 1].msg, 999);
  EXPECT_EQ(rn[CNMAX - 1].lcnt, 3);
  EXPECT_STREQ(cname[CNMAX - 1], "new");
  EXPECT_EQ(scan(2), 0);
  EXPECT_EQ(rn[CNMAX].msg, 1000);
}

TEST_F(Store, OffsetBeyondThirtyTwoBitsStopsLikeAFullIndex) {
  std::string a = msg(hd("A", "1"), {}, {"x"});
  std::string b = msg(hd("B", "2"), {}, {"y"});
  MemFile m;
  m.data = a + b + msg(hd("A", "3"));
  // The third header would begin at 2^31: B's resume offset does not fit.
  m.base = (int64_t)INT32_MAX + 1 - (int64_t)(a.size() + b.size() + 12);
  filf = memopen(m);
  ASSERT_NE(filf, nullptr);
  EXPECT_EQ(scan(0), 1);
  EXPECT_EQ(rn[0].recd, (int32_t)(m.base + 12));
  int32_t sk = lastsk;
  EXPECT_EQ(sk, (int32_t)(m.base + (int64_t)a.size() + 12));
  EXPECT_EQ(scan(0), 0);
  EXPECT_EQ(rncnt, 1);
  EXPECT_EQ(cnames, 1);  // B's name is taken back with its message
  EXPECT_EQ(ccnt[1], 0);
  EXPECT_EQ(confdn, 0);
  EXPECT_EQ(lastsk, sk);
  EXPECT_EQ(ftell(filf), (long)sk);
  EXPECT_EQ(scan(0), 0);
  EXPECT_EQ(ftell(filf), (long)sk);
  fclose(filf);
  filf = nullptr;
}

TEST_F(StoreDeathTest, HeaderThatDoesNotMatchEndsTheProgram) {
  struct Case {
    int fidx;
    std::string body, re;
  } cases[] = {
      {1, "==========\r\nnot a header\r\n", "###  Error in FROM.BIX  ###\nLine is not a header\n"},
      {0, "==========\r\n==========\r\n", "###  Error in CONF.BIX  ###\nLine is ==========\n"},
      {1, "==========\r\n\r\n", "###  Error in FROM.BIX  ###\nLine is\n"},
      {1, "==========\r\nA #1 , from x 5\r\n", "###  Error in FROM.BIX  ###"},
      {1, "==========\r\nA #1, from x\r\n", "###  Error in FROM.BIX  ###"},
  };
  strcpy(file_name, "CONF.BIX");
  for (auto& c : cases) {
    if (filf) fclose(filf);
    if (fili) fclose(fili);
    filf = fili = nullptr;
    openinput(c.fidx, c.fidx ? "FROM.BIX" : "CONF.BIX", c.body);
    EXPECT_EXIT(
        {
          DumpCon dc;
          con = &dc;
          getrns(c.fidx, rn, cname, ccnt);
        },
        testing::ExitedWithCode(1), c.re + "(.|\n)*\\[end kept\\]")
        << c.body;
  }
}

// A failed read is never the end of the file: the scan, a background step,
// the viewer and getrne's reading on to a message end the run with the
// file's name and the reason.
TEST_F(StoreDeathTest, FailedReadEndsTheRunWithTheFilesNameAndTheReason) {
  strcpy(file_name, "CONF.BIX");
  const std::string body = msg(hd("A", "1"), {}, {"x"}) + msg(hd("B", "2"), {}, {"y"});
  auto conf = [&] { openinput(0, "CONF.BIX", body); };
  auto loaded = [&] {
    conf();
    while (scan(0)) {
    }
  };
  const struct {
    const char* what;
    const char* file;
    std::function<void()> before, act;
  } cases[] = {
      {"the scan", "CONF", conf, [&] { getrns(0, rn, cname, ccnt); }},
      {"a background step", "FROM",
       [&] {
         openinput(1, "FROM.BIX", body);
         ASSERT_EQ(scan(1), 1);
         getrne(&rn[0]);  // the reader moves the stream: the step reads again
         pline();
       },
       [&] { getrns(2, rn, cname, ccnt); }},
      {"the viewer", "CONF", [&] { loaded(), getrne(&rn[1]); }, [&] { pline(); }},
      {"getrne reading on", "CONF",
       [&] {
         loaded();
         getrne(&rn[0]);
         for (int i = 0; i < rn[0].lcnt; i++) pline();  // up to the next separator
       },
       [&] { getrne(&rn[1]); }},
  };
  for (auto& c : cases) {
    vynfReset();
    rncnt = cnames = 0;
    for (FILE** f : {&filf, &fili})
      if (*f) fclose(*f), *f = nullptr;
    c.before();
    EXPECT_EXIT(
        {
          DumpCon dc;
          con = &dc;
          failOperation(P_READ, 1);
          c.act();
          exit(0);
        },
        testing::ExitedWithCode(1),
        std::string("###  Cannot read ") + c.file + "\\.BIX  ###\nInput/output error\n(.|\n)*\\[end kept\\]")
        << c.what;
  }
}

TEST_F(StoreDeathTest, ResumeThatCannotSeekIsErrorZero) {
  MemFile m;
  m.data = msg(hd("A", "1")) + msg(hd("B", "2"));
  fili = memopen(m);
  ASSERT_EQ(scan(1), 1);
  char s[SSLEN];
  getlin(s, fili);
  m.failset = true;
  EXPECT_EXIT(getrns(1, rn, cname, ccnt), testing::ExitedWithCode(1), "");
  fclose(fili);
  fili = nullptr;
}

TEST_F(Store, ScanmoreSaysWhetherABackgroundStepCanAdd) {
  openinput(1, "FROM.BIX", msg(hd("A", "1")) + msg(hd("A", "2")));
  EXPECT_EQ(scanMore(), 1);  // not scanned yet
  rncnt = RNMAX;
  EXPECT_EQ(scanMore(), 0);
  rncnt = 0;
  tableFull = 1;
  cnames = CNMAX;
  EXPECT_EQ(scanMore(), 0);
  cnames = 0;
  EXPECT_EQ(scanMore(), 1);
  tableFull = 0;
  while (scan(1)) {
  }
  EXPECT_EQ(scanMore(), 0);
  // Done with the conference file says nothing about the capture file.
  vynfReset();
  openinput(0, "CONF.BIX", msg(hd("A", "1")));
  while (scan(0)) {
  }
  EXPECT_EQ(scanMore(), 1);
}

// ---- msgnum and mycmp ---------------------------------------------------

TEST_F(Store, MsgnumFindsTheFirstEntryOfItsConference) {
  rncnt = 4;
  rn[0] = rne{1, 0, 7, 0, 7, 1, 0, 0};
  rn[1] = rne{0, 0, 7, 0, 7, 1, 0, 0};
  rn[2] = rne{0, 0, 7, 0, 7, 1, 0, 0};
  rn[3] = rne{1, 0, 8, 0, 8, 1, 0, 0};
  EXPECT_EQ(msgnum(7, 0, rn), 2);
  EXPECT_EQ(msgnum(7, 1, rn), 1);
  EXPECT_EQ(msgnum(8, 0, rn), 0);
  EXPECT_EQ(msgnum(9, 1, rn), 0);
  rncnt = 3;
  EXPECT_EQ(msgnum(8, 1, rn), 0);  // only the entries in use
}

TEST_F(Store, MycmpSortsByConferenceThenNumber) {
  int in[][2] = {{1, 5}, {0, 9}, {2, -3}, {0, 2}, {1, -7}, {0, 32767}, {0, -32768}};
  int want[][2] = {{0, -32768}, {0, 2}, {0, 9}, {0, 32767}, {1, -7}, {1, 5}, {2, -3}};
  int n = 7;
  for (int i = 0; i < n; i++) rn[i] = rne{(int16_t)in[i][0], 0, (int16_t)in[i][1], 0, 0, 1, 0, 0};
  qsort(rn, (size_t)n, sizeof(rne), mycmp);
  for (int i = 0; i < n; i++) {
    EXPECT_EQ(rn[i].contop, want[i][0]) << i;
    EXPECT_EQ(rn[i].msg, want[i][1]) << i;
  }
}

// ---- message text access ------------------------------------------------

class Text : public Store {
 protected:
  // Scan the conference file whole.
  void load(const std::string& body) {
    openinput(0, "CONF.BIX", body);
    while (scan(0)) {
    }
  }
  // How many lines pline shows of message i, reading it to its end.
  int shown(int i) {
    getrne(&rn[i]);
    int n = 0;
    while (pline()) n++;
    return n;
  }
};

TEST_F(Text, PlineHidesThePromptLines) {
  struct Case {
    const char* line;
    bool hidden;
  } cases[] = {
      {"READ ONLY", true},
      {"READ ON x", true},
      {"READ ON", false},
      {"READ   ON  x", true},
      {"Joining x", true},
      {" Joining x", false},
      {"joining x", false},
      {"Joining", false},
      {"Joining   ", false},
      {"No further comments", true},
      {"No further com", false},
      {"No more unread", true},
      {"Hit <RETURN> for more", true},
      {"Hit <RETURN>", false},
      {"This topic is READ ONLY", true},
      {"This topic is READ", false},
      {"text", false},
  };
  for (auto& c : cases) {
    vynfReset();
    rncnt = cnames = 0;
    if (filf) fclose(filf);
    load(msg(hd("A", "1"), {}, {c.line, "after"}) + msg(hd("A", "2")));
    ASSERT_EQ(rncnt, 2);
    EXPECT_EQ(shown(0), c.hidden ? 3 : 4) << c.line;
    EXPECT_EQ(shownMessage().line(), 5) << c.line;  // hidden lines are counted
  }
}

TEST_F(Text, PlineShowsTheLinesOfTheMessageOnly) {
  load(msg(hd("A", "1"), {}, {"first", "READ ON x", "Hit <RETURN> for more"}) + msg(hd("A", "2")) +
       msg(hd("A", "3")));
  ASSERT_EQ(rncnt, 3);
  EXPECT_EQ(rn[1].lcnt, 2);
  // The last lines are prompt lines: the message ends after its last other line.
  getrne(&rn[0]);
  const MessageLines& m = shownMessage();
  EXPECT_EQ(m.count(), 5);
  EXPECT_EQ(pline(), 1);
  EXPECT_STREQ(ss, hd("A", "1").c_str());
  EXPECT_EQ(pline(), 1);
  EXPECT_EQ(pline(), 1);
  EXPECT_STREQ(ss, "first");
  EXPECT_EQ(m.line(), 3);
  EXPECT_EQ(pline(), 0);
  EXPECT_EQ(m.line(), m.count() + 1);
  // No body lines: the header and its end, then nothing.
  getrne(&rn[1]);
  EXPECT_EQ(pline(), 1);
  EXPECT_EQ(pline(), 1);
  EXPECT_STREQ(ss, "----------");
  EXPECT_EQ(pline(), 0);
  EXPECT_EQ(m.line(), 3);
  EXPECT_EQ(pline(), 0);  // and stays done
}

TEST_F(Text, PlinePrintsEachLineShown) {
  load(msg(hd("A", "1"), {}, {"first", "Joining x", "second"}));
  getrne(&rn[0]);
  while (pline()) {
  }
  EXPECT_EQ(mc.text(), hd("A", "1") + "\n----------\nfirst\nsecond\n");
}

TEST_F(Text, GetrneReadsTheFileOfTheEntry) {
  openinput(0, "CONF.BIX", msg(hd("A", "1")));
  openinput(1, "FROM.BIX", msg(hd("B", "2")) + msg(hd("B", "3")));
  while (scan(0)) {
  }
  while (scan(1)) {
  }
  ASSERT_EQ(rncnt, 3);
  rn[2].ftyp = 2;
  const char* want[] = {"A #1", "B #2", "B #3"};
  for (int i = 0; i < 3; i++) {
    getrne(&rn[i]);
    EXPECT_EQ(shownMessage().stream(), i ? fili : filf);
    EXPECT_EQ(pline(), 1);
    EXPECT_EQ(std::string(ss).substr(0, 4), want[i]);
  }
}

TEST_F(StoreDeathTest, GetrneThatCannotSeekEndsTheProgram) {
  MemFile m;
  m.data = msg(hd("A", "1"));
  fili = memopen(m);
  openinput(0, "my.bix", msg(hd("B", "2")));
  strcpy(file_name, "my.bix");
  rn[0] = rne{0, 12, 1, 0, 1, 2, 0, 1};
  rn[1] = rne{0, 12, 2, 0, 2, 2, 0, 0};
  rncnt = 2;
  // The stream stands past the message, so that only a seek can reach it.
  char s[SSLEN];
  while (getlin(s, fili)) {
  }
  m.failset = true;
  EXPECT_EXIT(
      {
        DumpCon dc;
        con = &dc;
        getrne(&rn[0]);
      },
      testing::ExitedWithCode(1), "###  Error reading FROM.BIX  ###\n[A-Z][^\n]+\n(.|\n)*\\[end kept\\]");
  fclose(fili);  // the conference file's name when the conference file fails
  fili = nullptr;
  fclose(filf);
  filf = nullptr;
  EXPECT_EXIT(
      {
        DumpCon dc;
        con = &dc;
        getrne(&rn[1]);
      },
      testing::ExitedWithCode(1), "###  Error reading my.bix  ###");
}

TEST_F(Text, GetrneReadsOnToTheNextMessageInsteadOfSeeking) {
  MemFile m;
  m.data = msg(hd("A", "1"), {}, {"body"}) + msg(hd("A", "2"), {}, {"two"});
  fili = memopen(m);
  while (scan(1)) {
  }
  ASSERT_EQ(rncnt, 2);
  getrne(&rn[0]);
  EXPECT_EQ(pline(), 1);  // the header only: the stream stands within the message
  // Seeks to an offset fail now: only reading gets to the next message.
  m.failset = true;
  getrne(&rn[1]);
  EXPECT_EQ(pline(), 1);
  EXPECT_EQ(std::string(ss), hd("A", "2"));
  int n = 1;
  while (pline()) n++;
  EXPECT_EQ(n, 3);  // the header, its end and the body line
  fclose(fili);
  fili = nullptr;
}

TEST_F(Text, PutrneCopiesExactlyItsLinesWhole) {
  std::string wide = "a\t\t\t\t\t\t\t\t\t\t\t\t\t\tb";  // expands past the shared line buffer
  load(msg(hd("A", "1"), {"Comment to 3"}, {"READ ON x", wide, "last  "}) + msg(hd("A", "2")));
  ASSERT_EQ(rncnt, 2);
  filo = createNew("out");
  ASSERT_NE(filo, nullptr);
  EXPECT_TRUE(putrne(&rn[0]));
  EXPECT_TRUE(putrne(&rn[1]));
  closeFile(filo);
  filo = nullptr;
  std::string wexp = "a" + std::string(111, ' ') + "b";
  EXPECT_EQ(readfile("out"), hd("A", "1") + "\r\nComment to 3\r\n----------\r\nREAD ON x\r\n" + wexp +
                                 "\r\nlast\r\n" + hd("A", "2") + "\r\n----------\r\n");
  EXPECT_EQ(copiedMessage().line(), copiedMessage().count() + 1);
}

TEST_F(Text, PutrneWritesWhatTheFileHoldsWhenItEndsEarly) {
  load(msg(hd("A", "1"), {}, {"x"}));
  rn[0].lcnt = 10;
  filo = createNew("out");
  EXPECT_TRUE(putrne(&rn[0]));
  closeFile(filo);
  filo = nullptr;
  EXPECT_EQ(readfile("out"), hd("A", "1") + "\r\n----------\r\nx\r\n");
}

TEST_F(Text, PutrneStopsAtTheFirstFailedWrite) {
  load(msg(hd("A", "1"), {}, {"body line", "more"}));
  filo = createNew("out");
  failOperation(P_WRITE, 30);
  EXPECT_FALSE(putrne(&rn[0]));
  EXPECT_EQ(copiedMessage().line(), 1);  // no line after the failed one was taken
  failOperation(P_NOPS, 0);
  closeFile(filo);
  filo = nullptr;
  EXPECT_EQ(readfile("out"), (hd("A", "1") + "\r\n").substr(0, 29));
}

// ---- myexit and the reset ------------------------------------------------

TEST_F(StoreDeathTest, MyexitClearsTheScreenOnlyForStatusZero) {
  EXPECT_EXIT(
      {
        DumpCon dc;
        con = &dc;
        myprintf("shown");
        myexit(1);
      },
      testing::ExitedWithCode(1), "shown\n\\[end kept\\]");
  EXPECT_EXIT(
      {
        DumpCon dc;
        con = &dc;
        myprintf("shown");
        myexit(0);
      },
      testing::ExitedWithCode(0), "^\\[end cleared\\]");
}

TEST_F(Store, ResetStartsTheScanAfresh) {
  openinput(1, "FROM.BIX", msg(hd("A", "1")) + msg(hd("B", "2")));
  ASSERT_EQ(scan(1), 1);
  getrne(&rn[0]);
  pline();
  tableFull = 1;
  vynfReset();
  EXPECT_EQ(confdn, 0);
  EXPECT_EQ(lastsk, 0);
  EXPECT_EQ(tableFull, 0);
  EXPECT_EQ(shownMessage().stream(), nullptr);
  EXPECT_EQ(shownMessage().line(), 0);
  EXPECT_EQ(shownMessage().count(), 0);
  EXPECT_STREQ(ss, "");
  // The same stream is taken as new: the scan starts where the stream stands.
  rncnt = cnames = 0;
  fseek(fili, 0, SEEK_SET);
  EXPECT_EQ(scan(1), 1);
  EXPECT_EQ(rn[0].msg, 1);
}

// ---- the buffered reader, the comment lookup and the update's copy -----

// Lines of every form the reader meets: long, with tabs, NULs, bytes above
// 127, blanks before the line end, LF or CR LF or a lone CR; with sep, also
// separator lines.
std::string oddlines(int n, bool sep = true) {
  const std::string forms[] = {
      "plain text", std::string(96, 'x'), std::string(97, 'y'), std::string(98, 'z'), std::string(250, 'w'),
      "tab\there",  "nul\0after",         "high\xc1\xa0",       "blank at end  ",     "",
      "cr\ronly",   "=========="};
  std::string s;
  for (int i = 0; i < n; i++) {
    std::string l = forms[i % 12];
    if (i % 12 == 6) l = std::string("nul\0after", 9);
    if (i % 12 == 11 && !sep) l = "=========";
    s += l + (i % 5 == 4 ? "\n" : "\r\n");
  }
  return s;
}

TEST_F(Store, BufferedReaderGivesTheLinesOfGetlinFromTheSamePlaces) {
  // Past 64 KB: lines meet the ends of the reader's blocks.
  writefile("odd", oddlines(3000) + "last without a line end");
  FILE* f = fopen("odd", "rb");
  FILE* g = fopen("odd", "rb");
  char a[LBIG], b[LBIG];
  sourceSeek(f, 0);
  for (int k = 0;; k++) {
    int x = sourceGetlin(a, f, sizeof a), y = getlin(b, g);
    ASSERT_EQ(x, y) << k;
    ASSERT_STREQ(a, b) << k;
    ASSERT_EQ(sourceTell(f), ftell(g)) << k;
    if (!x) break;
    if (k % 500 == 7) {  // another reader takes a line elsewhere and puts the stream back
      int64_t at = sourceTell(f);
      fseek(f, 0, SEEK_SET);
      getlin(b, f);
      fseek(f, at, SEEK_SET);
    }
  }
  fclose(f);
  fclose(g);
}

TEST_F(Store, CommentLookupGivesWhatMsgnumGives) {
  // Numbers repeat within a topic and across topics; comments point back,
  // forward and nowhere.
  std::string s;
  const char* topics[] = {"A", "B", "A", "C", "A", "B"};
  for (int i = 0; i < 60; i++)
    s += msg(hd(topics[i % 6], std::to_string(i % 7 + 1)), {"Comment to " + std::to_string(i % 9)}, {"x"});
  openinput(1, "FROM.BIX", s);
  while (scan(1)) {
  }
  ASSERT_EQ(rncnt, 60);
  auto same = [&](const char* when) {
    for (int ct = -1; ct <= cnames; ct++)
      for (int num : {-1, 0, 1, 3, 7, 8, 50, 32768, 65537})
        EXPECT_EQ(messageIndex(num, ct, rn), msgnum(num, ct, rn)) << when << " " << ct << " #" << num;
  };
  same("scanned");
  // The first of each repeated number read: the purge makes a later one the first.
  for (int i = 0; i < 20; i++) rn[i].readit = 1;
  reorg(rn, ccnt, cname, thread);
  same("purged");
  rn[3].msg = 50;  // changed by hand
  same("changed");
  rncnt = 30;
  same("shortened");
}

TEST_F(Store, CommentChainAcrossAFullIndexFindsItsFirstMessage) {
  // Two topics of 1150 messages, each a comment to the one before: the index
  // takes all of A and most of B; after a purge that moves every entry, the
  // rest of B comes one message a call, as the background scan takes it.
  std::string s;
  for (const char* t : {"A", "B"})
    for (int n = 1; n <= 1150; n++)
      s += msg(hd(t, std::to_string(n)), {n > 1 ? "Comment to " + std::to_string(n - 1) : "TITLE: x"}, {"x"});
  openinput(1, "FROM.BIX", s);
  while (scan(1)) {
  }
  ASSERT_EQ(rncnt, RNMAX);
  for (int i = 0; i < 600; i++) rn[i].readit = 1;
  reorg(rn, ccnt, cname, thread);
  while (scan(2)) {
  }
  ASSERT_EQ(rncnt, 2300 - 600);
  for (int i = 0; i < rncnt; i++) ASSERT_EQ(rn[i].ult, 1) << cname[rn[i].contop] << " #" << rn[i].msg;
}

// What a copy of one line at a time writes for text: each line as getlin
// gives it, and CR LF.
std::string linesCopied(const std::string& text) {
  writefile("copied", text);
  FILE* f = fopen("copied", "rb");
  std::string out;
  char b[LBIG];
  while (getlin(b, f, sizeof b)) out += std::string(b) + "\r\n";
  fclose(f);
  return out;
}

// The same through the block normaliser, given chunk bytes at a time, with
// room for cap bytes of lines a call.
std::string blocksCopied(const std::string& text, size_t chunk, size_t cap) {
  BlockNormaliser bn;
  std::vector<char> out(cap);
  std::string r;
  for (size_t at = 0; at < text.size();) {
    std::string piece = text.substr(at, chunk);  // nothing past the chunk can be read
    size_t wrote = 0, took = bn.put(piece.data(), piece.size(), out.data(), cap, &wrote);
    r.append(out.data(), wrote);
    at += took;
  }
  r.append(out.data(), bn.finish(out.data()));
  return r;
}

TEST_F(Store, BlockCopyWritesWhatTheLineCopyWrites) {
  // Hostile lines among runs of clean ones, which the block copy takes whole.
  std::vector<std::string> odd = {"bit 7 \xc1\xe2",
                                  "trailing \xa0",
                                  "tab \x89 with bit 7",
                                  "cr \x8d with bit 7",
                                  std::string("nul\0after", 9),
                                  "cr\ronly",
                                  "blanks at end   ",
                                  "tabs at end\t\t",
                                  "",
                                  "   ",
                                  "del \x7f",
                                  std::string(96, 'a'),
                                  std::string(97, 'b'),
                                  std::string(98, 'c'),
                                  std::string(99, 'd'),
                                  std::string(250, 'e')};
  for (int c = 0; c < 100; c++) odd.push_back(std::string((size_t)c, 'x') + "\tafter");
  std::string clean;
  for (int i = 0; i < 40; i++)
    clean += "a clean line of the kind a capture holds, number " + std::to_string(i) + "\r\n";
  std::string lfclean = clean;
  for (size_t p; (p = lfclean.find("\r\n")) != std::string::npos;) lfclean.replace(p, 2, "\n");
  std::string text;
  for (size_t i = 0; i < odd.size(); i++)
    for (const char* end : {"\r\n", "\n"}) text += (i % 3 ? clean : lfclean) + odd[i] + end;
  std::string capture;
  gen::Spec sp;
  sp.msgs = 300;
  writefile("gen", "");
  gen::write("gen", sp);
  capture = readfile("gen");
  std::string lfcapture = capture;
  for (size_t p = 0; (p = lfcapture.find("\r\n", p)) != std::string::npos;) lfcapture.replace(p, 2, "\n");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {{"hostile lines", text},
               {"hostile lines, the last without a line end", text + "last"},
               {"the last line a lone CR", text + "\r"},
               {"the bench's capture", capture},
               {"the bench's capture with LF line ends", lfcapture}};
  int widest = blockWidth();
  for (int width : {16, 32, 64}) {
    if (width > widest) break;  // the processor has no such test
    blockWidth(width);
    for (const Case& c : cases) {
      std::string want = linesCopied(c.text);
      for (size_t chunk : {(size_t)1, (size_t)63, (size_t)97, (size_t)98, (size_t)4096, c.text.size()})
        for (size_t cap : {BlockNormaliser::LINEOUT, (size_t)1 << 16}) {
          if (chunk == 1 && c.text.size() > 100000)
            continue;  // a byte a call over the capture: slow, and nothing more
          std::string got = blocksCopied(c.text, chunk, cap);
          ASSERT_EQ(got.size(), want.size())
              << c.what << ", " << chunk << " bytes a call, room " << cap << ", width " << width;
          ASSERT_TRUE(got == want) << c.what << ", " << chunk << " bytes a call, room " << cap << ", width "
                                   << width;
        }
    }
  }
  blockWidth(widest);
}

TEST_F(Text, UpdateCopyIsWhatTheReaderGivesWhateverTheLines) {
  // Messages of clean lines, of odd lines, and one across the 64 KB mark.
  std::vector<std::string> bodies;
  bodies.push_back("clean\r\nlines\r\n\r\nonly\r\n");
  bodies.push_back(oddlines(30, false));
  std::string big;
  for (int i = 0; i < 1500; i++)
    big += "a clean body line of the kind BIX sends, " + std::to_string(i) + "\r\n";
  bodies.push_back(big);
  bodies.push_back("lf\nline ends\n");
  std::string s;
  for (size_t i = 0; i < bodies.size() * 2; i++) {
    const std::string& b = bodies[i % bodies.size()];
    s += "==========\r\n" + hd("A", std::to_string(i + 1)) + "\r\n----------\r\n" + b;
  }
  load(s + "==========\r\n" + hd("A", "99") + "\r\n----------\r\nend\r\n");
  ASSERT_EQ(rncnt, (int)bodies.size() * 2 + 1);
  for (int i = rncnt - 1; i >= 0; i -= 2) {  // backwards too: the reader seeks
    getrne(&rn[i]);
    std::string want;
    char ln[LBIG];
    for (int k = 0; k < rn[i].lcnt && getlin(ln, shownMessage().stream()); k++)
      want += std::string(ln) + "\r\n";
    unlink("out");  // the update's files are made new
    filo = createNew("out");
    ASSERT_NE(filo, nullptr);
    EXPECT_TRUE(putrne(&rn[i]));
    closeFile(filo);
    filo = nullptr;
    EXPECT_EQ(readfile("out"), want) << "message " << i;
    EXPECT_EQ(copiedMessage().line(), copiedMessage().count() + 1);
  }
}

TEST_F(Store, TheCopyGivesBackWhatItReadOfTheCaptureAfterWhatTheScanRead) {
  // A capture of many names: one scan step stops after the first, having
  // read one block of the file; the copy of the rest reads to its end.
  std::string s;
  for (int i = 1; i <= 40; i++) {
    std::string body;
    for (int k = 0; k < 60; k++)
      body += "a clean body line of the kind BIX sends, " + std::to_string(k) + "\r\n";
    s += "==========\r\n" + hd("T" + std::to_string(i), "1", "9000") + "\r\n----------\r\n" + body;
  }
  openinput(1, "FROM.BIX", s);
  EXPECT_EQ(scan(1), 1);
  ScanResult sr = scanResult();
  ASSERT_FALSE(sr.done);
  EXPECT_EQ(sr.resumeAt, lastsk);
  EXPECT_FALSE(sr.read.gap);
  ASSERT_LT(sr.read.end, (int64_t)s.size());

  unlink("out");
  filo = createNew("out");
  ASSERT_NE(filo, nullptr);
  copyBegin(sr);
  int saved = 0;
  EXPECT_TRUE(putCaptureRest(sr, saved));
  CaptureRead copied = copyEnd();
  closeFile(filo);
  filo = nullptr;
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(readfile("out"), "==========\r\n" + s.substr((size_t)lastsk));
  Checksum whole;
  whole.add(s.data(), s.size());
  EXPECT_FALSE(copied.gap);
  EXPECT_EQ(copied.end, (int64_t)s.size());
  EXPECT_EQ(copied.sum.value(), whole.value());
  EXPECT_EQ(scanResult().read.end, sr.read.end);  // the scan's own record is as it was
}

}  // namespace
