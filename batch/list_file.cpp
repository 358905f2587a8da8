#include "batch/list_file.h"

namespace listfile {

namespace {

constexpr char16_t kCarriageReturn = 0x0D;
constexpr char16_t kLineFeed = 0x0A;
constexpr char16_t kEndOfList = 0x1A;

std::size_t UnitSize(const Reader& reader) { return reader.wide ? 2 : 1; }

// Makes at least want bytes available past offset, unless the source runs dry.
void Fill(Reader& reader, std::size_t want) {
  while (reader.bytes.size() - reader.offset < want && !reader.exhausted) {
    if (reader.offset > 0) {
      reader.bytes.erase(0, reader.offset);
      reader.offset = 0;
    }
    std::size_t had = reader.bytes.size();
    reader.bytes.resize(had + reader.block_size);
    std::size_t got =
        reader.source ? reader.source(reader.bytes.data() + had, reader.block_size) : 0;
    reader.bytes.resize(had + got);
    if (got == 0) reader.exhausted = true;
  }
}

// A UTF-16 listing starts with a byte-order mark, or with an ASCII unit (a drive letter or a
// backslash) whose high byte is zero; a stray byte of 8-bit text never looks like that.
void Probe(Reader& reader) {
  if (reader.probed) return;
  reader.probed = true;
  Fill(reader, 2);
  std::string_view head(reader.bytes.data() + reader.offset, reader.bytes.size() - reader.offset);
  if (head.size() < 2) return;
  if (head[0] == '\xFF' && head[1] == '\xFE') {
    reader.wide = true;
    reader.offset += 2;
  } else if (head[0] != '\0' && head[1] == '\0') {
    reader.wide = true;
  }
}

// The next unit, or -1 at the end of the bytes. A lone last byte of a UTF-16 list is read as a
// unit whose high byte is zero.
int Peek(Reader& reader) {
  Fill(reader, UnitSize(reader));
  std::size_t left = reader.bytes.size() - reader.offset;
  if (left == 0) return -1;
  auto byte = [&](std::size_t i) {
    return static_cast<unsigned char>(reader.bytes[reader.offset + i]);
  };
  if (!reader.wide) return byte(0);
  return left >= 2 ? byte(0) | (byte(1) << 8) : byte(0);
}

void Consume(Reader& reader) {
  reader.offset += std::min(UnitSize(reader), reader.bytes.size() - reader.offset);
}

}  // namespace

bool AtEnd(Reader& reader) {
  Probe(reader);
  int unit = Peek(reader);
  return unit < 0 || unit == kEndOfList;
}

bool ReadLine(Reader& reader, std::u16string& line) {
  Probe(reader);
  line.clear();
  std::string narrow;
  bool ended = false;
  for (int unit = Peek(reader); unit >= 0 && unit != kEndOfList; unit = Peek(reader)) {
    Consume(reader);
    if (unit == kCarriageReturn) {
      if (Peek(reader) == kLineFeed) Consume(reader);
      ended = true;
      break;
    }
    if (reader.wide) {
      line.push_back(static_cast<char16_t>(unit));
    } else {
      narrow.push_back(static_cast<char>(unit));
    }
  }
  if (!reader.wide && !narrow.empty() && reader.decode_ansi) line = reader.decode_ansi(narrow);
  return ended;
}

}  // namespace listfile
