// Fuzzes UTF-8 to code page 850: the fast routine against the scalar one and the plain
// reference on any bytes at all, and the way through UTF-8 and back for what comes out.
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
  // An exactly sized copy, so that a read past the end of the text is caught; the outputs get
  // exactly the text.size() bytes the routines are allowed to use.
  const auto copy = std::make_unique<char[]>(size);
  if (size != 0) std::memcpy(copy.get(), data, size);
  const std::string_view text(copy.get(), size);

  const auto fast = std::make_unique<char[]>(size);
  const auto scalar = std::make_unique<char[]>(size);
  const char* fast_end = convert_internal::Utf8ToCp850(text, fast.get());
  const char* scalar_end = convert_internal::Utf8ToCp850Scalar(text, scalar.get());
  Check(fast_end >= fast.get() && fast_end <= fast.get() + size);
  const std::string_view result(fast.get(), static_cast<std::size_t>(fast_end - fast.get()));
  Check(result ==
        std::string_view(scalar.get(), static_cast<std::size_t>(scalar_end - scalar.get())));
  Check(result == convert_test::ReferenceToCp850(text));
  Check(ConvertText(std::string(text), "850") == result);

  // Whatever comes out is code page 850 text, which goes to UTF-8 and back unchanged.
  Check(ConvertText(ConvertText(std::string(result), "utf"), "850") == result);
  return 0;
}
