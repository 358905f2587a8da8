#include "batch/output.h"

#include "batch/screen.h"
#include "batch/shown_text.h"
#include "platform/text.h"

namespace {

// Carries out a plan, then puts the cursor where the plan leaves it.
void Carry(ConsoleOutput& out, const screen::Geometry& geometry, const screen::Plan& plan,
           std::u16string_view text) {
  for (const screen::Step& step : plan.steps) {
    if (step.kind == screen::Step::kScroll) {
      platform::ScrollUp(out.console, step.rows, geometry, screen::kAttribute);
    } else {
      platform::WriteCells(out.console, step.x, step.y, text.data() + step.from, step.count,
                           screen::kAttribute);
    }
  }
  platform::MoveCursor(out.console, plan.cursor_x, plan.cursor_y);
  out.scroll_due = plan.scroll_due;
}

// A line of the log is written once it is complete, ended by CR LF as the interpreter ends its
// lines; an empty line is not written.
void FlushLine(ConsoleOutput& out) {
  if (out.pending_line.empty()) return;
  out.pending_line.append(kLineEnd);
  platform::WriteStandardOutput(platform::Utf16ToUtf8(out.pending_line));
  out.pending_line.clear();
}

}  // namespace

ConsoleOutput SetUpConsoleOutput() {
  ConsoleOutput out;
  out.console = platform::OutputConsole();
  out.log = !platform::StandardOutputIsConsole();
  out.saved_modes = platform::SetUpConsole(out.console);
  return out;
}

void RestoreConsoleOutput(const ConsoleOutput& out) { platform::RestoreModes(out.saved_modes); }

void ShowText(ConsoleOutput& out, std::u16string_view raw) {
  // Paths and the interpreter's messages come from outside: what they hold is shown, never
  // carried out, on the console and in the log alike.
  std::u16string shown = ShownText(raw);
  std::u16string_view text = shown;
  if (out.log) out.pending_line.append(text);
  screen::Geometry geometry;
  if (!platform::IsConsole(out.console) || text.empty() ||
      !platform::ReadScreen(out.console, geometry)) {
    return;
  }
  Carry(out, geometry, screen::PlaceText(geometry, out.scroll_due, text.size()), text);
}

void WriteLogLine(ConsoleOutput& out, std::u16string_view text) {
  if (!out.log) return;
  FlushLine(out);
  out.pending_line = ShownText(text);
  FlushLine(out);
}

void ShowNewline(ConsoleOutput& out) {
  if (out.log) FlushLine(out);
  screen::Geometry geometry;
  if (!platform::IsConsole(out.console) || !platform::ReadScreen(out.console, geometry)) return;
  Carry(out, geometry, screen::PlaceNewline(geometry, out.scroll_due), {});
}

void ShowProgress(ConsoleOutput& out, std::u16string_view raw) {
  std::u16string shown = ShownText(raw);
  std::u16string_view path = shown;
  if (out.log) {
    FlushLine(out);
    out.pending_line = path;
    FlushLine(out);
  }
  screen::Geometry geometry;
  if (!platform::IsConsole(out.console) || !platform::ReadScreen(out.console, geometry)) return;
  // One read of the screen and one cursor move for the three steps.
  std::size_t blanks = 0;
  screen::Plan plan = screen::PlaceProgress(geometry, path.size(), blanks);
  std::u16string text(path);
  text.append(blanks, u' ');
  Carry(out, geometry, plan, text);
}
