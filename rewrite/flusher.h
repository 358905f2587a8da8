// Threads that put rewritten documents on the disk (FlushFileBuffers) and close them, while the
// run converts the next ones. A document's journal record may be dropped only once the document
// itself is on the disk; the run asks for that before it reuses the journal.
//
// Several threads flush at once: a file system writes the flushes that wait together in one
// commit of its log (measured under Wine on ext4: 8 threads flush 64 small files four to five
// times faster than one), so the cost per document falls with the number waiting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/sync.h"

inline constexpr std::size_t kFlushThreads = 8;

// A document handed over: the open file, where its record lies in the journal (marked as
// settled once the document is on the disk), and what the run tells of it should its flush fail.
struct FlushJob {
  platform::File file;
  std::u16string path;
  bool converted = false;  // its converted text was written whole
  // Its record, whose mark lies at mark, is marked settled once the document is on the disk; not
  // when the journal must keep its original (the document's write-back failed).
  bool settle_record = false;
  std::uint64_t mark = 0;
};

struct Flusher {
  platform::Lock lock;
  platform::Condition work_came;
  platform::Condition work_done;
  std::deque<FlushJob> waiting;  // handed over, not yet taken by a thread
  std::size_t busy = 0;          // files taken and not yet flushed and closed
  std::vector<FlushJob> failed;  // whose flush failed since the last WaitForFlushes
  bool stopping = false;
  std::vector<std::thread> threads;
  // The journal whose records the flushed documents settle. Each mark is one write at its own
  // offset, which moves no position that another write relies on: the threads mark at once,
  // without a lock between them.
  platform::File journal;
};

void StartFlusher(Flusher& flusher, platform::File journal);
// Notes in the journal that a document's converted text is written whole.
void MarkWrittenWhole(Flusher& flusher, std::uint64_t mark);
// Hands open files over: the flusher flushes and closes them.
void HandOver(Flusher& flusher, std::vector<FlushJob> jobs);
// Waits until every file handed over is flushed and closed; returns those whose flush failed
// since the last call.
std::vector<FlushJob> WaitForFlushes(Flusher& flusher);
// Flushes what is left and ends the threads.
void StopFlusher(Flusher& flusher);
