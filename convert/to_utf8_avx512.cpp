// Code page 850 to UTF-8 with AVX-512 (VBMI and VBMI2), chosen at run time where the processor
// has it. Each upper byte is looked up in the 128-entry tables of its UTF-8 bytes with one
// two-register byte permutation per table, so a block of text costs the same whatever its bytes;
// the UTF-8 bytes are then packed together with one compress. Loads and stores are masked to the
// text and to the exact output, so these routines handle every byte themselves.
#include <bit>
#include <cstdint>
#include <string_view>

#include "convert/convert_internal.h"
#include "convert/cp858_tables.h"

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>

// GCC's AVX-512 intrinsics fill unused operands with deliberately undefined vectors, which it
// then reports as maybe uninitialized.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define CONVERT_AVX512 \
  __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vbmi2,popcnt")))

namespace {

// The UTF-8 bytes of the upper bytes, one table per position in the sequence, and the lengths
// less one: entry i is for byte 128 + i. Then the layout of a block of sixteen bytes of text
// spread over the 64 lanes, four lanes per byte: lane j holds byte j / 4 and stands for position
// j % 4 of its UTF-8 sequence.
struct LaneTables {
  alignas(64) std::uint8_t utf8[3][128];
  alignas(64) std::uint8_t extra[128];
  alignas(64) std::uint8_t spread[64];
  alignas(64) std::uint8_t position[64];
};

const LaneTables& Tables() {
  static const LaneTables tables = [] {
    LaneTables t{};
    for (int i = 0; i < 128; ++i) {
      const cp858::Utf8Entry& entry = cp858::ByteToUtf8Table[128 + i];
      for (int k = 0; k < 3; ++k) t.utf8[k][i] = entry.bytes[k];
      t.extra[i] = static_cast<std::uint8_t>(entry.length - 1);
    }
    for (int j = 0; j < 64; ++j) {
      t.spread[j] = static_cast<std::uint8_t>(j / 4);
      t.position[j] = static_cast<std::uint8_t>(j % 4);
    }
    return t;
  }();
  return tables;
}

struct Table128 {
  __m512i low, high;
};

CONVERT_AVX512 inline Table128 LoadTable(const std::uint8_t* table) {
  return {_mm512_load_si512(table), _mm512_load_si512(table + 64)};
}

// table[v & 127] in every lane.
CONVERT_AVX512 inline __m512i LookUp(const Table128& table, __m512i v) {
  return _mm512_permutex2var_epi8(table.low, v, table.high);
}

// The address 4 KiB after p, for a prefetch.
inline const char* Ahead(const void* p) {
  return reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(p) + 4096);
}

// The low n bits (n < 64).
inline std::uint64_t LowBits(std::size_t n) { return (std::uint64_t{1} << n) - 1; }

}  // namespace

namespace convert_internal {

CONVERT_AVX512 std::size_t Utf8SizeOfCp850Avx512(std::string_view text) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* const end = p + text.size();
  const Table128 extra_table = LoadTable(Tables().extra);
  std::uint64_t extra = 0;
  // Each lane of counts gains at most 2 per step: flushed to extra every 127 steps.
  while (p != end) {
    __m512i counts = _mm512_setzero_si512();
    for (int step = 0; step < 127 && p != end; ++step) {
      const auto left = static_cast<std::size_t>(end - p);
      const __m512i v =
          left >= 64 ? _mm512_loadu_si512(p) : _mm512_maskz_loadu_epi8(LowBits(left), p);
      counts = _mm512_mask_add_epi8(counts, _mm512_movepi8_mask(v), counts, LookUp(extra_table, v));
      p += left >= 64 ? 64 : left;
    }
    const __m512i sums = _mm512_sad_epu8(counts, _mm512_setzero_si512());
    extra += static_cast<std::uint64_t>(_mm512_reduce_add_epi64(sums));
  }
  return text.size() + extra;
}

