#include "journal/journal.h"

#include <algorithm>

#include "document/document_path.h"
#include "journal/crc32c.h"
#include "journal/journal_owner.h"

namespace {

// Makes the journal at path: created anew with the permissions given (descriptor), open to
// readers (who learn from it which documents a live run holds) but to no one who would delete it,
// locked as a live run's before its first byte is written, then marked and given its header. One
// that cannot be made whole is deleted through its own handle.
Journal MakeJournalAt(const std::u16string& path, const JobIdentity& job,
                      const std::u16string& descriptor, bool& taken_name) {
  Journal journal;
  journal.file =
      platform::OpenFile(path, platform::Access::kReadWriteDelete, platform::Sharing::kReadWrite,
                         platform::Disposition::kCreateNew, {.security = descriptor});
  if (!platform::IsOpen(journal.file)) {
    taken_name = taken_name || platform::KindOf(path).exists;
    return journal;
  }
  std::string head(JournalFileMark());
  head.resize(kJournalHeaderOffset, '\0');
  head += JournalHeader(job);
  if (platform::LockByte(journal.file, kJournalLiveByte) != platform::LockTaken::kTaken ||
      !platform::WriteAt(journal.file, 0, head)) {
    platform::DeleteByHandle(journal.file);
    platform::CloseFile(journal.file);
    return journal;
  }
  journal.path = path;
  return journal;
}

}  // namespace

Journal CreateJournal(const JobPlace& job, std::u16string_view number, bool& taken_name) {
  taken_name = false;
  Journal journal;
  // The originals it will hold are no one else's to read: its permissions are its own from the
  // moment it exists, whoever may read the folder it lies in.
  std::u16string descriptor = PrivateJournalDescriptor(platform::UserSid());
  if (descriptor.empty()) return journal;
  std::u16string name = JournalName(number);
  // In the job, where every later run finds it whatever its TEMP: beside DOCUMENT, or in it.
  for (const std::u16string* folder : {&job.root, &job.documents}) {
    if (folder->empty()) continue;
    journal = MakeJournalAt(JoinPath(*folder, name), job.identity, descriptor, taken_name);
    if (platform::IsOpen(journal.file) || taken_name) return journal;
  }
  // Only a journal that names its job can lie in TEMP: it is found there by the job's identity.
  if (!job.identity.Known()) return {};
  journal = MakeJournalAt(JoinPath(job.temp_dir, name), job.identity, descriptor, taken_name);
  journal.in_temp = platform::IsOpen(journal.file);
  return journal;
}

std::u16string RecordPath(const JobPlace& job, std::u16string_view path) {
  return std::u16string(path.substr(std::min(path.size(), job.root.size())));
}

bool RecordBatch(Journal& journal, const JobPlace& job,
                 const std::vector<RecordedDocument>& documents,
                 std::vector<std::uint64_t>& marks) {
  marks.clear();
  if (!platform::IsOpen(journal.file) || journal.keep || documents.empty()) return false;
  // The whole batch in one write: its records, then its seal.
  std::string& batch = journal.batch;
  batch.clear();
  for (const RecordedDocument& document : documents) {
    marks.push_back(batch.size());
    batch +=
        JournalRecordHead(RecordPath(job, document.path), document.stamp, document.original.size());
    batch += document.original;
  }
  batch +=
      JournalBatchSeal(static_cast<std::uint32_t>(documents.size()), batch.size(), Crc32c(batch));
  // The seal and the records must be on the disk before the first document is overwritten: the
  // system's cache writes files back in no promised order.
  bool recorded = platform::WriteAt(journal.file, kJournalBatchOffset, batch) &&
                  platform::FlushFile(journal.file);
  // A batch of a few large originals gives its memory back; small ones keep it for the next.
  if (batch.capacity() > 2 * kJournalBatchBytes) std::string().swap(batch);
  return recorded;
}

bool RecordLargeDocument(Journal& journal, const JobPlace& job, std::u16string_view path,
                         FileStamp stamp, platform::File document, std::uint64_t size,
                         std::uint64_t& mark, std::uint64_t& original_at) {
  if (!platform::IsOpen(journal.file) || journal.keep) return false;
  std::string head = JournalRecordHead(RecordPath(job, path), stamp, size);
  if (!platform::WriteAt(journal.file, kJournalBatchOffset, head) ||
      !platform::SeekTo(document, 0)) {
    return false;
  }
  mark = 0;
  original_at = head.size();
  std::uint32_t crc = Crc32c(head);
  std::string piece;
  for (std::uint64_t done = 0; done < size;) {
    piece.resize(NextPieceSize(size, done));
    if (!platform::ReadWhole(document, piece.data(), piece.size()) ||
        !platform::WriteWhole(journal.file, piece.data(), piece.size())) {
      return false;
    }
    crc = Crc32c(piece, crc);
    done += piece.size();
  }
  std::string seal = JournalBatchSeal(1, head.size() + size, crc);
  return platform::WriteWhole(journal.file, seal.data(), seal.size()) &&
         platform::FlushFile(journal.file);
}

bool ReadRecordedOriginal(platform::File journal, std::uint64_t offset, char* out,
                          std::size_t size) {
  return platform::ReadAt(journal, kJournalBatchOffset + offset, out, size);
}

bool WriteRecordedBack(platform::File journal, std::uint64_t original_at, std::uint64_t size,
                       platform::File document) {
  std::string piece;
  for (std::uint64_t done = 0; done < size; done += piece.size()) {
    piece.resize(NextPieceSize(size, done));
    if (!ReadRecordedOriginal(journal, original_at + done, piece.data(), piece.size()) ||
        !platform::SeekTo(document, done) ||
        !platform::WriteWhole(document, piece.data(), piece.size())) {
      return false;
    }
  }
  return platform::CutAt(document, size);
}

void MarkWritten(platform::File journal, std::uint64_t mark) {
  platform::WriteAt(journal, kJournalBatchOffset + mark, JournalRecordWritten());
}

void MarkSettled(platform::File journal, std::uint64_t mark) {
  platform::WriteAt(journal, kJournalBatchOffset + mark, JournalRecordSettled());
}

void CloseJournal(Journal& journal) {
  if (!platform::IsOpen(journal.file)) return;
  // Through the journal's own handle, never by its name: whatever the name leads to by now is not
  // the run's to delete. Not on close: a run that is killed closes its handles too.
  if (!journal.keep) platform::DeleteByHandle(journal.file);
  platform::CloseFile(journal.file);
}
