// The journal's record of one rewrite in flight: which document, its time stamp and its original
// bytes, written before the document is touched. A run that is killed part way through a rewrite
// leaves the record behind, and the next run puts the document back from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Record layout, all numbers little-endian:
//   "C850JRNL" | u32 path units | path, UTF-16LE | 14-byte stamp | u64 size | original bytes |
//   "C850DONE"
// The head is written last and the closing mark before it, so that a record cut short while it
// was written is no record (its document is untouched then). Bytes after the closing mark,
// left by an earlier and longer record, are no part of it. A head whose mark is blanked out
// (JournalNoRecord) holds no record.
std::string JournalHead(const std::u16string& path, std::string_view stamp, std::uint64_t size);
std::string_view JournalTail();
std::string_view JournalNoRecord();

struct JournalRecord {
  std::u16string path;
  std::string stamp;
  std::string_view original;  // a view into the record's bytes
};
std::optional<JournalRecord> ReadJournalRecord(std::string_view bytes);

// What a document found after an interrupted run looks like, against the original text that the
// journal kept and the converted text that the rewrite was writing.
enum class FoundState {
  kOriginal,     // the rewrite had not begun
  kConverted,    // the rewrite was complete
  kInterrupted,  // a mix of the two at their own offsets, as a write, a cut or the putting
                 // back of the original leaves it when it does not finish: the original must be
                 // put back
  kOther,        // changed since by someone else: left alone
};
FoundState ClassifyFoundDocument(std::string_view found, std::string_view original,
                                 std::string_view converted);
