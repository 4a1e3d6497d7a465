// An in-memory console: a grid of cells with their attributes and a script of
// keys, in which "no key this poll" can be scripted too.
#pragma once
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/console.h"

constexpr int NOKEY = -1;  // in a key script: the next poll finds no key

// Thrown when the program waits for a key and the script has none left.
struct NoMoreKeys : std::runtime_error {
  NoMoreKeys() : std::runtime_error("key script exhausted") {}
};

class MemConsole : public Console {
 public:
  struct Cell {
    char ch = ' ';
    int attr = 0x07;
  };
  int nrows, ncols, sattr;
  int row = 0, col = 0;
  std::vector<Cell> cells;
  std::deque<int> keys;
  long polls = 0, emptypolls = 0, blocks = 0, flushes = 0, redraws = 0;
  bool highlighted = false;           // the display mode the layer said it draws
  std::vector<std::string> commands;  // what run() was given
  int runstatus = 0;                  // what run() returns
  bool ended = false, kept = false;
  std::string written;  // every character put, a line end at each change of row

  explicit MemConsole(int r = 25, int c = 80, int a = 0x07)
      : nrows(r), ncols(c), sattr(a), cells((size_t)(r * c)) {}

  int rows() override { return nrows; }
  int cols() override { return ncols; }
  int start_attr() override { return sattr; }
  void put(int ch, int attr) override {
    written += (char)ch;
    if (row >= 0 && row < nrows && col >= 0 && col < ncols)
      cells[(size_t)(row * ncols + col)] = Cell{(char)ch, attr};
  }
  void place(int r, int c) override {
    if (r != row) written += '\n';
    row = r;
    col = c;
  }
  void scroll(int top, int left, int bottom, int right, int n, int fill) override {
    for (int r = top; r <= bottom; r++)
      for (int c = left; c <= right; c++) {
        int from = r + n;
        Cell v{' ', fill};
        if (n > 0 && from <= bottom) v = at(from, c);
        cells[(size_t)(r * ncols + c)] = v;
      }
  }
  bool key_waiting(bool block) override {
    polls++;
    if (block) blocks++;
    while (!keys.empty() && keys.front() == NOKEY) {
      keys.pop_front();
      if (!block) {
        emptypolls++;
        return false;
      }
    }
    if (keys.empty()) {
      if (block) throw NoMoreKeys();
      emptypolls++;
      return false;
    }
    return true;
  }
  int read_key() override {
    if (keys.empty() || keys.front() == NOKEY) return 0;
    int k = keys.front();
    keys.pop_front();
    return k;
  }
  int run(const char* command) override {
    commands.emplace_back(command);
    return runstatus;
  }
  void flush() override { flushes++; }
  void redraw() override { redraws++; }
  void highlight(bool on) override { highlighted = on; }
  void end(bool keep_text) override {
    ended = true;
    kept = keep_text;
  }

  // Test helpers.
  Cell at(int r, int c) const { return cells[(size_t)(r * ncols + c)]; }
  std::string line(int r) const {  // a row without its trailing blanks
    std::string s;
    for (int c = 0; c < ncols; c++) s += at(r, c).ch;
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }
  std::string text() const {  // every row, trailing blank rows dropped
    std::string s;
    int last = nrows - 1;
    while (last >= 0 && line(last).empty()) last--;
    for (int r = 0; r <= last; r++) s += line(r) + "\n";
    return s;
  }
  // n polls that find no key: the viewer polls once after each line it shows.
  void idle(int n) { keys.insert(keys.end(), (size_t)n, NOKEY); }
  void type(const std::string& s) {
    for (unsigned char ch : s) keys.push_back(ch);
  }
};
