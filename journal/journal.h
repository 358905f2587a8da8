// The run's journal: a file of its own that holds the original bytes of the documents being
// rewritten, a batch at a time, on the disk from before the first of them is overwritten until
// all of them are whole and on the disk again. Killed, or stopped by a power cut, at any moment, a
// run thus leaves every document either as it was, converted, or recorded in its journal, from
// which the next run of the job puts it back (recovery.h).
//
// The journal lies in the job's root, beside its DOCUMENT folder, so that every later run of the
// job finds it, whatever that run's TEMP, user, elevation or spelling of the root, and a job
// folder that is moved or renamed takes its journals along (SQLite keeps its rollback journal
// beside its database for the same reason). Where the job's root takes no file, the journal goes
// into the DOCUMENT folder itself, where every later run looks too, and which the listing's *.HTM
// never shows it from (its name ends in .jnl, and so does its 8.3 short name). Only where neither
// takes a file does it go to TEMP, and then only runs with that TEMP find it.
//
// A run's journal is open for its whole life, and a byte far past its end is locked by it: a
// journal whose lock can be taken is a dead run's. Others may read a live journal, to learn which
// documents it holds, but never put anything back from it, nor delete it. It is made private to
// its maker, SYSTEM and the Administrators group (journal_owner.h), and deleted at the run's end
// through its own handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/stamp_time.h"
#include "journal/journal_format.h"
#include "platform/files.h"

// The job, as its journals see it.
struct JobPlace {
  std::u16string root;       // the job's root, full, with its trailing separator
  std::u16string temp_dir;   // TEMP, where a journal goes when no folder of the job takes it
  JobIdentity identity;      // of the job's DOCUMENT folder
  std::u16string documents;  // that folder, <root>DOCUMENT\, where a journal goes when the root
                             // takes no file
};

struct Journal {
  platform::File file;  // open, and locked, for the whole run
  std::u16string path;
  bool in_temp = false;  // it lies in TEMP: no folder of the job could hold it
  std::string batch;     // the bytes of the batch being recorded, kept for the next
  // The batch in the journal must outlive the run: one of its documents could not be put back,
  // or could not be put on the disk. No further batch is written over it.
  bool keep = false;
};

// The byte whose lock tells a live journal from a dead one: far past the end of any journal, so
// that the lock keeps no reader from the journal's bytes.
inline constexpr std::uint64_t kJournalLiveByte = std::uint64_t{1} << 62;

// Makes the journal "cp850toutf8-<number>.jnl" in the job's root, or in its DOCUMENT folder when
// the root takes no file, or in TEMP when neither does, with a protected DACL of its own given at
// its creation. A journal that cannot be made (or whose name is taken, taken_name then being set)
// leaves the journal closed, and every document that needs converting is then left as it was.
Journal CreateJournal(const JobPlace& job, std::u16string_view number, bool& taken_name);

// A document's path as its record holds it: relative to the job's root.
std::u16string RecordPath(const JobPlace& job, std::u16string_view path);

struct RecordedDocument {
  std::u16string_view path;  // full, as listed
  FileStamp stamp = 0;
  std::string_view original;
};
// Records the documents of a batch, over the batch before, and puts the records on the disk
// before it returns; false when they could not all be written and put there, and the documents
// must then not be touched. The batch before must be settled: its documents whole and on the disk.
// marks receives where each record's mark lies, for MarkSettled.
bool RecordBatch(Journal& journal, const JobPlace& job,
                 const std::vector<RecordedDocument>& documents, std::vector<std::uint64_t>& marks);
// The same for one document too large to be held whole: its size bytes are copied from the open
// document to the journal in pieces. original_at receives where they lie in the journal.
bool RecordLargeDocument(Journal& journal, const JobPlace& job, std::u16string_view path,
                         FileStamp stamp, platform::File document, std::uint64_t size,
                         std::uint64_t& mark, std::uint64_t& original_at);

// The calls on one record take the journal's open file: the run's own journal, or a stopped
// run's that the recovery reads. Offsets count from the start of the batch, as the record's
// marks and originals do.
//
// Reads size bytes of a recorded original, from offset on.
bool ReadRecordedOriginal(platform::File journal, std::uint64_t offset, char* out,
                          std::size_t size);
// Writes the original of size bytes that the journal holds at original_at back over its document,
// in pieces, and ends the document after it.
bool WriteRecordedBack(platform::File journal, std::uint64_t original_at, std::uint64_t size,
                       platform::File document);
// Notes that the converted text of the record whose mark lies at mark is written whole: from
// then on only a power cut can tear it. Not flushed, as the next.
void MarkWritten(platform::File journal, std::uint64_t mark);
// Notes that the document of the record whose mark lies at mark is whole and on the disk. Not
// flushed: a document so marked is whole whether the mark reaches the disk or not.
void MarkSettled(platform::File journal, std::uint64_t mark);
// Closes the journal and, unless it must be kept, deletes it through its handle.
void CloseJournal(Journal& journal);
