#include "rewrite/rewrite_document.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "document/convert_document.h"
#include "platform/files.h"
#include "platform/text.h"

namespace {

// Texts larger than this give their memory back once their batch is written.
constexpr std::size_t kKeptTextCapacity = std::size_t{1} << 20;

void Fail(Rewrites& rewrites, const std::u16string& path, Reason reason) {
  ++rewrites.tally.not_converted;
  rewrites.tally.failures.push_back({path, reason});
}

// Why a document that cannot be read whole was not: too large to be read at all, or a read that
// failed.
Reason ReadFailure(std::uint64_t size) {
  return IsReadableDocumentSize(size) ? Reason::kUnreadable : Reason::kTooLarge;
}

// Reads the whole document, just opened and so read from its first byte; false when it is too
// large or the read comes up short.
bool ReadDocument(platform::File document, std::uint64_t size, std::string& text) {
  if (!IsReadableDocumentSize(size)) return false;
  text.assign(static_cast<std::size_t>(size), '\0');
  return platform::ReadWhole(document, text.data(), text.size());
}

// Looks for the declaration in the document, read in pieces from its start. Returns whether the
// reads succeeded; the finder tells whether and where the declaration is.
bool FindDeclaration(platform::File document, std::uint64_t size, DeclarationFinder& finder) {
  std::string piece;
  if (!platform::SeekTo(document, 0)) return false;
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    piece.resize(NextPieceSize(size, done));
    if (!platform::ReadWhole(document, piece.data(), piece.size())) return false;
    if (finder.Feed(piece)) break;
  }
  return true;
}

// Whether a document that cannot be rewritten needed converting, so that the failure is told:
// one that cannot be read, or for which memory runs short, may have; reason then says why it
// could not be read.
bool MayNeedConverting(platform::File document, std::uint64_t size, Reason& reason) {
  if (!IsReadableDocumentSize(size)) {
    reason = Reason::kTooLarge;
    return true;
  }
  DeclarationFinder finder;
  try {
    if (FindDeclaration(document, size, finder)) return finder.found();
    reason = Reason::kUnreadable;
  } catch (const std::bad_alloc&) {
    reason = Reason::kOutOfMemory;
  }
  return true;
}

// What may keep the run from converting a document that needs converting: another journal of
// the job that records it, its encryption, or another name by which this run has met it. kNo
// when nothing does; kMetBefore when it was converted already; kTold when the failure is told and
// the document must be left untouched.
enum class Hindrance { kNo, kMetBefore, kTold };
Hindrance HindranceOf(Rewrites& rewrites, const std::u16string& path,
                      const OpenedDocument& document, bool again) {
  std::optional<Reason> reason;
  const Recovery::Pending* pending = PendingOf(*rewrites.recovery, path, /*live_too=*/true);
  if (rewrites.recovery->blocked) {
    reason = Reason::kJournalUnreadable;
  } else if (pending != nullptr) {
    reason = pending->live ? Reason::kLeftToLiveRun : Reason::kPendingInJournal;
    if (pending->live) NoteLeftToLiveRun(*rewrites.recovery, *pending);
  } else if (document.facts.encrypted) {
    // Its original would go to the journal in plain text.
    reason = Reason::kEncrypted;
  } else if (!again) {
    // A file reached a second time (through a linked folder, a junction or a hard link) was
    // converted the first time: once more would convert its text twice.
    switch (FirstMeeting(*rewrites.scope, path, document)) {
      case Meeting::kFirst:
        break;
      case Meeting::kMetBefore:
        return Hindrance::kMetBefore;
      case Meeting::kUnknown:
        reason = Reason::kIdentityUnknown;
        break;
    }
  }
  if (!reason) return Hindrance::kNo;
  Fail(rewrites, path, *reason);
  return Hindrance::kTold;
}

// Waits until the documents handed to the flusher are on the disk. One that could not be put
// there keeps its batch's records in the journal for the next run; a converted one among them
// is told as not converted, since only the journal holds its original for sure.
void SettleFlushes(Rewrites& rewrites) {
  std::vector<FlushJob> failed = WaitForFlushes(rewrites.flusher);
  if (failed.empty()) {
    // A large document's record is no longer needed: the journal gives its room back.
    if (rewrites.journal_grown && !rewrites.journal.keep) {
      platform::CutAt(rewrites.journal.file, kJournalBatchOffset);
    }
    rewrites.journal_grown = false;
    return;
  }
  rewrites.journal.keep = true;
  for (const FlushJob& job : failed) {
    if (!job.converted) continue;
    --rewrites.tally.converted;
    Fail(rewrites, job.path, Reason::kNotFlushed);
  }
}

