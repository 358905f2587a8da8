// Processes and the process environment: each Windows call of the program, wrapped once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct ChildRun {
  bool started = false;
  std::uint32_t exit_code = 0;
  std::string errors;  // what the child wrote to its standard error, when that was taken
};

// Starts command_line (no application name, so its first word names the program) on the
// program's own console, in current_dir, with the environment of "NAME=value" entries given, and
// waits for it to end with no time limit. With take_errors, the child's standard error goes to a
// pipe that is read while the child runs (so that the child never waits on it), and what came
// through it is returned, up to a megabyte; otherwise the child writes where the program would.
ChildRun RunAndWait(const std::u16string& command_line, const std::u16string& current_dir,
                    const std::vector<std::u16string>& environment, bool take_errors);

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

// The platform identifier that the version call reports (2 for the Windows NT family), or
// kUnknownPlatform when the call fails.
inline constexpr std::uint32_t kUnknownPlatform = 0xFFFFFFFF;
std::uint32_t PlatformId();
// Shows the refusal for other families: a task-modal message box with an OK button.
void ShowRefusal(const char* text);
[[noreturn]] void EndProcess(int exit_code);

}  // namespace platform
