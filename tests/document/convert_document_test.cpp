// The declaration test and the conversion of a document's text. Expected texts are written out
// byte for byte (code page 850 in, UTF-8 out), not computed with the converter.
#include "document/convert_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// In a row with converts false, expected stays empty and is never compared, because the loop
// checks for its own marker text instead.
struct Case {
  const char* name;
  std::string text;
  bool converts;
  std::string expected;  // when it converts
};

TEST(ConvertDocument, DeclarationAndLineCases) {
  // The s suffix builds each text with its full length, so zero bytes inside or at the end count.
  // Where a hex escape comes before a letter that is also a hex digit, the literal is split or a
  // blank follows: "\xB0charset" would read the c as part of the escape.
  const Case cases[] = {
      {"declaration at the start", "charset=ibm850\x85 a"s, true, "charset=UTF-8\xC3\xA0 a"s},
      {"declaration at the end, no line end", "x\x87 charset=ibm850"s, true,
       "x\xC3\xA7 charset=UTF-8"s},
      {"only the first of two is replaced", "charset=ibm850\r\ncharset=ibm850\r\n"s, true,
       "charset=UTF-8\r\ncharset=ibm850\r\n"s},
      {"a further digit follows the new declaration", "charset=ibm8500"s, true, "charset=UTF-80"s},
      {"upper case does not match", "CHARSET=IBM850 \x85"s, false, ""},
      {"upper-case code page does not match", "charset=IBM850 \x85"s, false, ""},
      {"blanks around the sign do not match", "charset = ibm850"s, false, ""},
      {"empty text", ""s, false, ""},
      {"lone CR and LF stay in their line", "\x85\ra\nb\n\rcharset=ibm850"s, true,
       "\xC3\xA0\ra\nb\n\rcharset=UTF-8"s},
      {"CR before CR LF", "a\r\r\nb charset=ibm850"s, true, "a\r\r\nb charset=UTF-8"s},
      {"line ends at both ends stay", "\r\n\x80 charset=ibm850\r\n"s, true,
       "\r\n\xC3\x87 charset=UTF-8\r\n"s},
      {"the first line is converted too", "\xD5\r\ncharset=ibm850"s, true,
       "\xE2\x82\xAC\r\ncharset=UTF-8"s},
      {"zero bytes and 0x1A pass through",
       "\0\x1A\xB0"
       "charset=ibm850\0"s,
       true,
       "\0\x1A\xE2\x96\x91"
       "charset=UTF-8\0"s},
      {"bytes after the declaration are converted", "charset=ibm850\xFF\xFE"s, true,
       "charset=UTF-8\xC2\xA0\xE2\x96\xA0"s},
  };
  for (const Case& c : cases) {
    // The marker shows two things: a refused text leaves the output as it was, and a converted one
    // replaces the old content rather than adding to it.
    std::string converted = "untouched";
    EXPECT_EQ(ConvertDocument(c.text, converted), c.converts) << c.name;
    EXPECT_EQ(converted, c.converts ? c.expected : "untouched") << c.name;
  }
}

// "ibm850" has six bytes and "UTF-8" five; all other characters here are ASCII and keep their
// single byte.
TEST(ConvertDocument, PlainAsciiBecomesOneByteShorter) {
  std::string text = "<meta charset=ibm850>\r\n<p>hola</p>\r\n";
  std::string converted;
  ASSERT_TRUE(ConvertDocument(text, converted));
  EXPECT_EQ(converted.size(), text.size() - 1);
}

TEST(ConvertDocument, EveryLineOfAVeryLongDocumentIsConverted) {
  // Far more lines than a 16-bit line number could walk.
  constexpr int kLines = 100000;
  // The declaration stands only in the first line, yet all 100000 lines after it must change. Each
  // grows from 3 to 4 bytes, so 300014 bytes become 400013.
  std::string text = "charset=ibm850";
  std::string expected = "charset=UTF-8";
  for (int i = 0; i < kLines; ++i) {
    text += "\r\n\x82";
    expected += "\r\n\xC3\xA9";
  }
  std::string converted;
  ASSERT_TRUE(ConvertDocument(text, converted));
  EXPECT_EQ(converted, expected);
}

TEST(ConvertDocument, DocumentsUpTo2GiBLessOneByteAreReadAndLargerOnesAreNot) {
  EXPECT_TRUE(IsReadableDocumentSize(0));
  EXPECT_TRUE(IsReadableDocumentSize((std::uint64_t{1} << 31) - 1));
  EXPECT_FALSE(IsReadableDocumentSize(std::uint64_t{1} << 31));
  // Cut to 32 bits this size would be 5 and pass, so the check has to use all 64 bits.
  EXPECT_FALSE(IsReadableDocumentSize((std::uint64_t{1} << 32) + 5));
}

}  // namespace
