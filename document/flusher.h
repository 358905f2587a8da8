// A second thread that puts rewritten documents on the disk (FlushFileBuffers) and closes them,
// while the run converts the next ones. A document's journal record may be dropped only once the
// document itself is on the disk; the run asks for that before it reuses the journal.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/files.h"

struct Flusher {
  std::mutex mutex;
  std::condition_variable work_came;
  std::condition_variable work_done;
  std::vector<platform::File> waiting;  // handed over, not yet flushed
  bool busy = false;                    // the thread is flushing files taken from waiting
  bool failed = false;                  // a flush failed since the last WaitForFlushes
  bool stopping = false;
  std::thread thread;
};

void StartFlusher(Flusher& flusher);
// Hands open files over: the flusher flushes and closes them, in the order given.
void HandOver(Flusher& flusher, std::vector<platform::File> files);
// Waits until every file handed over is flushed and closed; false when a flush failed since the
// last call.
bool WaitForFlushes(Flusher& flusher);
// Flushes what is left and ends the thread.
void StopFlusher(Flusher& flusher);
