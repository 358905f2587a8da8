/*
 * Swaps a document's first old declaration for the new one and converts the text on either side of
 * it, whole or piecewise. Both routes size the output exactly before writing into it. Piecewise,
 * offsets count from the start of the original text, so the finder's result tells the converter
 * which bytes to drop wherever the pieces are cut.
 */
#include "document/convert_document.h"

#include <algorithm>
#include <cstring>

#include "convert/convert.h"

bool ConvertDocument(std::string_view text, std::string& converted) {
  std::size_t at = text.find(kOldDeclaration);
  if (at == std::string_view::npos) return false;
  std::string_view before = text.substr(0, at);
  std::string_view after = text.substr(at + kOldDeclaration.size());
  std::size_t before_size = Utf8SizeOfCp850(before);
  converted.resize(before_size + kNewDeclaration.size() + Utf8SizeOfCp850(after));
  char* out = Cp850ToUtf8(before, converted.data());
  std::memcpy(out, kNewDeclaration.data(), kNewDeclaration.size());
  Cp850ToUtf8(after, out + kNewDeclaration.size());
  return true;
}

namespace {

// Appends the conversion of text to out.
void AppendConverted(std::string_view text, std::string& out) {
  std::size_t had = out.size();
  out.resize(had + Utf8SizeOfCp850(text));
  Cp850ToUtf8(text, out.data() + had);
}

}  // namespace

bool DeclarationFinder::Feed(std::string_view piece) {
  if (found_) return true;
  // A declaration may begin in the last bytes of what came before.
  std::string joined = tail_;
  // At most 13 bytes, one short of the 14-byte declaration, so a match in joined must start in
  // tail_ and precedes any match inside piece.
  joined.append(piece.substr(0, std::min(piece.size(), kOldDeclaration.size() - 1)));
  std::size_t at = joined.find(kOldDeclaration);
  if (at != std::string::npos) {
    found_at_ = fed_ - tail_.size() + at;
  } else if ((at = piece.find(kOldDeclaration)) != std::string_view::npos) {
    found_at_ = fed_ + at;
  }
  found_ = at != std::string::npos;
  fed_ += piece.size();
  std::size_t keep = kOldDeclaration.size() - 1;
  if (piece.size() >= keep) {
    tail_.assign(piece.substr(piece.size() - keep));
  } else {
    tail_.append(piece);
    // With 10 bytes kept and a 5-byte piece, the 2 oldest go, leaving 13.
    tail_.erase(0, tail_.size() > keep ? tail_.size() - keep : 0);
  }
  return found_;
}

void DocumentConverter::Convert(std::string_view piece, std::string& out) {
  std::uint64_t from = at_;
  std::uint64_t to = at_ + piece.size();
  std::uint64_t declaration_end = declaration_at_ + kOldDeclaration.size();
  auto part = [&](std::uint64_t begin, std::uint64_t end) {
    begin = std::max(begin, from);
    end = std::min(end, to);
    return begin < end ? piece.substr(static_cast<std::size_t>(begin - from),
                                      static_cast<std::size_t>(end - begin))
                       : std::string_view{};
  };
  AppendConverted(part(0, declaration_at_), out);
  // Only the piece holding the declaration's first byte writes the replacement: with it at 100 and
  // a cut at 105, the next piece just skips bytes 105 to 113.
  if (from <= declaration_at_ && declaration_at_ < to) out.append(kNewDeclaration);
  AppendConverted(part(declaration_end, to), out);
  at_ = to;
}
