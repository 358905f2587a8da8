// The log's first line: when the run started, which program ran it, and on which job, so that an
// operator who reads a log of many runs knows each run's lines.
#pragma once

#include <string>
#include <string_view>

#include "platform/process.h"

// The local time in ISO 8601, to the second, with its offset from UTC:
// "2026-03-04T05:06:08+01:00" ("+00:00" in UTC).
std::u16string IsoLocalTime(const platform::LocalClock& clock);

// "<time> cp850toutf8 <version> JOBROOT=<job root>", the job root as the run uses it (or as it
// was given, when it could not be used).
std::u16string LogHeaderText(const platform::LocalClock& started, std::u16string_view version,
                             std::u16string_view job_root);