// Looks at the job's journals again, just before documents the run holds are recorded: a run of
// the job that died since may have left one of them half written. When a dead run's journal is
// found, the documents are let go first, the journal is settled, and true is returned: the caller
// takes its documents again.
bool SettleDeadJournals(Rewrites& rewrites, const std::function<void()>& let_go) {
  std::vector<DeadJournal> dead;
  LookForJournals(*rewrites.recovery, *rewrites.job, *rewrites.scope, rewrites.journal.path,
                  rewrites.journal.in_temp, dead);
  if (dead.empty()) return false;
  let_go();
  RecoverJournals(*rewrites.recovery, *rewrites.job, *rewrites.scope, dead);
  return true;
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

// Whether the handle that is about to write still leads into the job, by every name of the file:
// a folder above the document may have been swapped for a link since it was looked at. When it
// does not, the failure is told.
bool StillWritesWithin(Rewrites& rewrites, const OpenedDocument& document,
                       const std::u16string& path) {
  Reason reason = Reason::kOutsideJob;
  if (WritesWithin(*rewrites.scope, document, path, reason)) return true;
  Fail(rewrites, path, reason);
  return false;
}

// Puts the stamp back on a document the run leaves unconverted, through its own handle, when that
// handle leads into the job by every name of the file: on a volume that keeps no reparse points a
// document opened as itself may still have been a link that was followed out. With told, a
// document that lies outside is told as such; false when it was not stamped.
bool StampIfWithin(Rewrites& rewrites, const OpenedDocument& document, const std::u16string& path,
                   const FileStamp& stamp, bool told) {
  Reason where = Reason::kOutsideJob;
  if (WritesWithin(*rewrites.scope, document, path, where)) {
    platform::SetAllTimes(document.file, stamp);
    return true;
  }
  if (told) Fail(rewrites, path, where);
  return false;
}

// Records documents in the journal, then writes, stamps and hands over each of them. When their
// records do not fit the disk together (it is nearly full), each is tried on its own.
void Commit(Rewrites& rewrites, PendingRewrite* first, std::size_t count) {
  std::vector<RecordedDocument> records;
  records.reserve(count);
  for (const PendingRewrite* rewrite = first; rewrite != first + count; ++rewrite) {
    records.push_back({rewrite->path, rewrite->stamp, rewrite->original});
  }
  std::vector<std::uint64_t> marks;
  bool recorded = RecordBatch(rewrites.journal, *rewrites.job, records, marks);
  if (!recorded && count > 1 && !rewrites.journal.keep) {
    for (std::size_t i = 0; i < count; ++i) {
      // Each record goes over the one before, whose document must be on the disk first.
      if (i > 0) SettleFlushes(rewrites);
      Commit(rewrites, first + i, 1);
    }
    return;
  }
  std::vector<FlushJob> written;
  for (std::size_t i = 0; i < count; ++i) {
    PendingRewrite& rewrite = first[i];
    if (recorded && !StillWritesWithin(rewrites, rewrite.document, rewrite.path)) {
      platform::CloseFile(rewrite.document.file);
      continue;
    }
    Reason reason = Reason::kNotRecorded;
    bool converted = recorded && WriteConverted(rewrites, rewrite, reason);
    if (converted) {
      MarkWrittenWhole(rewrites.flusher, marks[i]);
      ++rewrites.tally.converted;
    } else {
      Fail(rewrites, rewrite.path, reason);
    }
    if (recorded) {
      // The handle and the file's every name were found within the job just above.
      platform::SetAllTimes(rewrite.document.file, rewrite.stamp);
      written.push_back({rewrite.document.file, rewrite.path, converted,
                         reason != Reason::kWriteBackFailed, marks[i]});
    } else {
      StampIfWithin(rewrites, rewrite.document, rewrite.path, rewrite.stamp, /*told=*/false);
      platform::CloseFile(rewrite.document.file);
    }
  }
  HandOver(rewrites.flusher, std::move(written));
}

void Take(Rewrites& rewrites, const std::u16string& path, bool again);

// Lets the documents of the batch go, unwritten, and takes them again: a dead run's journal that
// records one of them is settled in between.
void RetakeBatchAfterDeadJournals(Rewrites& rewrites) {
  std::vector<std::u16string> paths;
  auto let_go = [&] {
    for (std::size_t i = 0; i < rewrites.batch_size; ++i) {
      platform::CloseFile(rewrites.batch[i].document.file);
      paths.push_back(rewrites.batch[i].path);
    }
    rewrites.batch_size = 0;
    rewrites.batch_bytes = 0;
  };
  while (rewrites.batch_size > 0 && SettleDeadJournals(rewrites, let_go)) {
    for (const std::u16string& path : paths) Take(rewrites, path, /*again=*/true);
    paths.clear();
  }
}

void CommitBatch(Rewrites& rewrites) {
  if (rewrites.batch_size == 0) return;
  // The batch before must be on the disk before its records are written over.
  SettleFlushes(rewrites);
  RetakeBatchAfterDeadJournals(rewrites);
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
// and closed when it does not. Taken again (again), it was met before by this run, and is not
// committed yet. Returns whether it was queued.
bool Prepare(Rewrites& rewrites, const std::u16string& path, OpenedDocument& document, bool again) {
  FileStamp stamp = StampOfTime(document.facts.last_write);
  enum class Step { kUnchanged, kMetBefore, kFailed, kUntouched } step = Step::kFailed;
  Reason reason = ReadFailure(document.facts.size);
  try {
    if (rewrites.batch_size == rewrites.batch.size()) rewrites.batch.emplace_back();
    PendingRewrite& rewrite = rewrites.batch[rewrites.batch_size];
    if (ReadDocument(document.file, document.facts.size, rewrite.original)) {
      step = Step::kUnchanged;
      if (ConvertDocument(rewrite.original, rewrite.converted)) {
        Hindrance hindrance = HindranceOf(rewrites, path, document, again);
        if (hindrance == Hindrance::kTold) {
          step = Step::kUntouched;
        } else if (hindrance == Hindrance::kMetBefore) {
          step = Step::kMetBefore;
        } else {
          rewrite.document = document;
          rewrite.path = path;
          rewrite.stamp = stamp;
          rewrites.batch_bytes += rewrite.original.size();
          ++rewrites.batch_size;
          return true;
        }
      }
    }
  } catch (const std::bad_alloc&) {
    step = Step::kFailed;  // out of memory before anything was written
    reason = Reason::kOutOfMemory;
  }
  // Where it lies outside, it is left unstamped. One that could not be read is told as lying
  // outside; one that needed no converting is not told, nor one met before, which was converted or
  // told under the name by which the run met it first.
  bool stamped = step != Step::kUntouched &&
                 StampIfWithin(rewrites, document, path, stamp, /*told=*/step == Step::kFailed);
  if (step == Step::kFailed && stamped) Fail(rewrites, path, reason);
  platform::CloseFile(document.file);
  return false;
}

// Writes the converted text of a large document of size bytes over it from its first byte,
// converting piece by piece the original that the journal holds at original_at (its declaration
// at declaration_at), and cuts the document to the new length; false when a read, a write or the
// cut failed.
bool WriteConvertedInPieces(platform::File journal, std::uint64_t original_at, std::uint64_t size,
                            std::uint64_t declaration_at, platform::File file) {
  DocumentConverter converter(declaration_at);
  std::string piece;
  std::string converted;
  std::uint64_t written = 0;
  bool ok = platform::SeekTo(file, 0);
  for (std::uint64_t done = 0; ok && done < size; done += piece.size()) {
    piece.resize(NextPieceSize(size, done));
    converted.clear();
    ok = ReadRecordedOriginal(journal, original_at + done, piece.data(), piece.size());
    if (ok) converter.Convert(piece, converted);
    ok = ok && platform::SeekTo(file, written) &&
         platform::WriteWhole(file, converted.data(), converted.size());
    written += converted.size();
  }
  if (ok && written < size) ok = platform::CutAt(file, written);
  return ok;
}

// A document larger than a batch's bytes, open without sharing: it makes a batch of its own, and
// is read, recorded, converted and written in pieces. The batch before is committed already.
void RewriteLarge(Rewrites& rewrites, const std::u16string& path, OpenedDocument& document,
                  bool again) {
  platform::File file = document.file;
  std::uint64_t size = document.facts.size;
  FileStamp stamp = StampOfTime(document.facts.last_write);
  auto close = [&](bool stamped) {
    if (stamped) platform::SetAllTimes(file, stamp);
    platform::CloseFile(document.file);
  };
  // Left as it is: stamped where it lies within the job, and told where it needed converting.
  auto leave = [&](bool told, std::optional<Reason> reason) {
    if (StampIfWithin(rewrites, document, path, stamp, told) && reason) {
      Fail(rewrites, path, *reason);
    }
    platform::CloseFile(document.file);
  };
  DeclarationFinder finder;
  if (!IsReadableDocumentSize(size) || !FindDeclaration(file, size, finder)) {
    return leave(/*told=*/true, ReadFailure(size));
  }
  if (!finder.found()) return leave(/*told=*/false, std::nullopt);  // nothing to convert
  Hindrance hindrance = HindranceOf(rewrites, path, document, again);
  if (hindrance == Hindrance::kMetBefore) return leave(/*told=*/false, std::nullopt);
  if (hindrance != Hindrance::kNo) return close(false);
  SettleFlushes(rewrites);
  if (SettleDeadJournals(rewrites, [&] { platform::CloseFile(document.file); })) {
    return Take(rewrites, path, /*again=*/true);
  }
  std::uint64_t mark = 0;
  std::uint64_t original_at = 0;
  if (rewrites.recovery->blocked) {
    Fail(rewrites, path, Reason::kJournalUnreadable);
    return close(false);
  }
  if (!StillWritesWithin(rewrites, document, path)) return close(false);
  if (!RecordLargeDocument(rewrites.journal, *rewrites.job, path, stamp, file, size, mark,
                           original_at)) {
    Fail(rewrites, path, Reason::kNotRecorded);
    return close(true);
  }
  rewrites.journal_grown = true;
  // The original is in the journal and on the disk: the converted text goes over the document
  // from its first byte, made from the journal's copy, piece by piece.
  bool ok = WriteConvertedInPieces(rewrites.journal.file, original_at, size, finder.at(), file);
  Reason reason = Reason::kWriteFailed;
  if (ok) {
    MarkWrittenWhole(rewrites.flusher, mark);
    ++rewrites.tally.converted;
  } else {
    if (!WriteRecordedBack(rewrites.journal.file, original_at, size, file)) {
      rewrites.journal.keep = true;
      reason = Reason::kWriteBackFailed;
    }
    Fail(rewrites, path, reason);
  }
  platform::SetAllTimes(file, stamp);
  std::vector<FlushJob> job;
  job.push_back({file, path, ok, reason != Reason::kWriteBackFailed, mark});
  HandOver(rewrites.flusher, std::move(job));
}

// A document open for writing without sharing: left alone when it lies outside the job or its
// data is not on the disk, rewritten in pieces when it is larger than a batch's bytes, and queued
// for its batch otherwise.
void TakeWritable(Rewrites& rewrites, const std::u16string& path, OpenedDocument& document,
                  bool again) {
  if (!document.within) {
    // A document outside the job is not touched at all, not even its times.
    Reason unread = Reason::kOutsideJob;
    if (MayNeedConverting(document.file, document.facts.size, unread)) {
      Fail(rewrites, path, Reason::kOutsideJob);
    }
    platform::CloseFile(document.file);
    return;
  }
  if (document.facts.placeholder) {
    // Reading it would fetch its data from afar; whether it needs converting is unknown.
    Fail(rewrites, path, Reason::kPlaceholder);
    platform::CloseFile(document.file);
    return;
  }
  if (document.facts.size > kJournalBatchBytes) {
    if (!again) CommitBatch(rewrites);
    RewriteLarge(rewrites, path, document, again);
    return;
  }
  if (Prepare(rewrites, path, document, again) && !again &&
      (rewrites.batch_size >= kJournalBatchDocuments ||
       rewrites.batch_bytes >= kJournalBatchBytes)) {
    CommitBatch(rewrites);
  }
}

// A document that could not be opened for writing without sharing, or that is read-only or a
// folder: told when it may have needed converting, and stamped when it can be.
void TellUnwritable(Rewrites& rewrites, const std::u16string& path, OpenedDocument& document) {
  DocumentScope& scope = *rewrites.scope;
  bool exists = document.exists;
  // Why it cannot be written: the attribute, another program's hold, or no permission.
  Reason reason = document.opened ? Reason::kReadOnly
                  : document.held ? Reason::kHeld
                                  : Reason::kNotWritable;
  platform::CloseFile(document.file);
  if (!exists) return;  // gone since the listing, or a folder

  // The document is read-only, held by another program, or refused: read it only to learn whether
  // it needed converting, and stamp it through a handle of its own, which shares reading and
  // writing with whoever holds it (a read-only one is only read: its times stay, as Windows would
  // have it). A document that cannot even be read may hold the declaration, and is told as not
  // converted.
  OpenedDocument look =
      OpenListedDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kReadWrite,
                         /*wait_while_held=*/false);
  bool stampable = look.opened && !look.facts.read_only;
  if (!stampable) {
    platform::CloseFile(look.file);
    look = OpenListedDocument(scope, path, platform::Access::kRead, platform::Sharing::kReadWrite,
                              /*wait_while_held=*/false);
  }
  // Where it lies is decided by this very handle: a folder above it may have been swapped for a
  // link since the folder was looked at, and a file outside the job is not touched, not even its
  // times (which every name of the file shares). WritesWithin tells a handle that itself leads
  // out (kOutsideJob) from one whose other names do, or cannot be listed.
  Reason where = Reason::kOutsideJob;
  bool every_name_within = look.opened && WritesWithin(scope, look, path, where);
  bool within = every_name_within || where != Reason::kOutsideJob;
  bool needs_converting = true;
  if (look.opened) {
    Reason unread = reason;
    needs_converting =
        !look.facts.directory && MayNeedConverting(look.file, look.facts.size, unread);
    reason = within ? unread : Reason::kOutsideJob;
  } else if (!look.held) {
    reason = Reason::kUnreadable;
  }
  if (needs_converting) Fail(rewrites, path, reason);
  if (stampable && every_name_within) {
    platform::SetAllTimes(look.file, StampOfTime(look.facts.last_write));
  }
  platform::CloseFile(look.file);
}

// The document at path, as listed (or, again, taken anew after a dead run's journal was settled).
void Take(Rewrites& rewrites, const std::u16string& path, bool again) {
  DocumentScope& scope = *rewrites.scope;
  // A journal that could not be settled may hold its only original: it is left untouched, whatever
  // it holds now.
  if (IsPending(*rewrites.recovery, path, /*live_too=*/false)) {
    Fail(rewrites, path, Reason::kPendingInJournal);
    return;
  }
  // Taken again (after a dead run's journal was settled, when the listing may have moved on), it
  // is opened by its path.
  OpenedDocument document =
      again ? OpenDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kNone,
                           /*wait_while_held=*/true)
            : OpenListedDocument(scope, path, platform::Access::kReadWrite,
                                 platform::Sharing::kNone, /*wait_while_held=*/false);
  if (document.held && !again) {
    // Held, perhaps by this run itself: a file of the batch, or one being flushed, reached again
    // through another path. Those are let go first; anyone else's hold is waited out a while.
    CommitBatch(rewrites);
    SettleFlushes(rewrites);
    document = OpenListedDocument(scope, path, platform::Access::kReadWrite,
                                  platform::Sharing::kNone, /*wait_while_held=*/true);
  }
  // Windows refuses writes to a read-only file, but not every file system underneath does:
  // the attribute alone decides.
  if (document.opened && !document.facts.read_only && !document.facts.directory) {
    TakeWritable(rewrites, path, document, again);
  } else {
    TellUnwritable(rewrites, path, document);
  }
}

