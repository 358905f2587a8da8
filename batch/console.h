// The run's console operations. With a console, text is placed cell by cell in light grey on
// black; without one (output going to a file or a pipe), the same messages go to standard output
// as lines of UTF-8 text.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

struct ConsoleOutput {
  platform::Console console;
  bool scroll_due = false;
  std::u16string pending_line;  // without a console: the text of the line not yet written
};

// Chooses the output console and sets it up; called once, before the run.
ConsoleOutput SetUpConsoleOutput();

void ShowText(ConsoleOutput& out, std::u16string_view text);
void ShowNewline(ConsoleOutput& out);
// The progress line: the cursor to column 1 of its row, the path, then blanks up to the next
// 14-column zone, so that each path is written over the one before. Without a console, the path
// is one line.
void ShowProgress(ConsoleOutput& out, std::u16string_view path);
