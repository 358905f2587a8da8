// The run's messages, all in Catalan, in one place: the progress messages, the summary and the
// lines under it, and the reasons they give.
#pragma once

#include <string>
#include <string_view>

#include "batch/listing_outcome.h"
#include "document/failure.h"

inline constexpr std::u16string_view kLocatingMessage = u"Localitzant fitxers...";
inline constexpr std::u16string_view kConvertingMessage = u"Convertint fitxers...";

// Before the documents, when the run's journal had to go to TEMP: where it is, and that only a
// run with the same TEMP finds it.
std::u16string JournalInTempText(std::u16string_view path);

// The summary's lines, each with the count it tells.
std::u16string ConvertedText(unsigned long long count);
std::u16string NotConvertedText(unsigned long long count);
inline constexpr std::u16string_view kListingNotMadeText =
    u"No s'ha pogut fer la llista de fitxers";
inline constexpr std::u16string_view kListingIncompleteText = u"La llista de fitxers és incompleta";
std::u16string KeptJournalsText(unsigned long long count);

// Why a document was left unconverted, as the line under the summary names it.
std::u16string_view ReasonText(Reason reason);
// Under a kept journal's path, when the journal as a whole was kept: it could not be read at all,
// it was not believed (another user made it, or who made it is unknown), its name is a link, or
// whether a live run holds it could not be told; or it is a live run's, whose documents this run
// left to it.
inline constexpr std::u16string_view kJournalUnreadableText = u"no s'ha pogut llegir el diari";
inline constexpr std::u16string_view kJournalOtherMakerText =
    u"l'ha creat un altre usuari; no s'hi ha tocat res";
inline constexpr std::u16string_view kJournalMakerUnknownText =
    u"no s'ha pogut saber qui l'ha creat; no s'hi ha tocat res";
inline constexpr std::u16string_view kJournalLinkText =
    u"és un enllaç a un altre fitxer; no s'ha seguit ni s'hi ha tocat res";
inline constexpr std::u16string_view kJournalLockUnknownText =
    u"no s'ha pogut saber si l'usa una altra execució; no s'hi ha tocat res";
inline constexpr std::u16string_view kJournalLiveText =
    u"l'usa una altra execució que encara no ha acabat";

// Why the listing was not made or is incomplete, as the line under the listing's line says it.
std::u16string ListingCauseText(ListingCause cause, std::u16string_view detail);
