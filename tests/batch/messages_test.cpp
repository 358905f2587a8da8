// The run's own texts: a singular for a count of one where the line is the program's own, and
// every reason, cause and piece of advice its own text, so that a line in a log names one case.
#include "batch/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "batch/advice.h"

namespace {

std::string Narrow(std::u16string_view text) {
  std::string narrow;
  for (char16_t unit : text) narrow += unit < 0x80 ? static_cast<char>(unit) : '?';
  return narrow;
}

// Every reason there is: the enumeration counts from 0, and a value past its last has no text.
std::vector<Reason> EveryReason() {
  std::vector<Reason> reasons;
  for (int value = 0; !ReasonText(static_cast<Reason>(value)).empty(); ++value) {
    reasons.push_back(static_cast<Reason>(value));
  }
  return reasons;
}

TEST(Messages, TheProgramsOwnLinesTakeTheSingularForOne) {
  EXPECT_EQ(NotConvertedText(1), u"No s'ha pogut convertir 1 fitxer");
  EXPECT_EQ(NotConvertedText(2), u"No s'han pogut convertir 2 fitxers");
  EXPECT_EQ(NotConvertedText(1000000), u"No s'han pogut convertir 1000000 fitxers");
  EXPECT_EQ(KeptJournalsText(1), u"No s'ha pogut recuperar 1 diari pendent");
  EXPECT_EQ(KeptJournalsText(3), u"No s'han pogut recuperar 3 diaris pendents");
  // The summary line is specified as it is: plural always.
  EXPECT_EQ(ConvertedText(1), u"Convertits correctament 1 fitxers de codepage 850 a utf-8");
  EXPECT_EQ(ConvertedText(0), u"Convertits correctament 0 fitxers de codepage 850 a utf-8");
}

TEST(Messages, EveryReasonIsItsOwnText) {
  std::vector<Reason> reasons = EveryReason();
  ASSERT_GE(reasons.size(), 20u);
  std::set<std::u16string_view> texts{kJournalUnreadableText};
  for (Reason reason : reasons) {
    std::u16string_view text = ReasonText(reason);
    EXPECT_TRUE(texts.insert(text).second) << Narrow(text);
    // A reason follows ": " on its line, which holds no other.
    EXPECT_EQ(text.find(u": "), std::u16string_view::npos) << Narrow(text);
  }
}

TEST(Messages, EveryListingCauseIsItsOwnText) {
  std::set<std::u16string> texts;
  int count = 0;
  for (int value = 1;; ++value) {
    std::u16string text = ListingCauseText(static_cast<ListingCause>(value), u"X");
    if (text.empty()) break;
    ++count;
    EXPECT_TRUE(texts.insert(text).second) << Narrow(text);
  }
  EXPECT_GE(count, 18);
}

TEST(Advice, EachKindOfReasonHasItsOwnAdvice) {
  // The reasons known when the advice was written; one added later gets a general advice until
  // it has its own.
  const Reason known[] = {
      Reason::kReadOnly,        Reason::kNotWritable,      Reason::kHeld,
      Reason::kTooLarge,        Reason::kOutsideJob,       Reason::kUnreadable,
      Reason::kOutOfMemory,     Reason::kNotRecorded,      Reason::kWriteFailed,
      Reason::kWriteBackFailed, Reason::kNotFlushed,       Reason::kPlaceholder,
      Reason::kEncrypted,       Reason::kOtherNameOutside, Reason::kNamesUnknown,
      Reason::kIdentityUnknown, Reason::kPendingInJournal, Reason::kJournalUnreadable,
      Reason::kMissing,         Reason::kChangedSince,
  };
  std::set<std::u16string_view> texts{kKeptJournalsAdvice};
  for (Reason reason : known) {
    std::u16string_view advice = AdviceFor(reason);
    EXPECT_TRUE(texts.insert(advice).second)
        << Narrow(ReasonText(reason)) << ": " << Narrow(advice);
  }
  for (Reason reason : EveryReason()) EXPECT_FALSE(AdviceFor(reason).empty());
}

}  // namespace
