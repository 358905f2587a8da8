// Test support for convert/: parameterised tests over the kernels of convert_internal.h. A kernel
// that this processor (or this build) cannot run is skipped with its reason.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "convert/convert_internal.h"

namespace convert_test {

template <typename Kernel>
class KernelTest : public testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    if (const char* why = this->GetParam().unavailable()) GTEST_SKIP() << why;
  }
};

// Names each instance after its kernel, as in "Exhaustive/ToUtf8Kernel.EveryText.../Sse2".
struct KernelName {
  template <typename Info>
  std::string operator()(const Info& row) const {
    return row.param.name;
  }
};

}  // namespace convert_test

namespace convert_internal {

// So that a failure names the kernel rather than printing its bytes.
inline void PrintTo(const ToUtf8Kernel& kernel, std::ostream* out) { *out << kernel.name; }
inline void PrintTo(const ToCp850Kernel& kernel, std::ostream* out) { *out << kernel.name; }

}  // namespace convert_internal
