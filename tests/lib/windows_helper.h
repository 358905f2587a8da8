// What the tests' two Windows helpers (tests/e2e/e2e_helper.cpp, tests/faults/fault_helper.cpp)
// share: reading a variable of their environment, and running a command line, the real cmd.exe
// above all, to its end.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace windows_helper {

// The variable's value, or an empty string when it is not set or too long.
inline std::wstring GetVariable(const wchar_t* name) {
  std::vector<wchar_t> buffer(32768);
  DWORD length = GetEnvironmentVariableW(name, buffer.data(), static_cast<DWORD>(buffer.size()));
  if (length == 0 || length >= buffer.size()) return {};
  return std::wstring(buffer.data(), length);
}

// Runs a command line on the helper's console, and on its standard handles when asked; returns
// its exit code, 250 when it could not be started (said on standard error as helper's, so that a
// test that fails this way shows why) and 251 when its code could not be read.
inline DWORD RunAndWait(const char* helper, std::wstring command_line, bool pass_std_handles) {
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (pass_std_handles) {
    // The std handles must be inheritable to reach the child, also when they are pipes.
    const DWORD kinds[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD kind : kinds) {
      SetHandleInformation(GetStdHandle(kind), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  }
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr,
                      pass_std_handles ? TRUE : FALSE, 0, nullptr, nullptr, &startup, &process)) {
    std::string said = std::string(helper) + ": CreateProcessW failed, error " +
                       std::to_string(GetLastError()) + "\r\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), said.data(), static_cast<DWORD>(said.size()),
              &written, nullptr);
    return 250;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 251;
  GetExitCodeProcess(process.hProcess, &code);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

}  // namespace windows_helper
