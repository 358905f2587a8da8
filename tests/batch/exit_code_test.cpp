#include "batch/exit_code.h"

#include <gtest/gtest.h>

namespace {

TEST(ExitCode, OnlyTheValue1AsksForExitCodes) {
  EXPECT_TRUE(AsksForExitCodes(u"1"));
  for (std::u16string_view value : {u"", u"0", u"2", u"01", u"1 ", u" 1", u"yes", u"true", u"-1"}) {
    EXPECT_FALSE(AsksForExitCodes(value)) << std::string(value.begin(), value.end());
  }
}

TEST(ExitCode, TellsWhatWasLeftWhenAskedAndIsZeroOtherwise) {
  struct Case {
    const char* name;
    RunResult result;
    int asked;
  };
  const Case cases[] = {
      {"everything done", {true, true, 0, 0}, 0},
      {"a document left", {true, true, 1, 0}, 1},
      {"many documents left", {true, true, 4000000000ULL, 0}, 1},
      {"a journal kept", {true, true, 0, 1}, 1},
      {"the listing failed or is incomplete", {true, false, 0, 0}, 1},
      {"all of these", {true, false, 3, 2}, 1},
      {"no listing started", {false, false, 0, 0}, 2},
      // The settings that start no listing matter more than what a recovery before it kept.
      {"no listing started, a journal kept", {false, false, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExitCodeOf(c.result, true), c.asked) << c.name;
    EXPECT_EQ(ExitCodeOf(c.result, false), 0) << c.name;
  }
}

}  // namespace
