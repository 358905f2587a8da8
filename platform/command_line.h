// The program's command line: the Windows call, wrapped once.
#pragma once

#include <string>

namespace platform {

// The whole command line the program was started with, its own name first.
std::u16string CommandLine();

}  // namespace platform
