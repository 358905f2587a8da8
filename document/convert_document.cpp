#include "document/convert_document.h"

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
