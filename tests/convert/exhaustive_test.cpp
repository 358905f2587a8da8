// Exhaustive checks: every unit through ByteForUnit, every text of up to three bytes through
// the conversion to code page 850, and every text of up to two bytes (three natively) through
// the conversion to UTF-8 and back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "tests/convert/reference.h"

namespace {

using convert_test::ToHex;

TEST(Exhaustive, ByteForUnitForEveryUnit) {
  for (unsigned u = 0; u < 65536; ++u) {
    ASSERT_EQ(ByteForUnit(static_cast<std::uint16_t>(u)),
              convert_test::ReferenceByteForUnitSearch(u))
        << "unit " << u;
  }
}

TEST(Exhaustive, ToCp850EveryOneAndTwoByteText) {
  for (unsigned n = 0; n < 256 + 65536; ++n) {
    const std::string text =
        n < 256 ? std::string(1, static_cast<char>(n))
                : std::string{static_cast<char>((n - 256) >> 8), static_cast<char>(n & 0xFF)};
    ASSERT_EQ(ToHex(ConvertText(text, "850")), ToHex(convert_test::ReferenceToCp850(text)))
        << "input " << ToHex(text);
  }
}

// Every three-byte text, alone (the scalar code) and after 13 ASCII bytes, so that the fast
// routine meets it inside a 16-byte block. Buffers on the stack keep 2^24 cases quick.
TEST(Exhaustive, ToCp850EveryThreeByteText) {
  constexpr std::size_t kPad = 13;
  char padded[kPad + 3];
  std::memset(padded, 'x', kPad);
  char expected[3], scalar[3], fast[3], fast_padded[kPad + 3];
  for (unsigned n = 0; n < (1u << 24); ++n) {
    char* const text = padded + kPad;
    text[0] = static_cast<char>(n >> 16);
    text[1] = static_cast<char>(n >> 8);
    text[2] = static_cast<char>(n);
    const std::string_view view(text, 3);
    const std::size_t size = convert_test::ReferenceToCp850(view, expected);
    const char* scalar_end = convert_internal::Utf8ToCp850Scalar(view, scalar);
    const char* fast_end = convert_internal::Utf8ToCp850(view, fast);
    const char* padded_end =
        convert_internal::Utf8ToCp850(std::string_view(padded, sizeof padded), fast_padded);
    const bool same = static_cast<std::size_t>(scalar_end - scalar) == size &&
                      std::memcmp(scalar, expected, size) == 0 &&
                      static_cast<std::size_t>(fast_end - fast) == size &&
                      std::memcmp(fast, expected, size) == 0 &&
                      static_cast<std::size_t>(padded_end - fast_padded) == kPad + size &&
                      std::memcmp(fast_padded, padded, kPad) == 0 &&
                      std::memcmp(fast_padded + kPad, expected, size) == 0;
    if (!same) {
      ASSERT_EQ(ToHex(std::string_view(scalar, static_cast<std::size_t>(scalar_end - scalar))),
                ToHex(std::string_view(expected, size)))
          << "scalar, input " << ToHex(view);
      ASSERT_EQ(ToHex(std::string_view(fast, static_cast<std::size_t>(fast_end - fast))),
                ToHex(std::string_view(expected, size)))
          << "fast, input " << ToHex(view);
      FAIL() << "fast after ASCII, input " << ToHex(view) << ": "
             << ToHex(std::string_view(fast_padded,
                                       static_cast<std::size_t>(padded_end - fast_padded)));
    }
  }
}

TEST(Exhaustive, ToUtf8AndBackEveryOneAndTwoByteText) {
  for (unsigned n = 0; n < 256 + 65536; ++n) {
    const std::string text =
        n < 256 ? std::string(1, static_cast<char>(n))
                : std::string{static_cast<char>((n - 256) >> 8), static_cast<char>(n & 0xFF)};
    const std::string utf8 = ConvertText(text, "utf");
    ASSERT_EQ(ToHex(utf8), ToHex(convert_test::ReferenceToUtf8(text))) << "input " << ToHex(text);
    ASSERT_EQ(Utf8SizeOfCp850(text), utf8.size()) << "input " << ToHex(text);
    ASSERT_EQ(ToHex(ConvertText(utf8, "850")), ToHex(text)) << "input " << ToHex(text);
  }
}

TEST(Exhaustive, ToUtf8AndBackEveryThreeByteText) {
  char utf8[9], back[9];
  for (unsigned n = 0; n < (1u << 24); ++n) {
    const char text[3] = {static_cast<char>(n >> 16), static_cast<char>(n >> 8),
                          static_cast<char>(n)};
    const std::string_view view(text, 3);
    const std::size_t size = Utf8SizeOfCp850(view);
    ASSERT_EQ(Cp850ToUtf8(view, utf8), utf8 + size) << "input " << ToHex(view);
    const char* back_end = convert_internal::Utf8ToCp850(std::string_view(utf8, size), back);
    if (back_end - back != 3 || std::memcmp(back, text, 3) != 0) {
      FAIL() << "input " << ToHex(view) << " came back as "
             << ToHex(std::string_view(back, static_cast<std::size_t>(back_end - back)));
    }
  }
}

}  // namespace
