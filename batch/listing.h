// The listing: the command interpreter lists the job's documents into the run's list file, and
// the run reads that file line by line, each full path below the job's document folder being a
// document to convert.
#pragma once

#include <string>

#include "batch/list_file.h"
#include "batch/listing_outcome.h"
#include "batch/settings.h"
#include "platform/files.h"

struct Listing {
  ListingOutcome outcome;        // made while the list is read, decided by EndListing
  std::u16string document_root;  // <job root>DOCUMENT\, as the listed paths begin
  platform::File list;
  listfile::Reader reader;
  bool read_failed = false;
  bool last_line_cut = false;
  bool control_break = false;  // Ctrl+Break came while the interpreter ran
};

// Has the interpreter list the job's documents into the list file at list_path, and opens the
// list for reading. The interpreter's messages, when they came through a pipe, are written to
// standard error. No listing is started, and the outcome says why, when the settings are not
// usable, when there is no list file (list_path is empty), when the job root is too long for the
// interpreter, and when the job's document folder is missing or no folder.
void StartListing(Listing& listing, const Settings& settings, const std::u16string& list_path);
// The next listed path that names a document of the job; false once the list is read to its end
// (or could not be read at all).
bool NextListedDocument(Listing& listing, std::u16string& path);
// Closes the list and decides, from what was read and from the interpreter's exit code, whether
// the listing was made and whether it is complete.
ListingOutcome EndListing(Listing& listing);
