#include "document/journal_record.h"

#include <algorithm>

namespace {

constexpr std::string_view kHeadMark = "C850JRNL";
constexpr std::string_view kTailMark = "C850DONE";
constexpr std::size_t kStampSize = 14;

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

}  // namespace

std::string JournalHead(const std::u16string& path, std::string_view stamp, std::uint64_t size) {
  std::string head(kHeadMark);
  AppendNumber(head, path.size(), 4);
  for (char16_t unit : path) AppendNumber(head, unit, 2);
  std::string fixed_stamp(stamp.substr(0, kStampSize));
  fixed_stamp.resize(kStampSize, '0');
  head += fixed_stamp;
  AppendNumber(head, size, 8);
  return head;
}

std::string_view JournalTail() { return kTailMark; }

std::string_view JournalNoRecord() {
  static constexpr char kBlank[8] = {};
  static_assert(sizeof kBlank == kHeadMark.size());
  return {kBlank, sizeof kBlank};
}

std::optional<JournalRecord> ReadJournalRecord(std::string_view bytes) {
  if (!bytes.starts_with(kHeadMark)) return std::nullopt;
  std::size_t offset = kHeadMark.size();
  std::uint64_t units = 0;
  if (!TakeNumber(bytes, offset, 4, units)) return std::nullopt;
  JournalRecord record;
  for (std::uint64_t i = 0; i < units; ++i) {
    std::uint64_t unit = 0;
    if (!TakeNumber(bytes, offset, 2, unit)) return std::nullopt;
    record.path.push_back(static_cast<char16_t>(unit));
  }
  if (bytes.size() - offset < kStampSize) return std::nullopt;
  record.stamp = std::string(bytes.substr(offset, kStampSize));
  offset += kStampSize;
  std::uint64_t size = 0;
  if (!TakeNumber(bytes, offset, 8, size)) return std::nullopt;
  if (bytes.size() - offset < size || bytes.size() - offset - size < kTailMark.size()) {
    return std::nullopt;
  }
  record.original = bytes.substr(offset, static_cast<std::size_t>(size));
  if (bytes.substr(offset + static_cast<std::size_t>(size), kTailMark.size()) != kTailMark) {
    return std::nullopt;
  }
  return record;
}

FoundState ClassifyFoundDocument(std::string_view found, std::string_view original,
                                 std::string_view converted) {
  if (found == original) return FoundState::kOriginal;
  if (found == converted) return FoundState::kConverted;
  // Every write of a rewrite starts at the first byte: the converted text over the original, and,
  // when that fails or is undone, the original over whatever is there. A kill at any moment thus
  // leaves the original up to a, the converted text from a up to e, and the original again from
  // e to the end, at the same offsets (any part may be empty), in a file no shorter than the
  // shorter text and no longer than the longer one. Greedy matching finds such a split whenever
  // there is one.
  std::size_t shorter = std::min(original.size(), converted.size());
  std::size_t longer = std::max(original.size(), converted.size());
  if (found.size() < shorter || found.size() > longer) return FoundState::kOther;
  auto matching = [&found](std::size_t from, std::string_view text) {
    std::size_t at = from;
    while (at < found.size() && at < text.size() && found[at] == text[at]) ++at;
    return at;
  };
  std::size_t a = matching(0, original);
  std::size_t e = matching(a, converted);
  if (e == found.size()) return FoundState::kInterrupted;
  return matching(e, original) == found.size() ? FoundState::kInterrupted : FoundState::kOther;
}
