// The run's four console operations. With a console, text is placed cell by cell in light grey
// on black; without one (output going to a file or a pipe), the same messages go to standard
// output as lines of UTF-8 text.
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
void MoveToColumnOne(ConsoleOutput& out);
void ShowNextZone(ConsoleOutput& out);
