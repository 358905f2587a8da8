#include "batch/summary.h"

#include <algorithm>
#include <string>
#include <vector>

#include "batch/advice.h"
#include "batch/messages.h"

namespace {

void ShowLine(ConsoleOutput& out, const std::u16string& text) {
  ShowText(out, text);
  ShowNewline(out);
}

void ShowAdvice(ConsoleOutput& out, std::u16string_view advice) {
  ShowLine(out, u"  " + std::u16string(kAdvicePrefix) + std::u16string(advice));
}

// Under a list of documents: what to do, once for each kind of reason among them, in the order
// the reasons first came.
void ShowAdviceFor(ConsoleOutput& out, const std::vector<Failure>& failures) {
  std::vector<std::u16string_view> shown;
  for (const Failure& failure : failures) {
    std::u16string_view advice = AdviceFor(failure.reason);
    if (std::find(shown.begin(), shown.end(), advice) != shown.end()) continue;
    shown.push_back(advice);
    ShowAdvice(out, advice);
  }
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
    ShowAdviceFor(out, counts.failures);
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
    std::vector<Failure> documents;
    for (const KeptJournal& journal : kept) {
      documents.insert(documents.end(), journal.documents.begin(), journal.documents.end());
    }
    ShowAdviceFor(out, documents);
    ShowAdvice(out, kKeptJournalsAdvice);
  }
}
