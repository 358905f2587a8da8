// What happens to the text of one document: the declaration test and the conversion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Lengths are 32-bit signed counts: a document of 2 GiB or more is never read, in part or whole,
// and is told as not converted.
constexpr bool IsReadableDocumentSize(std::uint64_t size) {
  return size <= (std::uint64_t{1} << 31) - 1;
}

// The declaration that marks a document as code page 850, and the one that replaces it.
inline constexpr std::string_view kOldDeclaration = "charset=ibm850";
inline constexpr std::string_view kNewDeclaration = "charset=UTF-8";

// When text holds the old declaration (exact bytes, case-sensitive), fills converted with the
// text whose first old declaration is replaced by the new one and which is converted from code
// page 850 to UTF-8, and returns true. Otherwise returns false and leaves converted alone.
//
// The conversion treats every byte by itself and keeps the bytes below 128, so carriage returns
// and line feeds stay where they were: converting the whole text at once gives exactly what
// converting it line by line between its CR LF pairs would give.
bool ConvertDocument(std::string_view text, std::string& converted);

// The same for a document read in pieces, so that one of any size is converted in bounded
// memory. The position of the first old declaration is found first (a DeclarationFinder, fed the
// pieces in order); then Convert, fed the same bytes again in pieces of any size, gives the
// converted text piece by piece: the concatenation of its results is exactly what ConvertDocument
// gives for the whole text.
class DeclarationFinder {
 public:
  // Feeds the next piece; returns whether the declaration has been found (then at() says where).
  bool Feed(std::string_view piece);
  bool found() const { return found_; }
  std::uint64_t at() const { return found_at_; }

 private:
  std::string tail_;  // the last bytes of the pieces so far that may begin a declaration
  std::uint64_t fed_ = 0;
  std::uint64_t found_at_ = 0;
  bool found_ = false;
};

class DocumentConverter {
 public:
  explicit DocumentConverter(std::uint64_t declaration_at) : declaration_at_(declaration_at) {}
  // Appends the converted form of the next piece of the original text to out.
  void Convert(std::string_view piece, std::string& out);

 private:
  std::uint64_t declaration_at_;
  std::uint64_t at_ = 0;  // how much of the original has been fed
};
