// The tables against an independent copy, and the edge cases of both directions.
#include "convert/convert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/convert/reference.h"

namespace {

using convert_test::FromHex;
using convert_test::kExpectedUtf8Hex;
using convert_test::ToHex;

// Bytes go in and come out as hex text, so a failed check prints readable values even for NUL,
// control and upper bytes. ConvertText itself sees only raw bytes.
std::string ToUtf8Hex(const std::string& hex) { return ToHex(ConvertText(FromHex(hex), "utf")); }
std::string ToCp850Hex(const std::string& hex) { return ToHex(ConvertText(FromHex(hex), "850")); }

// --- Code page 850 to UTF-8 -------------------------------------------------------------------

TEST(ToUtf8, EveryByteMatchesPythonsCp858) {
  for (int b = 0; b < 256; ++b) {
    const std::string text(1, static_cast<char>(b));
    // Sending the expected hex through FromHex and ToHex gives both sides the same spelling, so
    // only the bytes themselves are compared.
    EXPECT_EQ(ToHex(ConvertText(text, "utf")), ToHex(FromHex(kExpectedUtf8Hex[b])))
        << "byte 0x" << std::hex << b;
  }
}

TEST(ToUtf8, AllBytesInOneText) {
  std::string text, expected;
  for (int b = 0; b < 256; ++b) {
    text.push_back(static_cast<char>(b));
    expected += FromHex(kExpectedUtf8Hex[b]);
  }
  // The first half passes through as ASCII, then the upper half grows: 128 + 97 * 2 + 31 * 3 = 415
  // bytes. One text with both halves also covers the change from unchanged to widened bytes, which
  // the one-byte texts cannot.
  EXPECT_EQ(ConvertText(text, "utf"), expected);
  EXPECT_EQ(Utf8SizeOfCp850(text), expected.size());
}

TEST(ToUtf8, UnitForByteMatchesPythonsCp858) {
  for (int b = 128; b < 256; ++b) {
    EXPECT_EQ(UnitForByte(static_cast<std::uint8_t>(b)), convert_test::ExpectedUnit(b))
        << "byte 0x" << std::hex << b;
  }
}

TEST(ToUtf8, UnitForByteTellingRows) {
  const std::vector<std::pair<int, int>> rows = {
      {0x80, 199},  {0x9F, 402}, {0xAA, 172},  {0xAB, 189},  {0xB0, 9617}, {0xC4, 9472},
      {0xD5, 8364}, {0xD6, 205}, {0xF2, 8215}, {0xFE, 9632}, {0xFF, 160}};
  for (const auto& [b, unit] : rows) {
    EXPECT_EQ(UnitForByte(static_cast<std::uint8_t>(b)), unit) << "byte 0x" << std::hex << b;
  }
  EXPECT_NE(UnitForByte(0xD5), 305);  // code page 858, not 850
}

TEST(ToUtf8, EdgeCases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Worked rows: 0x80 has unit 199 = 3 * 64 + 7, which gives C0 + 3 and 80 + 7, so C3 87. 0xB0 has
  // unit 9617 = 2 * 4096 + 22 * 64 + 17, which gives E2 96 91.
  const Case cases[] = {
      {"", ""},
      {"61 62 63", "61 62 63"},
      {"00", "00"},
      {"00 0D 0A 7F 00", "00 0D 0A 7F 00"},
      {"80", "C3 87"},
      {"9F", "C6 92"},
      {"B0", "E2 96 91"},
      {"D5", "E2 82 AC"},
      {"FF", "C2 A0"},
      {"C3 A9", "E2 94 9C C2 AE"},  // UTF-8 already: converted again
      {"41 D5 80", "41 E2 82 AC C3 87"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToUtf8Hex(c.in), ToHex(FromHex(c.out))) << "input " << c.in;
  }
}

TEST(ToUtf8, TwoAndThreeByteKinds) {
  // 97 upper bytes take two bytes, these 31 take three.
  const std::vector<std::pair<int, int>> three_byte_ranges = {
      {0xB0, 0xB4}, {0xB9, 0xBC}, {0xBF, 0xC5}, {0xC8, 0xCE}, {0xD5, 0xD5},
      {0xD9, 0xDC}, {0xDF, 0xDF}, {0xF2, 0xF2}, {0xFE, 0xFE}};
  int twos = 0, threes = 0;
  for (int b = 128; b < 256; ++b) {
    // Both ends of a range count, so a lone byte is written as a pair of equal values. Units of
    // 2048 and above need the third byte.
    const bool three = std::any_of(three_byte_ranges.begin(), three_byte_ranges.end(),
                                   [b](auto r) { return r.first <= b && b <= r.second; });
    const std::size_t size = ConvertText(std::string(1, static_cast<char>(b)), "utf").size();
    EXPECT_EQ(size, three ? 3u : 2u) << "byte 0x" << std::hex << b;
    // The size is worked out separately from the conversion, and callers size their buffer by it,
    // so the two must agree for each byte.
    EXPECT_EQ(Utf8SizeOfCp850(std::string(1, static_cast<char>(b))), size);
    (size == 3 ? threes : twos) += 1;
  }
  // The totals follow from the ranges: 5 + 4 + 7 + 7 + 1 + 4 + 1 + 1 + 1 = 31, and 128 - 31 = 97.
  EXPECT_EQ(twos, 97);
  EXPECT_EQ(threes, 31);
}

TEST(ToUtf8, SizeIsTextPlusExtraBytes) {
  const std::string text = FromHex("41 D5 80");
  // 41 stays one byte, D5 becomes three and 80 becomes two: 3 bytes of text plus 3 extra.
  EXPECT_EQ(Utf8SizeOfCp850(text), 6u);
  std::string out(6, '\0');
  // The two-step form: the caller provides exactly the size computed above, and the return value
  // points one past the last byte written, which is how a caller learns the length.
  EXPECT_EQ(Cp850ToUtf8(text, out.data()), out.data() + 6);
  EXPECT_EQ(ToHex(out), "41 E2 82 AC C3 87");
  EXPECT_EQ(Utf8SizeOfCp850(""), 0u);
}

TEST(Target, OnlyExactly850SelectsCodePage850) {
  const std::string text = FromHex("C3 87");  // to 850: 80; to UTF-8: E2 94 9C C3 A7
  const std::string to_utf8 = FromHex("E2 94 9C C3 A7");
  // The last two targets carry an explicit length of 4 so that their NUL is kept; built from a
  // plain C string they would end at it. In "\0850" the escape stops after \0, because 8 is not an
  // octal digit.
  for (const std::string& target :
       {std::string("utf"), std::string("UTF-8"), std::string(""), std::string("850 "),
        std::string(" 850"), std::string("85"), std::string("8500"), std::string("850\0", 4),
        std::string("\0850", 4)}) {
    EXPECT_EQ(ConvertText(text, target), to_utf8) << "target \"" << target << "\"";
  }
  EXPECT_EQ(ConvertText(text, "850"), FromHex("80"));
  for (const char* target : {"utf", "", "850"}) EXPECT_EQ(ConvertText("", target), "");
}

TEST(ConvertText, LeavesItsArgumentAlone) {
  const std::string text = FromHex("41 D5 80");
  const std::string copy = text;
  ConvertText(text, "utf");
  ConvertText(text, "850");
  EXPECT_EQ(text, copy);
}

// --- UTF-8 to code page 850 -------------------------------------------------------------------

TEST(ByteForUnit, EdgesOfSegmentsAndLists) {
  // Neighbouring units can map to distant bytes, such as 203 to 0xD3 but 204 to 0xDE, so a
  // boundary that is off by one gives a visibly different byte.
  const std::vector<std::pair<int, int>> rows = {
      {160, 0xFF},  {203, 0xD3},  {204, 0xDE}, {247, 0xF6},  {248, 0x9B},  {223, 0xE1}, {224, 0x85},
      {9632, 0xFE}, {8364, 0xD5}, {402, 0x9F}, {8215, 0xF2}, {9472, 0xC4}, {9617, 0xB0}};
  for (const auto& [unit, b] : rows) {
    EXPECT_EQ(ByteForUnit(static_cast<std::uint16_t>(unit)), b) << "unit " << unit;
  }
}

TEST(ByteForUnit, Absent) {
  // Zero means "no such character". It cannot be mistaken for a result, since the units that are
  // found here map to bytes from 128 up. ConvertText then writes "?": C4 B1 is unit 305 and comes
  // out as 3F.
  for (const int unit : {128, 159, 305, 821, 836, 947, 960, 963, 9633, 65535}) {
    EXPECT_EQ(ByteForUnit(static_cast<std::uint16_t>(unit)), 0) << "unit " << unit;
  }
}

TEST(ByteForUnit, UndoesUnitForByte) {
  for (int b = 128; b < 256; ++b) {
    // This holds only while no two upper bytes share a unit; with a shared one, at least one of
    // the two would come back as the other.
    EXPECT_EQ(ByteForUnit(UnitForByte(static_cast<std::uint8_t>(b))), b) << "byte " << b;
  }
}

TEST(ToCp850, EdgeCases) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The lead byte alone fixes how many bytes are taken, and the sum is cut to 16 bits. C2 41 gives
  // 2 * 64 + (65 - 128) = 65, an "A". EF C1 81 gives 15 * 4096 + 65 * 64 + 1 = 65601, and less
  // 65536 that is 65 again. E2 41 42 gives 8192 - 63 * 64 - 62 = 4098, which has no byte, so "?".
  const Case cases[] = {
      {"", ""},
      {"61 62 63", "61 62 63"},
      {"00 0D 0A 7F", "00 0D 0A 7F"},
      // Code page 858 characters.
      {"C3 87", "80"},
      {"C2 A0", "FF"},
      {"C6 92", "9F"},
      {"E2 82 AC", "D5"},
      {"E2 95 AC", "CE"},
      {"E2 96 A0", "FE"},
      {"C3 A0 C3 A9 C3 AD", "85 82 A1"},
      // Characters that code page 858 lacks: one "?" each.
      {"C4 B1", "3F"},  // U+0131: code page 858, not 850
      {"C2 80", "3F"},
      {"C2 9F", "3F"},
      {"CE B3", "3F"},
      {"CF 80", "3F"},
      {"EF BF BD", "3F"},
      {"EF BF BF", "3F"},
      {"ED A0 80", "3F"},
      // Four, five and six byte sequences: one "?" each.
      {"F0 9F 98 80", "3F"},
      {"F8 88 80 80 80", "3F"},
      {"FC 84 80 80 80 80", "3F"},
      {"F0 9F 98 80 41", "3F 41"},
      {"F7 41 42 43 44", "3F 44"},  // continuation bytes not tested: the A, B and C go too
      {"FD 41 42 43 44 45 46", "3F 46"},
      // Stray bytes.
      {"80", "3F"},
      {"BF", "3F"},
      {"FE", "3F"},
      {"FF", "3F"},
      {"80 41", "3F 41"},
      {"FE FF 41", "3F 3F 41"},
      // Continuation bytes are not tested.
      {"C2 41", "41"},
      {"C3 41", "3F"},
      {"E2 41 42", "3F"},
      {"EF C1 81", "41"},
      {"C3 C3 87", "3F 3F"},  // (195-192)*64 + (195-128) = 259, then the stray 87
      // Overlong forms are accepted.
      {"C0 80", "00"},
      {"E0 80 80", "00"},
      {"C1 81", "41"},
      {"E0 81 81", "41"},
      {"E0 83 87", "80"},  // overlong U+00C7
      // Negative results keep their low 16 bits.
      {"C0 00", "3F"},     // 65408
      {"E0 00 00", "3F"},  // 57216
      {"C0 7F", "3F"},     // 65535
      // Sequences cut short at the end: one "?".
      {"61 62 63 C3", "61 62 63 3F"},
      {"61 62 63 E2 82", "61 62 63 3F"},
      {"61 F0 9F 98", "61 3F"},
      {"C2", "3F"},
      {"E2", "3F"},
      {"F0", "3F"},
      {"F8 80 80 80", "3F"},
      {"FC 80 80 80 80", "3F"},
      {"E2 41", "3F"},  // cut short even though 41 is not a continuation byte
      {"41 FC", "41 3F"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ToCp850Hex(c.in), ToHex(FromHex(c.out))) << "input " << c.in;
    // Holding the reference to the same hand-written rows ties it to known answers, which matters
    // because other tests take their expected values from it alone.
    EXPECT_EQ(ToHex(convert_test::ReferenceToCp850(FromHex(c.in))), ToHex(FromHex(c.out)))
        << "reference, input " << c.in;
  }
}

