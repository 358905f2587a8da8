// Fuzzes code page 850 to UTF-8: the fast routines against the scalar ones and the plain
// reference, exact sizes, and the way back to the same bytes.
#include <cstddef>
#include <cstdint>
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

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a read past the end of the text is caught.
  const auto copy = std::make_unique<char[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  const std::size_t utf8_size = Utf8SizeOfCp850(text);
  Check(utf8_size == convert_internal::Utf8SizeOfCp850Scalar(text));
  Check(utf8_size >= size && utf8_size <= 3 * size);

  const auto fast = std::make_unique<char[]>(utf8_size);
  const auto scalar = std::make_unique<char[]>(utf8_size);
  Check(Cp850ToUtf8(text, fast.get()) == fast.get() + utf8_size);
  Check(convert_internal::Cp850ToUtf8Scalar(text, scalar.get()) == scalar.get() + utf8_size);
  const std::string_view utf8(fast.get(), utf8_size);
  Check(utf8 == std::string_view(scalar.get(), utf8_size));
  Check(utf8 == convert_test::ReferenceToUtf8(text));
  Check(ConvertText(std::string(text), "utf") == utf8);

  // Back to code page 850 gives the text again.
  const auto back = std::make_unique<char[]>(utf8_size);
  const char* back_end = convert_internal::Utf8ToCp850(utf8, back.get());
  Check(std::string_view(back.get(), static_cast<std::size_t>(back_end - back.get())) == text);
  Check(ConvertText(std::string(utf8), "850") == text);
  return 0;
}
