// Console placement against a model of a screen buffer: rows of cells and a cursor.
#include "batch/screen.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Buffer {
  int width;
  int height;
  std::vector<std::string> rows;
  int x = 0;
  int y = 0;
  bool due = false;
  int scrolled = 0;

  Buffer(int w, int h, int cx, int cy)
      : width(w), height(h), rows(static_cast<std::size_t>(h), std::string(w, '.')), x(cx), y(cy) {}

  screen::Geometry Geometry() const { return {width, height, x, y}; }

  void Apply(const screen::Plan& plan, const std::string& text = {}) {
    for (const screen::Step& step : plan.steps) {
      if (step.kind == screen::Step::kScroll) {
        for (int i = 0; i < step.rows; ++i) {
          rows.erase(rows.begin());
          rows.push_back(std::string(static_cast<std::size_t>(width), ' '));
        }
        scrolled += step.rows;
      } else {
        ASSERT_GE(step.x, 0);
        ASSERT_LE(step.x + static_cast<int>(step.count), width);
        ASSERT_LT(step.y, height);
        rows[static_cast<std::size_t>(step.y)].replace(static_cast<std::size_t>(step.x), step.count,
                                                       text, step.from, step.count);
      }
    }
    x = plan.cursor_x;
    y = plan.cursor_y;
    due = plan.scroll_due;
  }
  void Text(const std::string& text) {
    Apply(screen::PlaceText(Geometry(), due, text.size()), text);
  }
  void Newline() { Apply(screen::PlaceNewline(Geometry(), due)); }
  void ColumnOne() { Apply(screen::PlaceColumnOne(Geometry())); }
  void Zone() { Text(std::string(static_cast<std::size_t>(screen::BlanksToNextZone(x)), ' ')); }
};

TEST(Screen, TextStaysInItsRowAndTheCursorFollows) {
  Buffer b(10, 3, 2, 1);
  b.Text("abc");
  EXPECT_EQ(b.rows, (std::vector<std::string>{"..........", "..abc.....", ".........."}));
  EXPECT_EQ(b.x, 5);
  EXPECT_EQ(b.y, 1);
  EXPECT_FALSE(b.due);
}

TEST(Screen, TextWrapsAtTheRightEdge) {
  Buffer b(4, 3, 2, 0);
  b.Text("abcdefg");
  EXPECT_EQ(b.rows, (std::vector<std::string>{"..ab", "cdef", "g..."}));
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(b.y, 2);
}

TEST(Screen, TextEndingAtARowEndMovesTheCursorToTheNextRow) {
  Buffer b(4, 3, 0, 0);
  b.Text("abcd");
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 1);
  EXPECT_FALSE(b.due);
  EXPECT_EQ(b.scrolled, 0);
}

TEST(Screen, TextGoingBelowTheBottomRowScrollsFirst) {
  Buffer b(4, 2, 2, 1);
  b.Text("abcdef");
  EXPECT_EQ(b.rows, (std::vector<std::string>{"..ab", "cdef"}));
  EXPECT_EQ(b.scrolled, 1);
  // Ended in the last cell of the bottom row: column 1 of the bottom row, one scroll due.
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 1);
  EXPECT_TRUE(b.due);
}

TEST(Screen, DueScrollHappensBeforeTheNextText) {
  Buffer b(4, 2, 0, 1);
  b.Text("abcd");
  ASSERT_TRUE(b.due);
  EXPECT_EQ(b.scrolled, 0);
  b.Text("x");
  EXPECT_EQ(b.rows, (std::vector<std::string>{"abcd", "x   "}));
  EXPECT_EQ(b.scrolled, 1);
  EXPECT_FALSE(b.due);
}

TEST(Screen, ColumnOneCancelsTheDueScroll) {
  Buffer b(4, 2, 0, 1);
  b.Text("abcd");
  b.ColumnOne();
  EXPECT_FALSE(b.due);
  b.Text("xy");
  EXPECT_EQ(b.rows, (std::vector<std::string>{"....", "xycd"}));
  EXPECT_EQ(b.scrolled, 0);
}

