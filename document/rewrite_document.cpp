#include "document/rewrite_document.h"

#include <cstdint>
#include <new>

#include "document/convert_document.h"
#include "document/file_stamp.h"
#include "document/journal_record.h"
#include "platform/files.h"

namespace {

// Reads the whole document; false when it is too large or the read comes up short.
bool ReadDocument(platform::File document, std::uint64_t size, std::string& text) {
  if (!IsReadableDocumentSize(size)) return false;
  text.assign(static_cast<std::size_t>(size), '\0');
  return platform::SeekTo(document, 0) && platform::ReadWhole(document, text.data(), text.size());
}

void Fail(Rewrites& rewrites, const std::u16string& path, Reason reason) {
  ++rewrites.tally.not_converted;
  rewrites.tally.failures.push_back({path, reason});
}

// Why a document that cannot be read whole was not: too large to be read at all, or a read that
// failed.
Reason ReadFailure(std::uint64_t size) {
  return IsReadableDocumentSize(size) ? Reason::kUnreadable : Reason::kTooLarge;
}

// Whether a document that cannot be rewritten needed converting, so that the failure is told:
// one that cannot be read, or for which memory runs short, may have; reason then says why it
// could not be read.
bool MayNeedConverting(platform::File document, std::uint64_t size, Reason& reason) {
  try {
    std::string text;
    if (ReadDocument(document, size, text)) return text.find(kOldDeclaration) != std::string::npos;
    reason = ReadFailure(size);
  } catch (const std::bad_alloc&) {
    reason = Reason::kOutOfMemory;
  }
  return true;
}

// Waits until the documents handed to the flusher are on the disk. One that could not be put
// there keeps its batch's records in the journal for the next run; a converted one among them
// is told as not converted, since only the journal holds its original for sure.
void SettleFlushes(Rewrites& rewrites) {
  std::vector<FlushJob> failed = WaitForFlushes(rewrites.flusher);
  if (failed.empty()) return;
  rewrites.journal.keep = true;
  for (const FlushJob& job : failed) {
    if (!job.converted) continue;
    --rewrites.tally.converted;
    Fail(rewrites, job.path, Reason::kNotFlushed);
  }
}

// Writes the converted text over the document and cuts it to the new length; true when that
// was done. Otherwise the original bytes and length were written back (kWriteFailed) or, when
// even that failed, the journal keeps the record (kWriteBackFailed).
bool WriteConverted(Rewrites& rewrites, const PendingRewrite& rewrite, Reason& reason) {
  platform::File file = rewrite.document.file;
  // A text at least as long as the old one ends the file by itself; only a shorter one needs
  // the cut (which under Wine costs a round trip to its server).
  bool written = rewrite.converted.size() >= rewrite.original.size()
                     ? platform::WriteAt(file, 0, rewrite.converted)
                     : platform::WriteOver(file, rewrite.converted);
  if (written) return true;
  reason = Reason::kWriteFailed;
  if (!platform::WriteOver(file, rewrite.original)) {
    rewrites.journal.keep = true;
    reason = Reason::kWriteBackFailed;
  }
  return false;
}

// Records documents in the journal, then writes, stamps and hands over each of them. When their
// records do not fit the disk together (it is nearly full), each is tried on its own.
void Commit(Rewrites& rewrites, PendingRewrite* first, std::size_t count) {
  // The batch before must be on the disk before its records are written over.
  SettleFlushes(rewrites);
  std::vector<RecordedDocument> records;
  records.reserve(count);
  for (const PendingRewrite* rewrite = first; rewrite != first + count; ++rewrite) {
    records.push_back({rewrite->path, rewrite->stamp, rewrite->original});
  }
  bool recorded = RecordBatch(rewrites.journal, records);
  if (!recorded && count > 1 && !rewrites.journal.keep) {
    for (std::size_t i = 0; i < count; ++i) Commit(rewrites, first + i, 1);
    return;
  }
  std::vector<FlushJob> written;
  for (PendingRewrite* rewrite = first; rewrite != first + count; ++rewrite) {
    Reason reason = Reason::kNotRecorded;
    bool converted = recorded && WriteConverted(rewrites, *rewrite, reason);
    if (converted) {
      ++rewrites.tally.converted;
    } else {
      Fail(rewrites, rewrite->path, reason);
    }
    ApplyStamp(rewrite->document.file, rewrite->stamp);
    if (recorded) {
      written.push_back({rewrite->document.file, rewrite->path, converted});
    } else {
      platform::CloseFile(rewrite->document.file);
    }
  }
  HandOver(rewrites.flusher, std::move(written));
}

// Texts larger than this give their memory back once their batch is written.
constexpr std::size_t kKeptTextCapacity = std::size_t{1} << 20;

void CommitBatch(Rewrites& rewrites) {
  if (rewrites.batch_size == 0) return;
  Commit(rewrites, rewrites.batch.data(), rewrites.batch_size);
  for (std::size_t i = 0; i < rewrites.batch_size; ++i) {
    PendingRewrite& rewrite = rewrites.batch[i];
    rewrite.document = {};
    for (std::string* text : {&rewrite.original, &rewrite.converted}) {
      if (text->capacity() > kKeptTextCapacity) std::string().swap(*text);
    }
  }
  rewrites.batch_size = 0;
  rewrites.batch_bytes = 0;
}

// A document within the scope, open without sharing: queued when it needs converting, stamped
// and closed when it does not. Returns whether it was queued.
bool Prepare(Rewrites& rewrites, const std::u16string& path, OpenedDocument& document) {
  FileStamp stamp = StampOfTime(document.facts.last_write);
  enum class Step { kUnchanged, kFailed } step = Step::kFailed;
  Reason reason = ReadFailure(document.facts.size);
  try {
    if (rewrites.batch_size == rewrites.batch.size()) rewrites.batch.emplace_back();
    PendingRewrite& rewrite = rewrites.batch[rewrites.batch_size];
    if (ReadDocument(document.file, document.facts.size, rewrite.original)) {
      step = Step::kUnchanged;
      // A file reached a second time (through a linked folder, a junction or a hard link) was
      // converted the first time: once more would convert its text twice.
      if (ConvertDocument(rewrite.original, rewrite.converted) &&
          FirstMeeting(*rewrites.scope, path, document)) {
        rewrite.document = document;
        rewrite.path = path;
        rewrite.stamp = stamp;
        rewrites.batch_bytes += rewrite.original.size();
        ++rewrites.batch_size;
        return true;
      }
    }
  } catch (const std::bad_alloc&) {
    step = Step::kFailed;  // out of memory before anything was written
    reason = Reason::kOutOfMemory;
  }
  if (step == Step::kFailed) Fail(rewrites, path, reason);
  ApplyStamp(document.file, stamp);
  platform::CloseFile(document.file);
  return false;
}

}  // namespace