TEST(ToCp850, EdgeCasesAcrossTheFastPath) {
  // The same cases after ASCII text long enough for the 16-byte path, at every offset.
  const std::vector<const char*> inputs = {
      "C3 87",    "E2 82 AC", "C4 B1", "F0 9F 98 80", "80 41",       "C2 41", "E2 41 42",
      "EF C1 81", "C0 80",    "C0 00", "61 62 63 C3", "61 F0 9F 98", "C2",    "E2 82"};
  for (const char* hex : inputs) {
    // Forty prefixes move the sequence through each position of a 16-byte block at least twice,
    // including those where it straddles two blocks.
    for (std::size_t prefix = 0; prefix < 40; ++prefix) {
      // No suffix leaves cut sequences at the very end, one byte may complete them, and 17 put
      // more than a whole block after them.
      for (std::size_t suffix : {0, 1, 17}) {
        const std::string text = std::string(prefix, 'x') + FromHex(hex) + std::string(suffix, 'y');
        // The expected value is computed for the whole text because the suffix can change the
        // answer: C2 alone gives "?", but C2 followed by "y" (121) gives 128 - 7 = 121, a single
        // "y".
        EXPECT_EQ(ConvertText(text, "850"), convert_test::ReferenceToCp850(text))
            << "input " << hex << " prefix " << prefix << " suffix " << suffix;
      }
    }
  }
}

TEST(RoundTrip, AllByteValues) {
  std::string text;
  for (int b = 0; b < 256; ++b) text.push_back(static_cast<char>(b));
  // The trip is lossless in this order only, since each byte has its own character while many
  // UTF-8 characters share "?".
  EXPECT_EQ(ConvertText(ConvertText(text, "utf"), "850"), text);
  // Reversed, the text opens with 0xFF and has no leading ASCII run, and the ASCII half comes
  // last.
  std::reverse(text.begin(), text.end());
  EXPECT_EQ(ConvertText(ConvertText(text, "UTF-8"), "850"), text);
}

}  // namespace
