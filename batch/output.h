// The run's console operations. With a console, text is placed cell by cell in light grey on
// black. When standard output is not a console (a file or a pipe), the same messages also go to
// it as lines of UTF-8 text, each ended by CR LF, so that a redirected run leaves a log even
// while the console on standard error shows the run.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

struct ConsoleOutput {
  platform::Console console;
  platform::SavedModes saved_modes;
  bool scroll_due = false;
  bool log = false;             // standard output is no console: the messages go to it as lines
  std::u16string pending_line;  // with the log: the text of the line not yet written
};

// How every line the program writes to a stream ends: CR LF, as the interpreter's lines do, so
// that a log that holds both reads as lines in every viewer.
inline constexpr std::u16string_view kLineEnd = u"\r\n";

// Chooses the output console and sets it up; called once, before the run.
ConsoleOutput SetUpConsoleOutput();
// Puts back the console modes that the set-up changed; called once, after the run.
void RestoreConsoleOutput(const ConsoleOutput& out);

// Every text is shown as ShownText makes it, so that nothing that a path or a message of the
// interpreter holds can break a line or move the cursor, on the console or in the log.
void ShowText(ConsoleOutput& out, std::u16string_view text);
void ShowNewline(ConsoleOutput& out);
// A line of the log alone: nothing is shown on the console.
void WriteLogLine(ConsoleOutput& out, std::u16string_view text);
// The progress line: the cursor to column 1 of its row, the path, then blanks up to the next
// 14-column zone, so that each path is written over the one before. In the log, the path is one
// line.
void ShowProgress(ConsoleOutput& out, std::u16string_view path);
