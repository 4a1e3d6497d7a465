// Bad input through whole runs on the in-memory console: each case ends in a
// clear error or a sound reading, never in a crash or a write past a buffer
// (the sanitizers watch the latter). The scanner's own edge cases are in
// unit_store.cpp.
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <random>
#include <utility>
#include <vector>

#include "fixture.h"
#include "msgs.h"

namespace {

std::string crlf(const std::vector<Msg>& ms) { return msgfile(ms, "\r\n"); }

int run(const char* arg = nullptr) {
  char name[] = "vyn";
  char* argv[] = {name, const_cast<char*>(arg), nullptr};
  return vynMain(arg ? 2 : 1, argv);
}

// The text as a regular expression that matches just it.
std::string lit(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (strchr("\\^$.|?*+()[]{}", c)) r += '\\';
    r += c;
  }
  return r;
}

// Texts that must be shown in this order.
std::string inorder(const std::vector<std::string>& texts) {
  std::string r;
  for (auto& t : texts) r += (r.empty() ? "" : "(.|\n)*") + lit(t);
  return r;
}

// A console that tells on standard error, when the run ends, everything it
// was given to show, so that a death test can match it.
class TellCon : public MemConsole {
 public:
  void end(bool keep) override {
    MemConsole::end(keep);
    fputs(written.c_str(), stderr);
    fputs("\n[end]\n", stderr);
  }
  // Keys as text, where '_' stands for 50 polls that find no key.
  void keystr(const std::string& s) {
    for (char c : s)
      if (c == '_')
        idle(50);
      else
        keys.push_back((unsigned char)c);
  }
};

// Runs the program in a child with keys; the child's status is the run's.
// A run that returns (a completed update) ends the child with its result;
// one that waits for a key when the script is done ends it with 2.
void runchild(const std::string& keys, const char* arg = nullptr) {
  TellCon tc;
  con = &tc;
  tc.keystr(keys);
  try {
    int st = run(arg);
    tc.end(true);
    exit(st);
  } catch (const NoMoreKeys&) {
    tc.end(true);
    fputs("[keys ran out]\n", stderr);
    exit(2);
  }
}

using Files = std::vector<std::pair<std::string, std::string>>;

class BadInput : public VynTest {
 protected:
  void put(const Files& fs) {
    for (auto& [n, b] : fs) writefile(n, b);
  }
  // Every file as it was.
  void unchanged(const Files& fs, const std::string& what) {
    for (auto& [n, b] : fs) EXPECT_EQ(readfile(n), b) << what << ": " << n << " changed";
    EXPECT_FALSE(exists("CONF.$$$")) << what;
  }
  void clean(const Files& fs) {
    for (auto& [n, b] : fs) remove(n.c_str());
  }
};

std::string randbytes(unsigned seed, size_t n) {
  std::mt19937 g(seed);
  std::string s(n, 0);
  for (auto& c : s) c = (char)(g() & 0xff);
  return s;
}

const char* const NOMSG = "###  No messages to read  ###";
const char* const BADHDR = "###  Error in FROM.BIX  ###";

// Keys that read the first message and then leave without changing a file:
// Q ends the pass, the revisit and the conferences, and declines the update.
const std::string READ1 = "Y__QQQQQQ";

