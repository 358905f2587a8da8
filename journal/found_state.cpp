#include "journal/found_state.h"

#include <algorithm>

namespace {

// A power cut leaves of a file what the system's cache had written back of it, sector by sector
// in no promised order, and its old length or its new one (NTFS logs metadata only, so a file can
// have its new length with old or zero data: "Flushing System-Buffered I/O Data to Disk"). Each
// sector of such a file holds the bytes that the original or the converted text had there, or
// zeros; past a text's end, a sector of that text reads as zeros.
constexpr std::uint64_t kSector = 512;

bool AllZeros(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// Whether found equals the text's bytes at the same offsets, text being cut short at its end and
// read as zeros past it.
bool MatchesOrZeros(std::string_view found, std::string_view text) {
  std::size_t common = std::min(found.size(), text.size());
  return found.substr(0, common) == text.substr(0, common) && AllZeros(found.substr(common));
}

}  // namespace

FoundStateScan::FoundStateScan(std::uint64_t found_size, std::uint64_t original_size,
                               std::uint64_t converted_size, bool written_whole)
    : found_size_(found_size),
      original_size_(original_size),
      converted_size_(converted_size),
      written_whole_(written_whole),
      equals_original_(found_size == original_size),
      equals_converted_(found_size == converted_size) {}

void FoundStateScan::Feed(std::string_view found, std::string_view original,
                          std::string_view converted) {
  equals_original_ = equals_original_ && original.size() >= found.size() &&
                     found == original.substr(0, found.size());
  equals_converted_ = equals_converted_ && converted.size() >= found.size() &&
                      found == converted.substr(0, found.size());

  std::size_t i = 0;
  while (i < found.size() && phase_ != Phase::kNone) {
    std::string_view text = phase_ == Phase::kConvertedMiddle ? converted : original;
    std::size_t limit = std::min(found.size(), text.size());
    std::size_t j = i;
    if (i < limit) {
      j = static_cast<std::size_t>(std::mismatch(found.begin() + static_cast<std::ptrdiff_t>(i),
                                                 found.begin() + static_cast<std::ptrdiff_t>(limit),
                                                 text.begin() + static_cast<std::ptrdiff_t>(i))
                                       .first -
                                   found.begin());
    }
    if (j == found.size()) break;
    // The byte at j belongs to the next part of the split, if there is one.
    i = j;
    phase_ = phase_ == Phase::kOriginalHead      ? Phase::kConvertedMiddle
             : phase_ == Phase::kConvertedMiddle ? Phase::kOriginalTail
                                                 : Phase::kNone;
  }

  for (std::size_t from = 0; from < found.size();) {
    std::uint64_t offset = at_ + from;
    std::size_t to = static_cast<std::size_t>(
        std::min<std::uint64_t>(found.size(), from + kSector - offset % kSector));
    std::string_view part = found.substr(from, to - from);
    auto text_part = [&](std::string_view text) {
      return from < text.size() ? text.substr(from, to - from) : std::string_view{};
    };
    sector_original_ = sector_original_ && MatchesOrZeros(part, text_part(original));
    sector_converted_ = sector_converted_ && MatchesOrZeros(part, text_part(converted));
    sector_zeros_ = sector_zeros_ && AllZeros(part);
    if ((at_ + to) % kSector == 0) {
      sectors_mix_ = sectors_mix_ && (sector_original_ || sector_converted_ || sector_zeros_);
      sector_original_ = sector_converted_ = sector_zeros_ = true;
    }
    from = to;
  }
  at_ += found.size();
}

FoundState FoundStateScan::Result() const {
  if (equals_original_) return FoundState::kOriginal;
  if (equals_converted_) return FoundState::kConverted;
  std::uint64_t shorter = std::min(original_size_, converted_size_);
  std::uint64_t longer = std::max(original_size_, converted_size_);
  if (found_size_ < shorter || found_size_ > longer) return FoundState::kOther;
  if (written_whole_) {
    // No kill tears a text written whole: only a power cut can, and it leaves either length.
    if (found_size_ != original_size_ && found_size_ != converted_size_) return FoundState::kOther;
  } else if (phase_ != Phase::kNone) {
    return FoundState::kInterrupted;
  }
  bool last_sector = sector_original_ || sector_converted_ || sector_zeros_;
  return sectors_mix_ && last_sector ? FoundState::kInterrupted : FoundState::kOther;
}

FoundState ClassifyFoundDocument(std::string_view found, std::string_view original,
                                 std::string_view converted, bool written_whole) {
  FoundStateScan scan(found.size(), original.size(), converted.size(), written_whole);
  scan.Feed(found, original.substr(0, found.size()), converted.substr(0, found.size()));
  return scan.Result();
}
