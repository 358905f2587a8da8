#include "platform/win32_call.h"

namespace platform {

void EndOnResourceFailure() {
  DWORD error = GetLastError();
  if (error == ERROR_ARENA_TRASHED || error == ERROR_INVALID_BLOCK ||
      error == ERROR_BAD_ENVIRONMENT) {
    ExitProcess(255);
  }
}

}  // namespace platform
