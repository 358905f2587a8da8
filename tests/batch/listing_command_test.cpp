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

namespace {

TEST(UnsafeSetting, NamesTheFirstSettingThatWouldChangeTheCommandAndWhatInIt) {
  using enum Unsafe;
  struct Case {
    const char* what;
    std::u16string comspec, jobroot, temp;
    std::optional<UnsafeValue> unsafe;
  };
  const Case cases[] = {
      {"safe", u"C:\\cmd.exe", u"D:\\J\\", u"C:\\T", std::nullopt},
      {"one percent sign", u"C:\\cmd.exe", u"D:\\100%\\", u"C:\\T", std::nullopt},
      {"quote", u"C:\\cmd.exe", u"D:\\J\\\" & x", u"C:\\T", UnsafeValue{u"JOBROOT", kQuote}},
      {"line break", u"C:\\cmd.exe", u"D:\\J\\", u"C:\\T\n", UnsafeValue{u"TEMP", kControl}},
      {"control character first", u"C:\\cmd\x01.exe", u"D:\\J\\\"", u"C:\\T",
       UnsafeValue{u"COMSPEC", kControl}},
      {"quote before a control character", u"C:\\\"cmd\x01.exe", u"D:\\J\\", u"C:\\T",
       UnsafeValue{u"COMSPEC", kQuote}},
      {"two percent signs in one", u"C:\\cmd.exe", u"D:\\%TEMP%\\", u"C:\\T",
       UnsafeValue{u"JOBROOT", kPercent}},
      {"the second percent sign's setting", u"C:\\cmd.exe", u"D:\\100%\\", u"C:\\50%",
       UnsafeValue{u"TEMP", kPercent}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UnsafeSetting({{u"COMSPEC", c.comspec}, {u"JOBROOT", c.jobroot}, {u"TEMP", c.temp}}),
              c.unsafe)
        << c.what;
  }
}

TEST(PlainJobRoot, ExtendedFormsNameTheirFolderAndDeviceFormsNone) {
  struct Case {
    std::u16string value;
    std::u16string plain;  // empty for a device
  };
  const Case cases[] = {
      {u"D:\\Jobs\\J1\\", u"D:\\Jobs\\J1\\"},
      {u"J1", u"J1"},
      {u"\\\\server\\share\\J1\\", u"\\\\server\\share\\J1\\"},
      {u"\\\\?\\D:\\Jobs\\J1\\", u"D:\\Jobs\\J1\\"},
      {u"\\\\?\\d:\\", u"d:\\"},
      {u"\\\\?\\UNC\\server\\share\\J1\\", u"\\\\server\\share\\J1\\"},
      {u"\\\\?\\unc\\server\\share\\", u"\\\\server\\share\\"},
      {u"\\\\.\\D:\\Jobs\\", u""},
      {u"\\\\.\\", u""},
      {u"\\\\.", u""},
      {u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\Jobs\\", u""},
      {u"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\Jobs\\", u""},
      {u"\\\\?\\D:", u""},
      {u"\\\\?\\D:/Jobs", u""},
      {u"\\\\?\\UNC\\", u""},
      {u"\\\\?\\UNC\\.\\D:\\Jobs\\", u""},
      {u"\\\\?\\UNC\\?\\D:\\Jobs\\", u""},
      {u"//?/D:/Jobs/", u""},
      {u"//./D:/Jobs/", u""},
      {u"\\??\\D:\\Jobs\\", u""},
      {u"/?\?/D:/Jobs/", u""},
  };
  for (const Case& c : cases) {
    JobRootValue root = PlainJobRoot(c.value);
    EXPECT_EQ(root.device, c.plain.empty()) << std::string(c.value.begin(), c.value.end());
    EXPECT_EQ(root.path, c.plain) << std::string(c.value.begin(), c.value.end());
  }
}

TEST(IsFullProgramPath, OnlyDriveAbsoluteAndUncPaths) {
  for (const std::u16string full :
       {u"C:\\Windows\\System32\\cmd.exe", u"c:/windows/cmd.exe", u"\\\\server\\share\\cmd.exe",
        u"\\\\server\\share\\bin\\cmd.exe"}) {
    EXPECT_TRUE(IsFullProgramPath(full)) << std::string(full.begin(), full.end());
  }
  for (const std::u16string other :
       {u"cmd.exe", u"cmd", u"bin\\cmd.exe", u"..\\cmd.exe", u"C:cmd.exe", u"\\cmd.exe",
        u"\\\\server\\cmd.exe", u"\\\\server\\share", u"\\\\server\\share\\", u"\\\\\\share\\x",
        u"\\\\.\\C:\\cmd.exe", u"\\\\?\\C:\\cmd.exe", u""}) {
    EXPECT_FALSE(IsFullProgramPath(other)) << std::string(other.begin(), other.end());
  }
}

TEST(FitsTheInterpreter, ThePatternStaysBelowTheClassicLimit) {
  // "DOCUMENT\*.HTM" is 14 units: a job root of 245 makes a pattern of 259, the most cmd takes.
  const std::u16string fits = u"D:\\" + std::u16string(241, u'j') + u"\\";
  ASSERT_EQ(fits.size(), 245u);
  EXPECT_TRUE(FitsTheInterpreter(fits));
  EXPECT_FALSE(FitsTheInterpreter(u"D:\\" + std::u16string(242, u'j') + u"\\"));
  // The separator that ListingCommand adds counts too.
  EXPECT_TRUE(FitsTheInterpreter(u"D:\\" + std::u16string(241, u'j')));
  EXPECT_FALSE(FitsTheInterpreter(u"D:\\" + std::u16string(242, u'j')));
}

}  // namespace
