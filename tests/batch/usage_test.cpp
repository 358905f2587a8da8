#include "batch/usage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Arguments = std::vector<std::u16string>;

TEST(CommandLine, SplitsAsTheRuntimeDoesAfterTheProgramsName) {
  struct Case {
    std::u16string line;
    Arguments arguments;
  };
  const Case cases[] = {
      {u"cp850toutf8.exe", {}},
      {u"\"C:\\Program Files\\cp850toutf8.exe\"", {}},
      {u"\"C:\\Program Files\\cp850toutf8.exe\" /?", {u"/?"}},
      {u"cp850toutf8.exe   -h\t--help ", {u"-h", u"--help"}},
      {u"x \"a b\" c", {u"a b", u"c"}},
      {u"x a\"b c\"d", {u"ab cd"}},
      {u"x \"\"", {u""}},
      {u"x a\\\\\\\"b", {u"a\\\"b"}},    // 2n + 1 backslashes: n and a quote
      {u"x a\\\\\"b c\"", {u"a\\b c"}},  // 2n: n, and the quote opens
      {u"x a\\b\\\\c", {u"a\\b\\\\c"}},  // backslashes before anything else stay
      {u"x \"a\"\"b\"", {u"a\"b"}},      // a doubled quote within quotes
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitCommandLine(c.line), c.arguments) << std::string(c.line.begin(), c.line.end());
  }
}

// The spelling in lower case, in upper case, and with every other letter upper case.
std::vector<std::u16string> Casings(std::u16string_view spelling) {
  std::u16string upper(spelling), mixed(spelling);
  for (std::size_t i = 0; i < spelling.size(); ++i) {
    if (spelling[i] >= u'a' && spelling[i] <= u'z') {
      upper[i] = static_cast<char16_t>(spelling[i] - u'a' + u'A');
      if (i % 2 == 1) mixed[i] = upper[i];
    }
  }
  return {std::u16string(spelling), upper, mixed};
}

TEST(CommandLine, EveryUsualSpellingOfHelpAndVersionInAnyCase) {
  struct Case {
    std::u16string_view spelling;
    Request request;
  };
  const Case cases[] = {
      {u"/?", Request::kUsage},         {u"-?", Request::kUsage},
      {u"/h", Request::kUsage},         {u"-h", Request::kUsage},
      {u"/help", Request::kUsage},      {u"-help", Request::kUsage},
      {u"--help", Request::kUsage},     {u"--version", Request::kVersion},
      {u"/version", Request::kVersion},
  };
  for (const Case& c : cases) {
    for (const std::u16string& spelling : Casings(c.spelling)) {
      EXPECT_EQ(RequestOf({spelling}), c.request) << std::string(spelling.begin(), spelling.end());
      // Among arguments that are ignored, too.
      EXPECT_EQ(RequestOf({u"ignored", spelling}), c.request)
          << std::string(spelling.begin(), spelling.end());
    }
  }
}

TEST(CommandLine, OnlyTheHelpAndVersionSwitchesChangeWhatIsDone) {
  struct Case {
    Arguments arguments;
    Request request;
  };
  const Case cases[] = {
      {{}, Request::kRun},
      {{u"--version", u"/?"}, Request::kUsage},
      {{u"/VERSION", u"-Help"}, Request::kUsage},
      // Anything else is ignored, as callers may pass it: the run goes on.
      {{u"/??"}, Request::kRun},
      {{u"help"}, Request::kRun},
      {{u"--h"}, Request::kRun},
      {{u"/helpme"}, Request::kRun},
      {{u"-hel"}, Request::kRun},
      {{u"---help"}, Request::kRun},
      {{u"/version:"}, Request::kRun},
      {{u"-version"}, Request::kRun},
      {{u"-v"}, Request::kRun},
      {{u"/s", u"D:\\feines\\f1"}, Request::kRun},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RequestOf(c.arguments), c.request)
        << (c.arguments.empty() ? "" : std::string(c.arguments[0].begin(), c.arguments[0].end()));
  }
}

TEST(Usage, NamesTheVersionTheSettingsAndEveryLineARunEndsWith) {
  std::u16string text = UsageText(u"9.8.7");
  EXPECT_TRUE(text.starts_with(VersionText(u"9.8.7")));
  EXPECT_EQ(VersionText(u"9.8.7"), u"cp850toutf8 9.8.7\r\n");
  // Every line ends in CR LF, like every other line the program writes.
  for (std::size_t at = text.find(u'\n'); at != std::u16string::npos;
       at = text.find(u'\n', at + 1)) {
    EXPECT_TRUE(at > 0 && text[at - 1] == u'\r') << at;
  }
  EXPECT_TRUE(text.ends_with(u"\r\n"));
  for (std::u16string_view part :
       {u"JOBROOT", u"TEMP", u"COMSPEC",
        u"Convertits correctament N fitxers de codepage 850 a utf-8",
        u"No s'han pogut convertir N fitxers", u"No s'ha pogut fer la llista de fitxers",
        u"La llista de fitxers és incompleta", u"No s'han pogut recuperar N diaris pendents",
        u"LLEGEIX-ME.txt", u"README.txt", u"CP850TOUTF8_EXIT_CODES=1"}) {
    EXPECT_NE(text.find(part), std::u16string::npos) << std::string(part.begin(), part.end());
  }
}

}  // namespace
