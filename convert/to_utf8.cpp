// Code page 850 (in its 858 form) to UTF-8, and the choice of direction.
#include <algorithm>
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
// All ones in the lanes of v that hold lo to hi (unsigned).
__m128i InRange(__m128i v, int lo, int hi) {
  const __m128i offset = _mm_sub_epi8(v, _mm_set1_epi8(static_cast<char>(lo)));
  return _mm_cmpeq_epi8(_mm_min_epu8(offset, _mm_set1_epi8(static_cast<char>(hi - lo))), offset);
}

// All ones in the lanes of v that hold a byte whose UTF-8 form has three bytes (the box drawing
// and block characters, the euro sign and the double low line). The exhaustive tests hold this
// list to the table.
__m128i ThreeByteUtf8(__m128i v) {
  const __m128i ranges =
      _mm_or_si128(_mm_or_si128(_mm_or_si128(InRange(v, 0xB0, 0xB4), InRange(v, 0xB9, 0xBC)),
                                _mm_or_si128(InRange(v, 0xBF, 0xC5), InRange(v, 0xC8, 0xCE))),
                   InRange(v, 0xD9, 0xDC));
  const __m128i singles =
      _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xD5))),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xDF)))),
                   _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xF2))),
                                _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xFE)))));
  return _mm_or_si128(ranges, singles);
}

// The fast loop below works on blocks of 16 bytes, and may store 16 bytes after any byte of a
// block (and 4 for a table entry). Every input byte gives at least one output byte, so while n
// input bytes are left, at least n bytes of the exactly sized output are left too: with 32 left
// at the start of a block, every store stays inside the output and every load inside the text.
constexpr std::ptrdiff_t kBulkMin = 32;
#endif

#if defined(__SSE2__)
// The length of the run of ASCII at the start of text.
std::size_t AsciiPrefix(std::string_view text) {
  const unsigned char* p = Bytes(text);
  const unsigned char* const end = p + text.size();
  while (end - p >= 64) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 4096),
                 _MM_HINT_T0);
    const __m128i* v = reinterpret_cast<const __m128i*>(p);
    const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                     _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
    if (_mm_movemask_epi8(any) != 0) break;
    p += 64;
  }
  while (p != end && *p < 128) ++p;
  return static_cast<std::size_t>(p - Bytes(text));
}
#else
std::size_t AsciiPrefix(std::string_view text) {
  std::size_t n = 0;
  while (n < text.size() && static_cast<unsigned char>(text[n]) < 128) ++n;
  return n;
}
#endif

// The leading run of ASCII is looked for, and copied, in steps of this many bytes, so that each
// step is still in the processor's first-level cache when it is copied.
constexpr std::size_t kStep = 8192;

// The rest of the text is converted in steps of this many bytes: a step that is sized is read from
// memory once, by its sizing, and converted from the processor's second-level cache right after.
constexpr std::size_t kConvertStep = 65536;

// Makes result size bytes long, zero-filled after its first kept bytes (the rest is dropped), in
// a new block of just that size: grown in place, a string may take twice what it holds.
void Regrow(std::string& result, std::size_t kept, std::size_t size) {
  std::string grown;
  grown.reserve(size);
  grown.append(result, 0, kept);
  grown.resize(size);
  result.swap(grown);
}

