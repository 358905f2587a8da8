// UTF-8 to code page 850 (in its 858 form). The decoding is lenient and never fails: it looks only
// at the lead byte of a sequence, and whatever code page 858 cannot hold becomes one "?" per
// sequence or stray byte.
#include <bit>
#include <cstdint>
#include <string_view>

#include "convert/ascii_block.h"
#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "convert/cp858_tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The length of the sequence that byte b1 leads; 0 when b1 leads none.
int SequenceLength(unsigned b1) {
  if (b1 < 0x80) return 1;
  if (b1 < 0xC0) return 0;
  if (b1 < 0xE0) return 2;
  if (b1 < 0xF0) return 3;
  if (b1 < 0xF8) return 4;
  if (b1 < 0xFC) return 5;
  if (b1 < 0xFE) return 6;
  return 0;
}

// Phase 2 for one unit.
char ByteOfUnit(std::uint16_t u) {
  if (u < 128) return static_cast<char>(u);
  const std::uint8_t b = cp858::LookUpUnit(u);
  return static_cast<char>(b != 0 ? b : '?');
}

// Phases 1 and 2 for the one sequence that begins at p (p < end): writes its byte to *out and
// returns where the next sequence begins. A sequence cut short by the end of the text becomes
// one "?" and consumes the rest. Only the lead byte is tested; the bytes after it are taken as
// they are, and the unit keeps the low 16 bits of whatever the arithmetic gives.
const unsigned char* DecodeSequence(const unsigned char* p, const unsigned char* end, char* out) {
  const int b1 = p[0];
  const int n = SequenceLength(static_cast<unsigned>(b1));
  if (n >= 2 && end - p < n) {
    *out = '?';
    return end;
  }
  switch (n) {
    case 1:
      *out = static_cast<char>(b1);
      return p + 1;
    case 2:
      *out = ByteOfUnit(static_cast<std::uint16_t>((b1 - 192) * 64 + (p[1] - 128)));
      return p + 2;
    case 3:
      *out = ByteOfUnit(
          static_cast<std::uint16_t>((b1 - 224) * 4096 + (p[1] - 128) * 64 + (p[2] - 128)));
      return p + 3;
    case 0:
      *out = '?';
      return p + 1;
    default:  // 4, 5 or 6 bytes: beyond what a unit holds.
      *out = '?';
      return p + n;
  }
}

}  // namespace

std::uint8_t ByteForUnit(std::uint16_t u) { return cp858::LookUpUnit(u); }

namespace convert_internal {

char* Utf8ToCp850Scalar(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
  while (p < end) p = DecodeSequence(p, end, out++);
  return out;
}

char* Utf8ToCp850(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* const end = p + text.size();
#if defined(__SSE2__)
  // Each sequence gives one byte and consumes at least one, so while 16 bytes of text are left,
  // 16 bytes of out (which holds text.size() bytes) are left too.
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (mask == 0) {
      p += 16;
      out += 16;
      // A whole block of ASCII: perhaps a long run, which goes faster 64 bytes at a time.
      while (end - p >= 64 && CopyAscii64(p, out)) {
        p += 64;
        out += 64;
      }
      continue;
    }
    const unsigned ascii = static_cast<unsigned>(std::countr_zero(mask));
    p += ascii;
    out += ascii;
    do {
      p = DecodeSequence(p, end, out++);
    } while (p < end && *p >= 0x80);
  }
#endif
  return Utf8ToCp850Scalar(
      std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p)), out);
}

}  // namespace convert_internal
