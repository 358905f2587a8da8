#include "journal/recovery.h"

#include <algorithm>
#include <new>
#include <optional>

#include "convert/convert.h"
#include "document/convert_document.h"
#include "document/document_path.h"
#include "journal/found_state.h"
#include "journal/journal_owner.h"
#include "platform/text.h"

namespace {

// Records up to a batch's bytes are compared whole in memory; larger ones, and their documents,
// are read in pieces.
constexpr std::uint64_t kWholeRecord = kJournalBatchBytes;

bool ReadAt(platform::File file, std::uint64_t offset, std::string& bytes) {
  return platform::SeekTo(file, offset) && platform::ReadWhole(file, bytes.data(), bytes.size());
}

// The batch of a journal of size bytes; an empty list when it holds none (a batch that is not
// whole was written before any of its documents was touched), nothing when it cannot be read.
std::optional<std::vector<JournalRecord>> BatchOf(platform::File file, std::uint64_t size,
                                                  bool check_originals) {
  if (size <= kJournalBatchOffset) return std::vector<JournalRecord>{};
  bool failed = false;
  auto records = ReadJournalBatch(
      [file, &failed](std::uint64_t offset, char* out, std::size_t count) {
        failed = failed || !(platform::SeekTo(file, kJournalBatchOffset + offset) &&
                             platform::ReadWhole(file, out, count));
        return !failed;
      },
      size - kJournalBatchOffset, check_originals);
  if (failed) return std::nullopt;
  return records ? std::move(*records) : std::vector<JournalRecord>{};
}

// The full path of the document a record names, or empty when it names no document of the job.
std::u16string DocumentPathOf(const JobPlace& job, const DocumentScope& scope,
                              JournalVersion version, const JournalRecord& record) {
  std::u16string path = version == JournalVersion::kCurrent ? job.root + record.path : record.path;
  return IsDocumentPath(path, scope.document_root, platform::EqualFolded) ? path : std::u16string();
}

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

// What a large recorded document found at document, found_size bytes long, is: read in pieces,
// beside its original from the journal and the converted text made from it as it goes.
std::optional<FoundState> ClassifyLarge(platform::File journal, const JournalRecord& record,
                                        platform::File document, std::uint64_t found_size) {
  // A first pass over the original finds its declaration and the converted text's size (each
  // byte's own; the new declaration is one byte shorter than the old).
  DeclarationFinder finder;
  std::uint64_t converted_size = 0;
  std::string piece;
  for (std::uint64_t done = 0; done < record.size; done += piece.size()) {
    piece.resize(NextPieceSize(record.size, done));
    if (!ReadRecordedOriginal(journal, record.original_at + done, piece.data(), piece.size())) {
      return std::nullopt;
    }
    finder.Feed(piece);
    converted_size += Utf8SizeOfCp850(piece);
  }
  bool declared = finder.found();
  converted_size = declared ? converted_size - 1 : 0;
  FoundStateScan scan(found_size, record.size, converted_size, record.written);
  if (found_size < std::min(record.size, converted_size) ||
      found_size > std::max(record.size, converted_size)) {
    return scan.Result();
  }
  ConvertedStream converted(journal, record, finder.at());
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

// What the recorded document found at document is, against its record; false when that cannot be
// told (a read failed). An interrupted rewrite gets its original back; written says whether it
// did.
bool TellAndPutBack(platform::File journal, const JournalRecord& record,
                    const OpenedDocument& document, FoundState& state, bool& written) {
  written = true;
  if (record.size > kWholeRecord) {
    std::optional<FoundState> told =
        ClassifyLarge(journal, record, document.file, document.facts.size);
    if (!told) return false;
    state = *told;
    if (state == FoundState::kInterrupted) {
      written = WriteRecordedBack(journal, record.original_at, record.size, document.file);
    }
    return true;
  }
  std::string original(static_cast<std::size_t>(record.size), '\0');
  std::string converted;
  if (!ReadRecordedOriginal(journal, record.original_at, original.data(), original.size())) {
    return false;
  }
  ConvertDocument(original, converted);
  if (document.facts.size > std::max(original.size(), converted.size())) {
    state = FoundState::kOther;  // longer than anything the rewrite wrote
    return true;
  }
  std::string found(static_cast<std::size_t>(document.facts.size), '\0');
  if (!ReadAt(document.file, 0, found)) return false;
  state = ClassifyFoundDocument(found, original, converted, record.written);
  if (state == FoundState::kInterrupted) written = platform::WriteOver(document.file, original);
  return true;
}

struct Repair {
  bool settled = false;
  Reason reason = Reason::kUnreadable;  // why not, when not
};

// Brings the recorded document back to a whole state: its original, or its converted text, with
// the record's time stamp, on the disk.
Repair RepairDocument(DocumentScope& scope, platform::File journal, const JournalRecord& record,
                      const std::u16string& path) {
  OpenedDocument document =
      OpenDocument(scope, path, platform::Access::kReadWrite, platform::Sharing::kNone,
                   /*wait_while_held=*/true);
  Repair repair;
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
  } else if (!TellAndPutBack(journal, record, document, state, written)) {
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
    repair.reason = Reason::kNotFlushed;
  }
  platform::CloseFile(document.file);
  return repair;
}

bool Seen(const Recovery& recovery, const std::u16string& path) {
  return std::any_of(recovery.seen.begin(), recovery.seen.end(),
                     [&](const std::u16string& seen) { return platform::EqualFolded(seen, path); });
}

// Whether the open file, found at path, is a journal of this job; version receives its kind.
bool IsJournalOfTheJob(platform::File file, const platform::FileFacts& facts, bool in_temp,
                       const JobPlace& job, JournalVersion& version) {
  if (facts.directory || platform::IsLink(facts) || facts.size < kJournalFileMarkSize) return false;
  std::string first(static_cast<std::size_t>(std::min<std::uint64_t>(
                        facts.size, kJournalHeaderOffset + kJournalHeaderSize)),
                    '\0');
  if (!ReadAt(file, 0, first)) return false;
  version = JournalVersionOf(first);
  if (version == JournalVersion::kNone) return false;
  // A journal in the job's root is the job's; the first release never made one there.
  if (!in_temp) return version == JournalVersion::kCurrent;
  if (!MayBeUsersOwn(platform::OwnerFactsOf(file))) return false;
  if (version == JournalVersion::kFullPaths) return true;  // its paths tell the job
  auto header = ReadJournalHeader(std::string_view(first).substr(kJournalHeaderOffset));
  return header && header->Known() && *header == job.identity;
}

// Notes that the journal at journal now records exactly the documents at paths (full paths);
// live when it is a live run's.
void NotePending(Recovery& recovery, const std::u16string& journal,
                 const std::vector<std::u16string>& paths, bool live) {
  std::erase_if(recovery.pending,
                [&](const Recovery::Pending& pending) { return pending.journal == journal; });
  for (const std::u16string& path : paths) recovery.pending.push_back({journal, path, live});
}

void LookIn(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
            const std::u16string& own, bool in_temp, std::vector<DeadJournal>& dead) {
  const std::u16string& dir = in_temp ? job.temp_dir : job.root;
  for (const std::u16string& name : platform::FileNamesMatching(JoinPath(
           dir, std::u16string(kJournalNamePrefix) + u"*" + std::u16string(kJournalNameSuffix)))) {
    if (!IsJournalName(name)) continue;
    std::u16string path = JoinPath(dir, name);
    if (platform::EqualFolded(path, own) || Seen(recovery, path)) continue;
    // Shared, so that a live run's journal can be read too. A link is opened as itself, and is
    // no journal.
    platform::File file = platform::OpenFile(
        path, platform::Access::kReadWrite, platform::Sharing::kReadWrite,
        platform::Disposition::kOpenExisting, {.wait_while_held = true, .link_itself = true});
    if (!platform::IsOpen(file)) {
      // One that the job's root holds and that cannot be read may record any document of the
      // job. In TEMP it may be anyone's (or a live run of the first release's, which holds its
      // journal without sharing).
      if (!in_temp && platform::KindOf(path).exists) {
        recovery.blocked = true;
        recovery.kept.push_back({path, {}, true});
        recovery.seen.push_back(path);
      }
      continue;
    }
    platform::FileFacts facts;
    JournalVersion version = JournalVersion::kNone;
    bool known = platform::FactsOf(file, facts);
    if (known && facts.reparse_point && !platform::IsLink(facts)) {
      // A file that a filter keeps (a sync client's placeholder, which stays one when whole on the
      // disk) is a journal like any other, read through its filter: opened as a reparse point,
      // "normal reparse point processing will not occur" (CreateFileW documentation).
      platform::CloseFile(file);
      file = platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kReadWrite,
                                platform::Disposition::kOpenExisting, {.wait_while_held = true});
      known = platform::FactsOf(file, facts);
    }
    if (!known || !IsJournalOfTheJob(file, facts, in_temp, job, version)) {
      platform::CloseFile(file);
      recovery.seen.push_back(path);
      continue;
    }
    if (platform::LockByte(file, kJournalLiveByte)) {
      dead.push_back({path, file, in_temp, version, facts.size});
      continue;
    }
    // A live run's: the documents of its batch are its own, and not this run's to convert. Its
    // batch may be being written: only its records' heads are read, and a batch without its seal
    // is none.
    std::vector<std::u16string> paths;
    if (auto records = BatchOf(file, facts.size, /*check_originals=*/false)) {
      for (const JournalRecord& record : *records) {
        std::u16string document = DocumentPathOf(job, scope, version, record);
        if (!record.settled && !document.empty()) paths.push_back(document);
      }
    }
    NotePending(recovery, path, paths, /*live=*/true);
    platform::CloseFile(file);
  }
}

}  // namespace

