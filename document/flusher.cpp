#include "document/flusher.h"

namespace {

void Run(Flusher& flusher) {
  std::unique_lock lock(flusher.mutex);
  while (true) {
    flusher.work_came.wait(lock, [&] { return flusher.stopping || !flusher.waiting.empty(); });
    if (flusher.waiting.empty()) return;  // stopping, and nothing left
    platform::File file = flusher.waiting.front();
    flusher.waiting.pop_front();
    ++flusher.busy;
    lock.unlock();
    bool flushed = platform::FlushFile(file);
    platform::CloseFile(file);
    lock.lock();
    --flusher.busy;
    flusher.failed = flusher.failed || !flushed;
    if (flusher.waiting.empty() && flusher.busy == 0) flusher.work_done.notify_all();
  }
}

}  // namespace

void StartFlusher(Flusher& flusher) {
  for (std::size_t i = 0; i < kFlushThreads; ++i) {
    flusher.threads.emplace_back([&flusher] { Run(flusher); });
  }
}

void HandOver(Flusher& flusher, const std::vector<platform::File>& files) {
  if (files.empty()) return;
  std::lock_guard lock(flusher.mutex);
  flusher.waiting.insert(flusher.waiting.end(), files.begin(), files.end());
  flusher.work_came.notify_all();
}

bool WaitForFlushes(Flusher& flusher) {
  std::unique_lock lock(flusher.mutex);
  flusher.work_done.wait(lock, [&] { return flusher.waiting.empty() && flusher.busy == 0; });
  bool all_flushed = !flusher.failed;
  flusher.failed = false;
  return all_flushed;
}

void StopFlusher(Flusher& flusher) {
  {
    std::lock_guard lock(flusher.mutex);
    flusher.stopping = true;
    flusher.work_came.notify_all();
  }
  for (std::thread& thread : flusher.threads) thread.join();
  flusher.threads.clear();
}
