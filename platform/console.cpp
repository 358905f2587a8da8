#include "platform/console.h"

#include <atomic>
#include <vector>

#include "platform/text.h"
#include "platform/win32_call.h"

namespace platform {

namespace {

HANDLE HandleOf(Console console) { return static_cast<HANDLE>(console.handle); }

// A handle is a console's when the console gives its mode.
bool ReadMode(HANDLE handle, DWORD& mode) {
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

bool IsConsoleHandle(HANDLE handle) {
  DWORD mode = 0;
  return ReadMode(handle, mode);
}

void SetMode(HANDLE handle, DWORD mode) { SetConsoleMode(handle, mode); }

// Ctrl+Break reaches every process attached to the console, the interpreter too, which may stop
// listing part way ("CTRL+C and CTRL+BREAK Signals"). The handler runs on a thread of its own.
std::atomic<unsigned> control_breaks{0};

BOOL WINAPI AnswerControl(DWORD event) {
  if (event == CTRL_BREAK_EVENT) control_breaks.fetch_add(1, std::memory_order_relaxed);
  return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT;
}

SHORT Short(int value) { return static_cast<SHORT>(value); }

}  // namespace

Console OutputConsole() {
  for (DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE handle = GetStdHandle(which);
    if (IsConsoleHandle(handle)) return Console{handle};
  }
  return {};
}

bool StandardOutputIsConsole() { return IsConsoleHandle(GetStdHandle(STD_OUTPUT_HANDLE)); }

// QuickEdit lets a click in the classic console start a selection, which holds every write to
// the console, and so the run, until a key ends it. SetConsoleMode changes QuickEdit only when
// the new input mode carries ENABLE_EXTENDED_FLAGS: "To disable this mode, use
// ENABLE_EXTENDED_FLAGS without this flag"
// (https://learn.microsoft.com/en-us/windows/console/setconsolemode). Microsoft advises to keep
// the modes found at the start and to put them back before the program ends
// (https://learn.microsoft.com/en-us/windows/console/console-modes). An input mode found with
// ENABLE_EXTENDED_FLAGS also says whether QuickEdit and insert mode were on, so setting it again
// switches them back; one found without it says nothing of them, and QuickEdit stays off.
SavedModes SetUpConsole(Console console) {
  SavedModes saved;
  DWORD mode = 0;
  if (IsConsole(console) && ReadMode(HandleOf(console), mode)) {
    saved.output = console.handle;
    saved.output_mode = mode;
    SetMode(HandleOf(console), ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT);
  }
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (ReadMode(input, mode)) {
    saved.input = input;
    saved.input_mode = mode;
    SetMode(input, ENABLE_EXTENDED_FLAGS);
  }
  SetConsoleCtrlHandler(AnswerControl, TRUE);
  return saved;
}

void RestoreModes(const SavedModes& saved) {
  if (saved.output != nullptr) SetMode(static_cast<HANDLE>(saved.output), saved.output_mode);
  if (saved.input != nullptr) SetMode(static_cast<HANDLE>(saved.input), saved.input_mode);
}

bool ReadScreen(Console console, ScreenInfo& info) {
  CONSOLE_SCREEN_BUFFER_INFO buffer{};
  if (!IsConsole(console) || !GetConsoleScreenBufferInfo(HandleOf(console), &buffer)) {
    EndOnResourceFailure();
    return false;
  }
  info.width = buffer.dwSize.X;
  info.height = buffer.dwSize.Y;
  info.cursor_x = buffer.dwCursorPosition.X;
  info.cursor_y = buffer.dwCursorPosition.Y;
  return info.width > 0 && info.height > 0;
}

bool WriteCells(Console console, int x, int y, const char16_t* units, std::size_t count,
                std::uint16_t attribute) {
  if (!IsConsole(console) || count == 0) return false;
  std::vector<CHAR_INFO> cells(count);
  for (std::size_t i = 0; i < count; ++i) {
    cells[i].Char.UnicodeChar = static_cast<WCHAR>(units[i]);
    cells[i].Attributes = attribute;
  }
  SMALL_RECT area{Short(x), Short(y), Short(x + static_cast<int>(count) - 1), Short(y)};
  COORD size{Short(static_cast<int>(count)), 1};
  if (!WriteConsoleOutputW(HandleOf(console), cells.data(), size, COORD{0, 0}, &area)) {
    EndOnResourceFailure();
    return false;
  }
  return true;
}

bool MoveCursor(Console console, int x, int y) {
  if (!IsConsole(console)) return false;
  return SetConsoleCursorPosition(HandleOf(console), COORD{Short(x), Short(y)}) != 0;
}

bool ScrollUp(Console console, int rows, const ScreenInfo& screen, std::uint16_t attribute) {
  if (!IsConsole(console) || rows <= 0) return false;
  CHAR_INFO blank{};
  blank.Char.UnicodeChar = L' ';
  blank.Attributes = attribute;
  if (rows >= screen.height) {
    std::vector<char16_t> blanks(static_cast<std::size_t>(screen.width), u' ');
    bool ok = true;
    for (int y = 0; y < screen.height; ++y) {
      ok = WriteCells(console, 0, y, blanks.data(), blanks.size(), attribute) && ok;
    }
    return ok;
  }
  SMALL_RECT source{0, Short(rows), Short(screen.width - 1), Short(screen.height - 1)};
  return ScrollConsoleScreenBufferW(HandleOf(console), &source, nullptr, COORD{0, 0}, &blank) != 0;
}

namespace {

bool WriteStandardStream(DWORD which, std::string_view bytes) {
  HANDLE out = GetStdHandle(which);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) ||
        put == 0) {
      return false;
    }
    bytes.remove_prefix(put);
  }
  return true;
}

}  // namespace

bool WriteStandardOutput(std::string_view bytes) {
  return WriteStandardStream(STD_OUTPUT_HANDLE, bytes);
}

bool WriteStandardOutputText(std::u16string_view text) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE) return false;
  DWORD mode = 0;
  if (!GetConsoleMode(out, &mode)) return WriteStandardStream(STD_OUTPUT_HANDLE, Utf16ToUtf8(text));
  // The console takes the text as it is, line ends as line breaks.
  std::u16string lines;
  for (char16_t unit : text) {
    if (unit == u'\n') lines.push_back(u'\r');
    lines.push_back(unit);
  }
  DWORD written = 0;
  return WriteConsoleW(out, lines.data(), static_cast<DWORD>(lines.size()), &written, nullptr) != 0;
}

unsigned ControlBreaksSoFar() { return control_breaks.load(std::memory_order_relaxed); }

bool StandardErrorIsConsole() { return IsConsoleHandle(GetStdHandle(STD_ERROR_HANDLE)); }

bool WriteStandardError(std::string_view bytes) {
  return WriteStandardStream(STD_ERROR_HANDLE, bytes);
}

}  // namespace platform
