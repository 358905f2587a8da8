#include "platform/file_call.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<FileCallHook> file_call_hook{nullptr};

}  // namespace

bool HookAllows(FileCall call, File file, std::size_t bytes, std::u16string_view path,
                FileFacts* facts, FileIdentity* identity, bool* keeps_reparse_points) {
  FileCallHook hook = file_call_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return true;
  std::uint32_t error = hook({call, file, path, bytes, facts, identity, keeps_reparse_points});
  if (error == 0) return true;
  SetLastError(error);
  return false;
}

void SetFileCallHookForTests(FileCallHook hook) {
  file_call_hook.store(hook, std::memory_order_release);
}

}  // namespace platform