TEST_F(BadInput, EveryFileEndsInAClearErrorOrASoundReading) {
  const std::string two = "a/x #1, from x, 18 chars\r\n----------\r\nfirst line\r\nsecond\r\n";
  const std::string l5000(5000, 'x');
  const std::string n31(31, 'n'), n32 = n31 + "m";
  const std::string nul(1, '\0');
  auto lf = [](std::string s) {  // the CR LF of s as LF
    std::string o;
    for (char c : s)
      if (c != '\r') o += c;
    return o;
  };
  auto cr = [](std::string s) {  // as CR alone
    std::string o;
    for (char c : s)
      if (c != '\n') o += c;
    return o;
  };
  const std::string pair = crlf({{"a/x", 1, {"first line", "second"}}, {"a/x", 2, {"more"}}});
  std::string mixed;  // LF and CR LF by turns
  {
    bool alt = false;
    for (char c : pair) {
      if (c == '\r' && (alt = !alt)) continue;
      mixed += c;
    }
  }
  struct Case {
    const char* what;
    Files files;
    std::string keys;
    int status;
    std::vector<std::string> shows;
  } cases[] = {
      // No message at all: error message 2.
      {"empty capture", {{"FROM.BIX", ""}}, "", 1, {"Reading messages", NOMSG}},
      {"empty capture and conference file", {{"FROM.BIX", ""}, {"CONF.BIX", ""}}, "", 1, {NOMSG}},
      {"empty error-message file too",
       {{"FROM.BIX", ""}, {"vynerr.msg", ""}},
       "",
       1,
       {"###  Error message number is 2  ###"}},
      {"random bytes", {{"FROM.BIX", randbytes(1, 1 << 16)}}, "", 1, {NOMSG}},
      {"NUL bytes", {{"FROM.BIX", std::string(1 << 16, '\0')}}, "", 1, {NOMSG}},
      {"CR alone as line end", {{"FROM.BIX", cr(pair)}}, "", 1, {NOMSG}},
      {"file ends in the header line",
       {{"FROM.BIX", "==========\r\na/x #1, from x, 10 chars"}},
       "",
       1,
       {NOMSG}},
      {"separator cut by a NUL", {{"FROM.BIX", "=====" + nul + "=====\r\n" + two}}, "", 1, {NOMSG}},
      // A header line that does not match.
      {"NUL in the header before the count",
       {{"FROM.BIX", "==========\r\na/x #1, fr" + nul + "om x, 10 chars\r\n"}},
       "",
       1,
       {BADHDR, "Line is a/x #1, fr\n"}},
      {"name of 200 characters",
       {{"FROM.BIX", crlf({{std::string(200, 'c'), 1, {"x"}}})}},
       "",
       1,
       {BADHDR, "Line is " + std::string(72, 'c') + "\n" + std::string(26, 'c') + "\n"}},  // wrapped
      {"a line of 108 = characters ends in a separator",
       {{"FROM.BIX", crlf({{"a/x", 1, {std::string(108, '='), "tail"}}})}},
       "",
       1,
       {BADHDR, "Line is tail"}},
      // Sound readings.
      {"LF line ends", {{"FROM.BIX", lf(pair)}}, READ1, 0, {"first line", "second", "End of message # 1."}},
      {"CR LF line ends", {{"FROM.BIX", pair}}, READ1, 0, {"first line", "second", "End of message # 1."}},
      {"mixed line ends", {{"FROM.BIX", mixed}}, READ1, 0, {"first line", "second", "End of message # 1."}},
      {"no final line end",
       {{"FROM.BIX", "==========\r\n" + two.substr(0, two.size() - 2)}},
       READ1,
       0,
       {"first line", "second", "End of a/x."}},
      {"NUL after the count and in the body",
       {{"FROM.BIX", "==========\r\na/x #1, from x, 10" + nul + " chars\r\n----------\r\nkept" + nul +
                         "lost\r\n" + crlf({{"a/x", 2, {"b"}}})}},
       READ1,
       0,
       {"\nkept\n", "End of message # 1."}},
      {"a line of 5000 characters",
       {{"FROM.BIX", crlf({{"a/x", 1, {l5000, "after"}}, {"a/x", 2, {"b"}}})}},
       "Y____QQQQQQ",
       0,
       {"\n" + std::string(80, 'x') + "\n" + std::string(18, 'x') + "\n", "... More (",
        "End of message # 1."}},
      {"numbers outside 16 bits",
       {{"FROM.BIX", crlf({{"a/x", 70000, {"a"}, 65545}, {"a/x", 9, {"b"}}})}},
       READ1,
       0,
       {"This is a comment to message 65545.", "End of message # 4464.  (1 left)"}},
      {"character count below zero and beyond 32 bits",
       {{"FROM.BIX", "==========\r\na/x #1, from x, -5 chars\r\n----------\r\na\r\n" +
                         crlf({{"a/x", 2, {"b"}}}) +
                         "==========\r\na/x #3, from x, 99999999999999 chars\r\n----------\r\nc\r\n" +
                         crlf({{"a/x", 4, {"d"}}})}},
       READ1,
       0,
       {"3 messages in a/x.", "End of message # 1."}},
      {"names of 31 and 32 characters",
       {{"FROM.BIX", crlf({{n31, 1, {"a"}}, {n32, 2, {"b"}}})}},
       READ1,
       0,
       {"2 messages in " + n31 + ".  Read now", "End of message # 1."}},
      {"comment links in a cycle",
       {{"FROM.BIX", crlf({{"a/x", 5, {"a"}, 6}, {"a/x", 6, {"b"}, 5}, {"a/x", 7, {"c"}, 7}})}},
       "Y__KF__ __ __QQQQQ",
       0,
       {"Discarding message # 6.", "a/x #7, from", "End of conferences."}},
  };
  for (auto& c : cases) {
    put(c.files);
    EXPECT_EXIT(runchild(c.keys), testing::ExitedWithCode(c.status), inorder(c.shows)) << c.what;
    unchanged(c.files, c.what);
    clean(c.files);
  }
}

