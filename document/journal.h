// The run's journal: a file of its own beside the list file that holds the original bytes of the
// documents being rewritten, a batch at a time, on the disk from before the first of them is
// overwritten until all of them are whole and on the disk again. Killed, or stopped by a power
// cut, at any moment, a run thus leaves every document either as it was, converted, or recorded
// in its journal, from which the next run in the same TEMP puts it back.
//
// TEMP is shared with other programs and, on a server, with other users: a file there is taken
// for a journal only when it has a journal's name, mark and owner (the user the run runs as), and
// its records are put back only into documents of the job the run works on. Anything else is left
// as it is, for whoever made it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "document/document_scope.h"
#include "document/stamp_time.h"
#include "platform/files.h"

struct Journal {
  platform::File file;  // open without sharing for the whole run: a live run's journal is
                        // never taken for a dead one's
  std::u16string path;
  // The batch in the journal must outlive the run: one of its documents could not be put back,
  // or could not be put on the disk. No further batch is written over it.
  bool keep = false;
};

// Makes the journal "cp850toutf8-<number>.jnl" in temp_dir, the number being that of the run's
// list file. A journal that cannot be made leaves the journal closed, and every document that
// needs converting is then left as it was.
Journal CreateJournal(const std::u16string& temp_dir, std::u16string_view number);

struct RecordedDocument {
  std::u16string_view path;
  FileStamp stamp = 0;
  std::string_view original;
};
// Records the documents of a batch, over the batch before, and puts the records on the disk
// before it returns; false when they could not all be written and put there, and the documents
// must then not be touched. The batch before must be settled: its documents whole and on the disk.
bool RecordBatch(Journal& journal, const std::vector<RecordedDocument>& documents);
// Closes the journal and deletes it, unless it must be kept.
void CloseJournal(Journal& journal);

// Puts back every document of the scope that a run which stopped part way left recorded in a
// journal in temp_dir, and deletes the journals it has settled. Returns how many journals of the
// job it had to keep, because a recorded document could not be put back now.
int RecoverJournals(const std::u16string& temp_dir, DocumentScope& scope);
