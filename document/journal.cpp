#include "document/journal.h"

#include <new>
#include <optional>
#include <vector>

#include "document/convert_document.h"
#include "document/crc32c.h"
#include "document/document_path.h"
#include "document/file_stamp.h"
#include "document/journal_record.h"
#include "platform/text.h"

namespace {

// The largest journal a run makes: one record of the largest document, with room for its path.
constexpr std::uint64_t kLargestJournal =
    kJournalBatchOffset + (std::uint64_t{1} << 31) + 65536 * 2;

bool ReadAt(platform::File file, std::uint64_t offset, std::string& bytes) {
  return platform::SeekTo(file, offset) && platform::ReadWhole(file, bytes.data(), bytes.size());
}

enum class Repair { kSettled, kKept };

// Brings one recorded document back to a whole state.
Repair RepairDocument(DocumentScope& scope, const JournalRecord& record) {
  OpenedDocument document =
      OpenDocument(scope, record.path, platform::Access::kReadWrite, platform::Sharing::kNone,
                   /*wait_while_held=*/true);
  if (!document.opened) {
    platform::CloseFile(document.file);
    // Gone is final; held, or refused, is for a later run.
    return document.exists ? Repair::kKept : Repair::kSettled;
  }
  Repair result = Repair::kKept;
  // A rewrite never makes a document longer than its converted text, at most three bytes for
  // each byte of the original: anything longer has been changed since, and is left alone.
  if (document.facts.size > 3 * std::uint64_t{record.original.size()} + kOldDeclaration.size()) {
    result = Repair::kSettled;
  } else if (document.within) {
    std::string found(static_cast<std::size_t>(document.facts.size), '\0');
    std::string converted;
    if (ReadAt(document.file, 0, found)) {
      ConvertDocument(record.original, converted);
      bool whole = true;
      switch (ClassifyFoundDocument(found, record.original, converted)) {
        case FoundState::kInterrupted:
          whole = platform::WriteOver(document.file, record.original);
          break;
        case FoundState::kConverted:
        case FoundState::kOriginal:
          break;
        case FoundState::kOther:
          whole = false;
          result = Repair::kSettled;  // not ours to put back: left alone
          break;
      }
      // A document that the rewrite had touched, or that a power cut left with the time of its
      // write, gets its own time back; then it goes on the disk before its record is dropped.
      if (whole) {
        ApplyStamp(document.file, record.stamp);
        if (platform::FlushFile(document.file)) result = Repair::kSettled;
      }
    }
  }
  platform::CloseFile(document.file);
  return result;
}

// What a journal found in TEMP is to this run.
enum class Finding {
  kForeign,  // not a journal of this user and this job: left as it is
  kSettled,  // a journal of the job, with nothing more to put back: deleted
  kKept,     // a journal of the job whose documents could not all be put back: kept
};

Finding RecoverJournal(platform::File file, DocumentScope& scope) {
  platform::FileFacts facts;
  std::string mark(kJournalFileMarkSize, '\0');
  if (!platform::FactsOf(file, facts) || facts.directory || facts.reparse_point ||
      facts.size < kJournalFileMarkSize || facts.size > kLargestJournal ||
      !platform::IsOwnedByCurrentUser(file) || !ReadAt(file, 0, mark) ||
      !HasJournalFileMark(mark)) {
    return Finding::kForeign;
  }
  if (facts.size <= kJournalBatchOffset) return Finding::kSettled;
  std::string area(static_cast<std::size_t>(facts.size - kJournalBatchOffset), '\0');
  if (!ReadAt(file, kJournalBatchOffset, area)) return Finding::kForeign;
  // A batch that is not whole was written before any of its documents was touched.
  std::optional<std::vector<JournalRecord>> records = ReadJournalBatch(area);
  if (!records) return Finding::kSettled;
  for (const JournalRecord& record : *records) {
    if (!IsDocumentPath(record.path, scope.document_root, platform::EqualFolded)) {
      return Finding::kForeign;
    }
  }
  Finding finding = Finding::kSettled;
  for (const JournalRecord& record : *records) {
    if (RepairDocument(scope, record) == Repair::kKept) finding = Finding::kKept;
  }
  return finding;
}

}  // namespace

Journal CreateJournal(const std::u16string& temp_dir, std::u16string_view number) {
  Journal journal;
  journal.path = JoinPath(temp_dir, JournalName(number));
  journal.file = platform::OpenFile(journal.path, platform::Access::kReadWrite,
                                    platform::Sharing::kNone, platform::Disposition::kCreateNew);
  if (!platform::IsOpen(journal.file)) {
    journal.path.clear();
  } else if (!platform::WriteAt(journal.file, 0, JournalFileMark())) {
    platform::CloseFile(journal.file);
    platform::DeletePath(journal.path);
    journal.path.clear();
  }
  return journal;
}

bool RecordBatch(Journal& journal, const std::vector<RecordedDocument>& documents) {
  if (!platform::IsOpen(journal.file) || journal.keep || documents.empty()) return false;
  std::uint64_t at = kJournalBatchOffset;
  std::uint32_t crc = 0;
  for (const RecordedDocument& document : documents) {
    std::string head = JournalRecordHead(document.path, document.stamp, document.original.size());
    if (!platform::WriteAt(journal.file, at, head) ||
        !platform::WriteAt(journal.file, at + head.size(), document.original)) {
      return false;
    }
    crc = Crc32c(document.original, Crc32c(head, crc));
    at += head.size() + document.original.size();
  }
  std::string seal =
      JournalBatchSeal(static_cast<std::uint32_t>(documents.size()), at - kJournalBatchOffset, crc);
  // The seal and the records must be on the disk before the first document is overwritten: the
  // system's cache writes files back in no promised order.
  return platform::WriteAt(journal.file, at, seal) && platform::FlushFile(journal.file);
}

void CloseJournal(Journal& journal) {
  if (!platform::IsOpen(journal.file)) return;
  platform::CloseFile(journal.file);
  if (!journal.keep) platform::DeletePath(journal.path);
}

int RecoverJournals(const std::u16string& temp_dir, DocumentScope& scope) {
  int kept = 0;
  for (const std::u16string& name :
       platform::FileNamesMatching(JoinPath(temp_dir, std::u16string(kJournalNamePrefix) + u"*" +
                                                          std::u16string(kJournalNameSuffix)))) {
    if (!IsJournalName(name)) continue;
    std::u16string path = JoinPath(temp_dir, name);
    // Without sharing: a run that is still going holds its journal, and the open fails. A link
    // is opened as itself, and is no journal.
    platform::File file =
        platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                           platform::Disposition::kOpenExisting, {.link_itself = true});
    if (!platform::IsOpen(file)) continue;
    Finding finding = Finding::kKept;
    try {
      finding = RecoverJournal(file, scope);
    } catch (const std::bad_alloc&) {
      // Too little memory to hold the record and its document now: a later run tries again.
    }
    platform::CloseFile(file);
    if (finding == Finding::kSettled) platform::DeletePath(path);
    if (finding == Finding::kKept) ++kept;
  }
  return kept;
}
