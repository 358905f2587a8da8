#include "platform/text.h"

#include <climits>

#include "platform/win32_call.h"

namespace platform {

std::u16string AnsiToUtf16(std::string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  int length = static_cast<int>(text.size());
  int units = MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), length, nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, text.data(), length,
                        reinterpret_cast<wchar_t*>(wide.data()), units);
  }
  return wide;
}

std::string Utf16ToUtf8(std::u16string_view text) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const wchar_t* wide = reinterpret_cast<const wchar_t*>(text.data());
  int length = static_cast<int>(text.size());
  int bytes = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(bytes), '\0');
  if (bytes > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide, length, narrow.data(), bytes, nullptr, nullptr);
  }
  return narrow;
}

bool EqualFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  if (a.size() > INT_MAX) return false;
  // CompareStringOrdinal with bIgnoreCase: "the function uses the operating system uppercase
  // table" (CompareStringOrdinal documentation), close to the table NTFS compares names by.
  return CompareStringOrdinal(reinterpret_cast<const wchar_t*>(a.data()),
                              static_cast<int>(a.size()),
                              reinterpret_cast<const wchar_t*>(b.data()),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace platform
