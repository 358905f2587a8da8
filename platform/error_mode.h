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
// The call returns whether it succeeded.
template <class Call>
bool WithoutErrorBoxes(Call call) {
  UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  bool result = call();
  DWORD error = GetLastError();
  SetErrorMode(previous);
  SetLastError(error);
  if (!result) EndOnResourceFailure();
  return result;
}

inline const wchar_t* Wide(const std::u16string& text) {
  return reinterpret_cast<const wchar_t*>(text.c_str());
}

}  // namespace platform