// Messages in the layout with random faults: junk between them, numbers
// and counts of any size, random bytes in the bodies (NULs, tabs, bytes above
// 127), now and then a missing header end or a separator in a body, and
// every line end.
std::string randcapture(unsigned seed) {
  std::mt19937 g(seed);
  auto pick = [&](unsigned n) { return (int)(g() % n); };
  auto eol = [&]() -> std::string { return pick(60) == 0 ? "\r" : pick(2) ? "\n" : "\r\n"; };
  auto junk = [&](unsigned n) {
    std::string l = randbytes(g(), (size_t)pick(n));
    for (auto& c : l)
      if (c == '\n') c = 'n';
    return l;
  };
  const char* nums[] = {"7", "70000", "-5", "32768", "99999999999999999999", "0"};
  std::string s = junk(300) + eol();
  for (int m = 0; m < 60; m++) {
    std::vector<std::string> body;
    for (int i = pick(8); i > 0; i--) body.push_back(pick(20) ? junk(150) : "==========");
    long chars = 0;
    for (auto& l : body) chars += (long)l.size() + 1;
    std::string num = pick(3) ? std::to_string(m + 1) : nums[pick(6)];
    std::string cnt = pick(4) ? std::to_string(chars + pick(200) - 100) : nums[pick(6)];
    s += "==========" + eol() + "t" + std::to_string(pick(3)) + " #" + num + ", from x, " + cnt + " chars" +
         eol();
    if (pick(3) == 0)
      s += (pick(2) ? "Comment to " : "This is a comment to message ") + std::to_string(pick(60)) + eol();
    if (pick(40)) s += "----------" + eol();
    for (auto& l : body) s += l + eol();
  }
  return s;
}

TEST_F(BadInput, RandomCapturesEndInAnErrorOrAreReadWhole) {
  auto endsok = [](int st) { return WIFEXITED(st) && WEXITSTATUS(st) <= 1; };
  for (unsigned seed = 1; seed <= 12; seed++) {
    Files fs = {{"FROM.BIX", randcapture(seed)}, {"CONF.BIX", randcapture(seed + 100)}};
    put(fs);
    // Read on with + (no answer to a question of the conference level), now
    // and then back, kill follow-ups and leave the pass; never a yes.
    std::string keys = "Y";
    for (int i = 0; i < 60; i++) keys += i % 7 ? "__+" : "__-KFN";
    EXPECT_EXIT(runchild(keys + std::string(20, 'Q')), endsok,
                "End of conferences|###  Error in (FROM|CONF)\\.BIX  ###|" + lit(NOMSG))
        << "seed " << seed;
    unchanged(fs, "seed " + std::to_string(seed));
  }
}

