// Fuzzes what recovery reads from a journal in TEMP, which is outside input: the batch reader on
// any bytes, sealed or not, and the test that tells what became of a recorded document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/crc32c.h"
#include "document/journal_record.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

// A batch read back is exactly the bytes the journal would write for its records.
void CheckBatch(std::string_view area) {
  auto records = ReadJournalBatch(area);
  if (!records) return;
  std::string written;
  for (const JournalRecord& record : *records) {
    Check(record.original.data() >= area.data() &&
          record.original.data() + record.original.size() <= area.data() + area.size());
    written += JournalRecordHead(record.path, record.stamp, record.original.size());
    written += record.original;
  }
  written += JournalBatchSeal(static_cast<std::uint32_t>(records->size()), written.size(),
                              Crc32c(written));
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

  // A found document against an original and a converted text, the three cut from the input.
  if (size >= 2) {
    std::string_view rest = std::string_view(bytes).substr(2);
    std::size_t found_size = std::min<std::size_t>(data[0], rest.size());
    std::string_view found = rest.substr(0, found_size);
    rest.remove_prefix(found_size);
    std::size_t original_size = std::min<std::size_t>(data[1], rest.size());
    std::string_view original = rest.substr(0, original_size);
    std::string_view converted = rest.substr(original_size);
    FoundState state = ClassifyFoundDocument(found, original, converted);
    Check((state == FoundState::kOriginal) == (found == original));
    Check(state != FoundState::kConverted || found == converted);
    Check(state == FoundState::kOther ||
          (found.size() >= std::min(original.size(), converted.size()) &&
           found.size() <= std::max(original.size(), converted.size())));
  }
  return 0;
}
