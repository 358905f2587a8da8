// Shared by the file wrappers only: the Windows handle of a File, and the hook for tests that
// every file call asks first.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/files.h"
#include "platform/win32_call.h"

namespace platform {

inline HANDLE HandleOf(File file) { return static_cast<HANDLE>(file.handle); }

// Whether the hook, if a test has set one, lets the call go ahead; when it does not, the call's
// error is the one the hook chose.
bool HookAllows(const FileCallInfo& info);
inline bool HookAllows(FileCall call, File file, std::size_t bytes = 0,
                       std::u16string_view path = {}, FileFacts* facts = nullptr,
                       FileIdentity* identity = nullptr, bool* keeps_reparse_points = nullptr) {
  return HookAllows(FileCallInfo{.call = call,
                                 .file = file,
                                 .path = path,
                                 .bytes = bytes,
                                 .facts = facts,
                                 .identity = identity,
                                 .keeps_reparse_points = keeps_reparse_points});
}

}  // namespace platform
