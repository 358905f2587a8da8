#include "batch/listing_command.h"

#include <gtest/gtest.h>

namespace {

using namespace std::string_literals;

TEST(ListingCommand,
     QuotesEachValueAndAsksForAUnicodeBareListingOfEveryFileFreeOfRegistrySettings) {
  EXPECT_EQ(
      ListingCommand(u"C:\\WINDOWS\\system32\\cmd.exe", u"D:\\JOBS\\J1\\", u"C:\\TEMP\\1234.TMP"),
      u"\"C:\\WINDOWS\\system32\\cmd.exe\" /D /V:OFF /U /C DIR \"D:\\JOBS\\J1\\DOCUMENT\\*.HTM\" "
      u"/S /B /A:-D >\"C:\\TEMP\\1234.TMP\"");
}

TEST(ListingCommand, PatternAlwaysLiesBelowTheJobRoot) {
  struct Case {
    std::u16string job_root;
    std::u16string pattern;
  };
  const Case cases[] = {
      {u"D:\\JOBS\\J1", u"\"D:\\JOBS\\J1\\DOCUMENT\\*.HTM\""},
      {u"D:\\JOBS\\J1/", u"\"D:\\JOBS\\J1/DOCUMENT\\*.HTM\""},
      {u"\\\\server\\share\\", u"\"\\\\server\\share\\DOCUMENT\\*.HTM\""},
      {u"D:\\100%\\", u"\"D:\\100%\\DOCUMENT\\*.HTM\""},  // a lone percent sign expands nothing
  };
  for (const Case& c : cases) {
    auto command = ListingCommand(u"cmd.exe", c.job_root, u"T.TMP");
    ASSERT_TRUE(command);
    EXPECT_NE(command->find(c.pattern), std::u16string::npos);
  }
}

TEST(ListingCommand, RefusesSettingsThatCannotMakeASafeListing) {
  // A quote would close the value's quotes and let the rest add commands to the line.
  const std::u16string quote = u"D:\\JOBS\\\" & del /q C:\\* & \"";
  // The interpreter would expand the variable into another path.
  const std::u16string variable = u"D:\\JOBS\\%TEMP%\\";
  for (const std::u16string& bad : {quote, variable}) {
    EXPECT_FALSE(ListingCommand(bad, u"D:\\J\\", u"T.TMP"));
    EXPECT_FALSE(ListingCommand(u"cmd.exe", bad, u"T.TMP"));
    EXPECT_FALSE(ListingCommand(u"cmd.exe", u"D:\\J\\", bad));
  }
  // A line break would end the interpreter's command line before the redirection.
  for (const std::u16string& broken : {u"D:\\JOBS\\\nJ1\\"s, u"D:\\JOBS\\\rJ1\\"s}) {
    EXPECT_FALSE(ListingCommand(u"cmd.exe", broken, u"T.TMP"));
    EXPECT_FALSE(ListingCommand(u"cmd.exe", u"D:\\J\\", broken));
  }
  // Two lone percent signs in different settings could enclose a name between them.
  EXPECT_FALSE(ListingCommand(u"cmd.exe", u"D:\\100%\\", u"C:\\T%\\1.TMP"));
  EXPECT_FALSE(ListingCommand(u"cmd.exe", u"", u"T.TMP"));
}

TEST(ListingCommand, HasNoLengthLimit) {
  std::u16string deep = u"D:\\" + std::u16string(600, u'x') + u"\\";
  auto command = ListingCommand(u"cmd.exe", deep, u"T.TMP");
  ASSERT_TRUE(command);
  EXPECT_GT(command->size(), 600u);
}

TEST(ListingEnvironment, DropsDircmdWhateverItsCaseAndKeepsEverythingElse) {
  const std::vector<std::u16string> entries = {
      u"=C:=C:\\Users\\x", u"ComSpec=C:\\WINDOWS\\system32\\cmd.exe",
      u"DIRCMD=/P /O:-D",  u"dircmd=/A",
      u"DirCmd=",          u"DIRCMDX=kept",
      u"MY_DIRCMD=kept",   u"PATH=C:\\WINDOWS"};
  EXPECT_EQ(
      ListingEnvironment(entries),
      (std::vector<std::u16string>{u"=C:=C:\\Users\\x", u"ComSpec=C:\\WINDOWS\\system32\\cmd.exe",
                                   u"DIRCMDX=kept", u"MY_DIRCMD=kept", u"PATH=C:\\WINDOWS"}));
}

}  // namespace
