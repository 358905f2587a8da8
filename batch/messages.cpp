#include "batch/messages.h"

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
