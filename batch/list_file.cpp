#include "batch/list_file.h"

#include <bit>

namespace listfile {

std::uint32_t Seed(unsigned hour, unsigned minute, unsigned second, unsigned millisecond) {
  std::uint32_t since_midnight = hour * 3600000u + minute * 60000u + second * 1000u + millisecond;
  return std::bit_cast<std::uint32_t>(static_cast<float>(since_midnight));
}

std::uint32_t NextNumber(std::uint32_t& state) {
  state = state * 134775813u + 1u;
  std::uint64_t scaled = std::uint64_t{state >> 1} * 99999999u;
  return static_cast<std::uint32_t>(scaled >> 31) + 1u;
}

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

std::vector<std::u16string> TakeMessageLines(MessageText& text, AnsiDecoder decode_ansi, bool all) {
  std::vector<std::u16string> lines;
  if (text.ended) return lines;
  std::string_view bytes = text.bytes;
  if (!text.probed) {
    if (bytes.size() < 2 && !all) return lines;
    // The same probe as the list's, on the first bytes.
    Reader probe;
    std::size_t offset = 0;
    probe.source = [&bytes, &offset](char* buffer, std::size_t capacity) {
      std::size_t count = bytes.copy(buffer, capacity, offset);
      offset += count;
      return count;
    };
    probe.block_size = 2;
    AtEnd(probe);
    text.probed = true;
    text.wide = probe.wide;
    text.taken =
        probe.wide && bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  }
  const std::size_t unit = text.wide ? 2 : 1;
  auto at = [&](std::size_t i) {
    int value = static_cast<unsigned char>(bytes[i]);
    if (text.wide && i + 1 < bytes.size()) value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    return value;
  };
  // Where the whole lines end.
  std::size_t cut = text.taken;
  for (std::size_t i = text.taken; i + unit <= bytes.size(); i += unit) {
    int value = at(i);
    if (value == kEndOfList) break;
    if (value != kCarriageReturn) continue;
    if (i + 2 * unit > bytes.size()) {
      if (all) cut = i + unit;
      break;
    }
    cut = i + unit + (at(i + unit) == kLineFeed ? unit : 0);
  }
  if (all) cut = bytes.size();
  Reader reader;
  reader.decode_ansi = decode_ansi;
  reader.probed = true;
  reader.wide = text.wide;
  std::string_view piece = bytes.substr(text.taken, cut - text.taken);
  std::size_t offset = 0;
  reader.source = [&piece, &offset](char* buffer, std::size_t capacity) {
    std::size_t count = piece.copy(buffer, capacity, offset);
    offset += count;
    return count;
  };
  std::u16string line;
  while (!AtEnd(reader)) {
    ReadLine(reader, line);
    lines.push_back(line);
  }
  // The reader stops at 0x1A with bytes left: the text ends there.
  if (reader.bytes.size() > reader.offset || offset < piece.size()) text.ended = true;
  text.taken = cut;
  return lines;
}

}  // namespace listfile
