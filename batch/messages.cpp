#include "batch/messages.h"

std::u16string_view ReasonText(Reason reason) {
  switch (reason) {
    case Reason::kReadOnly:
      return u"només de lectura";
    case Reason::kNotWritable:
      return u"sense permís d'escriptura";
    case Reason::kHeld:
      return u"obert per un altre programa";
    case Reason::kTooLarge:
      return u"de 2 GiB o més";
    case Reason::kOutsideJob:
      return u"fora de la carpeta DOCUMENT de la feina";
    case Reason::kUnreadable:
      return u"no s'ha pogut llegir";
    case Reason::kOutOfMemory:
      return u"no hi ha prou memòria";
    case Reason::kNotRecorded:
      return u"no s'ha pogut desar l'original al diari; s'ha deixat com era";
    case Reason::kWriteFailed:
      return u"no s'ha pogut escriure; s'ha deixat com era";
    case Reason::kWriteBackFailed:
      return u"no s'ha pogut escriure ni tornar a l'original; l'original és al diari";
    case Reason::kNotFlushed:
      return u"no s'ha pogut desar al disc; l'original és al diari";
    case Reason::kPlaceholder:
      return u"no és al disc (un fitxer al núvol o fora de línia)";
    case Reason::kEncrypted:
      return u"xifrat: el diari no en pot guardar l'original";
    case Reason::kOtherNameOutside:
      return u"té un altre nom fora de la carpeta DOCUMENT de la feina";
    case Reason::kNamesUnknown:
      return u"té més d'un nom i no s'ha pogut saber on són";
    case Reason::kIdentityUnknown:
      return u"no s'ha pogut saber si és el mateix fitxer que un altre nom";
    case Reason::kPendingInJournal:
      return u"pendent en un diari que no s'ha pogut recuperar";
    case Reason::kJournalUnreadable:
      return u"hi ha un diari de la feina que no s'ha pogut llegir";
    case Reason::kMissing:
      return u"ja no existeix";
    case Reason::kChangedSince:
      return u"ha canviat després que la conversió s'aturés";
  }
  return u"";
}
