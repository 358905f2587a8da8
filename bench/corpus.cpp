#include "bench/corpus.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace corpus {

namespace {

// The letters and signs of Catalan text that lie above 127, with their code page 850 bytes.
struct UpperLetter {
  char32_t code_point;
  unsigned char byte;
};
constexpr std::array<UpperLetter, 26> kUpperLetters = {{
    {U'à', 0x85}, {U'á', 0xA0}, {U'è', 0x8A}, {U'é', 0x82}, {U'í', 0xA1}, {U'ï', 0x8B},
    {U'ò', 0x95}, {U'ó', 0xA2}, {U'ú', 0xA3}, {U'ü', 0x81}, {U'ç', 0x87}, {U'·', 0xFA},
    {U'À', 0xB7}, {U'È', 0xD4}, {U'É', 0x90}, {U'Í', 0xD6}, {U'Ò', 0xE3}, {U'Ó', 0xE0},
    {U'Ú', 0xE9}, {U'Ç', 0x80}, {U'«', 0xAE}, {U'»', 0xAF}, {U'€', 0xD5}, {U'º', 0xA7},
    {U'ª', 0xA6}, {U'ñ', 0xA4},
}};

// Words of ordinary Catalan prose, written here in UTF-8 for the reader's sake and turned into
// code page 850 once.
constexpr std::string_view kWords[] = {
    "el",
    "la",
    "els",
    "les",
    "de",
    "del",
    "dels",
    "i",
    "a",
    "al",
    "en",
    "amb",
    "per",
    "que",
    "és",
    "més",
    "però",
    "també",
    "això",
    "aquí",
    "allà",
    "després",
    "només",
    "sí",
    "fóra",
    "sóc",
    "és",
    "són",
    "està",
    "estàvem",
    "història",
    "català",
    "catalana",
    "llengua",
    "ciutat",
    "país",
    "països",
    "família",
    "música",
    "època",
    "fàbrica",
    "església",
    "públic",
    "pública",
    "polític",
    "econòmic",
    "àrea",
    "cançó",
    "plaça",
    "força",
    "començar",
    "rellotge",
    "col·lecció",
    "il·lustració",
    "paral·lel",
    "intel·ligència",
    "últim",
    "veïna",
    "raïm",
    "diürn",
    "pingüí",
    "Barcelona",
    "Girona",
    "Lleida",
    "Tarragona",
    "València",
    "Perpinyà",
    "l'àvia",
    "d'aquí",
    "dijous",
    "dimarts",
    "treball",
    "document",
    "comanda",
    "client",
    "factura",
    "import",
    "total",
    "data",
    "número",
    "descripció",
    "quantitat",
    "preu",
    "unitat",
    "servei",
    "lliurament",
    "adreça",
    "telèfon",
    "correu",
    "pàgina",
    "informació",
    "condicions",
    "pagament",
    "mitjançant",
    "transferència",
    "càrrec",
    "rebut",
    "període",
    "següent",
    "anterior",
    "setmana",
    "mes",
    "any",
    "dia",
    "hora",
    "matí",
    "tarda",
    "nit",
    "casa",
    "carrer",
    "escola",
    "mercat",
    "botiga",
    "oficina",
    "un",
    "una",
    "uns",
    "unes",
    "aquest",
    "aquesta",
    "molt",
    "poc",
    "gran",
    "petit",
    "nou",
    "vell",
    "bé",
    "mal",
    "sempre",
    "mai",
    "encara",
    "ja",
    "fins",
    "sobre",
    "així",
    "perquè",
    "què",
    "qüestió",
    "també",
    "més",
    "és",
    "això",
    "trobà",
    "tornà",
};

unsigned char ByteOfCodePoint(char32_t c) {
  if (c < 128) return static_cast<unsigned char>(c);
  for (const UpperLetter& letter : kUpperLetters) {
    if (letter.code_point == c) return letter.byte;
  }
  std::fprintf(stderr, "corpus: no code page 850 byte for U+%04X\n", static_cast<unsigned>(c));
  std::abort();
}

// Only the one- to three-byte forms occur in the word list.
std::string ToCp850(std::string_view utf8) {
  std::string text;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    char32_t c = b;
    std::size_t n = 1;
    if (b >= 0xE0) {
      c = b & 0x0Fu;
      n = 3;
    } else if (b >= 0xC0) {
      c = b & 0x1Fu;
      n = 2;
    }
    for (std::size_t k = 1; k < n; ++k) {
      c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3Fu);
    }
    text += static_cast<char>(ByteOfCodePoint(c));
    i += n;
  }
  return text;
}

const std::vector<std::string>& Words() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> list;
    for (std::string_view word : kWords) list.push_back(ToCp850(word));
    return list;
  }();
  return words;
}

const std::string& Word(Random& random) {
  const std::vector<std::string>& words = Words();
  return words[Below(random, words.size())];
}

void AppendWords(std::string& text, std::size_t count, Random& random) {
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) text += ' ';
    text += Word(random);
  }
}

void AppendNumber(std::string& text, std::size_t value) {
  char digits[24];
  std::snprintf(digits, sizeof digits, "%zu", value);
  text += digits;
}

// A paragraph of sentences, its lines broken near 78 columns.
void AppendParagraph(std::string& text, Random& random) {
  text += "<p>";
  std::size_t column = 3;
  bool line_start = true;
  const std::size_t sentences = 2 + Below(random, 4);
  for (std::size_t s = 0; s < sentences; ++s) {
    const std::size_t words = 6 + Below(random, 14);
    for (std::size_t w = 0; w < words; ++w) {
      std::string word = Word(random);
      if (w == 0 && word[0] >= 'a' && word[0] <= 'z') word[0] = static_cast<char>(word[0] - 32);
      if (w == words - 1) word += '.';
      if (Below(random, 40) == 0) word = "\xAE" + word + "\xAF";  // A quotation in « ».
      if (column + word.size() > 78) {
        text += "\r\n";
        column = 0;
      } else if (!line_start) {
        text += ' ';
        ++column;
      }
      text += word;
      column += word.size();
      line_start = false;
    }
  }
  text += "</p>\r\n";
}

