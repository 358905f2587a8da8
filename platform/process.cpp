#include "platform/process.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "platform/error_mode.h"

namespace platform {

namespace {

// The most of a child's standard error that is kept; the rest is read and dropped.
constexpr std::size_t kErrorsKept = std::size_t{1} << 20;

// Moves whatever the pipe holds now into errors, without waiting for more.
void DrainPipe(HANDLE pipe, std::string& errors) {
  char buffer[4096];
  DWORD available = 0;
  while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD got = 0;
    if (!ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
        got == 0) {
      return;
    }
    errors.append(buffer,
                  std::min<std::size_t>(got, kErrorsKept - std::min(kErrorsKept, errors.size())));
  }
}

// A copy of a standard handle that a child can inherit; none when there is no such handle.
HANDLE InheritableCopy(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      !DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return copy;
}

void CloseIfOpen(HANDLE handle) {
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
}

}  // namespace

ChildRun RunAndWait(const std::u16string& command_line, const std::u16string& current_dir,
                    const std::vector<std::u16string>& environment, bool take_errors) {
  ChildRun run;
  // CreateProcessW may write into the command line, so it gets a copy of its own.
  std::vector<wchar_t> line(command_line.begin(), command_line.end());
  line.push_back(L'\0');
  std::vector<wchar_t> block;
  for (const std::u16string& entry : environment) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  block.push_back(L'\0');
  block.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  HANDLE errors_read = nullptr;
  HANDLE errors_write = nullptr;
  if (take_errors) {
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    if (CreatePipe(&errors_read, &errors_write, &inheritable, 0)) {
      SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
      startup.dwFlags |= STARTF_USESTDHANDLES;
      startup.hStdInput = InheritableCopy(STD_INPUT_HANDLE);
      startup.hStdOutput = InheritableCopy(STD_OUTPUT_HANDLE);
      startup.hStdError = errors_write;
    } else {
      take_errors = false;
    }
  }
  PROCESS_INFORMATION process{};
  // A console program started by a process without a console gets a new console window of its
  // own, unless CREATE_NO_WINDOW gives it one without a window ("Process Creation Flags"). With a
  // console, the interpreter shares the program's.
  DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT |
                (GetConsoleWindow() == nullptr ? CREATE_NO_WINDOW : 0);
  // The interpreter inherits the process's error mode, not the thread's: "A child process
  // inherits the error mode of its parent process" (GetErrorMode), while SetThreadErrorMode
  // changes the calling thread's mode only, which WithoutErrorBoxes sets for each call. So a
  // drive that is not ready gives the interpreter a failed call, not a message box that would
  // hold the listing, the process's mode is set around the start and put back right after.
  UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  run.started = WithoutErrorBoxes([&] {
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, take_errors ? TRUE : FALSE, flags,
                          block.data(), current_dir.empty() ? nullptr : Wide(current_dir), &startup,
                          &process) != 0;
  });
  SetErrorMode(previous_mode);
  if (take_errors) {
    // Only the child holds the writing end now, so that the pipe ends with the child.
    CloseIfOpen(startup.hStdInput);
    CloseIfOpen(startup.hStdOutput);
    CloseIfOpen(errors_write);
  }
  if (run.started) {
    if (take_errors) {
      while (WaitForSingleObject(process.hProcess, 5) == WAIT_TIMEOUT) {
        DrainPipe(errors_read, run.errors);
      }
    } else {
      WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD exit_code = 0;
    GetExitCodeProcess(process.hProcess, &exit_code);
    run.exit_code = exit_code;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  }
  if (take_errors) {
    DrainPipe(errors_read, run.errors);
    CloseHandle(errors_read);
  }
  return run;
}

std::u16string SystemFolder() {
  wchar_t folder[MAX_PATH + 1];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(folder), length);
}

std::vector<std::u16string> EnvironmentEntries() {
  std::vector<std::u16string> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) {
    EndOnResourceFailure();
    return entries;
  }
  for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
    entries.emplace_back(reinterpret_cast<const char16_t*>(entry));
  }
  FreeEnvironmentStringsW(block);
  return entries;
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
