// Fuzzes what recovery reads from a journal, which is outside input: the batch reader on any bytes,
// sealed or not, whole and read for its heads alone, and the test that tells what became of a
// recorded document, whole and piece by piece.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "journal/crc32c.h"
#include "journal/found_state.h"
#include "journal/journal_format.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A batch read back is exactly the bytes the journal would write for its records, each mark
// taken as written; read for its heads alone, it gives the same records.
void CheckBatch(std::string_view area) {
  auto records = ReadJournalBatch(area);
  auto heads = ReadJournalBatch(
      [area](std::uint64_t offset, char* out, std::size_t size) {
        Check(offset <= area.size() && area.size() - offset >= size);
        area.copy(out, size, static_cast<std::size_t>(offset));
        return true;
      },
      area.size(), /*check_originals=*/false);
  if (!records) return;
  Check(heads && heads->size() == records->size());
  std::string written;
  for (const JournalRecord& record : *records) {
    Check(record.original_at <= area.size() && area.size() - record.original_at >= record.size);
    std::string head = JournalRecordHead(record.path, record.stamp, record.size);
    if (record.written) head.replace(0, JournalRecordWritten().size(), JournalRecordWritten());
    if (record.settled) head.replace(0, JournalRecordSettled().size(), JournalRecordSettled());
    Check(!(record.written && record.settled));
    Check(record.mark_at == written.size());
    written += head;
    written += area.substr(static_cast<std::size_t>(record.original_at),
                           static_cast<std::size_t>(record.size));
  }
  std::string crc_input = written;
  for (const JournalRecord& record : *records) {
    crc_input.replace(static_cast<std::size_t>(record.mark_at), 4, "RCRD");
  }
  written += JournalBatchSeal(static_cast<std::uint32_t>(records->size()), written.size(),
                              Crc32c(crc_input));
  Check(area.starts_with(written));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // As found, and with a seal that a crafted journal would carry: the CRC protects against
  // power cuts, not against a journal made to be read.
  CheckBatch(bytes);
  for (std::uint32_t count = 1; count <= 4; ++count) {
    CheckBatch(bytes + JournalBatchSeal(count, bytes.size(), Crc32c(bytes)));
  }
  ReadJournalHeader(bytes);

  // A found document against an original and a converted text, the three cut from the input,
  // told whole and in pieces of the size the fourth byte gives.
  if (size >= 3) {
    std::string_view rest = std::string_view(bytes).substr(3);
    std::size_t found_size = std::min<std::size_t>(data[0], rest.size());
    std::string_view found = rest.substr(0, found_size);
    rest.remove_prefix(found_size);
    std::size_t original_size = std::min<std::size_t>(data[1], rest.size());
    std::string_view original = rest.substr(0, original_size);
    std::string_view converted = rest.substr(original_size);
    bool written = data[2] & 1;
    FoundState state = ClassifyFoundDocument(found, original, converted, written);
    Check((state == FoundState::kOriginal) == (found == original));
    Check(state != FoundState::kConverted || found == converted);
    Check(state == FoundState::kOther ||
          (found.size() >= std::min(original.size(), converted.size()) &&
           found.size() <= std::max(original.size(), converted.size())));
    // A text written whole is torn only by a power cut, which leaves the length of either text.
    Check(!written || state != FoundState::kInterrupted || found.size() == original.size() ||
          found.size() == converted.size());
    std::size_t piece = std::size_t{data[2]} + 1;
    FoundStateScan scan(found.size(), original.size(), converted.size(), written);
    for (std::size_t at = 0; at < found.size(); at += piece) {
      auto cut = [&](std::string_view text) {
        return at < text.size() ? text.substr(at, piece) : std::string_view{};
      };
      scan.Feed(cut(found), cut(original), cut(converted));
    }
    Check(scan.Result() == state);
  }
  return 0;
}
