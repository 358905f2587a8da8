// Where the records of a journal lead: the document of the job that each names, in this run's
// spelling, or why it names none that may be put back from it. A journal of this release records
// paths below the job's root; one of the first release, full paths, which name the job by the
// folder they lead to, however they spell it.
#pragma once

#include <string>
#include <vector>

#include "document/document_scope.h"
#include "document/failure.h"
#include "journal/journal.h"
#include "journal/journal_format.h"

// Where a record leads: the document of the job it names, in this run's spelling, or why it names
// none that may be put back from it.
struct RecordTarget {
  std::u16string path;   // the document; empty when there is none
  std::u16string shown;  // what to tell when there is none: the path as the record gives it
  Reason reason = Reason::kOutsideJob;
  bool in_job = false;  // the record names the job's DOCUMENT folder, whatever the rest
  // A record of the first release that may name this job through a spelling that cannot be told
  // now: the document of the job it would be, which no run converts meanwhile.
  std::u16string perhaps;
};

// The target of each of a journal's records, in their order.
std::vector<RecordTarget> TargetsOf(const JobPlace& job, const DocumentScope& scope,
                                    JournalVersion version,
                                    const std::vector<JournalRecord>& records);

// Whose a journal is. One of the current kind was found in the job, or named the job in its
// header: the job's, records or not. One of the first release names its job by where its records
// lead: the job's when any of them names its DOCUMENT folder; undecided when none does and some
// may; another job's otherwise, and so when it has no records.
SameFolder JobOfJournal(JournalVersion version, const std::vector<RecordTarget>& targets);

// The path of the job's document that no run may convert while the record is kept.
const std::u16string& PendingPathOf(const RecordTarget& target);
