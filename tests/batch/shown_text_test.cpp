#include "batch/shown_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (char16_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

TEST(ShownText, MakesEveryControlVisibleAndLeavesTheRestAlone) {
  struct Case {
    std::u16string text;
    std::u16string shown;
  };
  const Case cases[] = {
      {u"", u""},
      {u"D:\\feines\\f1\\DOCUMENT\\índex €.htm", u"D:\\feines\\f1\\DOCUMENT\\índex €.htm"},
      // A forged summary line and a clear-screen after a line break stay on the one line.
      {u"a.htm\r\nConvertits correctament 999 fitxers\x1b[2J",
       u"a.htm<0D><0A>Convertits correctament 999 fitxers<1B>[2J"},
      {u"\x01\t\x1f", u"<01><09><1F>"},
      {std::u16string{u'\0', u'x'}, u"<00>x"},
      {u" ~\x7f\x80\x85\x9f\xa0", u" ~<7F><80><85><9F>\xa0"},
      // The bidirectional controls, which would show the name's letters in another order.
      {u"fitxer\u202Emth.exe", u"fitxer<202E>mth.exe"},
      {u"\u061C\u200E\u200F", u"<061C><200E><200F>"},
      {u"\u202A\u202B\u202C\u202D", u"<202A><202B><202C><202D>"},
      {u"\u2066\u2067\u2068\u2069", u"<2066><2067><2068><2069>"},
      // Their neighbours are letters and blanks like any other.
      {u"\u061B\u200D\u2010\u2029\u202F\u2065\u206A",
       u"\u061B\u200D\u2010<2029>\u202F\u2065\u206A"},
      {u"\u2028", u"<2028>"},
      // Letters of every script, surrogate pairs included, are left alone.
      {u"\U0001F600.htm", u"\U0001F600.htm"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShownText(c.text), c.shown) << Narrow(c.text);
  }
}

// What no shown text may hold, written out apart from the program's list.
bool IsControl(char16_t unit) { return unit <= 0x1F || (unit >= 0x7F && unit <= 0x9F); }
bool IsBidiOrLineBreak(char16_t unit) {
  for (unsigned bidi : {0x061C, 0x200E, 0x200F, 0x202A, 0x202B, 0x202C, 0x202D, 0x202E, 0x2066,
                        0x2067, 0x2068, 0x2069, 0x2028, 0x2029}) {
    if (unit == bidi) return true;
  }
  return false;
}

TEST(ShownText, NoUnitAloneIsPassedOnThatAViewerWouldActOn) {
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code) {
    char16_t unit = static_cast<char16_t>(code);
    std::u16string shown = ShownText(std::u16string(1, unit));
    if (IsControl(unit) || IsBidiOrLineBreak(unit)) {
      ASSERT_EQ(shown.front(), u'<') << code;
      ASSERT_EQ(shown.back(), u'>') << code;
      ASSERT_EQ(shown.size(), code < 0x100 ? 4u : 6u) << code;
      ASSERT_EQ(std::stoul(Narrow(shown.substr(1, shown.size() - 2)), nullptr, 16), code);
    } else {
      ASSERT_EQ(shown, std::u16string(1, unit)) << code;
    }
  }
}

}  // namespace
