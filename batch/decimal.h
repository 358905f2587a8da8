// Whole numbers as the decimal text that the run's messages and file names show.
#pragma once

#include <string>

inline std::u16string Decimal(unsigned long long value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  return digits;
}
