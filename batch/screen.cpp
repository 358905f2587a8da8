#include "batch/screen.h"

#include <algorithm>

namespace screen {

Plan PlaceText(const Geometry& screen, bool scroll_due, std::size_t length) {
  Plan plan{{}, screen.cursor_x, screen.cursor_y, scroll_due};
  if (length == 0 || screen.width <= 0 || screen.height <= 0) return plan;
  if (scroll_due) plan.steps.push_back({Step::kScroll, 1});
  plan.scroll_due = false;
  int bottom = screen.height - 1;
  int x = std::clamp(screen.cursor_x, 0, screen.width - 1);
  int y = std::clamp(screen.cursor_y, 0, bottom);
  std::size_t placed = 0;
  while (placed < length) {
    std::size_t room = static_cast<std::size_t>(screen.width - x);
    std::size_t count = std::min(room, length - placed);
    plan.steps.push_back({Step::kWrite, 0, x, y, placed, count});
    placed += count;
    x += static_cast<int>(count);
    if (x < screen.width) break;
    x = 0;
    if (y < bottom) {
      ++y;
    } else if (placed < length) {
      plan.steps.push_back({Step::kScroll, 1});
    } else {
      plan.scroll_due = true;
    }
  }
  plan.cursor_x = x;
  plan.cursor_y = y;
  return plan;
}

Plan PlaceNewline(const Geometry& screen, bool scroll_due) {
  Plan plan{{}, 0, screen.cursor_y, false};
  int bottom = screen.height - 1;
  if (screen.cursor_y >= bottom) {
    plan.steps.push_back({Step::kScroll, scroll_due ? 2 : 1});
    plan.cursor_y = bottom;
  } else {
    plan.cursor_y = screen.cursor_y + 1;
  }
  return plan;
}

Plan PlaceColumnOne(const Geometry& screen) { return Plan{{}, 0, screen.cursor_y, false}; }

int BlanksToNextZone(int cursor_x) { return kZoneWidth - cursor_x % kZoneWidth; }

Plan PlaceProgress(const Geometry& screen, std::size_t path_length, std::size_t& blanks) {
  Plan column_one = PlaceColumnOne(screen);
  Geometry start{screen.width, screen.height, column_one.cursor_x, column_one.cursor_y};
  // A path that ends in the last cell of the bottom row leaves a scroll due, which the blanks
  // then carry out; placed as one text, they simply go on past the edge, with the same scroll.
  Plan path = PlaceText(start, false, path_length);
  blanks = static_cast<std::size_t>(BlanksToNextZone(path.cursor_x));
  return PlaceText(start, false, path_length + blanks);
}

}  // namespace screen