void AppendTable(std::string& text, Random& random) {
  text +=
      "<table class=\"detall\">\r\n<tr><th>Descripci\xA2</th><th>Quantitat</th>"
      "<th>Import</th></tr>\r\n";
  const std::size_t rows = 3 + Below(random, 6);
  for (std::size_t r = 0; r < rows; ++r) {
    text += "<tr><td>";
    AppendWords(text, 2 + Below(random, 4), random);
    text += "</td><td class=\"n\">";
    AppendNumber(text, 1 + Below(random, 99));
    text += "</td><td class=\"n\">";
    AppendNumber(text, Below(random, 5000));
    text += ',';
    const std::size_t cents = Below(random, 100);
    text += static_cast<char>('0' + cents / 10);
    text += static_cast<char>('0' + cents % 10);
    text += " \xD5</td></tr>\r\n";
  }
  text += "</table>\r\n";
}

}  // namespace

std::uint64_t Next(Random& random) {
  std::uint64_t z = (random.state += 0x9E3779B97F4A7C15u);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
  return z ^ (z >> 31);
}

std::size_t Below(Random& random, std::size_t bound) {
  return static_cast<std::size_t>(Next(random) % bound);
}

std::string DocumentHead(std::size_t number) {
  std::string head =
      "<!DOCTYPE html>\r\n<html lang=\"ca\">\r\n<head>\r\n"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=ibm850\">\r\n"
      "<title>Document ";
  AppendNumber(head, number);
  head += "</title>\r\n</head>\r\n<body>\r\n";
  return head;
}

std::string DocumentTail() { return "</body>\r\n</html>\r\n"; }

void AppendCatalanBody(std::string& text, std::size_t size, Random& random) {
  while (text.size() < size) {
    const std::size_t kind = Below(random, 20);
    if (kind < 2) {
      text += "<h2>";
      AppendWords(text, 2 + Below(random, 4), random);
      text += "</h2>\r\n";
    } else if (kind < 17) {
      AppendParagraph(text, random);
    } else {
      AppendTable(text, random);
    }
  }
}

std::string CatalanHtml(std::size_t size, std::uint64_t seed) {
  Random random{seed};
  std::string text = DocumentHead(seed);
  text.reserve(size + 4096);
  AppendCatalanBody(text, size, random);
  text.resize(size);
  return text;
}

std::string AsciiHtml(std::size_t size, std::uint64_t seed) {
  std::string text = CatalanHtml(size, seed);
  // Each upper byte becomes the letter it carries an accent over, or a plain sign.
  std::array<char, 256> fold{};
  for (unsigned b = 0; b < 256; ++b) fold[b] = static_cast<char>(b < 128 ? b : '?');
  for (const UpperLetter& letter : kUpperLetters) {
    char plain = '-';
    const char32_t c = letter.code_point;
    if (c == U'à' || c == U'á' || c == U'À' || c == U'ª') plain = 'a';
    if (c == U'è' || c == U'é' || c == U'È' || c == U'É' || c == U'€') plain = 'e';
    if (c == U'í' || c == U'ï' || c == U'Í') plain = 'i';
    if (c == U'ò' || c == U'ó' || c == U'Ò' || c == U'Ó' || c == U'º') plain = 'o';
    if (c == U'ú' || c == U'ü' || c == U'Ú') plain = 'u';
    if (c == U'ç' || c == U'Ç') plain = 'c';
    if (c == U'ñ') plain = 'n';
    if (c == U'·') plain = '.';
    if (c == U'«' || c == U'»') plain = '"';
    fold[letter.byte] = plain;
  }
  for (char& c : text) c = fold[static_cast<unsigned char>(c)];
  return text;
}

std::string UpperText(std::size_t size, std::uint64_t seed) {
  // Box drawing and block characters (three bytes each in UTF-8) and accented letters (two).
  static constexpr std::string_view kBoxes =
      "\xB0\xB1\xB2\xB3\xB4\xB9\xBA\xBB\xBC\xBF\xC0\xC1\xC2\xC3\xC4\xC5\xC8\xC9\xCA\xCB\xCC\xCD"
      "\xCE\xD9\xDA\xDB\xDC\xDF";
  static constexpr std::string_view kAccents =
      "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95"
      "\x96\x97\x98\x99\x9A\xA0\xA1\xA2\xA3\xA4\xA5\xB5\xB6\xB7\xD2\xD3\xD4\xD5\xD6\xE0\xE3\xE9";
  Random random{seed};
  std::string text;
  text.reserve(size + 256);
  while (text.size() < size) {
    text += kBoxes[Below(random, kBoxes.size())];
    const std::size_t width = 20 + Below(random, 60);
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t pick = Below(random, 20);
      if (pick == 0) {
        text += ' ';
      } else if (pick < 11) {
        text += kBoxes[Below(random, kBoxes.size())];
      } else {
        text += kAccents[Below(random, kAccents.size())];
      }
    }
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

double UpperShare(const std::string& text) {
  std::size_t upper = 0;
  for (const char c : text) upper += static_cast<unsigned char>(c) >= 128 ? 1 : 0;
  return text.empty() ? 0.0 : static_cast<double>(upper) / static_cast<double>(text.size());
}

}  // namespace corpus
