// The whole of one run: list the job's documents, convert them one by one, tell the count.
#pragma once

#include <string_view>

#include "batch/output.h"

// Returns the process exit code: 0 after every run, unless the caller asked for exit codes that
// tell what was left (see exit_code.h). version is the program's, for the log's first line.
int RunBatch(ConsoleOutput& out, std::u16string_view version);
