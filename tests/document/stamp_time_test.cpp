#include "document/stamp_time.h"

#include <gtest/gtest.h>

namespace {

TEST(StampOfTime, DropsTheFractionOfTheSecondForEveryTimeTheFileSystemCanHold) {
  constexpr std::uint64_t kSecond = kFileTimeTicksPerSecond;
  // 2024-03-05 07:08:09 UTC, and the first second of the year 10000, which a 14-digit text of the
  // time could not hold.
  constexpr std::uint64_t k2024 = 133540960890000000;
  constexpr std::uint64_t kYear10000 = 2650467744000000000;
  struct Case {
    std::uint64_t last_write, stamp;
  };
  const Case cases[] = {
      {k2024, k2024},
      {k2024 + 7'500'000, k2024},
      {k2024 + kSecond - 1, k2024},
      {kYear10000 + 1, kYear10000},
      {0x7FFFFFFFFFFFFFFF, 0x7FFFFFFFFFFFFFFF - 0x7FFFFFFFFFFFFFFF % kSecond},
      {kSecond + 1, kSecond},
      // Within the first second of 1601 the whole second would be 0, which stands for no time.
      {1, 1},
      {kSecond - 1, kSecond - 1},
      {0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(StampOfTime(c.last_write), c.stamp) << c.last_write;
}

}  // namespace
