#include "platform/process.h"

#include <algorithm>
#include <cwchar>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/win32_call.h"

namespace platform {

// The pipe of a child's standard error, and what came through it, shared by the thread that
// reads it and whoever takes what it read.
struct ChildErrors {
  HANDLE pipe = nullptr;
  HANDLE process = nullptr;  // a handle of the reader's own
  std::mutex lock;
  std::string bytes;
  std::size_t kept = 0;  // all that was kept, taken or not
  std::thread reader;
};

namespace {

// The most of a child's standard error that is kept; the rest is read and dropped.
constexpr std::size_t kErrorsKept = std::size_t{1} << 20;
// The pipe's buffer, and how long the reader waits for the child between two looks at the pipe.
constexpr DWORD kErrorPipeSize = 64 * 1024;
constexpr DWORD kErrorPollMs = 5;

// Moves whatever the pipe holds now into errors, without waiting for more. Called with the lock
// held, so that the bytes keep their order whoever reads them.
void DrainPipe(ChildErrors& errors) {
  char buffer[16384];
  DWORD available = 0;
  while (PeekNamedPipe(errors.pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    DWORD got = 0;
    if (!ReadFile(errors.pipe, buffer, std::min<DWORD>(available, sizeof buffer), &got, nullptr) ||
        got == 0) {
      return;
    }
    std::size_t keep = std::min<std::size_t>(got, kErrorsKept - errors.kept);
    errors.bytes.append(buffer, keep);
    errors.kept += keep;
  }
}

// The reading thread: looks at the pipe until the child has ended, and once more after that.
// Grandchildren that hold the pipe past the child's end are not waited for.
void ReadErrors(ChildErrors* errors) {
  bool ended = false;
  while (!ended) {
    {
      std::lock_guard<std::mutex> hold(errors->lock);
      DrainPipe(*errors);
    }
    ended = WaitForSingleObject(errors->process, kErrorPollMs) != WAIT_TIMEOUT;
  }
  std::lock_guard<std::mutex> hold(errors->lock);
  DrainPipe(*errors);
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

bool StartChild(Child& child, const std::u16string& command_line, const std::u16string& current_dir,
                const std::vector<std::u16string>& environment) {
  child = {};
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
  HANDLE errors_read = nullptr;
  HANDLE errors_write = nullptr;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  if (!CreatePipe(&errors_read, &errors_write, &inheritable, kErrorPipeSize)) return false;
  SetHandleInformation(errors_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_USESTDHANDLES;
  startup.wShowWindow = SW_SHOWNORMAL;
  startup.hStdInput = InheritableCopy(STD_INPUT_HANDLE);
  startup.hStdOutput = InheritableCopy(STD_OUTPUT_HANDLE);
  startup.hStdError = errors_write;
  PROCESS_INFORMATION process{};
  // A console program started by a process without a console gets a new console window of its
  // own ("Process Creation Flags"). Without a console, the interpreter is started detached
  // (DETACHED_PROCESS): it gets no console, and so no window; its standard handles are all
  // given. CREATE_NO_WINDOW, a console without a window, would do on Windows, but under Wine the
  // console host it starts ends a console-less batch loop that runs the program part way. With
  // a console, the interpreter shares the program's.
  DWORD flags = NORMAL_PRIORITY_CLASS | CREATE_UNICODE_ENVIRONMENT |
                (GetConsoleWindow() == nullptr ? DETACHED_PROCESS : 0);
  // The interpreter inherits the process's error mode, not the thread's: "A child process
  // inherits the error mode of its parent process" (GetErrorMode), while SetThreadErrorMode
  // changes the calling thread's mode only, which WithoutErrorBoxes sets for each call. So a
  // drive that is not ready gives the interpreter a failed call, not a message box that would
  // hold the listing, the process's mode is set around the start and put back right after.
  UINT previous_mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  bool started = WithoutErrorBoxes([&] {
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, block.data(),
                          current_dir.empty() ? nullptr : Wide(current_dir), &startup,
                          &process) != 0;
  });
  SetErrorMode(previous_mode);
  // Only the child holds the writing end now, so that the pipe ends with the child.
  CloseIfOpen(startup.hStdInput);
  CloseIfOpen(startup.hStdOutput);
  CloseIfOpen(errors_write);
  if (!started) {
    CloseHandle(errors_read);
    return false;
  }
  CloseHandle(process.hThread);
  child.process = process.hProcess;
  auto* errors = new ChildErrors;
  errors->pipe = errors_read;
  if (!DuplicateHandle(GetCurrentProcess(), process.hProcess, GetCurrentProcess(), &errors->process,
                       SYNCHRONIZE, FALSE, 0)) {
    errors->process = process.hProcess;  // the reader then ends with EndChild's wait
  }
  errors->reader = std::thread(ReadErrors, errors);
  child.errors = errors;
  return true;
}

bool WaitForChild(Child& child, std::uint32_t wait_ms) {
  return child.process == nullptr ||
         WaitForSingleObject(static_cast<HANDLE>(child.process), wait_ms) != WAIT_TIMEOUT;
}

std::string TakeChildErrors(Child& child) {
  if (child.errors == nullptr) return {};
  std::lock_guard<std::mutex> hold(child.errors->lock);
  DrainPipe(*child.errors);
  return std::exchange(child.errors->bytes, {});
}

std::uint32_t EndChild(Child& child) {
  DWORD exit_code = 0;
  if (child.process != nullptr) {
    HANDLE process = static_cast<HANDLE>(child.process);
    WaitForSingleObject(process, INFINITE);
    GetExitCodeProcess(process, &exit_code);
  }
  if (child.errors != nullptr) {
    child.errors->reader.join();
    if (child.errors->process != child.process) CloseIfOpen(child.errors->process);
    CloseHandle(child.errors->pipe);
    delete child.errors;
  }
  CloseIfOpen(static_cast<HANDLE>(child.process));
  child = {};
  return exit_code;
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

LocalClock LocalDateTime() {
  // One moment in UTC, and the same moment in the active time zone with the daylight saving
  // rule that holds then (SystemTimeToTzSpecificLocalTime, with no time zone given); their
  // difference is the offset, whatever the zone and the season.
  SYSTEMTIME utc{};
  GetSystemTime(&utc);
  utc.wMilliseconds = 0;
  SYSTEMTIME local = utc;
  FILETIME utc_time{}, local_time{};
  int offset = 0;
  if (SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local) &&
      SystemTimeToFileTime(&utc, &utc_time) && SystemTimeToFileTime(&local, &local_time)) {
    auto ticks = [](FILETIME time) {
      return static_cast<long long>((static_cast<unsigned long long>(time.dwHighDateTime) << 32) |
                                    time.dwLowDateTime);
    };
    constexpr long long kTicksPerMinute = 600000000;  // of 100 ns
    offset = static_cast<int>((ticks(local_time) - ticks(utc_time)) / kTicksPerMinute);
  } else {
    local = utc;
  }
  return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond, offset};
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
