// Text between the program's UTF-16 and the platform's 8-bit code pages.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// 8-bit text in the system's ANSI code page to UTF-16, precomposed.
std::u16string AnsiToUtf16(std::string_view text);
// UTF-16 to UTF-8, for text written to a stream rather than a console.
std::string Utf16ToUtf8(std::u16string_view text);

// Whether two texts are equal without regard to case, compared the way the file system compares
// names (ordinal, by the system's upper-case table).
bool EqualFolded(std::u16string_view a, std::u16string_view b);

}  // namespace platform
