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

// Where a record leads: the document of the job it names, in this run's spelling, or why it names
// none that may be put back from it.
struct RecordTarget {
  std::u16string path;   // the document; empty when there is none
  std::u16string shown;  // what to tell when there is none: the path as the record gives it
  Reason reason = Reason::kOutsideJob;
  bool in_job = false;  // the record names the job's DOCUMENT folder, whatever the rest
  // A record of the first release that may name this job through a spelling that cannot be told
  // now: the document of the job it would be, which no run converts meanwhile.
  std::u16string perhaps;
};

// The target of a path of the job's spelling: a document only when it lies below DOCUMENT and its
// own name ends in .htm, as every document a run records does. A run that recorded the listing's
// other lines (a name that ends in a dot, a device's name, a file of another kind) would have put
// them back too: a record of such a file comes from no run.
RecordTarget TargetInTheJob(const DocumentScope& scope, std::u16string path) {
  RecordTarget target;
  target.shown = path;
  if (!IsDocumentPath(path, scope.document_root, platform::EqualFolded)) return target;
  target.in_job = true;
  if (!HasDocumentName(path)) {
    target.reason = Reason::kNotDocumentName;
    return target;
  }
  target.path = std::move(path);
  return target;
}

// The folders that the records of a first-release journal lead to, each told once: the records
// of one journal name the documents of one job.
class FolderAnswers {
 public:
  SameFolder Tell(const DocumentScope& scope, const std::u16string& folder) {
    for (const auto& [known, same] : answers_) {
      if (known == folder) return same;
    }
    // This run's own spelling needs no look: it names the job's folder now.
    SameFolder same = platform::EqualFolded(folder + u'\\', scope.document_root)
                          ? SameFolder::kYes
                          : IsTheDocumentFolder(scope, folder);
    answers_.emplace_back(folder, same);
    return same;
  }

 private:
  std::vector<std::pair<std::u16string, SameFolder>> answers_;
};

// The target of a record of the first release, which gave the document's full path as its run
// spelt it: <root>DOCUMENT\<the rest>. The job is told by the folder the path leads to, not by its
// text: a drive letter mapped to the job's parent, subst, a UNC path, short names and links all
// lead to the same DOCUMENT folder. Any part named DOCUMENT may be where the job's folder lay.
RecordTarget FirstReleaseTarget(const DocumentScope& scope, const std::u16string& recorded,
                                FolderAnswers& answers) {
  RecordTarget target;
  target.shown = recorded;
  bool undecided = false;
  // Its folders are opened in the plain form: the extended-length one is the file calls' own.
  const std::u16string path = PlainPath(recorded);
  std::size_t begin = 0;
  for (std::size_t end = path.find(u'\\'); end != std::u16string::npos;
       begin = end + 1, end = path.find(u'\\', begin)) {
    if (!platform::EqualFolded(std::u16string_view(path).substr(begin, end - begin), u"DOCUMENT")) {
      continue;
    }
    std::u16string respelt = scope.document_root + path.substr(end + 1);
    switch (answers.Tell(scope, path.substr(0, end))) {
      case SameFolder::kYes: {
        RecordTarget found = TargetInTheJob(scope, std::move(respelt));
        found.shown = recorded;
        found.in_job = true;
        return found;
      }
      case SameFolder::kUnknown:
        if (!undecided && IsDocumentPath(respelt, scope.document_root, platform::EqualFolded) &&
            HasDocumentName(respelt)) {
          target.perhaps = std::move(respelt);
        }
        undecided = true;
        break;
      case SameFolder::kNo:
        break;
    }
  }
  if (undecided) target.reason = Reason::kJobUndecided;
  return target;
}

std::vector<RecordTarget> TargetsOf(const JobPlace& job, const DocumentScope& scope,
                                    JournalVersion version,
                                    const std::vector<JournalRecord>& records) {
  std::vector<RecordTarget> targets;
  FolderAnswers answers;
  for (const JournalRecord& record : records) {
    if (version == JournalVersion::kCurrent) {
      // Its journal lies in the job: every record is the job's, wherever it leads.
      targets.push_back(TargetInTheJob(scope, job.root + record.path));
      targets.back().in_job = true;
    } else {
      targets.push_back(FirstReleaseTarget(scope, record.path, answers));
    }
  }
  return targets;
}

// Whose a journal is. One of the current kind was found in the job, or named the job in its
// header: the job's, records or not. One of the first release names its job by where its records
// lead: the job's when any of them names its DOCUMENT folder; undecided when none does and some
// may; another job's otherwise, and so when it has no records.
SameFolder JobOfJournal(JournalVersion version, const std::vector<RecordTarget>& targets) {
  if (version == JournalVersion::kCurrent) return SameFolder::kYes;
  SameFolder job = SameFolder::kNo;
  for (const RecordTarget& target : targets) {
    if (target.in_job) return SameFolder::kYes;
    if (target.reason == Reason::kJobUndecided) job = SameFolder::kUnknown;
  }
  return job;
}

