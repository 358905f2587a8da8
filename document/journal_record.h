// The bytes of the run's journal: a file of the run's own in TEMP that holds the original bytes of
// the documents being rewritten, from before their first byte is overwritten until they are whole
// again. A run that stops part way leaves its records behind, and the next run puts the documents
// back from them.
//
// Layout, all numbers little-endian:
//   offset 0:    the file mark, kJournalFileMarkSize bytes, written when the journal is made.
//                A file in TEMP without it is not a journal, whatever its name, and is left alone.
//   offset kJournalBatchOffset: one batch of records, then its seal:
//     record: "RCRD" | u32 path units | path, UTF-16LE | u64 stamp | u64 size | original bytes
//     seal:   "SEAL" | u32 record count | u64 bytes of the records | u32 CRC-32C
//   The CRC covers the records and the seal's count and length, so that a batch that a crash or a
//   power cut left torn, or that is made of the remains of two batches, is no batch. The seal is
//   written last. Blanking the first record's mark (JournalBatchDropped) drops the whole batch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kJournalFileMarkSize = 32;
inline constexpr std::uint64_t kJournalBatchOffset = 4096;
// A batch holds up to this many documents, and up to this many bytes of their original texts
// (a larger document makes a batch of its own).
inline constexpr std::size_t kJournalBatchDocuments = 64;
inline constexpr std::uint64_t kJournalBatchBytes = std::uint64_t{4} << 20;

std::string_view JournalFileMark();
bool HasJournalFileMark(std::string_view first_bytes);

// Journal files are named cp850toutf8-<number>.jnl, the number being that of the run's list file.
inline constexpr std::u16string_view kJournalNamePrefix = u"cp850toutf8-";
inline constexpr std::u16string_view kJournalNameSuffix = u".jnl";
std::u16string JournalName(std::u16string_view number);
// Whether a file name is exactly that of a journal (a search by pattern also matches other names
// through their short 8.3 forms).
bool IsJournalName(std::u16string_view name);

// Everything of a record that comes before the original bytes.
std::string JournalRecordHead(std::u16string_view path, std::uint64_t stamp, std::uint64_t size);
// The seal of a batch whose records are records_size bytes long and whose CRC, taken over those
// bytes, is records_crc.
std::string JournalBatchSeal(std::uint32_t count, std::uint64_t records_size,
                             std::uint32_t records_crc);
// Written at kJournalBatchOffset, it drops the batch there.
std::string_view JournalBatchDropped();

struct JournalRecord {
  std::u16string path;
  std::uint64_t stamp = 0;    // the file time to give the document back, 0 for none
  std::string_view original;  // a view into the batch's bytes
};
// The records of the batch that begins at the start of area, or nothing when there is no whole,
// sealed batch there. Bytes after the seal, left by an earlier and longer batch, are no part of it.
std::optional<std::vector<JournalRecord>> ReadJournalBatch(std::string_view area);

// What a document found after an interrupted run looks like, against the original text that the
// journal kept and the converted text that the rewrite was writing.
enum class FoundState {
  kOriginal,     // the rewrite had not begun
  kConverted,    // the rewrite was complete
  kInterrupted,  // a mix of the two at their own offsets, as a write, a cut or the putting
                 // back of the original leaves it when it does not finish, or sector by sector,
                 // with zeros, as a power cut leaves it: the original must be put back
  kOther,        // changed since by someone else: left alone
};
FoundState ClassifyFoundDocument(std::string_view found, std::string_view original,
                                 std::string_view converted);
