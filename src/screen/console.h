// The seam between the program and the terminal. Abstract so that tests can
// drive the screen layer and the keyboard with an in-memory console.
#pragma once

class Console {
 public:
  virtual ~Console() = default;
  virtual int rows() = 0;  // screen size, read afresh after a resize
  virtual int cols() = 0;
  virtual int start_attr() = 0;  // PC attribute (bg * 16 + fg) in effect at start
  // One character with a PC attribute at the cursor; the cursor does not move.
  virtual void put(int ch, int attr) = 0;
  virtual void place(int row, int col) = 0;
  // Move the window up n rows, blanking the freed rows in fill_attr; n = 0 blanks it.
  virtual void scroll(int top, int left, int bottom, int right, int n, int fill_attr) = 0;
  // Is a key waiting; with block, wait (using no CPU) until one is or the size changed.
  // At a change of size the screen shows at once, within the new size, the
  // rows that end at the cursor's row, the cursor on its text; the screen
  // layer's model follows (fitScreen) after each look at the keys.
  virtual bool key_waiting(bool block) = 0;
  // One key: 1 to 255 as the keyboard gives it (Enter 13, Backspace 8); 0 when none.
  virtual int read_key() = 0;
  // Hand the terminal to a shell command and take it back, redrawn; its status.
  virtual int run(const char* command) = 0;
  virtual void flush() = 0;
  // Give the terminal back as it was found. With keep_text the last screen's
  // text stays readable in the terminal afterwards. Safe to call twice.
  virtual void end(bool keep_text) = 0;
  // While a line is typed (on), Ctrl-C is the key 3 and not the end of the
  // program; Ctrl-Z still suspends.
  virtual void typing(bool on) { (void)on; }
  // The display mode of what is drawn from now on: highlight (on) or normal.
  // A terminal without colours shows it by the mode, not by the attribute.
  virtual void highlight(bool on) { (void)on; }
  // Show the screen again as it was drawn (the terminal's may have been
  // overwritten by another program).
  virtual void redraw() {}
};

// Run when a signal (its number) or a terminal gone (0) ends the program,
// just before the end: async-signal-safe calls only.
extern void (*onCutOff)(int sig);

// The ncurses console; fails with a one-line message and status 1 when there
// is no usable terminal.
Console* cursesConsole();
