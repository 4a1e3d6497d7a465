// The screen layer on the in-memory console: control characters, tab stops,
// scrolling in the current attribute, colours and the cleared screen.
#include "fixture.h"

namespace {

// Every test starts from a cleared screen: the base SetUp runs first, then clear() homes the
// cursor, returns to normal mode and takes the console's size. The tests check the layer's own
// cursor, xpos and ypos, as well as what reached the console in mc.
class ScreenLayer : public VynTest {
 protected:
  void SetUp() override {
    VynTest::SetUp();
    clear();
  }
  void put(const std::string& s) {
    // The unsigned loop variable passes bytes above 127 to myputc as 128 to 255, not as negative
    // values.
    for (unsigned char c : s) myputc(c);
  }
  // Fill rows 0..n-1 with "row0", "row1", ... and leave the cursor below.
  void rows(int n) {
    // The line feed comes before each row but the first, so the cursor stays at the end of the
    // last text: rows(25) fills 25 rows without scrolling.
    for (int r = 0; r < n; r++) myprintf("%srow%d", r ? "\n" : "", r);
  }
};

// A tab goes to the next multiple of 8 but not past 72: 5 gives 8, 8 gives 16, while 72 and 90
// stay. Backspace stops at the top left corner.
TEST_F(ScreenLayer, TabStopsBackspaceAndCarriageReturn) {
  struct Case {
    int from;
    std::string keys;
    int to;
  } cases[] = {
      {0, "\t", 8},   {5, "\t", 8}, {7, "\t", 8}, {8, "\t", 16}, {71, "\t", 72},     {72, "\t", 72},
      {90, "\t", 90}, {0, "\b", 0}, {3, "\b", 2}, {40, "\r", 0}, {3, "\b\b\b\b", 0},
  };
  for (const auto& c : cases) {
    clear();
    xpos = c.from;
    // Assigning xpos does not move the console's cursor; without setpos the check of mc.col would
    // start from column 0.
    setpos(ypos, xpos);
    put(c.keys);
    EXPECT_EQ(xpos, c.to) << c.from << " " << (int)c.keys[0];
    EXPECT_EQ(ypos, 0);
    EXPECT_EQ(mc.col, c.to);
  }
}

TEST_F(ScreenLayer, TabWritesBlanksInTheCurrentAttributeAndBackspaceErasesNothing) {
  put("ab");
  standout();
  put("\t");
  standend();
  // The tab ended at column 8, so two backspaces give 6 and the blanks in columns 2 to 7 keep
  // attribute 0x70.
  put("\b\b");
  EXPECT_EQ(mc.line(0), "ab");
  for (int c = 2; c < 8; c++) EXPECT_EQ(mc.at(0, c).attr, 0x70) << c;
  EXPECT_EQ(mc.at(0, 8).attr, 0x07);
  EXPECT_EQ(xpos, 6);
}

TEST_F(ScreenLayer, LineFeedMovesDownToColumnZero) {
  put("abc\n");
  EXPECT_EQ(ypos, 1);
  EXPECT_EQ(xpos, 0);
  EXPECT_EQ(mc.row, 1);
  EXPECT_EQ(mc.col, 0);
}

TEST_F(ScreenLayer, LineFeedOnTheLastRowScrollsInTheCurrentAttribute) {
  rows(25);
  ASSERT_EQ(ypos, 24);
  standout();
  put("\n");
  EXPECT_EQ(ypos, 24);
  EXPECT_EQ(xpos, 0);
  EXPECT_EQ(mc.line(0), "row1");
  EXPECT_EQ(mc.line(23), "row24");
  EXPECT_EQ(mc.line(24), "");
  for (int c = 0; c < 80; c++) ASSERT_EQ(mc.at(24, c).attr, 0x70) << c;
  // Only the row that scrolled in is reversed; the text written before standout() moves up with
  // its own attribute.
  EXPECT_EQ(mc.at(23, 0).attr, 0x07);
}

TEST_F(ScreenLayer, RowsFromLinesOnAreNeverTouched) {
  for (int r = 10; r < 25; r++)
    for (int c = 0; c < 80; c++) mc.cells[(size_t)(r * 80 + c)] = {'Z', 0x42};
  // Set by hand after SetUp, because clear() would take the size from the console again. Thirty
  // rows in ten scroll 20 times, which leaves row20 at the top.
  lines = 10;
  rows(30);
  EXPECT_EQ(ypos, 9);
  EXPECT_EQ(mc.line(0), "row20");
  EXPECT_EQ(mc.line(9), "row29");
  for (int r = 10; r < 25; r++) EXPECT_EQ(mc.line(r), std::string(80, 'Z')) << r;
  EXPECT_EQ(mc.at(24, 79).attr, 0x42);
}

TEST_F(ScreenLayer, OtherCodesAreWrittenAsTheyAre) {
  put("\a\v\f");
  myputc(200);
  myputc((char)0xe9);  // a negative char writes its low byte
  EXPECT_EQ(mc.at(0, 0).ch, 7);
  EXPECT_EQ(mc.at(0, 1).ch, 11);
  EXPECT_EQ(mc.at(0, 2).ch, 12);
  EXPECT_EQ((unsigned char)mc.at(0, 3).ch, 200);
  EXPECT_EQ((unsigned char)mc.at(0, 4).ch, 0xe9);
  EXPECT_EQ(ypos, 0);
}

TEST_F(ScreenLayer, PastTheEdgeTheLineGoesOnAtTheNextRow) {
  xpos = 78;
  setpos(ypos, xpos);
  put("xyz");
  EXPECT_EQ(mc.line(0), std::string(78, ' ') + "xy");
  EXPECT_EQ(mc.line(1), "z");
  EXPECT_EQ(ypos, 1);
  EXPECT_EQ(xpos, 1);
  // A line exactly as wide as the screen takes one row: its line end the next.
  clear();
  // The wrap waits for the next character: after 80 of them the line feed moves to row 1, not row
  // 2.
  put(std::string(80, 'a') + "\nb");
  EXPECT_EQ(mc.line(0), std::string(80, 'a'));
  EXPECT_EQ(mc.line(1), "b");
  // On the last row the area scrolls.
  clear();
  rows(25);
  // Five columns of row 24 are taken, so 75 fit; the other five force one scroll.
  put(std::string(80, 'c'));
  EXPECT_EQ(mc.line(23), "row24" + std::string(75, 'c'));
  EXPECT_EQ(mc.line(24), "ccccc");
  EXPECT_EQ(mc.line(0), "row1");
}

TEST_F(ScreenLayer, BackspaceGoesBackOverTheRowsAWideLineFilled) {
  xpos = 75;
  setpos(ypos, xpos);
  put("abcdefgh");  // abcde on row 0, fgh on row 1
  // Backspace only moves, so the blank does the erasing. Six rounds remove h, g, f, then e, d, c
  // across the row boundary, leaving column 77.
  for (int i = 0; i < 6; i++) put("\b \b");
  EXPECT_EQ(mc.line(0), std::string(75, ' ') + "ab");
  EXPECT_EQ(mc.line(1), "");
  EXPECT_EQ(ypos, 0);
  EXPECT_EQ(xpos, 77);
  put("Z");
  EXPECT_EQ(mc.line(0), std::string(75, ' ') + "abZ");
}

TEST_F(ScreenLayer, TheProgramsOwnTextBreaksAtABlank) {
  struct Case {
    int cols;
    std::string text;
    std::vector<std::string> rows;
  } cases[] = {
      {20, "Cannot open the file named here", {"Cannot open the file", "named here"}},
      {20, "one two  three four five", {"one two  three four", "five"}},
      {10, "abcdefghijklmn op", {"abcdefghij", "klmn op"}},  // a word wider than the screen
      {20, "fits in one row", {"fits in one row"}},
      {16, "End of message # 12.", {"End of message #", "12."}},  // the blank at the edge is the break
  };
  for (const auto& c : cases) {
    MemConsole m(25, c.cols);
    con = &m;
    clear();
    myprintf("%s", c.text.c_str());
    for (size_t r = 0; r < c.rows.size(); r++) EXPECT_EQ(m.line((int)r), c.rows[r]) << c.text;
    EXPECT_EQ(m.line((int)c.rows.size()), "") << c.text;
  }
  // Each m ends with its loop pass, so con must not keep pointing at it.
  con = &mc;
}

// Mode 0 takes the first pair of colours, mode 2 the second: 4 * 16 + 15 is 0x4f. Background 16
// gives 0x107, cut to 0x07.
TEST_F(ScreenLayer, AttributeIsBackgroundTimesSixteenPlusForegroundInEightBits) {
  struct Case {
    int ic[4], mode, attr;
  } cases[] = {
      {{7, 0, 0, 7}, 0, 0x07},   {{7, 0, 0, 7}, 2, 0x70},   {{14, 1, 15, 4}, 0, 0x1e},
      {{14, 1, 15, 4}, 2, 0x4f}, {{15, 15, 0, 0}, 0, 0xff}, {{7, 16, 0, 0}, 0, 0x07},
  };
  for (const auto& c : cases) {
    memcpy(icolor, c.ic, sizeof icolor);
    imode = c.mode;
    EXPECT_EQ(currentAttribute(), c.attr) << c.ic[0] << "," << c.ic[1] << " mode " << c.mode;
    // clr() keeps the mode under test; clear() would set imode back to 0.
    clr();
    put("x");
    EXPECT_EQ(mc.at(0, 0).attr, c.attr);
    EXPECT_EQ(mc.at(24, 79).attr, c.attr);  // clr blanks in it too
  }
}

TEST_F(ScreenLayer, ClearHomesInNormalModeAndTakesANewTerminalSize) {
  icolor[0] = 14;
  icolor[1] = 1;
  standout();
  rows(5);
  MemConsole wide(30, 100);
  con = &wide;
  clear();
  EXPECT_EQ(imode, 0);
  EXPECT_EQ(xpos, 0);
  EXPECT_EQ(ypos, 0);
  EXPECT_EQ(wide.row, 0);
  EXPECT_EQ(wide.col, 0);
  EXPECT_EQ(lines, 30);
  EXPECT_EQ(cols, 100);
  // 1 * 16 + 14: the blanks are in the normal colours although standout() was on.
  EXPECT_EQ(wide.at(29, 99).attr, 0x1e);
  rows(31);
  EXPECT_EQ(wide.line(29), "row30");  // the scroll covers the new area
}

TEST_F(ScreenLayer, StartColoursComeBackAtTheEnd) {
  // Low four bits 14 are the foreground; the high four are 13, which without its top bit gives
  // background 5.
  MemConsole blue(30, 90, 0xde);  // a blink or bright background bit is dropped
  con = &blue;
  initvid();
  EXPECT_EQ(lines, 30);
  EXPECT_EQ(cols, 90);
  EXPECT_EQ(icolor[0], 7);  // the colours in use are not taken from the screen
  standout();
  exitvid();
  EXPECT_EQ(imode, 0);
  EXPECT_EQ(icolor[0], 14);
  EXPECT_EQ(icolor[1], 5);
  EXPECT_EQ(icolor[2], 0);
  EXPECT_EQ(icolor[3], 7);
}

TEST_F(ScreenLayer, MyprintfLosesNothingOfALongLine) {
  // With 5000 columns neither text wraps, so xpos is the number of characters written.
  MemConsole big(3, 5000);
  con = &big;
  clear();
  std::string s(300, 'a');
  s[299] = 'z';
  myprintf("%s|", s.c_str());
  EXPECT_EQ(big.line(0), s + "|");
  clear();
  std::string huge(5000, 'b');
  myprintf("%s", huge.c_str());  // cut only at 4095
  EXPECT_EQ(xpos, 4095);
}

TEST_F(ScreenLayer, VputchOfNulOutputsNothing) {
  vputch('A');
  vputch(0);
  vputch('%');
  EXPECT_EQ(mc.line(0), "A%");
  EXPECT_EQ(xpos, 2);
}

TEST_F(ScreenLayer, NoFlushPerCharacter) {
  long before = mc.flushes;
  // Forty rows on 25 also scroll 15 times, so scrolling must not flush either.
  rows(40);
  EXPECT_EQ(mc.flushes, before);
}

}  // namespace