// The path of the job's document that no run may convert while the record is kept.
const std::u16string& PendingPathOf(const RecordTarget& target) {
  if (!target.path.empty()) return target.path;
  return target.perhaps.empty() ? target.shown : target.perhaps;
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
  if (!ReadAt(document.file, 0, found)) return false;
  state = ClassifyFoundDocument(found, text.original, text.converted, record.written);
  if (state == FoundState::kInterrupted)
    written = platform::WriteOver(document.file, text.original);
  return true;
}

struct Repair {
  bool settled = false;
  bool put_back = false;                // it was half written, and has its original again
  Reason reason = Reason::kUnreadable;  // why not, when not
};

// Brings the recorded document back to a whole state: its original, or its converted text, with
// the record's time stamp, on the disk.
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

bool Seen(const Recovery& recovery, const std::u16string& path) {
  return std::any_of(recovery.seen.begin(), recovery.seen.end(),
                     [&](const std::u16string& seen) { return platform::EqualFolded(seen, path); });
}

// Whether the open file, found at path, is a journal of this job; version receives its kind.
bool IsJournalOfTheJob(platform::File file, const platform::FileFacts& facts, bool in_temp,
                       const JobPlace& job, JournalVersion& version) {
  if (facts.directory || facts.reparse_point || facts.size < kJournalFileMarkSize) return false;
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

// Looks for journals in dir: a folder of the job, or, with in_temp, TEMP.
void LookIn(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
            const std::u16string& own, const std::u16string& dir, bool in_temp,
            std::vector<DeadJournal>& dead) {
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
    if (!platform::FactsOf(file, facts) || !IsJournalOfTheJob(file, facts, in_temp, job, version)) {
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
      std::vector<RecordTarget> targets = TargetsOf(job, scope, version, *records);
      for (std::size_t i = 0; i < records->size(); ++i) {
        const RecordTarget& target = targets[i];
        const std::u16string& document = target.path.empty() ? target.perhaps : target.path;
        if (!(*records)[i].settled && !document.empty()) paths.push_back(document);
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
  // Where runs of the job make their journals: its root, its DOCUMENT folder when the root takes
  // no file, and TEMP when neither does.
  LookIn(recovery, job, scope, own, job.root, /*in_temp=*/false, dead);
  if (!job.documents.empty()) {
    LookIn(recovery, job, scope, own, job.documents, /*in_temp=*/false, dead);
  }
  if (in_temp) LookIn(recovery, job, scope, own, job.temp_dir, /*in_temp=*/true, dead);
}

void RecoverJournals(Recovery& recovery, const JobPlace& job, DocumentScope& scope,
                     std::vector<DeadJournal>& dead) {
  for (DeadJournal& journal : dead) {
    recovery.seen.push_back(journal.path);
    KeptJournal kept{journal.path, {}, false};
    std::vector<std::u16string> pending;
    SameFolder whose = SameFolder::kYes;
    bool unreadable = false;
    try {
      auto records = BatchOf(journal.file, journal.size, /*check_originals=*/true);
      if (!records) unreadable = true;
      std::vector<RecordTarget> targets;
      if (records) targets = TargetsOf(job, scope, journal.version, *records);
      // A journal of the first release names its job by its records' paths. One that may be
      // this job's or another's is told with its documents, and nothing is put back from it.
      whose = JobOfJournal(journal.version, targets);
      for (std::size_t i = 0; records && i < records->size() && whose != SameFolder::kNo; ++i) {
        const JournalRecord& record = (*records)[i];
        const RecordTarget& target = targets[i];
        if (record.settled) continue;
        Reason reason = target.reason;
        if (!target.path.empty()) {
          Repair repair = RepairDocument(scope, journal.file, record, target.path);
          if (repair.settled) {
            MarkSettled(journal.file, record.mark_at);
            if (repair.put_back) recovery.put_back.push_back(target.path);
            continue;
          }
          reason = repair.reason;
        }
        kept.documents.push_back({target.path.empty() ? target.shown : target.path, reason});
        pending.push_back(PendingPathOf(target));
      }
    } catch (const std::bad_alloc&) {
      // Too little memory to hold a record and its document now: a later run tries again.
      unreadable = true;
    }
    platform::CloseFile(journal.file);
    // Whatever a dead run's journal recorded is settled, kept, or told below.
    NotePending(recovery, journal.path, {}, /*live=*/false);
    if (whose == SameFolder::kNo && !unreadable) continue;  // another job's
    if (unreadable) {
      // Which documents it records cannot be told now: none may be converted.
      recovery.blocked = true;
      recovery.kept.push_back({journal.path, {}, true});
      continue;
    }
    if (kept.documents.empty()) {
      // Every document is whole. A journal that may be another job's holds nothing needed
      // either, and is not this run's to delete.
      if (whose == SameFolder::kYes) platform::DeletePath(journal.path);
      continue;
    }
    NotePending(recovery, journal.path, pending, /*live=*/false);
    recovery.kept.push_back(std::move(kept));
  }
  dead.clear();
}
