#include "platform/file_call.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<FileCallHook> file_call_hook{nullptr};

}  // namespace

bool HookAllows(const FileCallInfo& info) {
  FileCallHook hook = file_call_hook.load(std::memory_order_acquire);
  if (hook == nullptr) return true;
  std::uint32_t error = hook(info);
  if (error == 0) return true;
  SetLastError(error);
  return false;
}

void SetFileCallHookForTests(FileCallHook hook) {
  file_call_hook.store(hook, std::memory_order_release);
}

}  // namespace platform
