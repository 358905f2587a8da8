// The console: each Windows console call of the program, wrapped once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The console screen buffer that the program writes into, or none.
struct Console {
  void* handle = nullptr;
};
inline bool IsConsole(Console console) { return console.handle != nullptr; }

// The buffer of standard output when that is a console, otherwise that of standard error;
// none when neither is a console.
Console OutputConsole();
// Whether standard output is a console (and not a file, a pipe, or nothing).
bool StandardOutputIsConsole();

// The console modes found before the program changed them. A handle stays null when its mode
// was not changed.
struct SavedModes {
  void* output = nullptr;
  std::uint32_t output_mode = 0;
  void* input = nullptr;
  std::uint32_t input_mode = 0;
};

// Processed output with wrapping at the end of a line; the input mode cleared but for QuickEdit,
// which is switched off; and a control handler that answers Ctrl+C, Ctrl+Break and the close
// event as handled. Returns the modes that were there before.
SavedModes SetUpConsole(Console console);
// Puts back the modes that SetUpConsole found.
void RestoreModes(const SavedModes& saved);

struct ScreenInfo {
  int width = 0;
  int height = 0;
  int cursor_x = 0;
  int cursor_y = 0;
};
bool ReadScreen(Console console, ScreenInfo& info);
// Fills count cells of row y from column x with the given units and attribute.
bool WriteCells(Console console, int x, int y, const char16_t* units, std::size_t count,
                std::uint16_t attribute);
bool MoveCursor(Console console, int x, int y);
// Scrolls the whole buffer up by rows; the rows that come in at the bottom are blank cells of
// the given attribute.
bool ScrollUp(Console console, int rows, const ScreenInfo& screen, std::uint16_t attribute);

// Writes bytes to standard output as they are (the program's output when it has no console).
bool WriteStandardOutput(std::string_view bytes);
// Writes text to standard output: as the console's characters when it is a console, as UTF-8
// bytes otherwise (a file, a pipe).
bool WriteStandardOutputText(std::u16string_view text);

// How many Ctrl+Break events the program's control handler has answered so far (from any
// thread): a listing compares the count before and after the interpreter ran.
unsigned ControlBreaksSoFar();

// Whether standard error is a console, and bytes written to it as they are when it is not.
bool StandardErrorIsConsole();
bool WriteStandardError(std::string_view bytes);

}  // namespace platform
