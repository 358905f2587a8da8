// The wrappers of files.h that give a path in another form: for the wide file calls, full, long.
#include <algorithm>
#include <vector>

#include "platform/file_call.h"

namespace platform {

// "Naming Files, Paths, and Namespaces" (Microsoft): a path with the \\?\ prefix is passed to the
// file system as it is, without the Win32 normalisation that drops trailing dots and spaces from
// names and maps CON, NUL, COM1 and the like to devices. The same page says such a path is taken
// literally, so it must already be full and normal (FullPathOf).
std::u16string PathForOpen(const std::u16string& path) {
  if (path.starts_with(u"\\\\?\\") || path.starts_with(u"\\\\.\\")) return path;
  std::u16string extended;
  if (path.starts_with(u"\\\\")) {
    extended = u"\\\\?\\UNC\\" + path.substr(2);
  } else if (path.size() >= 3 && path[1] == u':' && (path[2] == u'\\' || path[2] == u'/')) {
    extended = u"\\\\?\\" + path;
  } else {
    return path;
  }
  // The extended form is taken literally: forward slashes are not translated there.
  std::replace(extended.begin(), extended.end(), u'/', u'\\');
  return extended;
}

std::u16string FullPathOf(const std::u16string& path) {
  if (path.empty()) return {};
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD length = 0;
    WithoutErrorBoxes([&] {
      length =
          GetFullPathNameW(Wide(path), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
      return length != 0;
    });
    if (length == 0) return {};
    if (length < buffer.size()) {
      return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length);
    }
    buffer.resize(length);  // the call gave the size it needs, its terminating zero included
  }
  return {};
}

// GetLongPathNameW takes a path past the classic limit in the extended-length form, and gives
// its result in the form it was given (GetLongPathNameW documentation). A shorter path goes in
// its plain form, which every Windows expands (Wine 8 returns an extended-length path as it is).
std::u16string LongPathOf(const std::u16string& path) {
  std::u16string target = path.size() < MAX_PATH ? path : PathForOpen(path);
  std::vector<wchar_t> buffer(MAX_PATH);
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD length = 0;
    WithoutErrorBoxes([&] {
      length = GetLongPathNameW(Wide(target), buffer.data(), static_cast<DWORD>(buffer.size()));
      return length != 0;
    });
    if (length == 0) return {};
    if (length < buffer.size()) {
      std::u16string long_path(reinterpret_cast<const char16_t*>(buffer.data()), length);
      if (long_path.starts_with(u"\\\\?\\UNC\\")) return u"\\\\" + long_path.substr(8);
      if (long_path.starts_with(u"\\\\?\\")) return long_path.substr(4);
      return long_path;
    }
    buffer.resize(length);  // the size it needs, its terminating zero included
  }
  return {};
}

}  // namespace platform
