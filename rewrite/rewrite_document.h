// The listed documents, rewritten in place with their time stamps kept.
//
// Documents that need converting are rewritten in batches: the originals of a batch go to the
// journal and onto the disk together, before the first of them is overwritten; then each is
// written, stamped and handed to threads that put it on the disk, close it and mark its record
// settled, while the next batch is read and converted. A batch's records are written over only
// once all of its documents are on the disk. A power cut at any moment thus leaves every document
// either as it was, converted, or recorded in a journal that is on the disk. A document larger
// than a batch's bytes makes a batch of its own, and is read, recorded, converted and written in
// pieces, never whole in memory.
//
// Before a batch is recorded, the job's journals are looked at again: a run that died since may
// have left one of the batch's documents half written. Such a journal is settled first.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "document/document_scope.h"
#include "document/failure.h"
#include "document/stamp_time.h"
#include "journal/journal.h"
#include "journal/recovery.h"
#include "rewrite/flusher.h"

// A document read, converted and held open without sharing until its batch is written.
struct PendingRewrite {
  OpenedDocument document;
  std::u16string path;
  FileStamp stamp = 0;
  std::string original;
  std::string converted;
};

struct RewriteTally {
  unsigned long long converted = 0;      // written whole and cut to the new length
  unsigned long long not_converted = 0;  // held the declaration (or could not be read to tell)
                                         // but was left as it was: failures.size()
  std::vector<Failure> failures;         // each such document and why, in the order met
};

// Everything the rewrites of one run share.
struct Rewrites {
  DocumentScope* scope = nullptr;
  const JobPlace* job = nullptr;
  Recovery* recovery = nullptr;
  Journal journal;
  // The batch is batch[0, batch_size). The entries past it keep their texts' memory for the next
  // batch: freeing and taking it again for every batch costs a page fault per page under Wine.
  std::vector<PendingRewrite> batch;
  std::size_t batch_size = 0;
  std::size_t batch_bytes = 0;
  // The journal holds a large document's record, to be cut away once the document is settled.
  bool journal_grown = false;
  Flusher flusher;
  RewriteTally tally;
};

// Starts the rewrites of a run (and the flushing threads), with the run's journal, in the job's
// place and with what the recovery at the run's start found.
void StartRewrites(Rewrites& rewrites, DocumentScope& scope, const JobPlace& job,
                   Recovery& recovery, Journal journal);

// One listed document: opened without sharing, read and, when it declares code page 850,
// converted, its first declaration replaced, and queued for its batch; every other document gets
// its three times set to its last-write time, to the whole second. A document that cannot be
// recorded or written whole is left, or put back, byte for byte as it was, and told. Only
// documents within the scope are written, each at most once, and none that another journal of the
// job records. Never creates a file.
void RewriteDocument(Rewrites& rewrites, const std::u16string& path);

// Writes the last batch, looks at the job's journals once more (a run that died since the last
// look may have left half written a document that this run passed over, which is put back and
// converted), waits until every rewritten document is on the disk, and closes (and deletes, unless
// it must be kept) the journal.
RewriteTally FinishRewrites(Rewrites& rewrites);
