// The reader commands in a real terminal: search, saving a message, and
// follow-up comments typed line by line or written in an external editor.
#include <gtest/gtest.h>

#include "msgs.h"
#include "tty.h"

namespace {

// 42 is a comment to 41; its body has a tab, trailing blanks, an empty line
// and a BIX prompt line that the viewer hides but saving and quoting keep.
const Msg m42 = {
    "abc.de/main", 42, {"The answer", "\tis here.  ", "", "Regards", "Hit <RETURN> for more"}, 41};

const std::vector<Msg> capture = {
    {"abc.de/main", 40, {"First of all."}},
    {"abc.de/main", 41, {"Look, a needle here."}},
    m42,
    {"abc.de/main", 43, {"Another NEEDLE, upper-cased."}},
    {"xyz/other", 1, {"A needle elsewhere."}},
};

// Message 42 as the line reader gives it back: tab expanded, blanks cut.
std::vector<std::string> read42() {
  auto v = msglines(m42);
  v[4] = "        is here.";
  return v;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\r\n";
  return s;
}

// A run on the capture in a scratch directory, with VYN.CFG there (so none
// along PATH is read).
struct Reader {
  tty::Scratch d;
  Tty t;
  tty::Files before;

  std::string path(const std::string& n) const { return d.path(n); }
  void put(const std::string& name, const std::string& body) { tty::writefile(path(name), body); }
  // An executable sh script in the scratch directory; its full name.
  std::string script(const std::string& name, const std::string& body) {
    put(name, "#!/bin/sh\n" + body);
    chmod(path(name).c_str(), 0755);
    return path(name);
  }
  void start(const std::string& cfg) {
    put("FROM.BIX", msgfile(capture, "\r\n"));
    put("VYN.CFG", "# reader command tests\r\n" + cfg);
    before = tty::snapshot(d.dir);
    t.start(d.dir);
  }
  // Into message 42 of abc.de/main, by number after the first message.
  ::testing::AssertionResult to42() {
    auto r = step(t, "", "4 messages in abc.de/main.  Read now? (ynq):");
    if (r) r = step(t, "y", "End of message # 40.  (3 left)  Next? (ynq):");
    if (r) r = step(t, "42\r", "End of message # 42.  (2 left)  Next? (ynq):");
    return r;
  }
  // From the viewer's prompt out of the program without the update: status 0.
  void quit() {
    ASSERT_TRUE(step(t, "q", "Revisit? (ynq):"));
    t.send("q");
    // The capture may still be scanning: either end-of-conferences prompt.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (std::string l = lastrow(t); l.find("Quit? (ynq):") == std::string::npos &&
                                     l.find("Purge read messages and continue? (ynq):") == std::string::npos;
         l = lastrow(t)) {
      ASSERT_LT(std::chrono::steady_clock::now(), end) << t.screen();
      tty::nap(0.05);
    }
    ASSERT_TRUE(step(t, "q", "Messages read.  Update CONF.BIX? (Y/N):"));
    t.send("n");
    EXPECT_EQ(t.waitexit(), 0) << t.screen();
  }
  // F and Y at "Are you sure".
  ::testing::AssertionResult comment(const std::string& next) {
    auto r = step(t, "f", "COMMENT to this message.  Are you sure? (Y/N):");
    return r ? step(t, "y", next) : r;
  }
};

const std::string join42 = "join abc.de main\r\ncomment 42\r\n";

TEST(Commands, SearchFindsByBodyTextThenContinuesWithTheSameString) {
  Reader r;
  r.start("");
  ASSERT_TRUE(step(r.t, "", "4 messages in abc.de/main.  Read now? (ynq):"));
  ASSERT_TRUE(step(r.t, "y", "End of message # 40.  (3 left)  Next? (ynq):"));
  ASSERT_TRUE(step(r.t, "s", "Search string:"));
  ASSERT_TRUE(step(r.t, "needle\r", "End of message # 41.  (2 left)  Next? (ynq):"));
  EXPECT_NE(r.t.screen().find("abc.de/main #41, from member1"), std::string::npos) << r.t.screen();
  // Stored upper-cased; found again in another letter case, 42 passed over.
  ASSERT_TRUE(step(r.t, "s", "Continue search for: NEEDLE? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", "End of message # 43.  (1 left)  Next? (ynq):"));
  EXPECT_NE(r.t.screen().find("Another NEEDLE, upper-cased."), std::string::npos) << r.t.screen();
  // The needle of xyz/other is not in this conference/topic: no jump.
  ASSERT_TRUE(step(r.t, "s", "Continue search for: NEEDLE? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", "End of message # 43.  (1 left)  Next? (ynq):"));
  EXPECT_NE(r.t.screen().find("Continue search for: NEEDLE? (Y/N): Y\n"), std::string::npos) << r.t.screen();
  ASSERT_NO_FATAL_FAILURE(r.quit());
  EXPECT_EQ(tty::changes(r.before, r.d.dir), "");
}

