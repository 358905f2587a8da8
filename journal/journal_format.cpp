#include "journal/journal_format.h"

#include <algorithm>

#include "journal/crc32c.h"

namespace {

constexpr std::string_view kFileMarkText = "CP850TOUTF8 JOURNAL 3\r\n\x1A";
constexpr std::string_view kFirstReleaseMarkText = "CP850TOUTF8 JOURNAL 2\r\n\x1A";
constexpr std::string_view kHeaderMark = "JOB ";
constexpr std::string_view kRecordMark = "RCRD";
constexpr std::string_view kWrittenMark = "WRIT";
constexpr std::string_view kSettledMark = "DONE";
constexpr std::string_view kSealMark = "SEAL";
constexpr std::size_t kSealSize = 4 + 4 + 8 + 4;
// No path a file call takes is longer (the extended-length form's limit).
constexpr std::uint64_t kLongestPath = 32767;
// The pieces in which original bytes are read to check the CRC.
constexpr std::size_t kCheckPiece = std::size_t{1} << 20;

void AppendNumber(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

std::uint64_t NumberAt(std::string_view bytes, std::size_t at, int width) {
  std::uint64_t value = 0;
  for (int i = 0; i < width; ++i) {
    value |= std::uint64_t{static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)])}
             << (8 * i);
  }
  return value;
}

std::string PaddedMark(std::string_view text) {
  std::string mark(text);
  mark.resize(kJournalFileMarkSize, '\0');
  return mark;
}

// Reads what the area holds at offset into bytes, which gives the size; false past its end.
bool Take(const AreaReader& read, std::uint64_t area_size, std::uint64_t offset,
          std::string& bytes) {
  if (offset > area_size || area_size - offset < bytes.size()) return false;
  return bytes.empty() || read(offset, bytes.data(), bytes.size());
}

// Whether text is word in any case: the file system holds a name in whatever capitals it was
// given (a copy by an old tool gives CP850TOUTF8-7.JNL), and opens it by any of them.
bool EqualsIgnoringCase(std::u16string_view text, std::u16string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char16_t a, char16_t b) {
           if (a >= u'A' && a <= u'Z') a = static_cast<char16_t>(a - u'A' + u'a');
           return a == b;
         });
}

}  // namespace

std::string_view JournalFileMark() {
  static const std::string mark = PaddedMark(kFileMarkText);
  return mark;
}

JournalVersion JournalVersionOf(std::string_view first_bytes) {
  static const std::string first_release = PaddedMark(kFirstReleaseMarkText);
  std::string_view mark = first_bytes.substr(0, kJournalFileMarkSize);
  if (mark == JournalFileMark()) return JournalVersion::kCurrent;
  if (mark == first_release) return JournalVersion::kFullPaths;
  return JournalVersion::kNone;
}

std::string JournalHeader(const JobIdentity& job) {
  std::string header(kHeaderMark);
  AppendNumber(header, job.volume, 8);
  header.append(job.number.begin(), job.number.end());
  AppendNumber(header, Crc32c(header), 4);
  return header;
}

std::optional<JobIdentity> ReadJournalHeader(std::string_view bytes) {
  if (bytes.size() < kJournalHeaderSize || !bytes.starts_with(kHeaderMark)) return std::nullopt;
  std::string_view body = bytes.substr(0, kJournalHeaderSize - 4);
  if (NumberAt(bytes, body.size(), 4) != Crc32c(body)) return std::nullopt;
  JobIdentity job;
  job.volume = NumberAt(bytes, kHeaderMark.size(), 8);
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderMark.size() + 8),
              job.number.size(), job.number.begin());
  return job;
}

std::u16string JournalName(std::u16string_view number) {
  std::u16string name(kJournalNamePrefix);
  name.append(number);
  name.append(kJournalNameSuffix);
  return name;
}

bool IsJournalName(std::u16string_view name) {
  if (name.size() < kJournalNamePrefix.size() + kJournalNameSuffix.size() ||
      !EqualsIgnoringCase(name.substr(0, kJournalNamePrefix.size()), kJournalNamePrefix) ||
      !EqualsIgnoringCase(name.substr(name.size() - kJournalNameSuffix.size()),
                          kJournalNameSuffix)) {
    return false;
  }
  std::u16string_view number =
      name.substr(kJournalNamePrefix.size(),
                  name.size() - kJournalNamePrefix.size() - kJournalNameSuffix.size());
  // A run's number is 1 to 99999999, written without a leading zero.
  return !number.empty() && number.size() <= 8 && number.front() != u'0' &&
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

std::string_view JournalRecordWritten() { return kWrittenMark; }
std::string_view JournalRecordSettled() { return kSettledMark; }

std::optional<std::vector<JournalRecord>> ReadJournalBatch(const AreaReader& read,
                                                           std::uint64_t area_size,
                                                           bool check_originals) {
  std::vector<JournalRecord> records;
  std::uint64_t at = 0;
  std::uint32_t crc = 0;
  std::string mark(4, '\0');
  while (true) {
    if (!Take(read, area_size, at, mark)) return std::nullopt;
    if (mark != kRecordMark && mark != kWrittenMark && mark != kSettledMark) break;
    JournalRecord record;
    record.mark_at = at;
    record.written = mark == kWrittenMark;
    record.settled = mark == kSettledMark;
    std::string units(4, '\0');
    if (!Take(read, area_size, at + 4, units)) return std::nullopt;
    std::uint64_t length = NumberAt(units, 0, 4);
    if (length > kLongestPath) return std::nullopt;
    // The path, then the stamp and the size.
    std::string rest(static_cast<std::size_t>(length) * 2 + 16, '\0');
    if (!Take(read, area_size, at + 8, rest)) return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
      record.path.push_back(static_cast<char16_t>(NumberAt(rest, 2 * i, 2)));
    }
    record.stamp = NumberAt(rest, rest.size() - 16, 8);
    record.size = NumberAt(rest, rest.size() - 8, 8);
    record.original_at = at + 8 + rest.size();
    if (record.original_at > area_size || area_size - record.original_at < record.size) {
      return std::nullopt;
    }
    crc = Crc32c(rest, Crc32c(units, Crc32c(kRecordMark, crc)));
    std::string piece;
    for (std::uint64_t done = 0; check_originals && done < record.size;) {
      piece.resize(NextPieceSize(record.size, done, kCheckPiece));
      if (!Take(read, area_size, record.original_at + done, piece)) return std::nullopt;
      crc = Crc32c(piece, crc);
      done += piece.size();
    }
    at = record.original_at + record.size;
    records.push_back(std::move(record));
  }
  std::string seal(kSealSize, '\0');
  if (records.empty() || mark != kSealMark || !Take(read, area_size, at, seal)) {
    return std::nullopt;
  }
  std::uint32_t expected = Crc32c(std::string_view(seal).substr(kSealMark.size(), 12), crc);
  if (NumberAt(seal, 4, 4) != records.size() || NumberAt(seal, 8, 8) != at ||
      (check_originals && NumberAt(seal, 16, 4) != expected)) {
    return std::nullopt;
  }
  return records;
}

std::optional<std::vector<JournalRecord>> ReadJournalBatch(std::string_view area) {
  return ReadJournalBatch(
      [area](std::uint64_t offset, char* out, std::size_t size) {
        area.copy(out, size, static_cast<std::size_t>(offset));
        return true;
      },
      area.size());
}
