// Shared by the platform wrappers only: how every Windows call of the program is made.
#pragma once

#include <windows.h>

#include <string>

namespace platform {

// Ends the process at once with exit code 255 when the last error names an internal resource
// failure (a damaged heap or environment): the run cannot be trusted past that point.
void EndOnResourceFailure();

// Runs one file or process operation with the critical-error and open-file message boxes
// switched off, so that a drive that is not ready gives a failed call instead of a dialog.
// The call returns whether it succeeded. The mode is the calling thread's own (SetThreadErrorMode,
// Windows 7 and later): the documents are flushed on a second thread, and a process-wide mode
// switched on and off by two threads would not come back as it was.
template <class Call>
bool WithoutErrorBoxes(Call call) {
  DWORD previous = 0;
  bool switched = SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previous);
  bool result = call();
  DWORD error = GetLastError();
  if (switched) SetThreadErrorMode(previous, nullptr);
  SetLastError(error);
  if (!result) EndOnResourceFailure();
  return result;
}

inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace platform