std::string ToUtf8(const std::string& text) {
  const std::string_view all = text;
  std::string result;
  std::size_t done = AsciiPrefix(all.substr(0, kStep));
  if (done == std::min(all.size(), kStep)) {
    // Text that starts with a long run of ASCII is often ASCII throughout: it is copied as it is
    // scanned, in one pass, into a result as large as the text.
    result.reserve(all.size());
    result.append(all.substr(0, done));
    while (done < all.size()) {
      const std::string_view step = all.substr(done, kStep);
      const std::size_t ascii = AsciiPrefix(step);
      result.append(step.substr(0, ascii));
      done += ascii;
      if (ascii < step.size()) break;
    }
    if (done == all.size()) return result;
  } else {
    result.assign(all.substr(0, done));
  }
  // The rest goes a step at a time straight into the result. When a step might not fit in the
  // room left, it is sized, and if it does not fit the result is grown (zero-filled, in one go)
  // to hold it and the text after it at the rate of what has been converted so far, with a
  // sixteenth to spare; at the end the result is cut to what was written. So a text of up to one
  // step is sized exactly before any of it is written, and a longer one is read from memory once,
  // not once to size it whole and again to convert it, and is grown once unless its rate changes.
  std::size_t end = done;
  for (std::size_t from = done; from < all.size(); from += kConvertStep) {
    const std::string_view step = all.substr(from, kConvertStep);
    if (result.size() - end < 3 * step.size()) {
      const std::size_t need = Utf8SizeOfCp850(step);
      if (result.size() - end < need) {
        const std::size_t after = all.size() - from - step.size();
        const double rate =
            static_cast<double>(end - done + need) / static_cast<double>(from - done + step.size());
        const auto spare = static_cast<std::size_t>(static_cast<double>(after) * rate * 17 / 16);
        Regrow(result, end, end + need + std::min(spare, 3 * after));
      }
    }
    end = static_cast<std::size_t>(Cp850ToUtf8(step, result.data() + end) - result.data());
  }
  result.resize(end);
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

const char* WhyNoSse2Kernels() {
#if defined(__SSE2__)
  return nullptr;
#else
  return "built without SSE2: the SSE2 routines are the scalar ones here";
#endif
}

std::size_t Utf8SizeOfCp850Sse2(std::string_view text) {
  const unsigned char* p = Bytes(text);
  const unsigned char* const end = p + text.size();
  std::size_t extra = 0;
#if defined(__SSE2__)
  // Each upper byte adds one byte to the size, and a three-byte one another. Both are counted
  // without a branch per byte, in byte lanes that gain at most 8 per step of 64 bytes and so are
  // added up every 31 steps; steps of ASCII only are passed over with one test.
  while (end - p >= 64) {
    __m128i counts = _mm_setzero_si128();
    for (int step = 0; step < 31 && end - p >= 64; ++step, p += 64) {
      const __m128i* v = reinterpret_cast<const __m128i*>(p);
      const __m128i blocks[4] = {_mm_loadu_si128(v), _mm_loadu_si128(v + 1), _mm_loadu_si128(v + 2),
                                 _mm_loadu_si128(v + 3)};
      const __m128i any =
          _mm_or_si128(_mm_or_si128(blocks[0], blocks[1]), _mm_or_si128(blocks[2], blocks[3]));
      if (_mm_movemask_epi8(any) == 0) continue;
      for (const __m128i block : blocks) {
        counts = _mm_sub_epi8(counts, _mm_cmplt_epi8(block, _mm_setzero_si128()));
        counts = _mm_sub_epi8(counts, ThreeByteUtf8(block));
      }
    }
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    extra += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
  }
#endif
  return static_cast<std::size_t>(p - Bytes(text)) + extra +
         convert_internal::Utf8SizeOfCp850Scalar(Rest(p, end));
}

char* Cp850ToUtf8Sse2(std::string_view text, char* out) {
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

}  // namespace convert_internal

namespace {

// The fastest kernel this processor and its system can run, chosen once.
struct ToUtf8Choice {
  std::size_t (*size)(std::string_view text);
  char* (*convert)(std::string_view text, char* out);
};

const ToUtf8Choice& Chosen() {
  static const ToUtf8Choice choice = []() -> ToUtf8Choice {
    if (convert_internal::HasAvx512Kernels()) {
      return {convert_internal::Utf8SizeOfCp850Avx512, convert_internal::Cp850ToUtf8Avx512};
    }
    if (convert_internal::HasAvx2Kernels()) {
      return {convert_internal::Utf8SizeOfCp850Avx2, convert_internal::Cp850ToUtf8Avx2};
    }
    return {convert_internal::Utf8SizeOfCp850Sse2, convert_internal::Cp850ToUtf8Sse2};
  }();
  return choice;
}

}  // namespace

std::size_t Utf8SizeOfCp850(std::string_view text) { return Chosen().size(text); }

char* Cp850ToUtf8(std::string_view text, char* out) { return Chosen().convert(text, out); }
