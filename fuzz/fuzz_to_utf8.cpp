// Fuzzes code page 850 to UTF-8: every kernel this processor can run, and the program's own
// choice among them, against the plain reference, with exact sizes; then the way back to the same
// bytes through every kernel of the other direction.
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

// One routine's size and bytes for text, into an exactly sized output so that a write past its
// end is caught.
void CheckToUtf8(std::size_t (*size)(std::string_view), char* (*convert)(std::string_view, char*),
                 std::string_view text, std::string_view expected) {
  Check(size(text) == expected.size());
  const auto out = std::make_unique<char[]>(expected.size());
  Check(convert(text, out.get()) == out.get() + expected.size());
  Check(std::string_view(out.get(), expected.size()) == expected);
}

// The output gets exactly the text.size() bytes the routines are allowed to use.
void CheckToCp850(char* (*convert)(std::string_view, char*), std::string_view text,
                  std::string_view expected) {
  const auto out = std::make_unique<char[]>(text.size());
  const char* end = convert(text, out.get());
  Check(end >= out.get() && end <= out.get() + text.size());
  Check(std::string_view(out.get(), static_cast<std::size_t>(end - out.get())) == expected);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  for (const auto& kernel : convert_internal::kToUtf8Kernels) {
    const char* why = kernel.unavailable();
    std::fprintf(stderr, "fuzz_to_utf8: kernel %s %s%s\n", kernel.name,
                 why != nullptr ? "left out: " : "fuzzed", why != nullptr ? why : "");
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a read past the end of the text is caught.
  const auto copy = std::make_unique<char[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  const std::string utf8 = convert_test::ReferenceToUtf8(text);
  for (const auto& kernel : convert_internal::kToUtf8Kernels) {
    if (kernel.unavailable() == nullptr) CheckToUtf8(kernel.size, kernel.convert, text, utf8);
  }
  CheckToUtf8(Utf8SizeOfCp850, Cp850ToUtf8, text, utf8);
  Check(ConvertText(std::string(text), "utf") == utf8);

  // Back to code page 850 gives the text again.
  for (const auto& kernel : convert_internal::kToCp850Kernels) {
    if (kernel.unavailable() == nullptr) CheckToCp850(kernel.convert, utf8, text);
  }
  Check(ConvertText(utf8, "850") == text);
  return 0;
}
