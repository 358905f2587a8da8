// The program's command line: the Windows call, wrapped once.
#pragma once

#include <string>

namespace platform {

// The whole command line the program was started with, its own name first.
std::u16string CommandLine();

// Writes text to standard output: as the console's characters when it is a console, as UTF-8
// bytes otherwise (a file, a pipe).
bool WriteStandardOutputText(std::u16string_view text);

}  // namespace platform
