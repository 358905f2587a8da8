// Exhaustive checks: every unit through ByteForUnit, and every text of up to three bytes through
// each kernel of both directions (each that this processor can run), alone and where the kernel's
// vector code meets it, against the plain references.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "tests/convert/kernel_test.h"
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

// The texts of one to three bytes, by number: 256 of one byte, then 65536 of two, then 2^24 of
// three.
constexpr unsigned kTexts = 256 + 65536 + (1u << 24);

std::size_t TextOf(unsigned n, char* text) {
  if (n < 256) {
    text[0] = static_cast<char>(n);
    return 1;
  }
  n -= 256;
  if (n < 65536) {
    text[0] = static_cast<char>(n >> 8);
    text[1] = static_cast<char>(n);
    return 2;
  }
  n -= 65536;
  text[0] = static_cast<char>(n >> 16);
  text[1] = static_cast<char>(n >> 8);
  text[2] = static_cast<char>(n);
  return 3;
}

// The reference UTF-8 form of each byte. The conversion to UTF-8 goes byte by byte, so that of a
// text is theirs one after the other; this keeps 2^24 cases quick.
const std::array<std::string, 256>& ReferenceUtf8OfBytes() {
  static const std::array<std::string, 256> utf8 = [] {
    std::array<std::string, 256> forms;
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      forms[static_cast<std::size_t>(b)] = convert_test::ReferenceToUtf8(std::string_view(&c, 1));
    }
    return forms;
  }();
  return utf8;
}

std::size_t ReferenceToUtf8Bytewise(std::string_view text, char* out) {
  std::size_t size = 0;
  for (const char c : text) {
    const std::string& form = ReferenceUtf8OfBytes()[static_cast<unsigned char>(c)];
    std::memcpy(out + size, form.data(), form.size());
    size += form.size();
  }
  return size;
}

// --- Code page 850 to UTF-8 ---------------------------------------------------------------------

class ToUtf8Kernel : public convert_test::KernelTest<convert_internal::ToUtf8Kernel> {
 protected:
  // Whether the kernel turns text into want (and gives its size), alone.
  bool Converts(std::string_view text, std::string_view want) { return Gives(text, want); }

  // The same after lead bytes of ASCII in a text of 64 bytes: long enough for the vector code of
  // every kernel, which hands shorter texts, or their tails, to scalar code. The ASCII comes out
  // as it is.
  bool ConvertsAfter(std::string_view text, std::string_view want, std::size_t lead) {
    constexpr std::size_t kPadded = 64;
    char padded[kPadded], padded_want[kPadded + 9];
    std::memset(padded, 'x', kPadded);
    std::memcpy(padded + lead, text.data(), text.size());
    std::memset(padded_want, 'x', sizeof padded_want);
    std::memcpy(padded_want + lead, want.data(), want.size());
    return Gives(std::string_view(padded, kPadded),
                 std::string_view(padded_want, kPadded - text.size() + want.size()));
  }

  bool Gives(std::string_view in, std::string_view expected) {
    const std::size_t size = GetParam().size(in);
    const char* end = GetParam().convert(in, out_);
    const std::string_view got(out_, static_cast<std::size_t>(end - out_));
    if (size != expected.size() || got != expected) {
      ADD_FAILURE() << "input " << ToHex(in) << " gave " << ToHex(got) << " (size " << size
                    << "), not " << ToHex(expected);
      return false;
    }
    return true;
  }

  char out_[3 * 64];
};

// Texts of one or two bytes at every position of the first 32 bytes (two blocks of the SSE2
// kernel, one of the AVX2 kernel, two groups of the AVX-512 one); texts of three bytes at the end
// of the first 16 and of the first 32, where a kernel's last lanes meet them.
TEST_P(ToUtf8Kernel, EveryTextOfUpToThreeBytes) {
  char text[3], want[9];
  for (unsigned n = 0; n < kTexts; ++n) {
    const std::string_view view(text, TextOf(n, text));
    const std::string_view utf8(want, ReferenceToUtf8Bytewise(view, want));
    ASSERT_TRUE(Converts(view, utf8));
    if (view.size() < 3) {
      for (std::size_t lead = 0; lead + view.size() <= 32; ++lead) {
        ASSERT_TRUE(ConvertsAfter(view, utf8, lead));
      }
    } else {
      ASSERT_TRUE(ConvertsAfter(view, utf8, 16 - view.size()));
      ASSERT_TRUE(ConvertsAfter(view, utf8, 32 - view.size()));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exhaustive, ToUtf8Kernel,
                         testing::ValuesIn(convert_internal::kToUtf8Kernels),
                         convert_test::KernelName());

// --- UTF-8 to code page 850 ---------------------------------------------------------------------

class ToCp850Kernel : public convert_test::KernelTest<convert_internal::ToCp850Kernel> {
 protected:
  // Whether the kernel turns text into want, both alone and after 16 - text.size() bytes of
  // ASCII, which puts text at the end of a block of the vector code (the ASCII before it comes out
  // as it is).
  bool Converts(std::string_view text, std::string_view want) {
    constexpr std::size_t kBlock = 16;
    const std::size_t lead = text.size() < kBlock ? kBlock - text.size() : 0;
    char padded[kBlock + 9], padded_want[kBlock + 9];
    std::memset(padded, 'x', lead);
    std::memcpy(padded + lead, text.data(), text.size());
    std::memset(padded_want, 'x', lead);
    std::memcpy(padded_want + lead, want.data(), want.size());
    const std::pair<std::string_view, std::string_view> cases[] = {
        {text, want},
        {std::string_view(padded, lead + text.size()),
         std::string_view(padded_want, lead + want.size())}};
    for (const auto& [in, expected] : cases) {
      const char* end = GetParam().convert(in, out_);
      const std::string_view got(out_, static_cast<std::size_t>(end - out_));
      if (got != expected) {
        ADD_FAILURE() << "input " << ToHex(in) << " gave " << ToHex(got) << ", not "
                      << ToHex(expected);
        return false;
      }
    }
    return true;
  }

  char out_[32];
};

TEST_P(ToCp850Kernel, EveryTextOfUpToThreeBytes) {
  char text[3], want[3];
  for (unsigned n = 0; n < kTexts; ++n) {
    const std::string_view view(text, TextOf(n, text));
    ASSERT_TRUE(Converts(view, std::string_view(want, convert_test::ReferenceToCp850(view, want))));
  }
}

// The UTF-8 form of every code page text of up to three bytes (one to nine bytes of UTF-8)
// comes back as that text.
TEST_P(ToCp850Kernel, UndoesTheConversionToUtf8) {
  char text[3], utf8[9];
  for (unsigned n = 0; n < kTexts; ++n) {
    const std::string_view view(text, TextOf(n, text));
    ASSERT_TRUE(Converts(std::string_view(utf8, ReferenceToUtf8Bytewise(view, utf8)), view));
  }
}

INSTANTIATE_TEST_SUITE_P(Exhaustive, ToCp850Kernel,
                         testing::ValuesIn(convert_internal::kToCp850Kernels),
                         convert_test::KernelName());

}  // namespace