void StartRewrites(Rewrites& rewrites, DocumentScope& scope, Journal journal) {
  rewrites.scope = &scope;
  rewrites.journal = journal;
  StartFlusher(rewrites.flusher);
}

void RewriteDocument(Rewrites& rewrites, const std::u16string& path) {
  DocumentScope& scope = *rewrites.scope;
  OpenedDocument document =
      OpenDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kNone,
                   /*wait_while_held=*/false);
  if (document.held) {
    // Held, perhaps by this run itself: a file of the batch, or one being flushed, reached again
    // through another path. Those are let go first; anyone else's hold is waited out a while.
    CommitBatch(rewrites);
    SettleFlushes(rewrites);
    document = OpenDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kNone,
                            /*wait_while_held=*/true);
  }
  // Windows refuses writes to a read-only file, but not every file system underneath does:
  // the attribute alone decides.
  if (document.opened && !document.facts.read_only && !document.facts.directory) {
    if (!document.within) {
      // A document outside the job is not touched at all, not even its times.
      Reason unread = Reason::kOutsideJob;
      if (MayNeedConverting(document.file, document.facts.size, unread)) {
        Fail(rewrites, path, Reason::kOutsideJob);
      }
      platform::CloseFile(document.file);
      return;
    }
    if (Prepare(rewrites, path, document) && (rewrites.batch_size >= kJournalBatchDocuments ||
                                              rewrites.batch_bytes >= kJournalBatchBytes)) {
      CommitBatch(rewrites);
    }
    return;
  }
  bool exists = document.exists;
  // Why it cannot be written: the attribute, another program's hold, or no permission.
  Reason reason = document.opened ? Reason::kReadOnly
                  : document.held ? Reason::kHeld
                                  : Reason::kNotWritable;
  platform::CloseFile(document.file);
  if (!exists) return;  // gone since the listing, or a folder

  // The document is read-only, held by another program, or refused: read it only to learn whether
  // it needed converting, and stamp it with a handle of its own, which shares reading and writing
  // with whoever holds it. A document that cannot even be read may hold the declaration, and is
  // told as not converted.
  OpenedDocument look = OpenDocument(scope, path, platform::Access::kRead,
                                     platform::Sharing::kReadWrite, /*wait_while_held=*/false);
  bool needs_converting = true;
  if (look.opened) {
    needs_converting =
        !look.facts.directory && MayNeedConverting(look.file, look.facts.size, reason);
  } else if (!look.held) {
    reason = Reason::kUnreadable;
  }
  platform::CloseFile(look.file);
  if (needs_converting) Fail(rewrites, path, reason);
  if (look.opened && look.within) SetFileStamp(path, StampOfTime(look.facts.last_write));
}

RewriteTally FinishRewrites(Rewrites& rewrites) {
  CommitBatch(rewrites);
  SettleFlushes(rewrites);
  StopFlusher(rewrites.flusher);
  CloseJournal(rewrites.journal);
  return rewrites.tally;
}
