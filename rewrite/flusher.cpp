#include "rewrite/flusher.h"

#include <utility>

#include "journal/journal.h"

namespace {

void Run(Flusher& flusher) {
  platform::Locked locked(flusher.lock);
  while (true) {
    flusher.work_came.WaitUntil(flusher.lock,
                                [&] { return flusher.stopping || !flusher.waiting.empty(); });
    if (flusher.waiting.empty()) return;  // stopping, and nothing left
    FlushJob job = std::move(flusher.waiting.front());
    flusher.waiting.pop_front();
    ++flusher.busy;
    flusher.lock.Give();
    bool flushed = platform::FlushFile(job.file);
    platform::CloseFile(job.file);
    // The document is whole and on the disk: its record no longer holds anything needed.
    if (flushed && job.settle_record) MarkSettled(flusher.journal, job.mark);
    flusher.lock.Take();
    --flusher.busy;
    if (!flushed) flusher.failed.push_back(std::move(job));
    if (flusher.waiting.empty() && flusher.busy == 0) flusher.work_done.WakeAll();
  }
}

}  // namespace

void StartFlusher(Flusher& flusher, platform::File journal) {
  flusher.journal = journal;
  for (std::size_t i = 0; i < kFlushThreads; ++i) {
    flusher.threads.emplace_back([&flusher] { Run(flusher); });
  }
}

void MarkWrittenWhole(Flusher& flusher, std::uint64_t mark) { MarkWritten(flusher.journal, mark); }

void HandOver(Flusher& flusher, std::vector<FlushJob> jobs) {
  if (jobs.empty()) return;
  platform::Locked locked(flusher.lock);
  for (FlushJob& job : jobs) flusher.waiting.push_back(std::move(job));
  flusher.work_came.WakeAll();
}

std::vector<FlushJob> WaitForFlushes(Flusher& flusher) {
  platform::Locked locked(flusher.lock);
  flusher.work_done.WaitUntil(flusher.lock,
                              [&] { return flusher.waiting.empty() && flusher.busy == 0; });
  return std::exchange(flusher.failed, {});
}

void StopFlusher(Flusher& flusher) {
  {
    platform::Locked locked(flusher.lock);
    flusher.stopping = true;
    flusher.work_came.WakeAll();
  }
  for (std::thread& thread : flusher.threads) thread.join();
  flusher.threads.clear();
}
