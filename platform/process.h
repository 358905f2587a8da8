// Processes and the process environment: each Windows call of the program, wrapped once.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Starts command_line (no application name, so its first word names the program), on the
// program's own console, environment and current directory, and waits for it to end with no
// time limit. False when the process could not be created.
bool RunAndWait(const std::u16string& command_line);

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
