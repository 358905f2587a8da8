// Every conversion routine (the program's choice, and each kernel the processor can run) against
// the plain references, on random texts of many lengths and alignments. Every text sits at the very
// end of its own heap block and every output buffer is exactly as large as the routine may use, so
// that a read or write past either end shows under AddressSanitizer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "tests/convert/kernel_test.h"
#include "tests/convert/reference.h"

namespace {

using convert_test::ToHex;

// A copy of text that starts `offset` bytes into a fresh heap block and ends where it ends.
struct PlacedText {
  std::unique_ptr<char[]> block;
  std::string_view view;
};

PlacedText Place(const std::string& text, std::size_t offset) {
  PlacedText placed{std::make_unique<char[]>(offset + text.size()), {}};
  std::memcpy(placed.block.get() + offset, text.data(), text.size());
  placed.view = std::string_view(placed.block.get() + offset, text.size());
  return placed;
}

std::string_view Written(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

enum class Kind { kUniform, kMostlyAscii, kSparseUpper, kUpperOnly, kUtf8OfCodePage, kDamagedUtf8 };

std::string RandomText(std::mt19937& rng, Kind kind, std::size_t length) {
  std::uniform_int_distribution<int> byte(0, 255), ascii(0, 127), upper(128, 255);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string text;
  while (text.size() < length) {
    switch (kind) {
      case Kind::kUniform:
        text.push_back(static_cast<char>(byte(rng)));
        break;
      case Kind::kMostlyAscii:  // like Catalan text: now and then an accented letter
        text.push_back(static_cast<char>(percent(rng) < 8 ? upper(rng) : ascii(rng)));
        break;
      case Kind::kSparseUpper:  // long ASCII runs, so the 64-byte steps meet upper bytes too
        text.push_back(
            static_cast<char>(percent(rng) == 0 && percent(rng) < 50 ? upper(rng) : ascii(rng)));
        break;
      case Kind::kUpperOnly:
        text.push_back(static_cast<char>(upper(rng)));
        break;
      case Kind::kUtf8OfCodePage:
      case Kind::kDamagedUtf8: {
        const char b = static_cast<char>(percent(rng) < 30 ? upper(rng) : ascii(rng));
        text += convert_test::ReferenceToUtf8(std::string_view(&b, 1));
        if (kind == Kind::kDamagedUtf8 && percent(rng) < 10) {
          text[std::uniform_int_distribution<std::size_t>(0, text.size() - 1)(rng)] =
              static_cast<char>(byte(rng));
        }
        break;
      }
    }
  }
  text.resize(length);  // may cut a sequence short at the end
  return text;
}

std::vector<std::size_t> Lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 160; ++n) lengths.push_back(n);
  for (const std::size_t n : {255, 256, 257, 1000, 4093, 4096, 4099, 65537}) lengths.push_back(n);
  return lengths;
}

constexpr Kind kKinds[] = {Kind::kUniform,   Kind::kMostlyAscii,    Kind::kSparseUpper,
                           Kind::kUpperOnly, Kind::kUtf8OfCodePage, Kind::kDamagedUtf8};

// The routines to UTF-8 that the tests hold to the reference: the two-step form with the kernel
// that the program picks on this processor, ConvertText, then every kernel of the table, each of
// which runs or is skipped with its reason.
std::vector<convert_internal::ToUtf8Kernel> ToUtf8Routines() {
  std::vector<convert_internal::ToUtf8Kernel> routines = {
      {"Dispatched", convert_internal::RunsEverywhere, Utf8SizeOfCp850, Cp850ToUtf8},
      {"ConvertText", convert_internal::RunsEverywhere,
       [](std::string_view text) { return ConvertText(std::string(text), "utf").size(); },
       [](std::string_view text, char* out) {
         const std::string result = ConvertText(std::string(text), "utf");
         return std::copy(result.begin(), result.end(), out);
       }}};
  for (const auto& kernel : convert_internal::kToUtf8Kernels) routines.push_back(kernel);
  return routines;
}

using ToUtf8Routine = convert_test::KernelTest<convert_internal::ToUtf8Kernel>;

// Every byte value in every lane of a block, and random texts of every kind and length at every
// alignment. A long run of one byte value adds the most that a size routine's counters in byte
// lanes can gain before they are added up, however long they count for.
TEST_P(ToUtf8Routine, MatchesReference) {
  std::mt19937 rng(850);
  std::vector<PlacedText> texts;
  for (int b = 0; b < 256; ++b) {
    for (const std::size_t offset : {0, 1, 15}) {
      texts.push_back(Place(std::string(offset, 'a') + std::string(70, static_cast<char>(b)),
                            static_cast<std::size_t>(b) % 16));
    }
    texts.push_back(Place(std::string(20000, static_cast<char>(b)), 0));
  }
  for (const Kind kind : kKinds) {
    for (const std::size_t length : Lengths()) {
      for (std::size_t offset = 0; offset<16; offset += length> 4096 ? 5 : 1) {
        texts.push_back(Place(RandomText(rng, kind, length), offset));
      }
    }
  }
  for (const PlacedText& in : texts) {
    const std::string expected = convert_test::ReferenceToUtf8(in.view);
    const std::size_t size = GetParam().size(in.view);
    ASSERT_EQ(size, expected.size()) << "length " << in.view.size() << " input " << ToHex(in.view);
    const auto out = std::make_unique<char[]>(size);
    const char* end = GetParam().convert(in.view, out.get());
    ASSERT_EQ(Written(out.get(), end), expected)
        << "length " << in.view.size() << " input " << ToHex(in.view);
  }
}

