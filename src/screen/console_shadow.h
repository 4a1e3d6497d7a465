// What the screen shows, kept beside curses: when the terminal shrinks,
// curses keeps only its top rows, and the cursor's row may be among those
// cut. Rows and columns beyond these are never kept (they show blank after
// a resize). A cell is a curses character with its attributes.
#pragma once
#include <cstdint>
#include <cstring>

class ScreenShadow {
 public:
  static constexpr int MAXROWS = 256, MAXCOLS = 512;

  // Blank until drawn: a cell never written shows as a blank after a resize.
  ScreenShadow() {
    for (auto& row : cells)
      for (uint32_t& v : row) v = ' ';
  }

  // Cell r, c is v, on a screen of rows x cols.
  void set(int r, int c, uint32_t v, int rows, int cols) {
    if (r < MAXROWS && c < MAXCOLS) cells[r][c] = v;
    drawnRows = rows;
    drawnCols = cols;
  }
  // Rows top to bottom, their first w columns, moved up n; the freed rows blank.
  void moveUp(int top, int bottom, int n, int w, uint32_t blank) {
    if (bottom >= MAXROWS) bottom = MAXROWS - 1;
    if (w > MAXCOLS) w = MAXCOLS;
    for (int r = top; r <= bottom; r++)
      if (r + n <= bottom)
        memcpy(cells[r], cells[r + n], (size_t)w * sizeof(uint32_t));
      else
        for (int c = 0; c < w; c++) cells[r][c] = blank;
  }
  // The screen is now rows x cols: the rows that end at the cursor's row
  // (cur) move up so that it is in sight, and only what the new size shows
  // stays. The cursor's row after it.
  int fit(int cur, int rows, int cols) {
    int oldRows = drawnRows < MAXROWS ? drawnRows : MAXROWS;
    int oldCols = drawnCols < MAXCOLS ? drawnCols : MAXCOLS;
    cur = cur < 0 ? 0 : (oldRows > 0 && cur >= oldRows ? oldRows - 1 : cur);
    int up = cur - (rows - 1);
    if (up > 0) {
      moveUp(0, oldRows - 1, up, oldCols, ' ');
      cur -= up;
    }
    for (int r = 0; r < MAXROWS; r++)
      for (int c = 0; c < MAXCOLS; c++)
        if (r >= oldRows || c >= oldCols || r >= rows || c >= cols) cells[r][c] = ' ';
    drawnRows = rows;
    drawnCols = cols;
    return cur;
  }
  uint32_t at(int r, int c) const { return r < MAXROWS && c < MAXCOLS ? cells[r][c] : ' '; }

 private:
  uint32_t cells[MAXROWS][MAXCOLS];
  int drawnRows = 0, drawnCols = 0;  // the size it was drawn for
};
