// Text conversion between code page 850 and UTF-8.
//
// The tables are those of code page 858: code page 850 with the euro sign at byte 0xD5
// (where plain 850 has U+0131). Bytes below 128 stand for the code point of the same value
// in both directions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Converts text to code page 850 when target is exactly "850" (byte for byte, case-sensitive),
// and from code page 850 to UTF-8 for every other target. Never fails: UTF-8 that code page 850
// cannot hold becomes "?", one per sequence or stray byte.
std::string ConvertText(const std::string& text, const std::string& target);

// The code point of an upper byte b (128 to 255) of code page 858.
std::uint16_t UnitForByte(std::uint8_t b);

// The upper byte (128 to 255) whose code point is u (u >= 128), or 0 when code page 858 has none.
std::uint8_t ByteForUnit(std::uint16_t u);

// The conversion to UTF-8 in two steps, for callers that manage their own buffers:
// the exact size of the result, then the result written to out, which must hold that many bytes.
// Returns the end of what was written.
std::size_t Utf8SizeOfCp850(std::string_view text);
char* Cp850ToUtf8(std::string_view text, char* out);
