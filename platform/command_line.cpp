#include "platform/command_line.h"

#include "platform/text.h"
#include "platform/win32_call.h"

namespace platform {

std::u16string CommandLine() {
  const wchar_t* line = GetCommandLineW();
  return line == nullptr ? std::u16string()
                         : std::u16string(reinterpret_cast<const char16_t*>(line));
}

bool WriteStandardOutputText(std::u16string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (GetConsoleMode(out, &mode)) {
    // The console takes the text as it is, line ends as line breaks.
    std::u16string lines;
    for (char16_t unit : text) {
      if (unit == u'\n') lines.push_back(u'\r');
      lines.push_back(unit);
    }
    DWORD written = 0;
    return WriteConsoleW(out, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) !=
           0;
  }
  std::string bytes = Utf16ToUtf8(text);
  std::string_view rest = bytes;
  while (!rest.empty()) {
    DWORD put = 0;
    if (!WriteFile(out, rest.data(), static_cast<DWORD>(rest.size()), &put, nullptr) || put == 0) {
      return false;
    }
    rest.remove_prefix(put);
  }
  return true;
}

}  // namespace platform
