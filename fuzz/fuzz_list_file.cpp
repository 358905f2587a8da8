// Fuzzes what the run reads from the list file, which is outside input: the list reader on any
// bytes, read in blocks of any size, and the test that tells a document of the job from any
// other line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch/list_file.h"
#include "document/document_path.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// Each byte as the unit of the same number, as an 8-bit code page with ASCII at its base does.
std::u16string Widen(std::string_view line) { return std::u16string(line.begin(), line.end()); }

bool EqualAsciiFolded(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? char16_t(c - 32) : c; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// The last name of a path.
std::u16string_view FileNameOf(std::u16string_view path) {
  std::size_t at = path.rfind(u'\\');
  return at == std::u16string_view::npos ? path : path.substr(at + 1);
}

using Lines = std::vector<std::pair<std::u16string, bool>>;

// Every line of bytes with whether a line end closed it, read block_size bytes at a time.
Lines ReadAll(std::string_view bytes, std::size_t block_size) {
  listfile::Reader reader;
  reader.decode_ansi = Widen;
  reader.block_size = block_size;
  std::size_t offset = 0;
  reader.source = [&](char* buffer, std::size_t capacity) {
    std::size_t count = std::min(capacity, bytes.size() - offset);
    bytes.substr(offset, count).copy(buffer, count);
    offset += count;
    return count;
  };
  Lines lines;
  std::u16string line;
  while (!listfile::AtEnd(reader)) {
    bool ended = listfile::ReadLine(reader, line);
    lines.emplace_back(line, ended);
    // A line takes at least one unit of the list: the reader always moves on.
    Check(lines.size() <= bytes.size());
  }
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t small_block = 1 + data[0] % 16;
  const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);

  // Where the blocks begin and end changes nothing of what is read.
  const Lines lines = ReadAll(bytes, 64 * 1024);
  Check(ReadAll(bytes, small_block) == lines);

  const std::u16string_view root = u"C:\\job\\DOCUMENT\\";
  for (const auto& [line, ended] : lines) {
    if (IsDocumentPath(line, root, EqualAsciiFolded) && HasDocumentName(line)) {
      Check(LiesWithin(line, root, EqualAsciiFolded));
      Check(line.find(u"\\..\\") == std::u16string::npos && !line.ends_with(u"\\.."));
      // A document's own name ends in ".htm", never in a dot, a blank or more letters.
      std::u16string_view name = FileNameOf(line);
      Check(name.size() >= 4 && name.find_first_of(u"\\/") == std::u16string_view::npos);
      Check(EqualAsciiFolded(name.substr(name.size() - 4), u".HTM"));
    }
  }
  return 0;
}
