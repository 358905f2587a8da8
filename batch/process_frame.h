// What happens around the run: the platform check and the process's exit code.
#pragma once

#include <cstdint>

inline constexpr char kRefusalText[] = "Win98 No Support";
inline constexpr int kRefusedExitCode = 255;

// Whether the platform that the version call reports is refused: Win32s (0) and the
// Windows 95/98/Me family (1). The Windows NT family (2), and anything newer, runs.
inline bool IsRefusedPlatform(std::uint32_t platform_id) { return platform_id <= 1; }
