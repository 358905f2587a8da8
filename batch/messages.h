// The run's messages, all in Catalan, in one place: the progress messages, the summary and the
// lines under it, and the reasons they give.
#pragma once

#include <string>
#include <string_view>

#include "batch/listing_outcome.h"
#include "document/failure.h"

inline constexpr std::u16string_view kLocatingMessage = u"Localitzant fitxers...";
inline constexpr std::u16string_view kConvertingMessage = u"Convertint fitxers...";

// The summary's lines, each with the count it tells.
std::u16string ConvertedText(unsigned long long count);
std::u16string NotConvertedText(unsigned long long count);
inline constexpr std::u16string_view kListingNotMadeText =
    u"No s'ha pogut fer la llista de fitxers";
inline constexpr std::u16string_view kListingIncompleteText = u"La llista de fitxers és incompleta";
std::u16string KeptJournalsText(unsigned long long count);

// Why a document was left unconverted, as the line under the summary names it.
std::u16string_view ReasonText(Reason reason);
// Under a kept journal's path: it could not be read at all.
inline constexpr std::u16string_view kJournalUnreadableText = u"no s'ha pogut llegir el diari";

// Why the listing was not made or is incomplete, as the line under the listing's line says it.
std::u16string ListingCauseText(ListingCause cause, std::u16string_view detail);