// Takes again the documents that a dead run's journal, found during this run, had left half
// written and that its recovery put back: this run may have met one of them before, found no
// declaration in its half-written text, and passed it over. One the run told as not converted
// (held by the run that died, say) stays so.
void TakePutBack(Rewrites& rewrites) {
  while (!rewrites.recovery->put_back.empty()) {
    std::vector<std::u16string> paths = std::exchange(rewrites.recovery->put_back, {});
    for (const std::u16string& path : paths) {
      const std::vector<Failure>& told = rewrites.tally.failures;
      if (std::none_of(told.begin(), told.end(), [&](const Failure& failure) {
            return platform::EqualFolded(failure.path, path);
          })) {
        Take(rewrites, path, /*again=*/false);
      }
    }
  }
}

}  // namespace

void StartRewrites(Rewrites& rewrites, DocumentScope& scope, const JobPlace& job,
                   Recovery& recovery, Journal journal) {
  rewrites.scope = &scope;
  rewrites.job = &job;
  rewrites.recovery = &recovery;
  // What the recovery at the run's start put back is converted as the listing comes to it.
  recovery.put_back.clear();
  rewrites.journal = journal;
  HoldChain(scope);
  StartFlusher(rewrites.flusher, rewrites.journal.file);
}

void RewriteDocument(Rewrites& rewrites, const std::u16string& path) {
  Take(rewrites, path, /*again=*/false);
}

RewriteTally FinishRewrites(Rewrites& rewrites) {
  // The job's journals are looked at once more: a run that died since the last look may have left
  // half written a document that this run passed over. Each journal is settled once, so the loop
  // ends once no new one has appeared.
  for (;;) {
    CommitBatch(rewrites);
    TakePutBack(rewrites);
    if (rewrites.batch_size > 0) continue;
    // The documents handed over are on the disk and closed before a dead run's journal is settled.
    SettleFlushes(rewrites);
    if (!SettleDeadJournals(rewrites, [] {})) break;
  }
  StopFlusher(rewrites.flusher);
  LetGoOfChain(*rewrites.scope);
  CloseJournal(rewrites.journal);
  return rewrites.tally;
}