bool IsPending(const Recovery& recovery, std::u16string_view path, bool live_too) {
  return std::any_of(
      recovery.pending.begin(), recovery.pending.end(), [&](const Recovery::Pending& pending) {
        return (live_too || !pending.live) && platform::EqualFolded(pending.path, path);
      });
}

void LookForJournals(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
                     const std::u16string& own, bool in_temp, std::vector<DeadJournal>& dead) {
  LookIn(recovery, job, scope, own, /*in_temp=*/false, dead);
  if (in_temp) LookIn(recovery, job, scope, own, /*in_temp=*/true, dead);
}

void RecoverJournals(Recovery& recovery, const JobPlace& job, DocumentScope& scope,
                     std::vector<DeadJournal>& dead) {
  for (DeadJournal& journal : dead) {
    recovery.seen.push_back(journal.path);
    KeptJournal kept{journal.path, {}, false};
    bool foreign = false;
    bool unreadable = false;
    try {
      auto records = BatchOf(journal.file, journal.size, /*check_originals=*/true);
      std::vector<std::u16string> paths;
      for (std::size_t i = 0; records && i < records->size(); ++i) {
        paths.push_back(DocumentPathOf(job, scope, journal.version, (*records)[i]));
        // A journal of the first release names its job by its records' full paths.
        foreign = foreign || (paths.back().empty() && journal.version != JournalVersion::kCurrent);
      }
      for (std::size_t i = 0; records && i < records->size() && !foreign; ++i) {
        const JournalRecord& record = (*records)[i];
        if (record.settled) continue;
        if (paths[i].empty()) {
          kept.documents.push_back({job.root + record.path, Reason::kOutsideJob});
          continue;
        }
        Repair repair = RepairDocument(scope, journal.file, record, paths[i]);
        if (repair.settled) {
          MarkSettled(journal.file, record.mark_at);
        } else {
          kept.documents.push_back({paths[i], repair.reason});
        }
      }
      if (!records) unreadable = true;
    } catch (const std::bad_alloc&) {
      // Too little memory to hold a record and its document now: a later run tries again.
      unreadable = true;
    }
    platform::CloseFile(journal.file);
    // Whatever a dead run's journal recorded is settled, kept, or told below.
    NotePending(recovery, journal.path, {}, /*live=*/false);
    if (foreign) continue;
    if (unreadable) {
      // Which documents it records cannot be told now: none may be converted.
      recovery.blocked = true;
      recovery.kept.push_back({journal.path, {}, true});
      continue;
    }
    if (kept.documents.empty()) {
      platform::DeletePath(journal.path);
      continue;
    }
    std::vector<std::u16string> pending;
    for (const Failure& failure : kept.documents) pending.push_back(failure.path);
    NotePending(recovery, journal.path, pending, /*live=*/false);
    recovery.kept.push_back(std::move(kept));
  }
  dead.clear();
}
