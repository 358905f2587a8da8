#include "batch/messages.h"

#include "batch/decimal.h"

std::u16string ConvertedText(unsigned long long count) {
  return u"Convertits correctament " + Decimal(count) + u" fitxers de codepage 850 a utf-8";
}

std::u16string NotConvertedText(unsigned long long count) {
  return u"No s'han pogut convertir " + Decimal(count) + u" fitxers";
}

std::u16string KeptJournalsText(unsigned long long count) {
  return u"No s'han pogut recuperar " + Decimal(count) + u" diaris pendents";
}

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
    case Reason::kLeftToLiveRun:
      return u"l'està convertint una altra execució";
    case Reason::kMissing:
      return u"ja no existeix";
    case Reason::kChangedSince:
      return u"ha canviat després que la conversió s'aturés";
    case Reason::kLeftAsItWas:
      return u"s'ha deixat com era";
  }
  return u"";
}

std::u16string ListingCauseText(ListingCause cause, std::u16string_view detail) {
  std::u16string value(detail);
  switch (cause) {
    case ListingCause::kNone:
      return {};
    case ListingCause::kJobRootNotSet:
      return u"JOBROOT no està definida";
    case ListingCause::kUnsafeCharacter:
      return value + u" conté un caràcter que no s'admet";
    case ListingCause::kJobRootIsDevice:
      return u"JOBROOT és un dispositiu, no una carpeta: " + value;
    case ListingCause::kInterpreterNotSet:
      return u"COMSPEC no està definida";
    case ListingCause::kInterpreterNotFullPath:
      return u"COMSPEC no és un camí complet: " + value;
    case ListingCause::kListFileNotCreated:
      return u"No s'ha pogut crear la llista de fitxers a " + value;
    case ListingCause::kJobRootTooLong:
      return u"El camí de la feina és massa llarg per a l'intèrpret d'ordres";
    case ListingCause::kDocumentFolderMissing:
      return u"No existeix la carpeta " + value;
    case ListingCause::kDocumentFolderNotFolder:
      return value + u" no és una carpeta";
    case ListingCause::kDocumentFolderUnreadable:
      return u"No s'ha pogut mirar què hi ha a la carpeta " + value;
    case ListingCause::kInterpreterNotStarted:
      return u"No s'ha pogut iniciar l'intèrpret d'ordres " + value;
    case ListingCause::kInterpreterFailed:
      return u"L'intèrpret d'ordres ha acabat amb el codi " + value;
    case ListingCause::kListUnreadable:
      return u"No s'ha pogut llegir la llista de fitxers";
    case ListingCause::kLastLineCut:
      return u"La llista acaba amb una línia tallada";
    case ListingCause::kControlBreak:
      return u"S'ha premut Ctrl+Break mentre es feia la llista";
  }
  return {};
}
