// The journals that runs of the job left: those of runs that stopped part way are put right, and
// the documents that any journal still records as perhaps half written are never converted.
//
// A journal is looked for in the job's root, in its DOCUMENT folder and in TEMP. One whose live
// lock can be taken (journal.h) is a dead run's: each document it records, and has not marked as
// settled, is found original, converted, or a mix that the stopped rewrite left, and is brought
// back to whole, given its time stamp back and put on the disk; then the journal is deleted. A
// document that cannot be settled now (held by another program, changed since, gone) keeps its
// journal, which is never deleted while it holds an original that may still be needed; the run
// tells it and converts no document that such a journal records. A live run's journal is only
// read: the documents of its batch are that run's.
//
// Journals are outside input: a file is taken for one only with a journal's exact name, its mark
// and its structure, and, in TEMP (shared with other programs and users), only when it names this
// job and belongs to the user the run runs as. A record is put back only where a run of the job
// could have made it: into a document of the job that lies, links followed, within its DOCUMENT
// folder, whose own name ends in .htm, whose recorded original declares code page 850, and whose
// present bytes are one of the states that a rewrite of that very original, cut short by a kill
// or a power cut, leaves (found_state.h). Anything else is left as it is, not even stamped, and
// its journal kept and told. A journal of the first release, which named its documents by full
// paths, is the job's when the folder its paths lead to is the job's DOCUMENT folder, however the
// paths spell it; one whose folder cannot be reached to tell is told, and its documents are not
// converted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document_scope.h"
#include "document/failure.h"
#include "journal/journal.h"

// A journal of the job that this run had to keep, and the documents it records that could not be
// settled, each with why. A journal that could not be read at all names no document.
struct KeptJournal {
  std::u16string path;
  std::vector<Failure> documents;
  bool unreadable = false;
};

// A dead run's journal found by LookForJournals, open and locked, not yet recovered.
struct DeadJournal {
  std::u16string path;
  platform::File file;
  bool in_temp = false;
  JournalVersion version = JournalVersion::kNone;
  std::uint64_t size = 0;
};

struct Recovery {
  std::vector<KeptJournal> kept;
  // A journal of the job could not be read: which documents it records is unknown, and no
  // document may be converted.
  bool blocked = false;
  // Journals already dealt with in this run (settled, kept, or no journal of the job): not looked
  // at again.
  std::vector<std::u16string> seen;
  // The documents that a journal of the job other than the run's own records as perhaps half
  // written: a journal that could not be settled, or a live run's batch. This run does not
  // convert them.
  struct Pending {
    std::u16string journal;
    std::u16string path;  // full, as listed
    bool live = false;    // a live run's: its own to write
  };
  std::vector<Pending> pending;
  // The documents that a dead run's journal recorded half written, put back to their originals:
  // they need converting, and a run that met one before its journal was found (its half-written
  // text no longer declaring code page 850) passed it over.
  std::vector<std::u16string> put_back;
};

// Whether a journal other than the run's own records the document at path: only journals that
// could not be settled with live_too false, live runs' too with it true.
bool IsPending(const Recovery& recovery, std::u16string_view path, bool live_too);

// Looks for the job's journals in its root, in its DOCUMENT folder and, with in_temp, in TEMP,
// passing over own (the run's own journal) and those seen before. A live run's journal is read, and
// the documents it records are noted in recovery.pending; a dead run's is returned in dead, open
// and locked, for RecoverJournals.
void LookForJournals(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
                     const std::u16string& own, bool in_temp, std::vector<DeadJournal>& dead);
// Puts right the documents of the dead runs' journals found, deletes the journals it settled,
// keeps the others, and notes in recovery.pending the documents that they still record.
void RecoverJournals(Recovery& recovery, const JobPlace& job, DocumentScope& scope,
                     std::vector<DeadJournal>& dead);
