// Fuzzes UTF-8 to code page 850: every kernel this processor can run against the plain reference
// on any bytes at all, and the way through UTF-8 and back for what comes out.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "convert/convert.h"
#include "convert/convert_internal.h"
#include "tests/convert/reference.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const auto& kernel : convert_internal::kToCp850Kernels) {
    const char* why = kernel.unavailable();
    std::fprintf(stderr, "fuzz_to_cp850: kernel %s %s%s\n", kernel.name,
                 why != nullptr ? "left out: " : "fuzzed", why != nullptr ? why : "");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a read past the end of the text is caught; the outputs get
  // exactly the text.size() bytes the routines are allowed to use.
  const auto copy = std::make_unique<char[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  const std::string result = convert_test::ReferenceToCp850(text);
  for (const auto& kernel : convert_internal::kToCp850Kernels) {
    if (kernel.unavailable() != nullptr) continue;
    const auto out = std::make_unique<char[]>(size);
    const char* end = kernel.convert(text, out.get());
    Check(end >= out.get() && end <= out.get() + size);
    Check(std::string_view(out.get(), static_cast<std::size_t>(end - out.get())) == result);
  }
  Check(ConvertText(std::string(text), "850") == result);

  // Whatever comes out is code page 850 text, which goes to UTF-8 and back unchanged.
  Check(ConvertText(ConvertText(result, "utf"), "850") == result);
  return 0;
}