CONVERT_AVX512 char* Cp850ToUtf8Avx512(std::string_view text, char* out) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::uint8_t* const end = p + text.size();
  const LaneTables& tables = Tables();
  const Table128 first = LoadTable(tables.utf8[0]);
  const Table128 second = LoadTable(tables.utf8[1]);
  const Table128 third = LoadTable(tables.utf8[2]);
  const Table128 extra_table = LoadTable(tables.extra);
  const __m512i spread = _mm512_load_si512(tables.spread);
  const __m512i positions = _mm512_load_si512(tables.position);
  constexpr __mmask64 kSecond = 0x2222222222222222u, kThird = 0x4444444444444444u;

  while (p != end) {
    const auto left = static_cast<std::size_t>(end - p);
    if (left >= 64) {
      // A run of ASCII goes 64 bytes at a time.
      const __m512i block = _mm512_loadu_si512(p);
      if (_mm512_movepi8_mask(block) == 0) {
        _mm512_storeu_si512(out, block);
        p += 64;
        out += 64;
        continue;
      }
    }
    // Text and output a few KiB ahead are asked for early: without that, a text larger than the
    // caches converted here at about half the speed it does from the cache. (The addresses may lie
    // past either end; a prefetch never faults.)
    _mm_prefetch(Ahead(p), _MM_HINT_T0);
    _mm_prefetch(Ahead(out), _MM_HINT_ET0);
    for (int group = 0; group < 4 && p != end; ++group) {
      const std::size_t n = end - p >= 16 ? 16 : static_cast<std::size_t>(end - p);
      const __m128i bytes = _mm_maskz_loadu_epi8(static_cast<__mmask16>(LowBits(n)), p);
      const __m512i lanes = _mm512_permutexvar_epi8(spread, _mm512_zextsi128_si512(bytes));
      const __mmask64 upper = _mm512_movepi8_mask(lanes);
      __m512i utf8 = _mm512_mask_blend_epi8(upper, lanes, LookUp(first, lanes));
      utf8 = _mm512_mask_blend_epi8(kSecond, utf8, LookUp(second, lanes));
      utf8 = _mm512_mask_blend_epi8(kThird, utf8, LookUp(third, lanes));
      const __m512i extra = _mm512_maskz_mov_epi8(upper, LookUp(extra_table, lanes));
      // Lane j is part of the output when its position is at most the sequence's extra length;
      // lanes of bytes beyond the text never are.
      const __mmask64 in_text = n == 16 ? ~std::uint64_t{0} : LowBits(4 * n);
      const __mmask64 kept = _mm512_cmple_epu8_mask(positions, extra) & in_text;
      const __m512i packed = _mm512_maskz_compress_epi8(kept, utf8);
      const auto count = static_cast<std::size_t>(std::popcount(kept));
      // While 64 bytes of text are left, so are 64 bytes of output: a whole store is safe, and
      // what it writes beyond this group's bytes is overwritten by the next. Near the end the
      // store is masked to the bytes of this group.
      if (end - p >= 64) {
        _mm512_storeu_si512(out, packed);
      } else {
        _mm512_mask_storeu_epi8(out, LowBits(count), packed);
      }
      out += count;
      p += n;
    }
  }
  return out;
}

bool HasAvx512Kernels() {
  static const bool has = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("avx512vbmi2") && __builtin_cpu_supports("popcnt");
  }();
  return has;
}

const char* WhyNoAvx512Kernels() {
  return HasAvx512Kernels() ? nullptr : "this processor (or its system) has no AVX-512 VBMI2";
}

}  // namespace convert_internal

#else

namespace convert_internal {

bool HasAvx512Kernels() { return false; }
const char* WhyNoAvx512Kernels() {
  return "built without the AVX-512 kernels (they need GCC or Clang on x86)";
}
std::size_t Utf8SizeOfCp850Avx512(std::string_view text) { return Utf8SizeOfCp850Scalar(text); }
char* Cp850ToUtf8Avx512(std::string_view text, char* out) { return Cp850ToUtf8Scalar(text, out); }

}  // namespace convert_internal

#endif
