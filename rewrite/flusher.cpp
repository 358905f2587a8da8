#include "rewrite/flusher.h"

#include <utility>

#include "journal/journal.h"

namespace {

void Run(Flusher& flusher) {
  std::unique_lock lock(flusher.mutex);
  while (true) {
    flusher.work_came.wait(lock, [&] { return flusher.stopping || !flusher.waiting.empty(); });
    if (flusher.waiting.empty()) return;  // stopping, and nothing left
    FlushJob job = std::move(flusher.waiting.front());
    flusher.waiting.pop_front();
    ++flusher.busy;
    lock.unlock();
    bool flushed = platform::FlushFile(job.file);
    platform::CloseFile(job.file);
    if (flushed && job.settle_record) {
      // The document is whole and on the disk: its record no longer holds anything needed.
      std::lock_guard marking(flusher.journal_mutex);
      MarkSettled(flusher.journal, job.mark);
    }
    lock.lock();
    --flusher.busy;
    if (!flushed) flusher.failed.push_back(std::move(job));
    if (flusher.waiting.empty() && flusher.busy == 0) flusher.work_done.notify_all();
  }
}

}  // namespace

void StartFlusher(Flusher& flusher, platform::File journal) {
  flusher.journal = journal;
  for (std::size_t i = 0; i < kFlushThreads; ++i) {
    flusher.threads.emplace_back([&flusher] { Run(flusher); });
  }
}

void MarkWrittenWhole(Flusher& flusher, std::uint64_t mark) {
  std::lock_guard marking(flusher.journal_mutex);
  MarkWritten(flusher.journal, mark);
}

void HandOver(Flusher& flusher, std::vector<FlushJob> jobs) {
  if (jobs.empty()) return;
  std::lock_guard lock(flusher.mutex);
  for (FlushJob& job : jobs) flusher.waiting.push_back(std::move(job));
  flusher.work_came.notify_all();
}

std::vector<FlushJob> WaitForFlushes(Flusher& flusher) {
  std::unique_lock lock(flusher.mutex);
  flusher.work_done.wait(lock, [&] { return flusher.waiting.empty() && flusher.busy == 0; });
  return std::exchange(flusher.failed, {});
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
