// Code page 850 to UTF-8 with AVX2, chosen at run time where the processor has it and AVX-512
// (VBMI2) is missing. The text goes 32 bytes at a time with no branch per upper byte: the lead and
// second UTF-8 bytes of every byte (and in a block that holds a byte of three, the third) are
// looked up in 128-entry tables, eight byte shuffles per table, and a shuffle chosen by which bytes
// are upper ones then packs the UTF-8 bytes of each eight bytes of text together (of each four, in
// a block with a byte of three). A block of ASCII only is copied as it is. The last bytes of the
// text go to the SSE2 routines, which hand their own last bytes to the scalar ones.
#include <bit>
#include <cstdint>
#include <string_view>

#include "convert/convert_internal.h"
#include "convert/cp858_tables.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>

#define CONVERT_AVX2 __attribute__((target("avx2,popcnt")))

namespace {

// The shuffle of a table lookup sees sixteen entries, so each table of the upper bytes is held as
// eight rows of sixteen. A row is stored as its exclusive or with the row before it: a byte found
// in row g then comes out as the exclusive or of rows 0 to g of every lookup (see LookUp), which
// is the entry itself. Each row is there twice, for the two halves of a 256-bit register.
//
// pack2[m] packs eight pairs (lead byte, second byte) of eight bytes of text, bit i of m telling
// that byte i is an upper one and so keeps its second byte; pack3[m] packs four groups of four
// (lead, second, third, unused) of four bytes of text, bits 0-3 of m telling which keep their
// second byte and bits 4-7 which keep their third.
//
// three_bits holds one bit per upper byte, set where its UTF-8 form has three bytes: byte 8k + j
// of the upper half is bit j of entry k (the entries are there twice too); bit_of[j] is that bit.
struct Avx2Tables {
  alignas(32) std::uint8_t rows[3][8][32];
  alignas(16) std::uint8_t pack2[256][16];
  alignas(16) std::uint8_t pack3[256][16];
  alignas(32) std::uint8_t three_bits[32];
  alignas(32) std::uint8_t bit_of[32];
};

const Avx2Tables& Tables() {
  static const Avx2Tables tables = [] {
    Avx2Tables t{};
    for (int k = 0; k < 3; ++k) {
      for (int row = 0; row < 8; ++row) {
        for (int i = 0; i < 16; ++i) {
          const int b = 128 + 16 * row + i;
          auto entry = cp858::ByteToUtf8Table[b].bytes[k];
          if (row > 0) entry ^= cp858::ByteToUtf8Table[b - 16].bytes[k];
          t.rows[k][row][i] = t.rows[k][row][i + 16] = entry;
        }
      }
    }
    for (int m = 0; m < 256; ++m) {
      int n = 0;
      for (int i = 0; i < 8; ++i) {
        t.pack2[m][n++] = static_cast<std::uint8_t>(2 * i);
        if ((m >> i & 1) != 0) t.pack2[m][n++] = static_cast<std::uint8_t>(2 * i + 1);
      }
      n = 0;
      for (int i = 0; i < 4; ++i) {
        t.pack3[m][n++] = static_cast<std::uint8_t>(4 * i);
        if ((m >> i & 1) != 0) t.pack3[m][n++] = static_cast<std::uint8_t>(4 * i + 1);
        if ((m >> (4 + i) & 1) != 0) t.pack3[m][n++] = static_cast<std::uint8_t>(4 * i + 2);
      }
    }
    for (int i = 0; i < 128; ++i) {
      if (cp858::ByteToUtf8Table[128 + i].length == 3) {
        t.three_bits[i / 8] = t.three_bits[i / 8 + 16] |= static_cast<std::uint8_t>(1 << (i % 8));
      }
    }
    for (int j = 0; j < 8; ++j) t.bit_of[j] = t.bit_of[j + 16] = static_cast<std::uint8_t>(1 << j);
    return t;
  }();
  return tables;
}

// The indexes of the rows in which each byte of a block is looked up. Index k is the byte's place
// in the upper half less 16 k (saturated, signed): it has its top bit clear, and so finds an
// entry, in rows 0 to g of the byte's own row g, each time at the byte's column; it has its top
// bit set, and so finds zero, in every later row and in every row for a byte below 128.
struct RowIndexes {
  __m256i at[8];
};

CONVERT_AVX2 inline RowIndexes IndexesOf(__m256i block) {
  RowIndexes indexes;
  indexes.at[0] = _mm256_xor_si256(block, _mm256_set1_epi8(static_cast<char>(0x80)));
  for (int row = 1; row < 8; ++row) {
    indexes.at[row] = _mm256_subs_epi8(indexes.at[row - 1], _mm256_set1_epi8(16));
  }
  return indexes;
}

// Byte k of the UTF-8 form of every upper byte of a block, and zero for the others.
CONVERT_AVX2 inline __m256i LookUp(const std::uint8_t (&rows)[8][32], const RowIndexes& indexes) {
  __m256i found = _mm256_setzero_si256();
  for (int row = 0; row < 8; ++row) {
    const __m256i table = _mm256_load_si256(reinterpret_cast<const __m256i*>(rows[row]));
    found = _mm256_xor_si256(found, _mm256_shuffle_epi8(table, indexes.at[row]));
  }
  return found;
}

// All ones in the lanes of block that hold an upper byte whose UTF-8 form has three bytes.
CONVERT_AVX2 inline __m256i ThreeByteUtf8(__m256i block, const Avx2Tables& tables) {
  const __m256i entry =
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(tables.three_bits)),
                          _mm256_and_si256(_mm256_srli_epi16(block, 3), _mm256_set1_epi8(0x0F)));
  const __m256i bit =
      _mm256_shuffle_epi8(_mm256_load_si256(reinterpret_cast<const __m256i*>(tables.bit_of)),
                          _mm256_and_si256(block, _mm256_set1_epi8(7)));
  const __m256i upper = _mm256_cmpgt_epi8(_mm256_setzero_si256(), block);
  return _mm256_and_si256(_mm256_cmpeq_epi8(_mm256_and_si256(entry, bit), bit), upper);
}

