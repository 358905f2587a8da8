// What the operator can do: one short line under the documents left unconverted for each kind of
// reason among them, and one under the journals kept.
#pragma once

#include <string_view>

#include "document/failure.h"

// The line's opening, after its indent.
inline constexpr std::u16string_view kAdvicePrefix = u"Què cal fer: ";

// What to do about the documents left for this reason, each reason its own text.
std::u16string_view AdviceFor(Reason reason);

// Under the journals kept: what a journal is, and where to read what to do with it.
inline constexpr std::u16string_view kKeptJournalsAdvice =
    u"un diari de recuperació guarda els originals dels fitxers d'una conversió interrompuda; no "
    u"l'esborreu sense llegir LLEGEIX-ME.txt";
