// The run's journal: a file of its own beside the list file that holds the original bytes of the
// document being rewritten, from just before its first byte is overwritten until it is whole
// again. Killed at any moment, a run thus leaves every document either as it was, converted, or
// recorded in its journal, from which the next run in the same TEMP puts it back.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/files.h"

struct Journal {
  platform::File file;  // open without sharing for the whole run: a live run's journal is
                        // never taken for a dead one's
  std::u16string path;
  bool holds_record = false;  // a document is recorded and not yet whole again
};

// Journal files are named "cp850toutf8-<number>.jnl" in the TEMP directory; the run gives the
// number of its list file. A journal that cannot be created leaves the journal closed, and every
// document that needs converting is then left as it was.
Journal CreateJournal(const std::u16string& temp_dir, std::u16string_view number);
// Records the document before it is overwritten; false when the record could not be written
// whole, and the document must then not be touched.
bool RecordOriginal(Journal& journal, const std::u16string& path, std::string_view stamp,
                    std::string_view original);
// The document is whole again: the record is dropped.
void ClearJournal(Journal& journal);
// Closes the journal and deletes it, unless it still holds a record: a document whose original
// could not even be written back stays recorded for the next run.
void CloseJournal(Journal& journal);

// Puts back every document that a killed run left recorded in a journal in temp_dir, and removes
// those journals. Journals of runs still going are open and are passed over.
void RecoverJournals(const std::u16string& temp_dir);