// Stores the bytes of v that shuffle picks at out, and returns the end of the first count of them,
// the ones that are kept.
CONVERT_AVX2 inline char* StorePacked(__m128i v, const std::uint8_t* shuffle, char* out,
                                      int count) {
  const __m128i packed =
      _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(shuffle)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), packed);
  return out + count;
}

// A block of 32 bytes is converted while 48 bytes of text are left: it loads 32 of them, and its
// stores of 16 bytes begin at most 28 bytes of text into the block. Every byte of text gives at
// least one byte of UTF-8, so as many bytes of the exactly sized output as of the text are left at
// any point: every store stays inside the output.
constexpr std::ptrdiff_t kBulkMin = 48;

}  // namespace

namespace convert_internal {

CONVERT_AVX2 std::size_t Utf8SizeOfCp850Avx2(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* const end = p + text.size();
  const Avx2Tables& tables = Tables();
  std::uint64_t extra = 0;
  // Each upper byte adds one byte to the size, and a three-byte one another: counted in byte
  // lanes, which gain at most 2 per block and so are added up every 127 blocks.
  while (end - p >= 32) {
    __m256i counts = _mm256_setzero_si256();
    for (int step = 0; step < 127 && end - p >= 32; ++step, p += 32) {
      const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      counts = _mm256_sub_epi8(counts, _mm256_cmpgt_epi8(_mm256_setzero_si256(), block));
      counts = _mm256_sub_epi8(counts, ThreeByteUtf8(block, tables));
    }
    const __m256i sums = _mm256_sad_epu8(counts, _mm256_setzero_si256());
    const __m128i halves =
        _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    extra += static_cast<std::uint64_t>(_mm_cvtsi128_si64(halves)) +
             static_cast<std::uint64_t>(_mm_extract_epi64(halves, 1));
  }
  const auto done =
      static_cast<std::size_t>(p - reinterpret_cast<const std::uint8_t*>(text.data()));
  return done + extra + Utf8SizeOfCp850Sse2(text.substr(done));
}

CONVERT_AVX2 char* Cp850ToUtf8Avx2(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* const end = p + text.size();
  const Avx2Tables& tables = Tables();
  while (end - p >= kBulkMin) {
    const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const auto upper = static_cast<std::uint32_t>(_mm256_movemask_epi8(block));
    if (upper == 0) {
      // A block of ASCII: perhaps a long run, which goes faster 64 bytes at a time.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), block);
      p += 32;
      out += 32;
      while (end - p >= 64) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        if (_mm256_movemask_epi8(_mm256_or_si256(a, b)) != 0) break;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), a);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), b);
        p += 64;
        out += 64;
      }
      continue;
    }
    const RowIndexes indexes = IndexesOf(block);
    // The lead bytes: the upper bytes' from the table, the others as they are.
    const __m256i lead = _mm256_blendv_epi8(block, LookUp(tables.rows[0], indexes), block);
    const __m256i second = LookUp(tables.rows[1], indexes);
    const __m256i pairs_low = _mm256_unpacklo_epi8(lead, second);
    const __m256i pairs_high = _mm256_unpackhi_epi8(lead, second);
    // Every character of three UTF-8 bytes in the table lies in U+2000-U+2FFF: its lead is E2.
    const auto three = static_cast<std::uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(lead, _mm256_set1_epi8(static_cast<char>(0xE2)))));
    if (three == 0) {
      // Every byte gives one or two bytes: eight bytes of text at a time, in the order of the
      // halves that the unpacking above left them in.
      const __m128i groups[4] = {
          _mm256_castsi256_si128(pairs_low), _mm256_castsi256_si128(pairs_high),
          _mm256_extracti128_si256(pairs_low, 1), _mm256_extracti128_si256(pairs_high, 1)};
      for (int g = 0; g < 4; ++g) {
        const std::uint32_t m = upper >> (8 * g) & 0xFF;
        out = StorePacked(groups[g], tables.pack2[m], out, 8 + std::popcount(m));
      }
    } else {
      const __m256i third = LookUp(tables.rows[2], indexes);
      const __m256i thirds_low = _mm256_unpacklo_epi8(third, _mm256_setzero_si256());
      const __m256i thirds_high = _mm256_unpackhi_epi8(third, _mm256_setzero_si256());
      const __m256i quads[4] = {_mm256_unpacklo_epi16(pairs_low, thirds_low),
                                _mm256_unpackhi_epi16(pairs_low, thirds_low),
                                _mm256_unpacklo_epi16(pairs_high, thirds_high),
                                _mm256_unpackhi_epi16(pairs_high, thirds_high)};
      for (int g = 0; g < 8; ++g) {
        const __m256i quad = quads[g % 4];
        const __m128i group =
            g < 4 ? _mm256_castsi256_si128(quad) : _mm256_extracti128_si256(quad, 1);
        const std::uint32_t m = (upper >> (4 * g) & 0xF) | (three >> (4 * g) & 0xF) << 4;
        out = StorePacked(group, tables.pack3[m], out, 4 + std::popcount(m));
      }
    }
    p += 32;
  }
  const auto done =
      static_cast<std::size_t>(p - reinterpret_cast<const std::uint8_t*>(text.data()));
  return Cp850ToUtf8Sse2(text.substr(done), out);
}

bool HasAvx2Kernels() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}

const char* WhyNoAvx2Kernels() {
  return HasAvx2Kernels() ? nullptr : "this processor (or its system) has no AVX2";
}

}  // namespace convert_internal

#else

namespace convert_internal {

bool HasAvx2Kernels() { return false; }
const char* WhyNoAvx2Kernels() {
  return "built without the AVX2 kernels (they need GCC or Clang on x86-64)";
}
std::size_t Utf8SizeOfCp850Avx2(std::string_view text) { return Utf8SizeOfCp850Scalar(text); }
char* Cp850ToUtf8Avx2(std::string_view text, char* out) { return Cp850ToUtf8Scalar(text, out); }

}  // namespace convert_internal

#endif