INSTANTIATE_TEST_SUITE_P(FastPath, ToUtf8Routine, testing::ValuesIn(ToUtf8Routines()),
                         convert_test::KernelName());

// ConvertText copies a leading run of ASCII as it scans it, in steps of a few KiB, and converts
// the rest in steps of 64 KiB into a result that it grows when a step does not fit: runs that end
// on either side of the first steps, and tails of every kind. Where the text gives as many bytes
// of UTF-8 per byte throughout, the result takes little more memory than it needs.
TEST(FastPath, ConvertTextAcrossItsSteps) {
  std::mt19937 rng(853);
  for (const std::size_t run : {0, 1, 63, 64, 8191, 8192, 8193, 20000}) {
    for (const std::size_t tail : {0, 1, 100, 8192, 9000, 65535, 65536, 65537, 140000}) {
      std::string text(run, 'x');
      text += RandomText(rng, Kind::kUniform, tail);
      text += std::string(run % 7, 'y');
      const std::string result = ConvertText(text, "utf");
      ASSERT_EQ(result, convert_test::ReferenceToUtf8(text)) << "run " << run << " tail " << tail;
      EXPECT_LE(result.capacity(), result.size() + result.size() / 8 + 64)
          << "run " << run << " tail " << tail;
    }
  }
}

// Texts whose later steps give more bytes of UTF-8 per byte than the first ones did, so that the
// result must grow, once or more, and keep what is already written; and texts that give fewer.
TEST(FastPath, ConvertTextGrowsItsResult) {
  struct Part {
    Kind kind;
    std::size_t length;
  };
  const std::vector<std::vector<Part>> cases = {
      {{Kind::kSparseUpper, 65536}, {Kind::kUpperOnly, 200000}},
      {{Kind::kMostlyAscii, 70000}, {Kind::kUpperOnly, 70000}},
      {{Kind::kMostlyAscii, 131072}, {Kind::kUpperOnly, 1}},
      {{Kind::kMostlyAscii, 65536}, {Kind::kUniform, 65536}, {Kind::kUpperOnly, 300000}},
      {{Kind::kUpperOnly, 100000}, {Kind::kMostlyAscii, 100000}},
  };
  std::mt19937 rng(854);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string text;
    for (const Part& part : cases[i]) text += RandomText(rng, part.kind, part.length);
    ASSERT_EQ(ConvertText(text, "utf"), convert_test::ReferenceToUtf8(text)) << "case " << i;
  }
}

// The routines to code page 850: ConvertText, then every kernel of the table. (This direction has
// no choice at run time: ConvertText always calls the SSE2 one.)
std::vector<convert_internal::ToCp850Kernel> ToCp850Routines() {
  std::vector<convert_internal::ToCp850Kernel> routines = {
      {"ConvertText", convert_internal::RunsEverywhere, [](std::string_view text, char* out) {
         const std::string result = ConvertText(std::string(text), "850");
         return std::copy(result.begin(), result.end(), out);
       }}};
  for (const auto& kernel : convert_internal::kToCp850Kernels) routines.push_back(kernel);
  return routines;
}

using ToCp850Routine = convert_test::KernelTest<convert_internal::ToCp850Kernel>;

TEST_P(ToCp850Routine, MatchesReference) {
  std::mt19937 rng(858);
  for (const Kind kind : kKinds) {
    for (const std::size_t length : Lengths()) {
      for (std::size_t offset = 0; offset<16; offset += length> 4096 ? 5 : 1) {
        const std::string text = RandomText(rng, kind, length);
        const PlacedText in = Place(text, offset);
        const std::string expected = convert_test::ReferenceToCp850(text);
        // The routines may use all text.size() bytes of out; no more.
        const auto out = std::make_unique<char[]>(length);
        const char* end = GetParam().convert(in.view, out.get());
        ASSERT_EQ(Written(out.get(), end), expected)
            << "length " << length << " offset " << offset << " input " << ToHex(text);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(FastPath, ToCp850Routine, testing::ValuesIn(ToCp850Routines()),
                         convert_test::KernelName());

TEST(FastPath, RoundTripOfRandomCodePageText) {
  std::mt19937 rng(437);
  for (const Kind kind :
       {Kind::kUniform, Kind::kMostlyAscii, Kind::kSparseUpper, Kind::kUpperOnly}) {
    for (const std::size_t length : Lengths()) {
      const std::string text = RandomText(rng, kind, length);
      ASSERT_EQ(ConvertText(ConvertText(text, "utf"), "850"), text) << "input " << ToHex(text);
    }
  }
}

}  // namespace
