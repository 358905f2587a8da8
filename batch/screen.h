// Where the program's console text lands, cell by cell, and when the screen buffer scrolls.
//
// Pure bookkeeping: each operation turns the buffer's geometry, its cursor and the pending
// scroll into a short plan of scrolls and row writes that the console then carries out.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/console.h"

namespace screen {

// Every cell the program writes is light grey on black.
inline constexpr unsigned kAttribute = 7;
// Columns of one zone of the progress line.
inline constexpr int kZoneWidth = 14;

// The buffer's width and height and the cursor's place, as the console gives them.
using Geometry = platform::ScreenInfo;

struct Step {
  enum Kind { kScroll, kWrite } kind = kWrite;
  int rows = 0;  // kScroll: how many rows the whole buffer moves up
  int x = 0;     // kWrite: the first cell of the run, in one row
  int y = 0;
  std::size_t from = 0;  // kWrite: the units [from, from + count) of the text
  std::size_t count = 0;
};

struct Plan {
  std::vector<Step> steps;
  int cursor_x = 0;
  int cursor_y = 0;
  bool scroll_due = false;
};

// A text of length units, placed from the cursor onward, wrapping at the right edge and
// scrolling at the bottom. A text that ends in the last cell of the bottom row leaves the cursor
// in column 1 of the bottom row with a scroll due, which the next text or newline carries out.
Plan PlaceText(const Geometry& screen, bool scroll_due, std::size_t length);
// The cursor to column 1 of the next row, scrolling on the bottom row (by two rows when a
// scroll is due).
Plan PlaceNewline(const Geometry& screen, bool scroll_due);
// The cursor to column 1 of its row; a due scroll is cancelled.
Plan PlaceColumnOne(const Geometry& screen);
// The number of blanks that take the cursor to the start of the next zone.
int BlanksToNextZone(int cursor_x);

// One step of the progress line: the cursor to column 1 of its row, a path of path_length units,
// then the blanks up to the next zone, placed as one text of path_length + blanks units.
// The result is the one the three operations give one after the other.
Plan PlaceProgress(const Geometry& screen, std::size_t path_length, std::size_t& blanks);

}  // namespace screen
