#include "journal/put_back.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "convert/convert.h"
#include "document/convert_document.h"
#include "journal/found_state.h"
#include "journal/journal.h"

namespace {

// Records up to a batch's bytes are compared whole in memory; larger ones, and their documents,
// are read in pieces.
constexpr std::uint64_t kWholeRecord = kJournalBatchBytes;

// The converted text of a record's original, piece by piece, for comparing a large document
// found after a stop with what its rewrite was writing.
class ConvertedStream {
 public:
  ConvertedStream(platform::File journal, const JournalRecord& record, std::uint64_t declaration)
      : journal_(journal), record_(record), converter_(declaration) {}
  // The converted text's bytes from offset at on, at most size of them: offsets only grow.
  // Nothing when the journal cannot be read.
  std::optional<std::string_view> At(std::uint64_t at, std::size_t size) {
    while (from_ + text_.size() < at + size && read_ < record_.size) {
      std::string piece(NextPieceSize(record_.size, read_), '\0');
      if (!ReadRecordedOriginal(journal_, record_.original_at + read_, piece.data(),
                                piece.size())) {
        return std::nullopt;
      }
      converter_.Convert(piece, text_);
      read_ += piece.size();
    }
    std::size_t drop = static_cast<std::size_t>(std::min<std::uint64_t>(at - from_, text_.size()));
    text_.erase(0, drop);
    from_ += drop;
    return std::string_view(text_).substr(0, size);
  }

 private:
  platform::File journal_;
  const JournalRecord& record_;
  DocumentConverter converter_;
  std::string text_;  // converted bytes from from_ on
  std::uint64_t from_ = 0;
  std::uint64_t read_ = 0;  // how much of the original has been converted
};

// What the recovery needs of a record's original to tell what its document has become: for a
// record of up to a batch's bytes, the original and its converted text, whole; for a larger one,
// where its declaration lies and how long its converted text is, found in pieces.
struct RecordedText {
  bool declared = false;
  std::string original;
  std::string converted;
  std::uint64_t declaration_at = 0;
  std::uint64_t converted_size = 0;
};

// Reads what the recovery needs of the record's original; nothing when the journal cannot be read.
std::optional<RecordedText> ReadRecordedText(platform::File journal, const JournalRecord& record) {
  RecordedText text;
  if (record.size <= kWholeRecord) {
    text.original.assign(static_cast<std::size_t>(record.size), '\0');
    if (!ReadRecordedOriginal(journal, record.original_at, text.original.data(),
                              text.original.size())) {
      return std::nullopt;
    }
    text.declared = ConvertDocument(text.original, text.converted);
    text.converted_size = text.converted.size();
    return text;
  }
  // The converted text's size is each byte's own, and the new declaration is one byte shorter
  // than the old.
  DeclarationFinder finder;
  std::string piece;
  for (std::uint64_t done = 0; done < record.size; done += piece.size()) {
    piece.resize(NextPieceSize(record.size, done));
    if (!ReadRecordedOriginal(journal, record.original_at + done, piece.data(), piece.size())) {
      return std::nullopt;
    }
    finder.Feed(piece);
    text.converted_size += Utf8SizeOfCp850(piece);
  }
  text.declared = finder.found();
  text.declaration_at = finder.at();
  text.converted_size = text.declared ? text.converted_size - 1 : 0;
  return text;
}

// What a large recorded document found at document, found_size bytes long, is: read in pieces,
// beside its original from the journal and the converted text made from it as it goes.
std::optional<FoundState> ClassifyLarge(platform::File journal, const JournalRecord& record,
                                        const RecordedText& text, platform::File document,
                                        std::uint64_t found_size) {
  std::uint64_t converted_size = text.converted_size;
  FoundStateScan scan(found_size, record.size, converted_size, record.written);
  if (found_size < std::min(record.size, converted_size) ||
      found_size > std::max(record.size, converted_size)) {
    return scan.Result();
  }
  ConvertedStream converted(journal, record, text.declaration_at);
  std::string found;
  std::string original;
  if (!platform::SeekTo(document, 0)) return std::nullopt;
  for (std::uint64_t at = 0; at < found_size; at += found.size()) {
    found.resize(NextPieceSize(found_size, at));
    if (!platform::ReadWhole(document, found.data(), found.size())) return std::nullopt;
    original.resize(static_cast<std::size_t>(
        std::min<std::uint64_t>(found.size(), record.size > at ? record.size - at : 0)));
    if (!original.empty() &&
        !ReadRecordedOriginal(journal, record.original_at + at, original.data(), original.size())) {
      return std::nullopt;
    }
    std::optional<std::string_view> converted_piece;
    if (at < converted_size) {
      converted_piece = converted.At(
          at, static_cast<std::size_t>(std::min<std::uint64_t>(found.size(), converted_size - at)));
      if (!converted_piece) return std::nullopt;
    }
    scan.Feed(found, original, converted_piece.value_or(std::string_view{}));
  }
  return scan.Result();
}

// What the recorded document found at document is, against its record's original and converted
// text; false when that cannot be told (a read failed). An interrupted rewrite gets its original
// back; written says whether it did.
bool TellAndPutBack(platform::File journal, const JournalRecord& record, const RecordedText& text,
                    const OpenedDocument& document, FoundState& state, bool& written) {
  written = true;
  if (record.size > kWholeRecord) {
    std::optional<FoundState> told =
        ClassifyLarge(journal, record, text, document.file, document.facts.size);
    if (!told) return false;
    state = *told;
    if (state == FoundState::kInterrupted) {
      written = WriteRecordedBack(journal, record.original_at, record.size, document.file);
    }
    return true;
  }
  if (document.facts.size > std::max(text.original.size(), text.converted.size())) {
    state = FoundState::kOther;  // longer than anything the rewrite wrote
    return true;
  }
  std::string found(static_cast<std::size_t>(document.facts.size), '\0');
  if (!platform::ReadAt(document.file, 0, found.data(), found.size())) return false;
  state = ClassifyFoundDocument(found, text.original, text.converted, record.written);
  if (state == FoundState::kInterrupted)
    written = platform::WriteOver(document.file, text.original);
  return true;
}

}  // namespace

