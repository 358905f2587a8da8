#include "document/flusher.h"

namespace {

void Run(Flusher& flusher) {
  std::unique_lock lock(flusher.mutex);
  while (true) {
    flusher.work_came.wait(lock, [&] { return flusher.stopping || !flusher.waiting.empty(); });
    if (flusher.waiting.empty()) return;  // stopping, and nothing left
    std::vector<platform::File> files;
    files.swap(flusher.waiting);
    flusher.busy = true;
    lock.unlock();
    bool all_flushed = true;
    for (platform::File& file : files) {
      all_flushed = platform::FlushFile(file) && all_flushed;
      platform::CloseFile(file);
    }
    lock.lock();
    flusher.busy = false;
    flusher.failed = flusher.failed || !all_flushed;
    flusher.work_done.notify_all();
  }
}

}  // namespace

void StartFlusher(Flusher& flusher) {
  flusher.thread = std::thread([&flusher] { Run(flusher); });
}

void HandOver(Flusher& flusher, std::vector<platform::File> files) {
  if (files.empty()) return;
  std::lock_guard lock(flusher.mutex);
  flusher.waiting.insert(flusher.waiting.end(), files.begin(), files.end());
  flusher.work_came.notify_one();
}

bool WaitForFlushes(Flusher& flusher) {
  std::unique_lock lock(flusher.mutex);
  flusher.work_done.wait(lock, [&] { return flusher.waiting.empty() && !flusher.busy; });
  bool all_flushed = !flusher.failed;
  flusher.failed = false;
  return all_flushed;
}

void StopFlusher(Flusher& flusher) {
  if (!flusher.thread.joinable()) return;
  {
    std::lock_guard lock(flusher.mutex);
    flusher.stopping = true;
    flusher.work_came.notify_one();
  }
  flusher.thread.join();
}
