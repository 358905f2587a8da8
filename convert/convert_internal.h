// The conversion routines behind convert.h, exposed to the tests and fuzzers of convert/ only.
//
// Each direction has a plain scalar routine, the reference that follows the conversion rules
// step by step, and fast routines that do the bulk with SSE2 where available (and, to UTF-8,
// with AVX2 or AVX-512 where the processor has them) and hand every byte they do not handle
// themselves to the same per-byte logic as the scalar one.
#pragma once

#include <cstddef>
#include <string_view>

namespace convert_internal {

// Code page 850 to UTF-8. out must hold Utf8SizeOfCp850(text) bytes; returns the end of what
// was written.
std::size_t Utf8SizeOfCp850Scalar(std::string_view text);
char* Cp850ToUtf8Scalar(std::string_view text, char* out);

// The fast routines behind Utf8SizeOfCp850 and Cp850ToUtf8, same contract: with SSE2, with AVX2
// and with AVX-512 (VBMI2). Utf8SizeOfCp850 and Cp850ToUtf8 use the AVX-512 ones when
// HasAvx512Kernels() says the processor and the system support them, else the AVX2 ones when
// HasAvx2Kernels() does, else the SSE2 ones. The AVX2 and AVX-512 ones must not be called
// otherwise.
std::size_t Utf8SizeOfCp850Sse2(std::string_view text);
char* Cp850ToUtf8Sse2(std::string_view text, char* out);
bool HasAvx2Kernels();
std::size_t Utf8SizeOfCp850Avx2(std::string_view text);
char* Cp850ToUtf8Avx2(std::string_view text, char* out);
bool HasAvx512Kernels();
std::size_t Utf8SizeOfCp850Avx512(std::string_view text);
char* Cp850ToUtf8Avx512(std::string_view text, char* out);

// UTF-8 to code page 850 by the lenient decoding rules (see to_cp850.cpp). The result is never
// longer than the text: out must hold text.size() bytes (the fast routine may use all of them as
// scratch). Returns the end of what was written.
char* Utf8ToCp850Scalar(std::string_view text, char* out);
char* Utf8ToCp850(std::string_view text, char* out);

// Every kernel of each direction, so that the tests and fuzzers can hold each one the processor
// can run to the scalar reference, not only the one the program picks here: a new kernel is
// covered once it has its row. The program never goes through these tables; it calls the
// routines above directly.
//
// unavailable says why a kernel cannot run here (not built for this target, or the processor or
// its system lacks what it needs), or gives nullptr when it can.
using Unavailable = const char* (*)();
inline const char* RunsEverywhere() { return nullptr; }
const char* WhyNoSse2Kernels();
const char* WhyNoAvx2Kernels();
const char* WhyNoAvx512Kernels();

struct ToUtf8Kernel {
  const char* name;
  Unavailable unavailable;
  std::size_t (*size)(std::string_view text);
  char* (*convert)(std::string_view text, char* out);
};

inline constexpr ToUtf8Kernel kToUtf8Kernels[] = {
    {"Scalar", RunsEverywhere, Utf8SizeOfCp850Scalar, Cp850ToUtf8Scalar},
    {"Sse2", WhyNoSse2Kernels, Utf8SizeOfCp850Sse2, Cp850ToUtf8Sse2},
    {"Avx2", WhyNoAvx2Kernels, Utf8SizeOfCp850Avx2, Cp850ToUtf8Avx2},
    {"Avx512", WhyNoAvx512Kernels, Utf8SizeOfCp850Avx512, Cp850ToUtf8Avx512},
};

struct ToCp850Kernel {
  const char* name;
  Unavailable unavailable;
  char* (*convert)(std::string_view text, char* out);
};

// Utf8ToCp850, the SSE2 one, is also the one the program uses in this direction.
inline constexpr ToCp850Kernel kToCp850Kernels[] = {
    {"Scalar", RunsEverywhere, Utf8ToCp850Scalar},
    {"Sse2", WhyNoSse2Kernels, Utf8ToCp850},
};

}  // namespace convert_internal
