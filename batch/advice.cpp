#include "batch/advice.h"

#include <iterator>

namespace {

struct Advice {
  Reason reason;
  std::u16string_view text;
};

// A table rather than a switch: a reason added without its advice gets kGeneralAdvice.
constexpr Advice kAdvice[] = {
    {Reason::kReadOnly,
     u"traieu l'atribut de només lectura dels fitxers que el tenen i torneu a executar "
     u"cp850toutf8"},
    {Reason::kNotWritable,
     u"doneu permís d'escriptura sobre els fitxers a l'usuari que executa cp850toutf8"},
    {Reason::kHeld, u"tanqueu el programa que té obert el fitxer i torneu a executar cp850toutf8"},
    {Reason::kTooLarge, u"els fitxers de 2 GiB o més s'han de convertir amb una altra eina"},
    {Reason::kOutsideJob,
     u"no cal fer res: el que és fora de la carpeta DOCUMENT no és de la feina"},
    {Reason::kUnreadable, u"comproveu el disc i torneu a executar cp850toutf8"},
    {Reason::kOutOfMemory,
     u"tanqueu altres programes per alliberar memòria i torneu a executar cp850toutf8"},
    {Reason::kNotRecorded, u"allibereu espai al disc de la feina i torneu a executar cp850toutf8"},
    {Reason::kWriteFailed,
     u"comproveu l'espai lliure i l'estat del disc i torneu a executar cp850toutf8"},
    {Reason::kWriteBackFailed,
     u"torneu a executar cp850toutf8 quan el disc estigui bé: primer restaurarà l'original a "
     u"partir del diari de recuperació"},
    {Reason::kNotFlushed,
     u"torneu a executar cp850toutf8 quan el disc estigui bé: primer acabarà el fitxer a partir "
     u"del diari de recuperació"},
    {Reason::kPlaceholder,
     u"feu que els fitxers es mantinguin sempre en aquest dispositiu i torneu a executar "
     u"cp850toutf8"},
    {Reason::kEncrypted,
     u"desxifreu els fitxers (Propietats, Avançat) i torneu a executar cp850toutf8"},
    {Reason::kOtherNameOutside,
     u"esborreu l'altre nom (l'enllaç dur) de fora de la feina, o deixeu el fitxer tal com està"},
    {Reason::kNamesUnknown,
     u"esborreu els altres noms (enllaços durs) del fitxer i torneu a executar cp850toutf8"},
    {Reason::kIdentityUnknown,
     u"deixeu al fitxer un sol nom, sense enllaços durs, i torneu a executar cp850toutf8"},
    {Reason::kPendingInJournal,
     u"vegeu els diaris pendents més avall i LLEGEIX-ME.txt abans de tornar a executar "
     u"cp850toutf8"},
    {Reason::kJournalUnreadable,
     u"tanqueu el programa que té obert el diari de recuperació i torneu a executar cp850toutf8"},
    {Reason::kMissing,
     u"si el fitxer s'ha esborrat o mogut expressament, esborreu el diari; vegeu LLEGEIX-ME.txt"},
    {Reason::kChangedSince,
     u"mireu el fitxer: si és correcte, esborreu el diari; si no, conserveu-lo i vegeu "
     u"LLEGEIX-ME.txt"},
    {Reason::kLeftToLiveRun,
     u"deixeu acabar l'altra execució de la feina i torneu a executar cp850toutf8"},
    {Reason::kLeftAsItWas,
     u"el diari no és de fiar: mireu-ne el motiu, sota el seu camí, i els fitxers que hi "
     u"consten"},
    {Reason::kNotDocumentName,
     u"no s'ha tocat el fitxer: cp850toutf8 no desa mai al diari un fitxer d'aquest nom; "
     u"esbrineu qui ha posat el diari a la feina i, després, esborreu-lo"},
    {Reason::kUndeclaredOriginal,
     u"no s'ha tocat el fitxer: cp850toutf8 no desa mai al diari un original sense "
     u"charset=ibm850; esbrineu qui ha posat el diari a la feina i, després, esborreu-lo"},
    {Reason::kJobUndecided,
     u"torneu a connectar la unitat o la carpeta compartida que indica el diari i torneu a "
     u"executar cp850toutf8; si aquella feina ja no existeix, esborreu el diari"},
};

constexpr std::u16string_view kGeneralAdvice =
    u"torneu a executar cp850toutf8; si el motiu es repeteix, vegeu LLEGEIX-ME.txt";

}  // namespace

std::u16string_view AdviceFor(Reason reason) {
  for (const Advice& advice : kAdvice) {
    if (advice.reason == reason) return advice.text;
  }
  return kGeneralAdvice;
}
