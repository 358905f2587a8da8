// Puts one document that a dead run's journal records back to a whole state: found original,
// converted, or as its rewrite was cut short (which gets its original back), it is given its time
// stamp back and put on the disk, or told why not.
#pragma once

#include <string>

#include "document/document_scope.h"
#include "document/failure.h"
#include "journal/journal_format.h"
#include "platform/files.h"

// What became of a recorded document.
struct Repair {
  bool settled = false;
  bool put_back = false;                // it was half written, and has its original again
  Reason reason = Reason::kUnreadable;  // why not, when not
};

// Brings the recorded document at path back to a whole state: its original, or its converted
// text, with the record's time stamp, on the disk. journal is the journal's file.
Repair RepairDocument(DocumentScope& scope, platform::File journal, const JournalRecord& record,
                      const std::u16string& path);
