// Processes and the process environment: each Windows call of the program, wrapped once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A child process that runs beside the program, and the pipe of its standard error, which a
// thread of the program's own reads while the child runs, so that the child never waits on it.
struct ChildErrors;
struct Child {
  void* process = nullptr;
  ChildErrors* errors = nullptr;
};

// Starts command_line (no application name, so its first word names the program) in
// current_dir, with the environment of "NAME=value" entries given, and returns at once; false
// when it cannot be started. Its standard input and output are the program's; its standard error
// goes to the pipe, of which up to a megabyte is kept and the rest read and dropped.
bool StartChild(Child& child, const std::u16string& command_line, const std::u16string& current_dir,
                const std::vector<std::u16string>& environment);
// Waits up to wait_ms for the child to end, or for as long as it takes with kNoTimeLimit; true
// once it has ended.
inline constexpr std::uint32_t kNoTimeLimit = 0xFFFFFFFF;  // INFINITE
bool WaitForChild(Child& child, std::uint32_t wait_ms);
// What came through the pipe since the last call, everything that it holds now included.
std::string TakeChildErrors(Child& child);
// Waits for the child to end, takes nothing more from the pipe, and returns the exit code. The
// child's handles are closed; what the pipe brought and was not taken is lost.
std::uint32_t EndChild(Child& child);

// The system's folder (C:\Windows\System32): always there, short, and not the users' to change.
std::u16string SystemFolder();

// The program's environment, one "NAME=value" entry each, in the system's order.
std::vector<std::u16string> EnvironmentEntries();

// The whole value of an environment variable; empty when it is not set.
std::u16string EnvironmentValue(const char16_t* name);

struct TimeOfDay {
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t millisecond = 0;
};
TimeOfDay LocalTimeOfDay();

// The local date and time to the second, and how far the local time is ahead of UTC at that
// moment, in minutes (negative west of Greenwich, daylight saving time included).
struct LocalClock {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int offset_minutes = 0;
};
LocalClock LocalDateTime();

// The platform identifier that the version call reports (2 for the Windows NT family), or
// kUnknownPlatform when the call fails.
inline constexpr std::uint32_t kUnknownPlatform = 0xFFFFFFFF;
std::uint32_t PlatformId();
// Shows the refusal for other families: a task-modal message box with an OK button.
void ShowRefusal(const char* text);
[[noreturn]] void EndProcess(int exit_code);

}  // namespace platform
