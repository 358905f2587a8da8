// The ASCII fast path shared by both directions (private to convert/).
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

namespace convert_internal {

// Copies 64 bytes from p to out when all of them are ASCII, and reports whether it did. Long
// ASCII runs, the bulk of most text, so cost one test per 64 bytes.
inline bool CopyAscii64(const unsigned char* p, char* out) {
  const __m128i* in = reinterpret_cast<const __m128i*>(p);
  const __m128i a = _mm_loadu_si128(in), b = _mm_loadu_si128(in + 1);
  const __m128i c = _mm_loadu_si128(in + 2), d = _mm_loadu_si128(in + 3);
  if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) return false;
  __m128i* o = reinterpret_cast<__m128i*>(out);
  _mm_storeu_si128(o, a);
  _mm_storeu_si128(o + 1, b);
  _mm_storeu_si128(o + 2, c);
  _mm_storeu_si128(o + 3, d);
  return true;
}

}  // namespace convert_internal
#endif
