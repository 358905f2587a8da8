#include "platform/command_line.h"

#include "platform/win32_call.h"

namespace platform {

std::u16string CommandLine() {
  const wchar_t* line = GetCommandLineW();
  return line == nullptr ? std::u16string()
                         : std::u16string(reinterpret_cast<const char16_t*>(line));
}

}  // namespace platform
