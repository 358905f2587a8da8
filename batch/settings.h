// The run's three settings, read from the environment once: the interpreter that lists the
// documents (COMSPEC), the job's root (JOBROOT) and the folder for the run's list file (TEMP);
// and whether the caller asks for exit codes (CP850TOUTF8_EXIT_CODES).
#pragma once

#include <string>

#include "batch/listing_outcome.h"

// The settings in the form the run uses them: the job root and TEMP made full, normal and long
// once, so that every path built from them names exactly one file.
struct Settings {
  bool usable = false;  // a safe listing can be made of them
  // Why they are not usable, as the line under the summary tells it.
  ListingCause refusal = ListingCause::kNone;
  std::u16string refusal_detail;
  std::u16string interpreter;
  std::u16string job_root;        // with its trailing separator
  std::u16string given_job_root;  // JOBROOT's value as the environment gives it
  std::u16string temp_dir;
  bool exit_codes = false;  // CP850TOUTF8_EXIT_CODES=1
};

Settings ReadSettings();
