// The run's transient list file: its name, and its reading, one full path per line, as the
// command interpreter's bare listing writes it.
//
// The interpreter is asked for a Unicode listing (UTF-16LE). If it ignored that, the list is
// 8-bit text in the system's ANSI code page; the first bytes tell the two apart, since every
// listed path begins with an ASCII character. Either way the same rules hold, unit by unit:
// a carriage return ends a line and a line feed right after it belongs to the line end (also
// across blocks); a line feed anywhere else is part of the line; 0x1A ends the list and is not
// consumed; the last line needs no line end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace listfile {

// The list file's name is a pseudo-random number drawn from the time of day. The generator's seed:
// the bit pattern of the single-precision number nearest to the milliseconds since local midnight.
std::uint32_t Seed(unsigned hour, unsigned minute, unsigned second, unsigned millisecond);

// Advances the generator and returns the next list number, 1 to 99999999.
std::uint32_t NextNumber(std::uint32_t& state);

// Fills buffer with up to capacity bytes of the list; returns how many, 0 at the end or on a
// failed read.
using Source = std::function<std::size_t(char* buffer, std::size_t capacity)>;
// Turns one 8-bit line into UTF-16.
using AnsiDecoder = std::u16string (*)(std::string_view line);

struct Reader {
  Source source;
  AnsiDecoder decode_ansi = nullptr;
  std::size_t block_size = 64 * 1024;
  std::string bytes;  // read and not yet consumed, from offset on
  std::size_t offset = 0;
  bool exhausted = false;  // the source has nothing more
  bool probed = false;     // the encoding is known
  bool wide = false;       // UTF-16LE rather than 8-bit
};

// True when no line is left: the bytes are used up, or the next unit is 0x1A.
bool AtEnd(Reader& reader);
// Reads the next line into line (without its line end). Returns whether a line end closed it: a
// last line cut off by the end of the list, or by 0x1A, has none.
bool ReadLine(Reader& reader, std::u16string& line);

// The interpreter's messages, which come in pieces while it runs: the same rules as the list's
// (the encoding told by the first bytes, a carriage return ending a line, a line feed after it
// belonging to the line end, 0x1A ending the text), taken a whole line at a time.
struct MessageText {
  std::string bytes;      // every byte received, from the first
  std::size_t taken = 0;  // how far the lines have been taken
  bool probed = false;
  bool wide = false;
  bool ended = false;  // 0x1A was met: nothing after it is taken
};

// The lines of text that are whole now: each closed by its line end, and a line feed that may
// still come after a last carriage return awaited. With all, the messages are complete: every
// line is taken, the last one with or without its line end.
std::vector<std::u16string> TakeMessageLines(MessageText& text, AnsiDecoder decode_ansi, bool all);

}  // namespace listfile
