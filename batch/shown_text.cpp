#include "batch/shown_text.h"

namespace {

bool IsActedOn(char16_t unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F) || unit == 0x061C || unit == 0x200E ||
         unit == 0x200F || unit == 0x2028 || unit == 0x2029 || (unit >= 0x202A && unit <= 0x202E) ||
         (unit >= 0x2066 && unit <= 0x2069);
}

}  // namespace

std::u16string ShownText(std::u16string_view text) {
  constexpr char16_t kDigits[] = u"0123456789ABCDEF";
  std::u16string shown;
  shown.reserve(text.size());
  for (char16_t unit : text) {
    if (!IsActedOn(unit)) {
      shown.push_back(unit);
      continue;
    }
    shown.push_back(u'<');
    for (int shift = unit < 0x100 ? 4 : 12; shift >= 0; shift -= 4) {
      shown.push_back(kDigits[(unit >> shift) & 0xF]);
    }
    shown.push_back(u'>');
  }
  return shown;
}
