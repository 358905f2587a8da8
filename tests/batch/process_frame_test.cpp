#include "batch/process_frame.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessFrame, OnlyTheWindowsNtFamilyRuns) {
  EXPECT_TRUE(IsRefusedPlatform(0));   // Win32s
  EXPECT_TRUE(IsRefusedPlatform(1));   // Windows 95, 98, Me
  EXPECT_FALSE(IsRefusedPlatform(2));  // Windows NT and its successors
}

}  // namespace
