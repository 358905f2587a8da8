// Code page 850 (in its 858 form) to UTF-8, and the choice of direction.
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "convert/ascii_block.h"
#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "convert/cp858_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const unsigned char* Bytes(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

std::string_view Rest(const unsigned char* p, const unsigned char* end) {
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)};
}

// The code point of byte b.
std::uint16_t UnitOf(unsigned char b) { return b < 128 ? b : cp858::ByteToUnitTable[b - 128]; }

#if defined(__SSE2__)
// The fast loop below works on blocks of 16 bytes, and may store 16 bytes after any byte of a
// block (and 4 for a table entry). Every input byte gives at least one output byte, so while n
// input bytes are left, at least n bytes of the exactly sized output are left too: with 32 left
// at the start of a block, every store stays inside the output and every load inside the text.
constexpr std::ptrdiff_t kBulkMin = 32;
#endif

std::string ToUtf8(const std::string& text) {
  const std::size_t size = Utf8SizeOfCp850(text);
  if (size == text.size()) return text;  // Only bytes below 128: the text comes back unchanged.
  std::string result;
#if defined(__cpp_lib_string_resize_and_overwrite)
  result.resize_and_overwrite(size, [&text](char* out, std::size_t n) {
    Cp850ToUtf8(text, out);
    return n;
  });
#else
  result.resize(size);
  Cp850ToUtf8(text, result.data());
#endif
  return result;
}

std::string ToCp850(const std::string& text) {
  std::string result;
#if defined(__cpp_lib_string_resize_and_overwrite)
  result.resize_and_overwrite(text.size(), [&text](char* out, std::size_t) {
    return static_cast<std::size_t>(convert_internal::Utf8ToCp850(text, out) - out);
  });
#else
  result.resize(text.size());
  char* end = convert_internal::Utf8ToCp850(text, result.data());
  result.resize(static_cast<std::size_t>(end - result.data()));
#endif
  return result;
}

}  // namespace

std::string ConvertText(const std::string& text, const std::string& target) {
  // Exactly "850", compared over the whole value: "850 " or "850\0" select UTF-8.
  if (target == "850") return ToCp850(text);
  return ToUtf8(text);
}

std::uint16_t UnitForByte(std::uint8_t b) { return UnitOf(b); }

namespace convert_internal {

std::size_t Utf8SizeOfCp850Scalar(std::string_view text) {
  std::size_t size = 0;
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const std::uint16_t u = UnitOf(b);
    size += u < 128 ? 1 : u < 2048 ? 2 : 3;
  }
  return size;
}

char* Cp850ToUtf8Scalar(std::string_view text, char* out) {
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    const unsigned u = UnitOf(b);
    if (u < 128) {
      *out++ = static_cast<char>(u);
    } else if (u < 2048) {
      *out++ = static_cast<char>(0xC0 | (u >> 6));
      *out++ = static_cast<char>(0x80 | (u & 63));
    } else {
      *out++ = static_cast<char>(0xE0 | (u >> 12));
      *out++ = static_cast<char>(0x80 | ((u >> 6) & 63));
      *out++ = static_cast<char>(0x80 | (u & 63));
    }
  }
  return out;
}

}  // namespace convert_internal

std::size_t Utf8SizeOfCp850(std::string_view text) {
  const unsigned char* p = Bytes(text);
  const unsigned char* const end = p + text.size();
  std::size_t extra = 0;
#if defined(__SSE2__)
  while (end - p >= 64) {
    // Four blocks at once: ASCII text, the common case, costs one test per 64 bytes.
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    const __m128i a = _mm_loadu_si128(v), b = _mm_loadu_si128(v + 1);
    const __m128i c = _mm_loadu_si128(v + 2), d = _mm_loadu_si128(v + 3);
    if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) {
      const __m128i blocks[4] = {a, b, c, d};
      for (int i = 0; i < 4; ++i) {
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(blocks[i])); mask != 0;
             mask &= mask - 1) {
          extra += cp858::ByteToUtf8Table[p[16 * i + std::countr_zero(mask)]].length - 1u;
        }
      }
    }
    p += 64;
  }
  while (end - p >= 16) {
    for (auto mask = static_cast<unsigned>(
             _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
         mask != 0; mask &= mask - 1) {
      extra += cp858::ByteToUtf8Table[p[std::countr_zero(mask)]].length - 1u;
    }
    p += 16;
  }
#endif
  return static_cast<std::size_t>(p - Bytes(text)) + extra +
         convert_internal::Utf8SizeOfCp850Scalar(Rest(p, end));
}

char* Cp850ToUtf8(std::string_view text, char* out) {
  const unsigned char* p = Bytes(text);
  const unsigned char* const end = p + text.size();
#if defined(__SSE2__)
  while (end - p >= kBulkMin) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask == 0) {
      p += 16;
      out += 16;
      // A whole block of ASCII: perhaps a long run, which goes faster 64 bytes at a time.
      while (end - p >= 64 && convert_internal::CopyAscii64(p, out)) {
        p += 64;
        out += 64;
      }
      continue;
    }
    // A block with upper bytes. The store above put its ASCII prefix in place; each upper byte
    // gets its table entry, and a 16-byte store after it puts the ASCII that follows in place.
    // Whatever those stores write beyond what is converted so far is overwritten later.
    const unsigned char* const block_end = p + 16;
    do {
      const unsigned char* const upper = block_end - 16 + std::countr_zero(mask);
      out += upper - p;
      const cp858::Utf8Entry& entry = cp858::ByteToUtf8Table[*upper];
      std::memcpy(out, &entry, sizeof entry);
      out += entry.length;
      p = upper + 1;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      mask &= mask - 1;
    } while (mask != 0);
    out += block_end - p;
    p = block_end;
  }
#endif
  return convert_internal::Cp850ToUtf8Scalar(Rest(p, end), out);
}
