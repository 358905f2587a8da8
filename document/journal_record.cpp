#include "document/journal_record.h"

#include <algorithm>

#include "document/crc32c.h"

namespace {

constexpr std::string_view kFileMarkText = "CP850TOUTF8 JOURNAL 2\r\n\x1A";
constexpr std::string_view kRecordMark = "RCRD";
constexpr std::string_view kSealMark = "SEAL";
constexpr std::size_t kSealSize = 4 + 4 + 8 + 4;

void AppendNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Reads a little-endian number of the given width at offset, moving offset past it.
bool TakeNumber(std::string_view bytes, std::size_t& offset, int width, std::uint64_t& value) {
  if (bytes.size() - offset < static_cast<std::size_t>(width)) return false;
  value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[offset + static_cast<std::size_t>(i)])}
             << (8 * i);
  }
  offset += static_cast<std::size_t>(width);
  return true;
}

bool TakeMark(std::string_view bytes, std::size_t& offset, std::string_view mark) {
  if (bytes.substr(offset, mark.size()) != mark) return false;
  offset += mark.size();
  return true;
}

// One record at offset, moving offset past it.
std::optional<JournalRecord> TakeRecord(std::string_view bytes, std::size_t& offset) {
  std::uint64_t units = 0;
  if (!TakeMark(bytes, offset, kRecordMark) || !TakeNumber(bytes, offset, 4, units) ||
      (bytes.size() - offset) / 2 < units) {
    return std::nullopt;
  }
  JournalRecord record;
  for (std::uint64_t i = 0; i < units; ++i) {
    std::uint64_t unit = 0;
    TakeNumber(bytes, offset, 2, unit);
    record.path.push_back(static_cast<char16_t>(unit));
  }
  std::uint64_t size = 0;
  if (!TakeNumber(bytes, offset, 8, record.stamp) || !TakeNumber(bytes, offset, 8, size) ||
      bytes.size() - offset < size) {
    return std::nullopt;
  }
  record.original = bytes.substr(offset, static_cast<std::size_t>(size));
  offset += static_cast<std::size_t>(size);
  return record;
}

}  // namespace

std::string_view JournalFileMark() {
  static const std::string mark = [] {
    std::string text(kFileMarkText);
    text.resize(kJournalFileMarkSize, '\0');
    return text;
  }();
  return mark;
}

bool HasJournalFileMark(std::string_view first_bytes) {
  return first_bytes.substr(0, kJournalFileMarkSize) == JournalFileMark();
}

std::u16string JournalName(std::u16string_view number) {
  std::u16string name(kJournalNamePrefix);
  name.append(number);
  name.append(kJournalNameSuffix);
  return name;
}

bool IsJournalName(std::u16string_view name) {
  if (!name.starts_with(kJournalNamePrefix) || !name.ends_with(kJournalNameSuffix)) return false;
  std::u16string_view number =
      name.substr(kJournalNamePrefix.size(),
                  name.size() - kJournalNamePrefix.size() - kJournalNameSuffix.size());
  return !number.empty() && number.size() <= 8 &&
         std::all_of(number.begin(), number.end(),
                     [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

std::string JournalRecordHead(std::u16string_view path, std::uint64_t stamp, std::uint64_t size) {
  std::string head(kRecordMark);
  AppendNumber(head, path.size(), 4);
  for (char16_t unit : path) AppendNumber(head, unit, 2);
  AppendNumber(head, stamp, 8);
  AppendNumber(head, size, 8);
  return head;
}

std::string JournalBatchSeal(std::uint32_t count, std::uint64_t records_size,
                             std::uint32_t records_crc) {
  std::string seal(kSealMark);
  AppendNumber(seal, count, 4);
  AppendNumber(seal, records_size, 8);
  AppendNumber(seal, Crc32c(std::string_view(seal).substr(kSealMark.size()), records_crc), 4);
  return seal;
}

std::string_view JournalBatchDropped() {
  static constexpr char kBlank[4] = {};
  static_assert(sizeof kBlank == kRecordMark.size());
  return {kBlank, sizeof kBlank};
}

std::optional<std::vector<JournalRecord>> ReadJournalBatch(std::string_view area) {
  std::vector<JournalRecord> records;
  std::size_t offset = 0;
  while (area.substr(offset, kRecordMark.size()) == kRecordMark) {
    auto record = TakeRecord(area, offset);
    if (!record) return std::nullopt;
    records.push_back(std::move(*record));
  }
  std::size_t records_size = offset;
  std::uint64_t count = 0;
  std::uint64_t length = 0;
  std::uint64_t crc = 0;
  if (records.empty() || area.size() - offset < kSealSize || !TakeMark(area, offset, kSealMark) ||
      !TakeNumber(area, offset, 4, count) || !TakeNumber(area, offset, 8, length) ||
      !TakeNumber(area, offset, 4, crc)) {
    return std::nullopt;
  }
  std::uint32_t expected = Crc32c(area.substr(records_size + kSealMark.size(), 12),
                                  Crc32c(area.substr(0, records_size)));
  if (count != records.size() || length != records_size || crc != expected) return std::nullopt;
  return records;
}

namespace {

// A power cut leaves of a file what the system's cache had written back of it, sector by sector
// in no promised order, and its old length or its new one (NTFS logs metadata only, so a file can
// have its new length with old or zero data: "Flushing System-Buffered I/O Data to Disk"). Each
// sector of such a file holds the bytes that the original or the converted text had there, or
// zeros; past a text's end, a sector of that text reads as zeros.
constexpr std::size_t kSector = 512;

bool SectorIs(std::string_view found, std::size_t at, std::string_view text) {
  for (std::size_t i = at; i < found.size() && i < at + kSector; ++i) {
    char expected = i < text.size() ? text[i] : '\0';
    if (found[i] != expected) return false;
  }
  return true;
}

bool IsSectorMix(std::string_view found, std::string_view original, std::string_view converted) {
  for (std::size_t at = 0; at < found.size(); at += kSector) {
    if (!SectorIs(found, at, original) && !SectorIs(found, at, converted) &&
        !SectorIs(found, at, {})) {
      return false;
    }
  }
  return true;
}

}  // namespace

FoundState ClassifyFoundDocument(std::string_view found, std::string_view original,
                                 std::string_view converted) {
  if (found == original) return FoundState::kOriginal;
  if (found == converted) return FoundState::kConverted;
  std::size_t shorter = std::min(original.size(), converted.size());
  std::size_t longer = std::max(original.size(), converted.size());
  if (found.size() < shorter || found.size() > longer) return FoundState::kOther;
  // Every write of a rewrite starts at the first byte: the converted text over the original, and,
  // when that fails or is undone, the original over whatever is there. A kill at any moment thus
  // leaves the original up to a, the converted text from a up to e, and the original again from
  // e to the end, at the same offsets (any part may be empty), in a file no shorter than the
  // shorter text and no longer than the longer one. Greedy matching finds such a split whenever
  // there is one.
  auto matching = [&found](std::size_t from, std::string_view text) {
    std::size_t at = from;
    while (at < found.size() && at < text.size() && found[at] == text[at]) ++at;
    return at;
  };
  std::size_t a = matching(0, original);
  std::size_t e = matching(a, converted);
  if (e == found.size() || matching(e, original) == found.size()) return FoundState::kInterrupted;
  return IsSectorMix(found, original, converted) ? FoundState::kInterrupted : FoundState::kOther;
}
