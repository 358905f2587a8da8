#include "batch/usage.h"

#include <algorithm>

#include "batch/messages.h"

namespace {

bool IsBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

char16_t Lower(char16_t unit) {
  return unit >= u'A' && unit <= u'Z' ? static_cast<char16_t>(unit - u'A' + u'a') : unit;
}

bool IsAnyOf(std::u16string_view argument, std::initializer_list<std::u16string_view> forms) {
  return std::any_of(forms.begin(), forms.end(), [&](std::u16string_view form) {
    return argument.size() == form.size() &&
           std::equal(argument.begin(), argument.end(), form.begin(),
                      [](char16_t a, char16_t b) { return Lower(a) == b; });
  });
}

}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> arguments;
  std::size_t at = 0;
  // The program's name: up to the first blank, or between quotes, with no escapes.
  if (at < line.size() && line[at] == u'"') {
    std::size_t end = line.find(u'"', at + 1);
    at = end == std::u16string_view::npos ? line.size() : end + 1;
  }
  while (at < line.size() && !IsBlank(line[at])) ++at;
  while (true) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size()) return arguments;
    std::u16string argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == u'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == u'"') {
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          argument.push_back(u'"');
        } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
          // A doubled quote within quotes is one literal quote.
          argument.push_back(u'"');
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(backslashes, u'\\');
        if (at < line.size() && (quoted || !IsBlank(line[at]))) argument.push_back(line[at++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
}

Request RequestOf(const std::vector<std::u16string>& arguments) {
  for (const std::u16string& argument : arguments) {
    if (IsAnyOf(argument, {u"/?", u"-?", u"/h", u"-h", u"/help", u"-help", u"--help"})) {
      return Request::kUsage;
    }
  }
  for (const std::u16string& argument : arguments) {
    if (IsAnyOf(argument, {u"--version", u"/version"})) return Request::kVersion;
  }
  return Request::kRun;
}

std::u16string VersionText(std::u16string_view version) {
  return u"cp850toutf8 " + std::u16string(version) + u"\r\n";
}

std::u16string UsageText(std::u16string_view version) {
  std::u16string text = VersionText(version);
  text +=
      u"Converteix a UTF-8, al seu lloc, els documents HTML d'una feina escrits en la\r\n"
      u"pàgina de codis 850 (858, amb l'euro). Es converteixen tots els fitxers *.htm de la\r\n"
      u"carpeta DOCUMENT de la feina i de les seves subcarpetes que declarin\r\n"
      u"\"charset=ibm850\"; la declaració passa a ser \"charset=UTF-8\" i es conserva la\r\n"
      u"data de modificació (al segon).\r\n"
      u"\r\n"
      u"Ús: cp850toutf8.exe        (sense arguments; qualsevol altre s'ignora)\r\n"
      u"     cp850toutf8.exe /?     aquesta ajuda (també -h, /help o --help)\r\n"
      u"     cp850toutf8.exe --version\r\n"
      u"\r\n"
      u"Variables d'entorn:\r\n"
      u"  JOBROOT   la carpeta arrel de la feina, la que conté DOCUMENT\r\n"
      u"  TEMP      la carpeta del fitxer temporal amb la llista de documents\r\n"
      u"  COMSPEC   l'intèrpret d'ordres que fa la llista (camí complet)\r\n"
      u"  CP850TOUTF8_EXIT_CODES\r\n"
      u"            amb el valor 1, el codi de sortida diu què ha passat (vegeu més avall)\r\n"
      u"\r\n"
      u"Exemple:\r\n"
      u"  set JOBROOT=D:\\feines\\f1\\\r\n"
      u"  cp850toutf8.exe > D:\\registres\\f1.log\r\n"
      u"\r\n"
      u"En acabar mostra:\r\n"
      u"  Convertits correctament N fitxers de codepage 850 a utf-8\r\n"
      u"i, a sota, el que no ha pogut fer, cada cosa amb el seu motiu i què cal fer:\r\n"
      u"  No s'han pogut convertir N fitxers\r\n"
      u"  No s'ha pogut fer la llista de fitxers\r\n"
      u"  La llista de fitxers és incompleta\r\n"
      u"  No s'han pogut recuperar N diaris pendents\r\n"
      u"El codi de sortida és 0. Amb CP850TOUTF8_EXIT_CODES=1, és 1 si ha quedat alguna\r\n"
      u"cosa per fer i 2 si no s'ha pogut començar la llista (reviseu JOBROOT, TEMP i\r\n"
      u"COMSPEC).\r\n"
      u"\r\n"
      u"Mentre converteix, guarda els originals en un diari de recuperació\r\n"
      u"(cp850toutf8-N.jnl) a l'arrel de la feina; si la conversió s'interromp, l'execució\r\n"
      u"següent els recupera. No esborreu cap diari sense haver llegit abans LLEGEIX-ME.txt\r\n"
      u"(en català) o README.txt (en anglès), que acompanyen el programa.\r\n";
  return text;
}
