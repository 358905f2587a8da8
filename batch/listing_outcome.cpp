#include "batch/listing_outcome.h"

#include <utility>

#include "batch/decimal.h"

namespace {

// A listing with a cause: not made when nothing of it was read, otherwise incomplete.
ListingOutcome Failed(const ListingFacts& facts, ListingCause cause, std::u16string detail) {
  ListingOutcome outcome;
  outcome.made = facts.lines > 0;
  outcome.incomplete = outcome.made;
  outcome.exit_code = facts.exit_code;
  outcome.lines = facts.lines;
  outcome.cause = cause;
  outcome.detail = std::move(detail);
  return outcome;
}

}  // namespace

bool NeedsFolderLook(const ListingFacts& facts) {
  return facts.exit_code == 1 && facts.lines == 0 && !facts.last_line_cut && !facts.read_failed &&
         !facts.control_break;
}

ListingOutcome DecideListing(const ListingFacts& facts, std::u16string_view document_folder) {
  if (facts.control_break) {
    // The interpreter got the event too, and may have stopped at any line: whatever was read
    // is converted, and the listing is told incomplete even when nothing was read.
    ListingOutcome outcome = Failed(facts, ListingCause::kControlBreak, {});
    outcome.made = true;
    outcome.incomplete = true;
    return outcome;
  }
  if (facts.read_failed) return Failed(facts, ListingCause::kListUnreadable, {});
  bool found_nothing = facts.exit_code == 1 && facts.lines == 0;
  if (facts.exit_code != 0 && !found_nothing) {
    return Failed(facts, ListingCause::kInterpreterFailed, Decimal(facts.exit_code));
  }
  if (facts.last_line_cut) {
    ListingOutcome outcome = Failed(facts, ListingCause::kLastLineCut, {});
    outcome.made = true;
    outcome.incomplete = true;
    return outcome;
  }
  if (found_nothing) {
    std::u16string folder(document_folder);
    switch (facts.document_folder) {
      case FolderContent::kNoDocument:
        break;
      case FolderContent::kMissing:
        return Failed(facts, ListingCause::kDocumentFolderMissing, folder);
      case FolderContent::kNotFolder:
        return Failed(facts, ListingCause::kDocumentFolderNotFolder, folder);
      case FolderContent::kUnreadable:
        return Failed(facts, ListingCause::kDocumentFolderUnreadable, folder);
      case FolderContent::kDocuments:
      case FolderContent::kNotLooked:
        return Failed(facts, ListingCause::kInterpreterFailed, Decimal(facts.exit_code));
    }
  }
  ListingOutcome outcome;
  outcome.made = true;
  outcome.exit_code = facts.exit_code;
  outcome.lines = facts.lines;
  return outcome;
}
