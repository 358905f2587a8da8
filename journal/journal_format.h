// The bytes of a run's journal: a file of the run's own, kept in the job (beside its DOCUMENT
// folder, or in it when the job's root takes no file), that holds the original bytes of the
// documents being rewritten, from before their first byte is overwritten until they are whole and
// on the disk again. A run that stops part way leaves its records behind, and the next run of the
// job puts the documents back from them.
//
// Layout, all numbers little-endian:
//   offset 0:  the file mark, kJournalFileMarkSize bytes, written when the journal is made. A file
//              without it is not a journal, whatever its name, and is left alone.
//   offset kJournalHeaderOffset: the header, the identity of the job's document folder (its
//              volume and its number there), which tells the job of a journal that had to be kept
//              in TEMP rather than in the job's root.
//   offset kJournalBatchOffset: one batch of records, then its seal:
//     record: mark | u32 path units | path, UTF-16LE | u64 stamp | u64 size | original bytes
//     seal:   "SEAL" | u32 record count | u64 bytes of the records | u32 CRC-32C
//   A record's path is relative to the job's root (DOCUMENT\...), so that the journal holds for the
//   job however its root is spelt, and wherever it is moved. Its mark is "RCRD" while the document
//   may be half written, "WRIT" once its converted text is written whole (in the system's cache:
//   only a power cut can tear it now, never a kill), and "DONE" once the document is whole and on
//   the disk again. Those marks are written over the first without a flush: a mark that does not
//   reach the disk leaves the record in its earlier state, which tells less but never wrong.
//   The CRC covers the records, every mark taken as "RCRD", and the seal's count and length, so
//   that a batch that a crash or a power cut left torn, or that is made of the remains of two
//   batches, is no batch. The seal is written last.
//
// Journals of the program's first release (mark "JOURNAL 2") lay in TEMP only, with no header and
// full paths in their records; they are still read, so that a journal kept then is not lost.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/job_identity.h"

inline constexpr std::size_t kJournalFileMarkSize = 32;
inline constexpr std::uint64_t kJournalHeaderOffset = 32;
inline constexpr std::uint64_t kJournalBatchOffset = 4096;
// A batch holds up to this many documents, and up to this many bytes of their original texts. A
// larger document makes a batch of its own, read, recorded and written in pieces.
inline constexpr std::size_t kJournalBatchDocuments = 64;
inline constexpr std::uint64_t kJournalBatchBytes = std::uint64_t{4} << 20;
// The pieces in which a larger document, and its record, are read, copied, converted and
// written, so that one of any size is handled in bounded memory.
inline constexpr std::size_t kPieceBytes = std::size_t{4} << 20;
// How many bytes the next piece of a text of size bytes holds, done of them being dealt with.
constexpr std::size_t NextPieceSize(std::uint64_t size, std::uint64_t done,
                                    std::size_t piece = kPieceBytes) {
  return static_cast<std::size_t>(std::min<std::uint64_t>(piece, size - done));
}

enum class JournalVersion {
  kNone,       // not a journal
  kFullPaths,  // the first release's: full paths, no header
  kCurrent,    // paths relative to the job's root, and a header
};
std::string_view JournalFileMark();
JournalVersion JournalVersionOf(std::string_view first_bytes);

// The header, which names the job by its identity.
inline constexpr std::size_t kJournalHeaderSize = 32;
std::string JournalHeader(const JobIdentity& job);
// The job of a header, or nothing when the bytes are no whole header.
std::optional<JobIdentity> ReadJournalHeader(std::string_view bytes);

// Journal files are named cp850toutf8-<number>.jnl, the number being that of the run's list file.
inline constexpr std::u16string_view kJournalNamePrefix = u"cp850toutf8-";
inline constexpr std::u16string_view kJournalNameSuffix = u".jnl";
std::u16string JournalName(std::u16string_view number);
// Whether a file name is exactly that of a journal: its number in decimal digits without a
// leading zero (a search by pattern also matches other names, and others through their short
// 8.3 forms).
bool IsJournalName(std::u16string_view name);

// Everything of a record that comes before the original bytes.
std::string JournalRecordHead(std::u16string_view path, std::uint64_t stamp, std::uint64_t size);
// The seal of a batch whose records are records_size bytes long and whose CRC, taken over those
// bytes, is records_crc.
std::string JournalBatchSeal(std::uint32_t count, std::uint64_t records_size,
                             std::uint32_t records_crc);
// Written over a record's mark: the document's converted text is written whole, and the document
// is whole and on the disk.
std::string_view JournalRecordWritten();
std::string_view JournalRecordSettled();

struct JournalRecord {
  std::u16string path;
  std::uint64_t stamp = 0;        // the file time to give the document back, 0 for none
  std::uint64_t mark_at = 0;      // where the record's mark lies, from the start of the batch
  std::uint64_t original_at = 0;  // where its original bytes lie, from the start of the batch
  std::uint64_t size = 0;         // how many they are
  bool written = false;           // marked as written whole
  bool settled = false;           // marked as whole and on the disk
};
// Reads size bytes of the batch area at offset into out; false when it cannot.
using AreaReader = std::function<bool(std::uint64_t offset, char* out, std::size_t size)>;
// The records of the batch that begins at the start of an area of area_size bytes, or nothing when
// there is no whole, sealed batch there. Bytes after the seal, left by an earlier and longer batch,
// are no part of it. The original bytes are read in pieces, so that a batch of any size is read
// in bounded memory. Without check_originals they are not read at all: only the records' heads
// and the seal's count and length are checked, not its CRC (for a live run's journal, which is
// only looked at to learn which documents it records).
std::optional<std::vector<JournalRecord>> ReadJournalBatch(const AreaReader& read,
                                                           std::uint64_t area_size,
                                                           bool check_originals = true);
// The same for an area held in memory.
std::optional<std::vector<JournalRecord>> ReadJournalBatch(std::string_view area);