// More than 600 messages in one pass: the thread stack keeps the last 600,
// so - leads back over 600 messages and then says it is at the beginning.
TEST_F(BadInput, PassOfMoreThan600MessagesKeepsTheLast600) {
  std::vector<Msg> ms;
  for (int i = 1; i <= 700; i++) ms.push_back({"a/x", i, {"x"}});
  Files fs = {{"CONF.BIX", crlf(ms)}};
  put(fs);
  std::string keys = "Y";
  for (int i = 1; i < 700; i++) keys += "_ ";
  for (int i = 0; i < 600; i++) keys += "_-";
  keys += "_QQQQQ";
  EXPECT_EXIT(runchild(keys), testing::ExitedWithCode(0),
              inorder({"a/x #700, from", "a/x #102, from", "a/x #101, from", "At beginning of a/x.",
                       "a/x #101, from", "End of conferences."}));
  unchanged(fs, "700");
}

TEST_F(BadInput, TypedLinesLongerThanEveryBufferAreCut) {
  Files fs = {{"CONF.BIX", crlf({{"a/x", 1, {"one"}}, {"a/x", 2, {"two"}}})}};
  put(fs);
  auto line = [](char c) { return std::string(5000, c) + "\r"; };
  std::string keys = "Y__";
  keys += "S" + line('s');                      // search string
  keys += "SQ";                                 // it is kept: "Continue search for"
  keys += "PN" + line('f');                     // save-file name
  keys += "J" + line('j') + "\r";               // join: nothing matches, then an empty line
  keys += "FY" + line('l') + ".\rY";            // a typed comment line
  keys += "1" + std::string(5000, '2') + "\r";  // a number of 5001 digits
  keys += "QQQQQ";
  const std::string s63(63, 'S');  // kept upper-cased
  EXPECT_EXIT(runchild(keys), testing::ExitedWithCode(0),
              inorder({"Continue search for: \n" + s63 + "? (Y/N): ", "Nothing matches.",
                       ">> Invalid message number <<", "End of conferences."}));
  EXPECT_EQ(readfile(std::string(63, 'f')),
            "==========\r\n" + msglines({"a/x", 1, {"one"}})[0] + "\r\n----------\r\none\r\n");
  EXPECT_EQ(readfile("TO.BIX"), "join a x\r\ncomment 1\r\n" + std::string(99, 'l') + "\r\n.\r\nadd\r\n");
  unchanged(fs, "typed");
}

// ---- more than the index or the table holds ---------------------------------------

// The conference file holds 2001 messages: the last never fits the index, and
// the update keeps it with the capture, which was never scanned.
TEST_F(BadInput, ConferenceFileOf2001MessagesLosesNone) {
  std::vector<Msg> conf, cap = {{"cap/x", 1, {"c1"}}, {"cap/x", 2, {"c2"}}};
  for (int i = 1; i <= RNMAX + 1; i++) conf.push_back({"big/one", i, {"x"}});
  writefile("CONF.BIX", crlf(conf));
  writefile("FROM.BIX", "login chatter\r\n" + crlf(cap));
  // Read 1; Q ends the pass, the revisit, and (more in file) the conferences; Y updates.
  EXPECT_EXIT(runchild("Y__QQQY"), testing::ExitedWithCode(0), "Done\\.");
  conf.erase(conf.begin());
  EXPECT_EQ(readfile("CONF.BIX"), crlf(conf) + crlf(cap));
  EXPECT_FALSE(exists("FROM.BIX"));
}

