#include "batch/log_header.h"

#include "batch/decimal.h"

namespace {

// A value in at least the given number of digits, with leading zeros.
std::u16string Digits(int value, std::size_t width) {
  std::u16string digits = Decimal(static_cast<unsigned long long>(value < 0 ? -value : value));
  if (digits.size() < width) digits.insert(0, width - digits.size(), u'0');
  return digits;
}

}  // namespace

std::u16string IsoLocalTime(const platform::LocalClock& clock) {
  int offset = clock.offset_minutes;
  return Digits(clock.year, 4) + u'-' + Digits(clock.month, 2) + u'-' + Digits(clock.day, 2) +
         u'T' + Digits(clock.hour, 2) + u':' + Digits(clock.minute, 2) + u':' +
         Digits(clock.second, 2) + (offset < 0 ? u'-' : u'+') + Digits(offset / 60, 2) + u':' +
         Digits(offset % 60, 2);
}

std::u16string LogHeaderText(const platform::LocalClock& started, std::u16string_view version,
                             std::u16string_view job_root) {
  return IsoLocalTime(started) + u" cp850toutf8 " + std::u16string(version) + u" JOBROOT=" +
         std::u16string(job_root);
}
