#include <gtest/gtest.h>

#include "batch/list_file.h"

namespace {

TEST(ListName, NumbersFromKnownTimesOfDay) {
  struct Case {
    unsigned hour, minute, second, millisecond;
    std::uint32_t number;
  };
  for (Case c : {Case{0, 0, 0, 0, 1}, Case{0, 0, 1, 0, 24368286}}) {
    std::uint32_t state = listfile::Seed(c.hour, c.minute, c.second, c.millisecond);
    EXPECT_EQ(listfile::NextNumber(state), c.number);
  }
}

TEST(ListName, SeedIsTheSinglePrecisionPatternOfTheMilliseconds) {
  EXPECT_EQ(listfile::Seed(0, 0, 1, 0), 0x447A0000u);  // 1000.0f
  // 86399999 ms is not representable in single precision: the nearest value is 86400000.
  EXPECT_EQ(listfile::Seed(23, 59, 59, 999), 0x4CA4CB80u);
}

TEST(ListName, EveryDrawStaysWithinRange) {
  std::uint32_t state = listfile::Seed(12, 34, 56, 789);
  for (int i = 0; i < 100000; ++i) {
    std::uint32_t n = listfile::NextNumber(state);
    ASSERT_GE(n, 1u);
    ASSERT_LE(n, 99999999u);
  }
}

TEST(ListName, TheLargestStateGivesTheLargestNumber) {
  std::uint32_t state = 0x4D60AE66u;  // its successor is 2^32 - 1
  EXPECT_EQ(listfile::NextNumber(state), 99999999u);
  EXPECT_EQ(state, 0xFFFFFFFFu);
}

}  // namespace