TEST(Commands, SaveWithTheDefaultNameAppendsTheMessageOnEachSave) {
  Reader r;
  r.start("");
  ASSERT_TRUE(r.to42());
  for (int i = 0; i < 2; i++) {
    ASSERT_TRUE(step(r.t, "p", "Save/append to file abc-de.BIX? (Y/N):"));
    ASSERT_TRUE(step(r.t, "y", "End of message # 42.  (2 left)  Next? (ynq):"));
  }
  ASSERT_NO_FATAL_FAILURE(r.quit());
  std::string block = "==========\r\n" + crlf(read42());
  EXPECT_EQ(tty::readfile(r.path("abc-de.BIX")), block + block);
  EXPECT_EQ(tty::changes(r.before, r.d.dir), "new abc-de.BIX\n");
}

TEST(Commands, FollowupByLineEntryWritesTheTypedBlock) {
  Reader r;
  r.start("");  // no EDITOR: line entry
  ASSERT_TRUE(r.to42());
  ASSERT_TRUE(r.comment(">"));
  EXPECT_NE(r.t.screen().find("Enter lines one at a time.  Period on line by itself to end."),
            std::string::npos)
      << r.t.screen();
  ASSERT_TRUE(step(r.t, "Hello\rWorld\r.\r", "End of comment.  Send? (Y/N):"));
  // Each entered line on a row of its own, one empty row before the question.
  EXPECT_NE(r.t.screen().find(">Hello\n>World\n>.\n\nEnd of comment.  Send? (Y/N):"), std::string::npos)
      << r.t.screen();
  ASSERT_TRUE(step(r.t, "y", "End of message # 42.  (2 left)  Next? (ynq):"));
  ASSERT_NO_FATAL_FAILURE(r.quit());
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")), join42 + "Hello\r\nWorld\r\n.\r\nadd\r\n");
  EXPECT_EQ(tty::changes(r.before, r.d.dir), "new TO.BIX\n");  // no VYNTXT99.TMP
}

TEST(Commands, FollowupInTheEditorQuotesTheMessageAndConvertsLeadingPeriods) {
  Reader r;
  // The editor keeps a copy of what it was given, then appends its lines.
  std::string ed = r.script("ed.sh", "cp \"$1\" " + tty::shq(r.path("given.TMP")) +
                                         "\nprintf 'My reply\\n.quit\\n.\\n\\tindented  \\n' >> \"$1\"\n");
  r.start("EDITOR " + ed + "\r\n");
  ASSERT_TRUE(r.to42());
  ASSERT_TRUE(r.comment("Include original message in followup? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", "End of comment.  Send? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", "End of message # 42.  (2 left)  Next? (ynq):"));
  ASSERT_NO_FATAL_FAILURE(r.quit());

  std::string quote = ">==========\r\n";
  for (auto& l : read42()) quote += ">" + l + "\r\n";
  EXPECT_EQ(tty::readfile(r.path("given.TMP")), "\r\n" + quote);
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")),
            join42 + "\r\n" + quote + "My reply\r\n:quit\r\n:\r\n        indented\r\n.\r\nadd\r\n");
  EXPECT_FALSE(tty::exists(r.path("VYNTXT99.TMP")));  // deleted once copied
}

