// The run's last lines: the count of converted documents, then, one line each, what the run
// could not do, each with what it concerns and, under the documents and the journals, what the
// operator can do.
#pragma once

#include "batch/listing.h"
#include "batch/output.h"
#include "journal/recovery.h"
#include "rewrite/rewrite_document.h"

void ShowSummary(ConsoleOutput& out, const RewriteTally& counts, const ListingOutcome& listing,
                 const std::vector<KeptJournal>& kept);