TEST(Screen, NewlineWithADueScrollScrollsTwoRows) {
  Buffer b(4, 3, 0, 2);
  b.Text("abcd");
  b.Newline();
  EXPECT_EQ(b.scrolled, 2);
  EXPECT_EQ(b.rows, (std::vector<std::string>{"abcd", "    ", "    "}));
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 2);
}

TEST(Screen, NewlineMovesDownOrScrollsAtTheBottom) {
  Buffer b(4, 2, 3, 0);
  b.Newline();
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.y, 1);
  EXPECT_EQ(b.scrolled, 0);
  b.Newline();
  EXPECT_EQ(b.y, 1);
  EXPECT_EQ(b.scrolled, 1);
}

TEST(Screen, EmptyTextChangesNothing) {
  Buffer b(4, 2, 0, 1);
  b.Text("abcd");
  b.Text("");
  EXPECT_TRUE(b.due);
  EXPECT_EQ(b.scrolled, 0);
}

TEST(Screen, NextZoneFillsToTheNextMultipleOfFourteen) {
  struct Case {
    int column;
    int blanks;
  };
  for (Case c : {Case{0, 14}, Case{1, 13}, Case{13, 1}, Case{14, 14}, Case{15, 13}, Case{27, 1}}) {
    EXPECT_EQ(screen::BlanksToNextZone(c.column), c.blanks) << "column " << c.column;
  }
}

TEST(Screen, ProgressStepIsColumnOneTextAndZoneInOne) {
  // Every start and path length around the row ends and the bottom row, with and without a
  // scroll due, against the three operations one after the other.
  for (int width : {14, 15, 20}) {
    for (int start_x = 0; start_x < width; ++start_x) {
      for (int start_y = 0; start_y < 3; ++start_y) {
        for (bool due : {false, true}) {
          for (std::size_t length = 0; length <= static_cast<std::size_t>(3 * width); ++length) {
            std::string path(length, 'p');
            for (std::size_t i = 0; i < length; ++i) path[i] = static_cast<char>('a' + i % 26);
            Buffer stepwise(width, 3, start_x, start_y);
            stepwise.due = due && start_y == 2;
            Buffer at_once = stepwise;
            stepwise.ColumnOne();
            stepwise.Text(path);
            stepwise.Zone();
            std::size_t blanks = 0;
            screen::Plan plan = screen::PlaceProgress(at_once.Geometry(), length, blanks);
            at_once.Apply(plan, path + std::string(blanks, ' '));
            ASSERT_EQ(at_once.rows, stepwise.rows) << width << " " << start_x << " " << length;
            ASSERT_EQ(at_once.x, stepwise.x);
            ASSERT_EQ(at_once.y, stepwise.y);
            ASSERT_EQ(at_once.due, stepwise.due);
            ASSERT_EQ(at_once.scrolled, stepwise.scrolled);
          }
        }
      }
    }
  }
}

TEST(Screen, ProgressLineLeavesTheTailOfALongerPathVisible) {
  Buffer b(50, 3, 0, 1);
  for (const char* path : {"C:\\JOB\\DOCUMENT\\LONGER-NAME.HTM", "C:\\JOB\\A.HTM"}) {
    b.ColumnOne();
    b.Text(path);
    b.Zone();
  }
  // 31 characters and 11 blanks, then 12 characters and 2 blanks over them.
  EXPECT_EQ(b.rows[1], "C:\\JOB\\A.HTM  T\\LONGER-NAME.HTM           ........");
  EXPECT_EQ(b.x, 14);
  EXPECT_EQ(b.y, 1);
}

TEST(Screen, PathLongerThanTheRowWrapsAndTheNextPathStartsBelow) {
  Buffer b(16, 3, 0, 0);
  for (const char* path : {"C:\\ABCDEFGHIJKLM.HTM", "C:\\B.HTM"}) {
    b.ColumnOne();
    b.Text(path);
    b.Zone();
  }
  EXPECT_EQ(b.rows[0], "C:\\ABCDEFGHIJKLM");
  EXPECT_EQ(b.rows[1], "C:\\B.HTM      ..");
}

}  // namespace