TEST(Commands, FollowupWithAMissingEditorFallsBackToLineEntry) {
  Reader r;
  r.start("EDITOR " + r.path("no-such-editor") + "\r\n");
  ASSERT_TRUE(r.to42());
  ASSERT_TRUE(r.comment("Include original message in followup? (Y/N):"));
  ASSERT_TRUE(step(r.t, "y", ">"));
  std::string s = r.t.screen();
  size_t a = s.find("###  Editor not found  ###");
  size_t b = s.find("Enter lines one at a time.  Period on line by itself to end.");
  EXPECT_NE(a, std::string::npos) << s;
  EXPECT_NE(b, std::string::npos) << s;
  EXPECT_LT(a, b) << s;
  ASSERT_TRUE(step(r.t, "Typed\r.\r", "End of comment.  Send? (Y/N):"));
  ASSERT_TRUE(step(r.t, "n", "End of message # 42.  (2 left)  Next? (ynq):"));
  ASSERT_NO_FATAL_FAILURE(r.quit());
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")), join42 + "Typed\r\n.\r\nquit\r\n");
  // The comment text file stays as the editor was to get it; the typed lines
  // were kept apart until they were in TO.BIX.
  std::string quote = ">==========\r\n";
  for (auto& l : read42()) quote += ">" + l + "\r\n";
  EXPECT_EQ(tty::readfile(r.path("VYNTXT99.TMP")), "\r\n" + quote);
  EXPECT_FALSE(tty::exists(r.path("VYNLIN99.TMP")));
}

TEST(Commands, QuitAtIncludeOriginalAbandonsTheComment) {
  Reader r;
  std::string ed = r.script("ed.sh", "touch " + tty::shq(r.path("editor-ran")) + "\n");
  r.start("EDITOR " + ed + "\r\n");
  ASSERT_TRUE(r.to42());
  ASSERT_TRUE(r.comment("Include original message in followup? (Y/N):"));
  ASSERT_TRUE(step(r.t, "q", "End of message # 42.  (2 left)  Next? (ynq):"));
  EXPECT_EQ(r.t.screen().find("End of comment"), std::string::npos) << r.t.screen();
  ASSERT_NO_FATAL_FAILURE(r.quit());
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")), join42 + ".\r\nquit\r\n");
  EXPECT_EQ(tty::readfile(r.path("VYNTXT99.TMP")), "\r\n");
  EXPECT_FALSE(tty::exists(r.path("editor-ran")));
}

// An editor that takes the whole screen and waits for Enter: afterwards the
// viewer's screen is back as it was and its keys work.
TEST(Commands, AfterTheEditorTheViewerScreenIsRedrawnAndTheNextKeyWorks) {
  Reader r;
  std::string ed = r.script("ed.sh",
                            "printf '\\033[H\\033[2J*** EDITING %s ***\\n' \"$1\"\n"
                            "read reply\n"
                            "printf 'Edited in place\\n' >> \"$1\"\n");
  r.start("EDITOR " + ed + "\r\n");
  ASSERT_TRUE(r.to42());
  ASSERT_TRUE(r.comment("Include original message in followup? (Y/N):"));
  std::vector<std::string> before;
  {
    std::istringstream in(r.t.screen());
    for (std::string l; std::getline(in, l);) before.push_back(l);
    while (!before.empty() && before.back().empty()) before.pop_back();
  }
  r.t.send("n");
  ASSERT_TRUE(r.t.wait("*** EDITING VYNTXT99.TMP ***")) << r.t.screen();
  EXPECT_EQ(r.t.screen().find("Next? (ynq):"), std::string::npos) << r.t.screen();
  r.t.key("Enter");
  ASSERT_TRUE(step(r.t, "", "End of comment.  Send? (Y/N):"));
  EXPECT_EQ(r.t.screen().find("EDITING"), std::string::npos) << r.t.screen();
  int k = (int)before.size() - 1;  // the row of the Include question
  ASSERT_GE(k, 0);
  for (int i = 0; i < k; i++) EXPECT_EQ(r.t.row(i), before[(size_t)i]) << "row " << i;
  EXPECT_EQ(r.t.row(k), before[(size_t)k] + " N");
  EXPECT_EQ(r.t.row(k + 2), "End of comment.  Send? (Y/N):");

  ASSERT_TRUE(step(r.t, "y", "End of message # 42.  (2 left)  Next? (ynq):"));
  r.t.send("?");
  ASSERT_TRUE(r.t.wait("Valid single-key commands for VYN:")) << r.t.screen();
  ASSERT_TRUE(step(r.t, "", "End of message # 42.  (2 left)  Next? (ynq):"));
  ASSERT_NO_FATAL_FAILURE(r.quit());
  EXPECT_EQ(tty::readfile(r.path("TO.BIX")), join42 + "\r\nEdited in place\r\n.\r\nadd\r\n");
  EXPECT_FALSE(tty::exists(r.path("VYNTXT99.TMP")));
}

}  // namespace
