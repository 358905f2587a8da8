// What the program is asked on its command line. It converts the job without arguments, and
// ignores any it is given (callers may pass some), but for the few that every Windows user types
// to learn what a program does: those print the usage text or the version, and change nothing.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// The arguments of a command line, split as the C runtime splits them ("Parsing C++ command-line
// arguments"): at blanks and tabs outside double quotes, 2n backslashes before a quote giving n
// backslashes and the quote toggling, 2n + 1 giving n and a literal quote. The program's own
// name, which comes first, is dropped.
std::vector<std::u16string> SplitCommandLine(std::u16string_view line);

enum class Request { kRun, kUsage, kVersion };
// /?, -?, /h, -h, /help, -help and --help ask for the usage text; --version and /version for the
// version (in any case). Anything else asks for the run.
Request RequestOf(const std::vector<std::u16string>& arguments);

// The usage text, in Catalan, and the version line, each line ended by CR LF.
std::u16string UsageText(std::u16string_view version);
std::u16string VersionText(std::u16string_view version);
