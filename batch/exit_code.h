// The exit code a run ends with. It is 0 after every run, as callers rely on; a caller that asks
// for more (CP850TOUTF8_EXIT_CODES=1, a scheduled task, say) learns from it whether anything was
// left to do, and whether the run could start at all.
#pragma once

#include <cstddef>
#include <string_view>

inline constexpr int kExitDone = 0;        // everything done, or exit codes not asked for
inline constexpr int kExitLeft = 1;        // something left: see the lines under the summary
inline constexpr int kExitNotStarted = 2;  // no listing was started: the settings, or the job

// Whether the value of CP850TOUTF8_EXIT_CODES asks for exit codes: exactly "1". Anything else,
// an empty value or none included, leaves the exit code 0.
bool AsksForExitCodes(std::u16string_view value);

// What the exit code is decided from.
struct RunResult {
  bool listing_started = false;  // the interpreter was started on the job
  bool listing_whole = false;    // its listing was made and is complete
  unsigned long long not_converted = 0;
  std::size_t kept_journals = 0;
};

// kExitNotStarted when no listing was started; kExitLeft when the listing failed or is
// incomplete, a document was left unconverted or a journal kept; kExitDone otherwise, and always
// when exit codes were not asked for.
int ExitCodeOf(const RunResult& result, bool asked);
