// Why a document that held the declaration (or may have held it) was left unconverted: one of a
// small fixed set of reasons, which the run names under its summary beside the document's path.
#pragma once

#include <string>

enum class Reason {
  kReadOnly,           // the read-only attribute is set
  kNotWritable,        // it can be read but not opened for writing (no permission)
  kHeld,               // another program holds it open
  kTooLarge,           // 2 GiB or larger
  kOutsideJob,         // it lies, links followed, outside the job's document folder
  kUnreadable,         // it could not be read, so whether it needed converting is unknown
  kOutOfMemory,        // too little memory to read or convert it
  kNotRecorded,        // its original could not be put in the journal: left as it was
  kWriteFailed,        // the write failed and the original was written back
  kWriteBackFailed,    // the write failed and so did the original's write back: the original is
                       // in the journal
  kNotFlushed,         // converted, but it could not be put on the disk: the original is in the
                       // journal
  kPlaceholder,        // its data is not on the disk (a cloud file on demand, an offline file)
  kEncrypted,          // encrypted by the file system: its plain text would go to the journal
  kOtherNameOutside,   // another name of it (a hard link) lies outside the job's document folder
  kNamesUnknown,       // it has more than one name, and where they lie cannot be told
  kIdentityUnknown,    // the file system gives it no number, so whether another name reached it
                       // already cannot be told
  kPendingInJournal,   // a journal of the job that could not be settled still records it
  kJournalUnreadable,  // a journal of the job could not be read, so which documents it records,
                       // perhaps half written, is unknown
  kLeftToLiveRun,      // a live run of the job records it in its batch: that run's to write
  // Why a document recorded in the journal of a run that stopped could not be settled:
  kMissing,       // it is no longer there
  kChangedSince,  // it is neither its original, nor converted, nor a mix the stopped run could
                  // have left: changed since
  // Why a document that a journal not believed (or not to be read) records was not looked at:
  kLeftAsItWas,  // nothing of that journal is put back; the document is left as it is
  // Why a record is not one that a run of the job could have made, and nothing is put back:
  kNotDocumentName,     // its name does not end in .htm: no run records such a file
  kUndeclaredOriginal,  // its original does not hold the declaration: no run records that
  kJobUndecided,        // a record of the first release whose path may or may not lead to this
                        // job: its folder cannot be reached now to tell
};

struct Failure {
  std::u16string path;
  Reason reason;
};