// 257 names: the last waits until a purge frees a name; nothing is lost.
TEST_F(BadInput, TwoHundredFiftySevenNamesLoseNone) {
  std::vector<Msg> ms;
  for (int i = 0; i <= CNMAX; i++) ms.push_back({"c" + std::to_string(i), i + 1, {"m"}});
  auto from = [&](size_t a) { return std::vector<Msg>(ms.begin() + (long)a, ms.end()); };

  // In the conference file: the 257th is never scanned and is kept as it was.
  writefile("CONF.BIX", crlf(ms));
  // Read c0; Q at c1 goes to the end of the conferences; Q and Y update.
  EXPECT_EXIT(runchild("Y__QQQY"), testing::ExitedWithCode(0), "Done\\.");
  EXPECT_EQ(readfile("CONF.BIX"), crlf(from(1)));

  // In the capture, scanned in the background: the purge makes room for it.
  remove("CONF.BIX");
  writefile("FROM.BIX", crlf(ms));
  std::string keys;
  for (int i = 0; i < 300; i++) keys += "_";  // background steps fill the table
  // Read c0; Q at c1: more in file, Y purges; read c1; Q at c2; Q; Y updates.
  keys += "Y__QQYY__QQQY";
  EXPECT_EXIT(runchild(keys), testing::ExitedWithCode(0),
              inorder({"Purge read messages and continue", "Reorganizing messages ...", "1 messages in c1.",
                       "End of conferences.  Quit", "Done."}));
  EXPECT_EQ(readfile("CONF.BIX"), crlf(from(2)));
  EXPECT_FALSE(exists("FROM.BIX"));
}

// ---- a capture of 100 MB ------------------------------------------------------

// A file of about 100 MB: head, then body repeated, then tail.
void bigfile(const std::string& name, const std::string& head, const std::string& body,
             const std::string& tail) {
  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::string blk;
  while (blk.size() < (1u << 20)) blk += body;
  fwrite(head.data(), 1, head.size(), f);
  for (int i = 0; i < 100; i++) fwrite(blk.data(), 1, blk.size(), f);
  fwrite(tail.data(), 1, tail.size(), f);
  fclose(f);
}

TEST_F(BadInput, CaptureOf100MegabytesIsKeptWhole) {
  const std::string line = std::string(70, 'w') + "\r\n";
  std::string lines;
  for (int i = 0; i < 14; i++) lines += line;
  const std::string one = crlf({{"big/one", 1, {"first"}}});
  // 1 KB messages, all numbered 2 (the numbers are no matter here).
  const std::string msg2 = "==========\r\nbig/one #2, from x, 994 chars\r\n----------\r\n" + lines;
  const std::string last = crlf({{"big/one", 3, {"last"}}});
  // One message of 100 MB between two small ones, with its true count.
  size_t reps = ((1u << 20) + lines.size() - 1) / lines.size();
  const std::string hugehd = "==========\r\nbig/one #2, from x, " + std::to_string(100 * reps * 14 * 71) +
                             " chars\r\n----------\r\n";
  struct Case {
    const char* what;
    std::string head, body, tail;
    const char* keys;
    int status;
    const char* shows;
    size_t drop;  // leading bytes of the capture that the update does not keep
  } cases[] = {
      // 2000 messages fit the index; the update copies the rest.
      {"messages of 1 KB", "junk\r\n" + one, msg2, last, "Y__QQQY", 0, "Done\\.", 6 + one.size()},
      {"one message of 100 MB", one + hugehd, lines, last, "Y__QQQY", 0, "Done\\.", one.size()},
      {"junk lines", "", line, "", "", 1, NOMSG, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    bigfile("FROM.BIX", c.head, c.body, c.tail);
    std::string cap = readfile("FROM.BIX");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EXIT(runchild(c.keys), testing::ExitedWithCode(c.status), c.shows);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(secs, 15.0);
    if (c.status == 0) {
      std::string out = readfile("CONF.BIX");
      EXPECT_EQ(out.size(), cap.size() - c.drop);
      EXPECT_TRUE(out == cap.substr(c.drop)) << "the kept messages differ from the capture's";
      EXPECT_FALSE(exists("FROM.BIX"));
    } else {
      EXPECT_TRUE(readfile("FROM.BIX") == cap);
    }
    remove("FROM.BIX");
    remove("CONF.BIX");
  }
}

}  // namespace
