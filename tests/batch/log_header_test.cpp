#include "batch/log_header.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

TEST(LogHeader, TellsTheLocalTimeWithItsOffsetInIso8601) {
  struct Case {
    platform::LocalClock clock;
    const char* shown;
  };
  const Case cases[] = {
      {{2026, 3, 4, 5, 6, 8, 60}, "2026-03-04T05:06:08+01:00"},
      {{2026, 10, 25, 2, 59, 59, 120}, "2026-10-25T02:59:59+02:00"},
      {{1999, 12, 31, 23, 0, 0, 0}, "1999-12-31T23:00:00+00:00"},
      // West of Greenwich, and offsets of part of an hour.
      {{2024, 1, 2, 3, 4, 5, -300}, "2024-01-02T03:04:05-05:00"},
      {{2024, 1, 2, 3, 4, 5, -210}, "2024-01-02T03:04:05-03:30"},
      {{2024, 1, 2, 3, 4, 5, 345}, "2024-01-02T03:04:05+05:45"},
      {{2024, 1, 2, 3, 4, 5, -30}, "2024-01-02T03:04:05-00:30"},
      {{2024, 1, 2, 3, 4, 5, 840}, "2024-01-02T03:04:05+14:00"},
      {{2024, 1, 2, 3, 4, 5, -720}, "2024-01-02T03:04:05-12:00"},
      {{987, 1, 1, 0, 0, 0, 0}, "0987-01-01T00:00:00+00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Narrow(IsoLocalTime(c.clock)), c.shown);
}

TEST(LogHeader, NamesTheTimeTheProgramItsVersionAndTheJob) {
  EXPECT_EQ(LogHeaderText({2026, 3, 4, 5, 6, 8, 60}, u"1.2.3", u"D:\\feines\\f1\\"),
            u"2026-03-04T05:06:08+01:00 cp850toutf8 1.2.3 JOBROOT=D:\\feines\\f1\\");
  EXPECT_EQ(LogHeaderText({2026, 3, 4, 5, 6, 8, 0}, u"1.2.3", u""),
            u"2026-03-04T05:06:08+00:00 cp850toutf8 1.2.3 JOBROOT=");
}

}  // namespace
