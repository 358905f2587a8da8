#include "document/stamp_text.h"

#include <gtest/gtest.h>

namespace {

TEST(StampText, FieldsArePaddedWithZeros) {
  struct Case {
    StampFields fields;
    const char* stamp;
  };
  const Case cases[] = {
      {{2024, 3, 5, 7, 8, 9}, "20240305070809"},
      {{1601, 1, 1, 0, 0, 0}, "16010101000000"},
      {{9999, 12, 31, 23, 59, 59}, "99991231235959"},
      {{800, 1, 2, 3, 4, 5}, "08000102030405"},
      // Past the stamp's four year digits there is no stamp.
      {{10000, 1, 1, 0, 0, 0}, "16010101000000"},
      {{30827, 12, 31, 23, 59, 59}, "16010101000000"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatStamp(c.fields), c.stamp);
}

TEST(StampText, FieldsAreReadBackByFixedPositions) {
  struct Case {
    const char* stamp;
    StampFields fields;
  };
  const Case cases[] = {
      {"20240305070809", {2024, 3, 5, 7, 8, 9}},
      {"20240308090908", {2024, 3, 8, 9, 9, 8}},  // 08 and 09 are decimal
      {"2024030507", {2024, 3, 5, 7, 0, 0}},      // missing fields are 0
      {"2024030", {2024, 3, 0, 0, 0, 0}},         // a field read from the characters that exist
      {"", {0, 0, 0, 0, 0, 0}},
      {"202403050708091", {2024, 3, 5, 7, 8, 9}},  // characters past 14 are not read
  };
  for (const Case& c : cases) {
    StampFields f = ParseStamp(c.stamp);
    EXPECT_EQ(f.year, c.fields.year) << c.stamp;
    EXPECT_EQ(f.month, c.fields.month) << c.stamp;
    EXPECT_EQ(f.day, c.fields.day) << c.stamp;
    EXPECT_EQ(f.hour, c.fields.hour) << c.stamp;
    EXPECT_EQ(f.minute, c.fields.minute) << c.stamp;
    EXPECT_EQ(f.second, c.fields.second) << c.stamp;
  }
}

}  // namespace
