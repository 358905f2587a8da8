// The run's three settings, read from the environment once: the interpreter that lists the
// documents (COMSPEC), the job's root (JOBROOT) and the folder for the run's list file (TEMP).
#pragma once

#include <string>

// The settings in the form the run uses them: the job root and TEMP made full and normal once,
// so that every path built from them names exactly one file.
struct Settings {
  bool usable = false;  // a safe listing can be made of them
  std::u16string interpreter;
  std::u16string job_root;  // with its trailing separator
  std::u16string temp_dir;
};

Settings ReadSettings();
