// The listing: the command interpreter lists the job's documents into the run's list file, and
// the run reads that file line by line, each full path below the job's document folder being a
// document to convert.
#pragma once

#include <cstdint>
#include <string>

#include "batch/list_file.h"
#include "batch/settings.h"
#include "platform/files.h"

// What became of the listing, as far as the run can tell.
struct ListingOutcome {
  bool made = false;             // the interpreter ran and the list file could be read
  bool incomplete = false;       // it is known to lack documents
  std::uint32_t exit_code = 0;   // the interpreter's
  unsigned long long lines = 0;  // whole lines read from it
};

struct Listing {
  ListingOutcome outcome;
  std::u16string document_root;  // <job root>DOCUMENT\, as the listed paths begin
  platform::File list;
  listfile::Reader reader;
  bool read_failed = false;
};

// Has the interpreter list the job's documents into the list file at list_path, and opens the
// list for reading. The interpreter's messages, when they came through a pipe, are written to
// standard error.
void StartListing(Listing& listing, const Settings& settings, const std::u16string& list_path);
// The next listed path that names a document of the job; false once the list is read to its end
// (or could not be read at all).
bool NextListedDocument(Listing& listing, std::u16string& path);
// Closes the list and decides, from what was read and from the interpreter's exit code, whether
// the listing was made and whether it is complete.
ListingOutcome EndListing(Listing& listing);
