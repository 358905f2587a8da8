#include "batch/summary.h"

#include <string>

#include "batch/messages.h"

namespace {

void ShowLine(ConsoleOutput& out, const std::u16string& text) {
  ShowText(out, text);
  ShowNewline(out);
}

// The line under a kept journal's path that says why it was kept as a whole; none when its
// documents, below, each say why.
std::u16string_view KeptJournalText(KeptWhy why) {
  switch (why) {
    case KeptWhy::kDocuments:
      return {};
    case KeptWhy::kUnreadable:
      return kJournalUnreadableText;
    case KeptWhy::kOtherMaker:
      return kJournalOtherMakerText;
    case KeptWhy::kMakerUnknown:
      return kJournalMakerUnknownText;
    case KeptWhy::kLink:
      return kJournalLinkText;
    case KeptWhy::kLockUnknown:
      return kJournalLockUnknownText;
    case KeptWhy::kLive:
      return kJournalLiveText;
  }
  return {};
}

}  // namespace

void ShowSummary(ConsoleOutput& out, const RewriteTally& counts, const ListingOutcome& listing,
                 const std::vector<KeptJournal>& kept) {
  ShowNewline(out);
  ShowLine(out, ConvertedText(counts.converted));
  if (counts.not_converted > 0) {
    ShowLine(out, NotConvertedText(counts.not_converted));
    for (const Failure& failure : counts.failures) {
      ShowLine(out, u"  " + failure.path + u": " + std::u16string(ReasonText(failure.reason)));
    }
  }
  if (!listing.made) {
    ShowLine(out, std::u16string(kListingNotMadeText));
  } else if (listing.incomplete) {
    ShowLine(out, std::u16string(kListingIncompleteText));
  }
  // Why, on one line of its own under the listing's line.
  if ((!listing.made || listing.incomplete) && listing.cause != ListingCause::kNone) {
    ShowLine(out, u"  " + ListingCauseText(listing.cause, listing.detail));
  }
  if (!kept.empty()) {
    ShowLine(out, KeptJournalsText(kept.size()));
    for (const KeptJournal& journal : kept) {
      ShowLine(out, u"  " + journal.path);
      std::u16string_view why = KeptJournalText(journal.why);
      if (!why.empty()) ShowLine(out, u"    " + std::u16string(why));
      for (const Failure& failure : journal.documents) {
        ShowLine(out, u"    " + failure.path + u": " + std::u16string(ReasonText(failure.reason)));
      }
    }
  }
}
