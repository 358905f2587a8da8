#include "batch/messages.h"

#include "batch/decimal.h"

std::u16string JournalInTempText(std::u16string_view path) {
  return u"El diari de recuperació és a " + std::u16string(path) +
         u", fora de la feina: si aquesta execució s'interromp, una altra amb un altre TEMP no el "
         u"trobarà";
}

std::u16string ConvertedText(unsigned long long count) {
  return u"Convertits correctament " + Decimal(count) + u" fitxers de codepage 850 a utf-8";
}

// The summary's own lines take the singular for a count of one; the specified summary line keeps
// its plural.
std::u16string NotConvertedText(unsigned long long count) {
  if (count == 1) return u"No s'ha pogut convertir 1 fitxer";
  return u"No s'han pogut convertir " + Decimal(count) + u" fitxers";
}

std::u16string KeptJournalsText(unsigned long long count) {
  if (count == 1) return u"No s'ha pogut recuperar 1 diari pendent";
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
      return u"no s'ha pogut desar l'original al diari de recuperació; s'ha deixat tal com era";
    case Reason::kWriteFailed:
      return u"no s'ha pogut escriure; s'ha deixat tal com era";
    case Reason::kWriteBackFailed:
      return u"no s'ha pogut escriure ni restaurar l'original; l'original és al diari de "
             u"recuperació";
    case Reason::kNotFlushed:
      return u"no s'ha pogut desar al disc; l'original és al diari de recuperació";
    case Reason::kPlaceholder:
      return u"no és al disc (un fitxer al núvol o fora de línia)";
    case Reason::kEncrypted:
      return u"xifrat (el diari de recuperació no en pot guardar l'original)";
    case Reason::kOtherNameOutside:
      return u"té un altre nom fora de la carpeta DOCUMENT de la feina";
    case Reason::kNamesUnknown:
      return u"té més d'un nom (enllaços durs) i no se sap on són els altres";
    case Reason::kIdentityUnknown:
      return u"no s'ha pogut comprovar si un altre nom correspon al mateix fitxer";
    case Reason::kPendingInJournal:
      return u"consta en un diari pendent que no s'ha pogut recuperar";
    case Reason::kJournalUnreadable:
      return u"hi ha un diari de recuperació de la feina que no s'ha pogut llegir";
    case Reason::kLeftToLiveRun:
      return u"l'està convertint una altra execució";
    case Reason::kMissing:
      return u"ja no existeix";
    case Reason::kChangedSince:
      return u"ha canviat després que la conversió s'interrompés";
    case Reason::kLeftAsItWas:
      return u"s'ha deixat tal com era";
    case Reason::kNotDocumentName:
      return u"el nom no acaba en .htm; cap conversió no l'hauria desat al diari de recuperació";
    case Reason::kUndeclaredOriginal:
      return u"l'original que en guarda el diari de recuperació no declara charset=ibm850";
    case Reason::kJobUndecided:
      return u"no s'ha pogut saber si és d'aquesta feina";
  }
  return u"";
}

std::u16string ListingCauseText(ListingCause cause, std::u16string_view detail) {
  std::u16string value(detail);
  switch (cause) {
    case ListingCause::kNone:
      return {};
    case ListingCause::kJobRootNotSet:
      return u"La variable d'entorn JOBROOT no està definida: feu set JOBROOT=<carpeta de la "
             u"feina>";
    case ListingCause::kQuoteInSetting:
      return value + u" conté cometes (\"): traieu-les";
    case ListingCause::kControlInSetting:
      return value + u" conté un caràcter de control (un salt de línia, per exemple): traieu-lo";
    case ListingCause::kPercentInSetting:
      return value +
             u" conté un signe % de massa (l'intèrpret d'ordres en prendria dos per una "
             u"variable): traieu-lo";
    case ListingCause::kJobRootIsDevice:
      return u"JOBROOT indica un dispositiu, no una carpeta: " + value;
    case ListingCause::kJobRootMissing:
      return u"No existeix la carpeta de la feina " + value + u": reviseu JOBROOT";
    case ListingCause::kInterpreterNotSet:
      return u"La variable d'entorn COMSPEC no està definida: feu "
             u"set COMSPEC=C:\\Windows\\System32\\cmd.exe";
    case ListingCause::kInterpreterNotFullPath:
      return u"COMSPEC no és un camí complet (com ara C:\\Windows\\System32\\cmd.exe): " + value;
    case ListingCause::kListFileNotCreated:
      return u"No s'ha pogut crear la llista de fitxers a " + value + u": reviseu TEMP";
    case ListingCause::kJobRootTooLong:
      return u"El camí de la feina és massa llarg per a l'intèrpret d'ordres: feu-lo més curt "
             u"(amb subst, per exemple)";
    case ListingCause::kDocumentFolderMissing:
      return u"No existeix la carpeta " + value + u": reviseu JOBROOT";
    case ListingCause::kDocumentFolderNotFolder:
      return value + u" no és una carpeta: reviseu JOBROOT";
    case ListingCause::kDocumentFolderUnreadable:
      return u"No s'ha pogut llegir el contingut de la carpeta " + value;
    case ListingCause::kInterpreterNotStarted:
      return u"No s'ha pogut iniciar l'intèrpret d'ordres " + value + u": reviseu COMSPEC";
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
