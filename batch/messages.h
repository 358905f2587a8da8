// The run's messages, all in Catalan, in one place: the progress messages, the summary and the
// lines under it, and the reasons they give.
#pragma once

#include <string>
#include <string_view>

#include "batch/listing_outcome.h"

inline constexpr std::u16string_view kLocatingMessage = u"Localitzant fitxers...";
inline constexpr std::u16string_view kConvertingMessage = u"Convertint fitxers...";

// Why the listing was not made or is incomplete, as the line under the listing's line says it.
std::u16string ListingCauseText(ListingCause cause, std::u16string_view detail);
