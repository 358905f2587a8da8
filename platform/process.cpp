#include "platform/process.h"

#include <vector>

#include "platform/error_mode.h"

namespace platform {

bool RunAndWait(const std::u16string& command_line) {
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION process{};
  bool created = WithoutErrorBoxes([&] {
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS,
                          nullptr, nullptr, &startup, &process) != 0;
  });
  if (!created) return false;
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  GetExitCodeProcess(process.hProcess, &exit_code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return true;
}

std::u16string EnvironmentValue(const char16_t* name) {
  const wchar_t* wide_name = reinterpret_cast<const wchar_t*>(name);
  std::u16string value;
  DWORD size = GetEnvironmentVariableW(wide_name, nullptr, 0);
  while (size > 0) {
    value.resize(size);
    DWORD length =
        GetEnvironmentVariableW(wide_name, reinterpret_cast<wchar_t*>(value.data()), size);
    if (length < size) {
      value.resize(length);
      return value;
    }
    size = length;  // The variable grew in between: try again with its new size.
  }
  EndOnResourceFailure();
  return {};
}

TimeOfDay LocalTimeOfDay() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wHour, now.wMinute, now.wSecond, now.wMilliseconds};
}

std::uint32_t PlatformId() {
  OSVERSIONINFOA version{};
  version.dwOSVersionInfoSize = sizeof version;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (!GetVersionExA(&version)) return kUnknownPlatform;
#pragma GCC diagnostic pop
  return version.dwPlatformId;
}

void ShowRefusal(const char* text) {
  MessageBoxA(nullptr, text, nullptr, MB_OK | MB_TASKMODAL | MB_SETFOREGROUND);
}

void EndProcess(int exit_code) { ExitProcess(static_cast<UINT>(exit_code)); }

}  // namespace platform
