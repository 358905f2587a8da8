#include "document/journal.h"

#include "document/convert_document.h"
#include "document/file_stamp.h"
#include "document/journal_record.h"

namespace {

constexpr char16_t kJournalPrefix[] = u"cp850toutf8-";
constexpr char16_t kJournalSuffix[] = u".jnl";

bool ReadAll(platform::File file, std::string& bytes) {
  std::uint64_t size = 0;
  if (!platform::SizeOf(file, size) || size > SIZE_MAX / 2) return false;
  bytes.assign(static_cast<std::size_t>(size), '\0');
  return platform::SeekTo(file, 0) && platform::ReadWhole(file, bytes.data(), bytes.size());
}

// Brings one recorded document back to a whole state; false when it cannot be reached now.
bool Repair(const JournalRecord& record) {
  platform::File document =
      platform::OpenFile(record.path, platform::Access::kReadWrite, platform::Sharing::kNone,
                         platform::Disposition::kOpenExisting);
  if (!platform::IsOpen(document)) {
    // Gone, or held by someone: gone is final, held is for a later run.
    return !platform::KindOf(record.path).exists;
  }
  std::string found;
  bool repaired = false;
  if (ReadAll(document, found)) {
    std::string converted;
    ConvertDocument(record.original, converted);
    switch (ClassifyFoundDocument(found, record.original, converted)) {
      case FoundState::kInterrupted:
        repaired = platform::WriteOver(document, record.original);
        if (repaired) ApplyStamp(document, record.stamp);
        break;
      case FoundState::kConverted:
        ApplyStamp(document, record.stamp);  // the run may have died before it did this
        repaired = true;
        break;
      case FoundState::kOriginal:
      case FoundState::kOther:
        repaired = true;
        break;
    }
  }
  platform::CloseFile(document);
  return repaired;
}

}  // namespace

Journal CreateJournal(const std::u16string& temp_dir, std::u16string_view number) {
  Journal journal;
  journal.path = temp_dir + u"\\" + kJournalPrefix;
  journal.path.append(number);
  journal.path += kJournalSuffix;
  journal.file = platform::OpenFile(journal.path, platform::Access::kReadWrite,
                                    platform::Sharing::kNone, platform::Disposition::kCreateNew);
  if (!platform::IsOpen(journal.file)) journal.path.clear();
  return journal;
}

bool RecordOriginal(Journal& journal, const std::u16string& path, std::string_view stamp,
                    std::string_view original) {
  // A record still held belongs to a document that could not be put back: it is kept for the
  // next run, and no other document is overwritten in this one.
  if (!platform::IsOpen(journal.file) || journal.holds_record) return false;
  std::string head = JournalHead(path, stamp, original.size());
  // The head goes last: until it is written whole, the journal holds no record, whatever an
  // earlier record left in the file.
  if (platform::WriteAt(journal.file, head.size(), original) &&
      platform::WriteAt(journal.file, head.size() + original.size(), JournalTail()) &&
      platform::WriteAt(journal.file, 0, head)) {
    journal.holds_record = true;
    return true;
  }
  ClearJournal(journal);
  return false;
}

void ClearJournal(Journal& journal) {
  // Blanking the head's mark drops the record; the file keeps its size, so that the next record
  // needs no new room on the disk.
  if (platform::WriteAt(journal.file, 0, JournalNoRecord())) journal.holds_record = false;
}

void CloseJournal(Journal& journal) {
  if (!platform::IsOpen(journal.file)) return;
  platform::CloseFile(journal.file);
  if (!journal.holds_record) platform::DeletePath(journal.path);
}

void RecoverJournals(const std::u16string& temp_dir) {
  std::u16string pattern = temp_dir + u"\\" + kJournalPrefix + u"*" + kJournalSuffix;
  for (const std::u16string& name : platform::FileNamesMatching(pattern)) {
    std::u16string path = temp_dir + u"\\" + name;
    platform::File file =
        platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                           platform::Disposition::kOpenExisting);
    if (!platform::IsOpen(file)) continue;  // a run that is still going
    std::string bytes;
    bool done = ReadAll(file, bytes);
    if (done) {
      // A record cut short was written before its document was touched: nothing to repair.
      if (auto record = ReadJournalRecord(bytes)) done = Repair(*record);
    }
    platform::CloseFile(file);
    if (done) platform::DeletePath(path);
  }
}