Repair RepairDocument(DocumentScope& scope, platform::File journal, const JournalRecord& record,
                      const std::u16string& path) {
  Repair repair;
  // A run records only documents of under 2 GiB whose original declares code page 850: a record
  // of anything else comes from no run, and its document is not opened at all.
  if (!IsReadableDocumentSize(record.size)) {
    repair.reason = Reason::kTooLarge;
    return repair;
  }
  std::optional<RecordedText> text = ReadRecordedText(journal, record);
  if (!text || !text->declared) {
    repair.reason = text ? Reason::kUndeclaredOriginal : Reason::kUnreadable;
    return repair;
  }
  OpenedDocument document =
      OpenDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kNone,
                   /*wait_while_held=*/true);
  FoundState state = FoundState::kOther;
  bool written = false;
  if (!document.opened) {
    repair.reason = document.held     ? Reason::kHeld
                    : document.exists ? Reason::kNotWritable
                                      : Reason::kMissing;
  } else if (document.facts.directory) {
    repair.reason = Reason::kChangedSince;
  } else if (!WritesWithin(scope, document, path, repair.reason)) {
    // A folder above it may lead out of the job since: the journal's bytes go nowhere else.
  } else if (!TellAndPutBack(journal, record, *text, document, state, written)) {
    repair.reason = Reason::kUnreadable;
  } else if (state == FoundState::kOther) {
    repair.reason = Reason::kChangedSince;
  } else if (!written) {
    repair.reason = Reason::kWriteBackFailed;
  } else {
    // A document that the rewrite had touched, or that a power cut left with the time of its
    // write, gets its own time back; then it goes on the disk before its record is marked.
    platform::SetAllTimes(document.file, record.stamp);
    repair.settled = platform::FlushFile(document.file);
    repair.put_back = state == FoundState::kInterrupted;
    repair.reason = Reason::kNotFlushed;
  }
  platform::CloseFile(document.file);
  return repair;
}
