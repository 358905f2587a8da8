#include "batch/listing_command.h"

#include <gtest/gtest.h>

namespace {

TEST(ListingCommand, QuotesEachValueAndAsksForAUnicodeBareListing) {
  EXPECT_EQ(
      ListingCommand(u"C:\\WINDOWS\\system32\\cmd.exe", u"D:\\JOBS\\J1\\", u"C:\\TEMP\\1234.TMP"),
      u"\"C:\\WINDOWS\\system32\\cmd.exe\" /U /C DIR \"D:\\JOBS\\J1\\DOCUMENT\\*.HTM\" "
      u"/S /B >\"C:\\TEMP\\1234.TMP\"");
}

TEST(ListingCommand, PutsNoSeparatorAfterTheJobRoot) {
  auto command = ListingCommand(u"cmd.exe", u"D:\\JOBS\\J1", u"T.TMP");
  ASSERT_TRUE(command);
  EXPECT_NE(command->find(u"\"D:\\JOBS\\J1DOCUMENT\\*.HTM\""), std::u16string::npos);
}

TEST(ListingCommand, RefusesAnyValueWithADoubleQuote) {
  // The quote would close the value's quotes and let the rest add commands to the line.
  const std::u16string bad = u"D:\\JOBS\\\" & del /q C:\\* & \"";
  EXPECT_FALSE(ListingCommand(bad, u"D:\\J\\", u"T.TMP"));
  EXPECT_FALSE(ListingCommand(u"cmd.exe", bad, u"T.TMP"));
  EXPECT_FALSE(ListingCommand(u"cmd.exe", u"D:\\J\\", bad));
}

TEST(ListingCommand, HasNoLengthLimit) {
  std::u16string deep = u"D:\\" + std::u16string(600, u'x') + u"\\";
  auto command = ListingCommand(u"cmd.exe", deep, u"T.TMP");
  ASSERT_TRUE(command);
  EXPECT_GT(command->size(), 600u);
}

}  // namespace
