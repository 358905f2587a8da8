// The listing: the command interpreter lists the job's documents into the run's list file, and
// the run reads that file line by line while the interpreter still writes it, each full path
// below the job's document folder whose name ends in ".htm" being a document to convert.
#pragma once

#include <string>

#include "batch/list_file.h"
#include "batch/listing_outcome.h"
#include "batch/output.h"
#include "batch/settings.h"
#include "platform/files.h"
#include "platform/process.h"

struct Listing {
  ListingOutcome outcome;        // made while the list is read, decided by EndListing
  std::u16string document_root;  // <job root>DOCUMENT\, as the listed paths begin
  platform::File list;
  listfile::Reader reader;
  platform::Child interpreter;
  bool interpreter_ended = false;  // and every byte it wrote to the list was read after that
  bool read_failed = false;
  bool last_line_cut = false;
  unsigned control_breaks = 0;        // the count before the interpreter started
  unsigned control_breaks_after = 0;  // and once it was seen ended
  listfile::MessageText messages;
  bool converting_shown = false;
  bool started = false;  // the interpreter was started on the job
};

// Starts the interpreter, which lists the job's documents into the list file at list_path, and
// opens the list for reading; returns at once. No listing is started, and the outcome says why,
// when the settings are not usable, when there is no list file (list_path is empty), when the job
// root is too long for the interpreter, and when the job's document folder is missing or no
// folder.
void StartListing(Listing& listing, const Settings& settings, const std::u16string& list_path);
// The next listed path that names a document of the job, once its line end is there; waits while
// the interpreter writes. False once the interpreter has ended and the list is read to its end
// (or could not be read at all).
bool NextListedDocument(Listing& listing, std::u16string& path);
// Shows "Convertint fitxers...", and before it every message of the interpreter received so far
// (all of them once the listing has ended); called once, when the first document is about to be
// shown or when the listing has ended, whichever comes first.
void ShowConverting(ConsoleOutput& out, Listing& listing);
// Waits for the interpreter to end, shows the messages it wrote since "Convertint fitxers...",
// closes the list, and decides from what was read and from the interpreter's exit code whether
// the listing was made and whether it is complete.
ListingOutcome EndListing(ConsoleOutput& out, Listing& listing);
