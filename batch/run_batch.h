// The whole of one run: list the job's documents, convert them one by one, tell the count.
#pragma once

#include "batch/output.h"

// Returns the process exit code, 0 after every run.
int RunBatch(ConsoleOutput& out);
