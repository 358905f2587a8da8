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
    repair.reason = Reason::kNotFlushed;
  }
  platform::CloseFile(document.file);
  return repair;
}

// The fewest bytes a journal holds once its run has written anything to it: its mark, and its
// header. A first release's journal smaller than that holds its mark alone, and no record.
constexpr std::uint64_t kJournalSmallest = kJournalHeaderOffset + kJournalHeaderSize;

// The key a journal is known by in Recovery's sets: its folder as the run spells it, and its
// name in small letters. A journal's name holds only ASCII letters, digits and punctuation
// (IsJournalName), so that folding ASCII alone folds it as the file system would.
std::u16string SeenKey(const std::u16string& folder, std::u16string_view name) {
  std::u16string key = JoinPath(folder, name);
  for (std::size_t i = key.size() - name.size(); i < key.size(); ++i) {
    if (key[i] >= u'A' && key[i] <= u'Z') key[i] = static_cast<char16_t>(key[i] - u'A' + u'a');
  }
  return key;
}

// Notes that the journal at journal now records exactly the documents at paths (full paths);
// live when it is a live run's.
void NotePending(Recovery& recovery, const std::u16string& journal,
                 const std::vector<std::u16string>& paths, bool live) {
  std::erase_if(recovery.pending,
                [&](const Recovery::Pending& pending) { return pending.journal == journal; });
  for (const std::u16string& path : paths) recovery.pending.push_back({journal, path, live});
}

// Notes a journal that the run keeps without putting anything back from it, and marks it seen.
void Keep(Recovery& recovery, const std::u16string& path, const std::u16string& key, KeptWhy why,
          std::vector<Failure> documents = {}) {
  if (why == KeptWhy::kUnreadable) recovery.blocked = true;
  recovery.kept.push_back({path, std::move(documents), why});
  recovery.seen.insert(key);
}

// A file named like a journal, open as itself, found at path.
struct Candidate {
  platform::File file;
  std::u16string path;
  std::u16string key;
  std::u16string dir;  // the folder where it was found, as the run spells it
  bool in_temp = false;
  platform::FileFacts facts;
};

// Where the candidate's own handle leads, against folder, the final path of the folder where it
// was found (empty when that could not be told).
enum class Place { kHere, kElsewhere, kUnknown };
Place PlaceOf(const Candidate& candidate, const std::u16string& folder) {
  // A link, however it shows: as a name surrogate where the system shows the link itself, as
  // another name of a file (a hard link to a file elsewhere), or by the final path of the handle,
  // where the system follows a link although asked not to (Wine does, for a link to a file). A run
  // makes its journal with one name, in the folder.
  if (platform::IsLink(candidate.facts) || candidate.facts.links > 1) return Place::kElsewhere;
  bool exact = true;
  std::u16string final_path = platform::FinalPathOf(candidate.file, candidate.path, exact);
  if (final_path.empty() || folder.empty()) return Place::kUnknown;
  std::u16string_view lies_in = FolderOf(final_path);
  while (!lies_in.empty() && lies_in.back() == u'\\') lies_in.remove_suffix(1);
  return platform::EqualFolded(lies_in, folder) ? Place::kHere : Place::kElsewhere;
}

// The final path of a folder, without a trailing separator; empty when it cannot be told.
std::u16string FinalFolderOf(const std::u16string& folder) {
  platform::File handle =
      platform::OpenFile(folder, platform::Access::kAttributes, platform::Sharing::kAll,
                         platform::Disposition::kOpenExisting);
  bool exact = true;
  std::u16string final_path = platform::FinalPathOf(handle, folder, exact);
  platform::CloseFile(handle);
  while (!final_path.empty() && final_path.back() == u'\\') final_path.pop_back();
  return final_path;
}

// Reads the records of a journal that the run does not put back, to name what it holds that is
// not settled: documents of the job, left as they are (paths receives them), and the others, named
// as outside. False when the journal cannot be read.
bool NameDocuments(const JobPlace& job, const DocumentScope& scope, platform::File file,
                   std::uint64_t size, JournalVersion version, std::vector<Failure>& documents,
                   std::vector<std::u16string>& paths) {
  auto records = BatchOf(file, size, /*check_originals=*/false);
  if (!records) return false;
  std::vector<RecordTarget> targets = TargetsOf(job, scope, version, *records);
  for (std::size_t i = 0; i < records->size(); ++i) {
    if ((*records)[i].settled) continue;
    const RecordTarget& target = targets[i];
    if (target.path.empty()) {
      documents.push_back({target.shown, target.reason});
    } else {
      documents.push_back({target.path, Reason::kLeftAsItWas});
    }
    paths.push_back(PendingPathOf(target));
  }
  return true;
}

// Keeps a journal of the job as it is, because of why: nothing is put back from it, nothing of it
// is written or deleted, and the documents it names are left as they are.
void KeepUntouched(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
                   Candidate& candidate, JournalVersion version, KeptWhy why) {
  std::vector<Failure> documents;
  std::vector<std::u16string> paths;
  bool named =
      NameDocuments(job, scope, candidate.file, candidate.facts.size, version, documents, paths);
  platform::CloseFile(candidate.file);
  if (!named) return Keep(recovery, candidate.path, candidate.key, KeptWhy::kUnreadable);
  NotePending(recovery, candidate.path, paths, /*live=*/false);
  Keep(recovery, candidate.path, candidate.key, why, std::move(documents));
}

// The kind of journal whose first bytes are first, when it is one of the job's: in the job's root
// only this release's, in TEMP one that names this job by its header, or a first release's, whose
// paths tell its job.
JournalVersion VersionOfTheJob(std::string_view first, bool in_temp, const JobPlace& job) {
  JournalVersion version = JournalVersionOf(first);
  if (version == JournalVersion::kNone) return version;
  if (!in_temp) return version == JournalVersion::kCurrent ? version : JournalVersion::kNone;
  if (version == JournalVersion::kFullPaths) return version;
  auto header =
      ReadJournalHeader(first.substr(std::min<std::size_t>(first.size(), kJournalHeaderOffset)));
  return header && header->Known() && *header == job.identity ? version : JournalVersion::kNone;
}

// Decides by the candidate's own handle what it is, and deals with it: no journal of the job
// (passed over), one not believed or not read (kept as it is, and told), a live run's (its
// documents noted as that run's), or a dead run's believed journal, which is returned in dead.
void LookAt(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
            Candidate& candidate, const std::u16string& folder, std::vector<DeadJournal>& dead) {
  const bool in_root = !candidate.in_temp;
  platform::File& file = candidate.file;
  bool known = platform::FactsOf(file, candidate.facts);
  if (known && candidate.facts.reparse_point && !platform::IsLink(candidate.facts)) {
    // A file that a filter keeps (a sync client's placeholder, which stays one when whole on the
    // disk) is a journal like any other, read through its filter: opened as a reparse point,
    // "normal reparse point processing will not occur" (CreateFileW documentation). The handle
    // opened anew is decided as itself below.
    platform::CloseFile(file);
    file = platform::OpenFile(candidate.path, platform::Access::kRead, platform::Sharing::kAll,
                              platform::Disposition::kOpenExisting, {.wait_while_held = true});
    known = platform::FactsOf(file, candidate.facts);
  }
  if (!known || candidate.facts.directory) {
    platform::CloseFile(file);
    // One that the job's root holds and that cannot be looked at may record any document of the
    // job; a folder is no journal.
    if (!known && in_root)
      return Keep(recovery, candidate.path, candidate.key, KeptWhy::kUnreadable);
    recovery.seen.insert(candidate.key);
    return;
  }
  // Nothing is read through a handle that leads elsewhere: what it leads to is not the job's. In
  // TEMP it may be anyone's.
  Place place = PlaceOf(candidate, folder);
  if (place != Place::kHere) {
    platform::CloseFile(file);
    if (!in_root) {
      recovery.seen.insert(candidate.key);
      return;
    }
    return Keep(recovery, candidate.path, candidate.key,
                place == Place::kElsewhere ? KeptWhy::kLink : KeptWhy::kUnreadable);
  }
  JournalVersion version = JournalVersion::kNone;
  if (candidate.facts.size >= kJournalFileMarkSize) {
    std::string first(static_cast<std::size_t>(std::min<std::uint64_t>(
                          candidate.facts.size, kJournalHeaderOffset + kJournalHeaderSize)),
                      '\0');
    if (!ReadAt(file, 0, first)) {
      platform::CloseFile(file);
      if (in_root) return Keep(recovery, candidate.path, candidate.key, KeptWhy::kUnreadable);
      return;
    }
    version = VersionOfTheJob(first, candidate.in_temp, job);
  }
  if (version == JournalVersion::kNone) {
    // No journal of the job. One being made has its mark and header written at once: only a file
    // too small to hold them may become one, and is looked at again when it changes.
    if (candidate.facts.size >= kJournalSmallest) recovery.seen.insert(candidate.key);
    platform::CloseFile(file);
    return;
  }
  JournalMaker maker = MakerOf(platform::OwnerFactsOf(file), candidate.in_temp);
  if (maker != JournalMaker::kTheJobs) {
    // A first release's journal in TEMP may belong to another job of another user: not told.
    if (candidate.in_temp && version == JournalVersion::kFullPaths) {
      recovery.seen.insert(candidate.key);
      platform::CloseFile(file);
      return;
    }
    return KeepUntouched(
        recovery, job, scope, candidate, version,
        maker == JournalMaker::kUnknown ? KeptWhy::kMakerUnknown : KeptWhy::kOtherMaker);
  }
  // A run that has just ended may still seem to hold its lock for a moment: at the run's first
  // look, before it holds any document, the lock is waited for. A later look, made while the run
  // holds a batch's documents, which the other run may be waiting for, takes a held lock for a
  // live run's at once: the look before the next batch comes soon.
  platform::LockTaken lock = platform::LockByte(file, kJournalLiveByte, !recovery.looked);
  if (lock == platform::LockTaken::kTaken) {
    // A dead run's. It is written and deleted through a handle opened anew from this one, never by
    // its name; this one keeps the lock meanwhile.
    platform::File writer =
        platform::ReopenFile(file, platform::Access::kReadWriteDelete, platform::Sharing::kRead,
                             /*wait_while_held=*/true);
    if (!platform::IsOpen(writer)) {
      platform::CloseFile(file);
      return Keep(recovery, candidate.path, candidate.key, KeptWhy::kUnreadable);
    }
    dead.push_back({candidate.path, candidate.key, writer, file, candidate.in_temp, version,
                    candidate.facts.size});
    return;
  }
  // Whether a live run writes it cannot be told: nothing is put back from it.
  if (lock == platform::LockTaken::kFailed) {
    return KeepUntouched(recovery, job, scope, candidate, version, KeptWhy::kLockUnknown);
  }
  // A live run's: the documents of its batch are its own, and not this run's to convert. Its
  // batch may be being written: only its records' heads are read, and a batch without its seal
  // is none.
  recovery.met_live[candidate.key] = {candidate.path, candidate.dir};
  std::vector<std::u16string> paths;
  if (auto records = BatchOf(file, candidate.facts.size, /*check_originals=*/false)) {
    std::vector<RecordTarget> targets = TargetsOf(job, scope, version, *records);
    for (std::size_t i = 0; i < records->size(); ++i) {
      const RecordTarget& target = targets[i];
      const std::u16string& document = target.path.empty() ? target.perhaps : target.path;
      if (!(*records)[i].settled && !document.empty()) paths.push_back(document);
    }
  }
  NotePending(recovery, candidate.path, paths, /*live=*/true);
  platform::CloseFile(file);
}

// Opens the file at path, named like a journal, as itself and looks at it.
void LookAtPath(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
                const std::u16string& path, const std::u16string& key, const std::u16string& dir,
                bool in_temp, const std::u16string& folder, std::vector<DeadJournal>& dead) {
  // A file smaller than a journal's mark and header holds no journal, or one being made: a run
  // writes them in its journal's first write, and its first batch's records go to the disk before
  // any document is written. It is looked at once it changes, and only then opened. What the name
  // is, is told by its own attributes (a link's, not what it leads to), and is only a first filter:
  // a file that may be a journal is decided by its own handle below.
  platform::PathKind kind = platform::KindOf(path);
  if (!kind.exists) {
    if (recovery.met_live.erase(key) > 0) {
      // A live run that has ended, and deleted its journal: its documents are its no longer.
      NotePending(recovery, path, {}, /*live=*/true);
    }
    return;
  }
  if (kind.directory) {
    recovery.seen.insert(key);  // a folder is no journal, nor a junction, as the listing says
    return;
  }
  if (!kind.reparse_point && kind.size < kJournalSmallest) {
    recovery.met_live.erase(key);
    return;
  }
  // Opened as itself, never followed, and shared, so that a live run's journal can be read
  // too, and one that a dead run left can be opened again to be written and deleted.
  Candidate candidate{platform::OpenFile(path, platform::Access::kRead, platform::Sharing::kAll,
                                         platform::Disposition::kOpenExisting,
                                         {.wait_while_held = true, .link_itself = true}),
                      path,
                      key,
                      dir,
                      in_temp,
                      {}};
  if (platform::IsOpen(candidate.file)) {
    LookAt(recovery, job, scope, candidate, folder, dead);
    return;
  }
  // One that the job's root holds and that cannot be read may record any document of the job. In
  // TEMP it may be anyone's (or a live run of the first release's, which holds its journal
  // without sharing).
  if (!in_temp && platform::KindOf(path).exists) Keep(recovery, path, key, KeptWhy::kUnreadable);
}

// Looks through one folder's files named like journals: the first time every one of them, then
// those that changed since the look before (a run may have started, written a batch or ended
// since), and the live runs' journals met before, whose end shows as no change. Each name is
// looked up among those seen in a set: a look costs time linear in the changes, or, when which
// files changed cannot be told, in the folder's files.
void LookIn(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
            const std::u16string& own, const std::u16string& dir, bool in_temp, NameWatch& watch,
            std::vector<DeadJournal>& dead) {
  std::u16string own_key;
  if (!own.empty()) {
    std::u16string_view own_folder = FolderOf(own);
    own_key = SeenKey(std::u16string(own_folder),
                      std::u16string_view(own).substr(std::min(own.size(), own_folder.size() + 1)));
  }
  platform::FolderChanges changes = watch.Changes(dir);
  if (changes.all) {
    changes.names = platform::FileNamesMatching(JoinPath(
        dir, std::u16string(kJournalNamePrefix) + u"*" + std::u16string(kJournalNameSuffix)));
  }
  // key -> path of each file to look at, once each.
  std::unordered_map<std::u16string, std::u16string> looks;
  for (const std::u16string& name : changes.names) {
    if (IsJournalName(name)) looks.emplace(SeenKey(dir, name), JoinPath(dir, name));
  }
  for (const auto& [key, met] : recovery.met_live) {
    if (met.folder == dir) looks.emplace(key, met.path);
  }
  std::u16string folder;  // its final path, told once a name is worth a look
  for (const auto& [key, path] : looks) {
    if (key == own_key || recovery.seen.contains(key)) continue;
    if (folder.empty()) folder = FinalFolderOf(dir);
    LookAtPath(recovery, job, scope, path, key, dir, in_temp, folder, dead);
  }
}

}  // namespace

const Recovery::Pending* PendingOf(const Recovery& recovery, std::u16string_view path,
                                   bool live_too) {
  for (const Recovery::Pending& pending : recovery.pending) {
    if ((live_too || !pending.live) && platform::EqualFolded(pending.path, path)) return &pending;
  }
  return nullptr;
}

void NoteLeftToLiveRun(Recovery& recovery, const Recovery::Pending& pending) {
  auto journal =
      std::find_if(recovery.left_to_live.begin(), recovery.left_to_live.end(),
                   [&](const KeptJournal& told) { return told.path == pending.journal; });
  if (journal == recovery.left_to_live.end()) {
    recovery.left_to_live.push_back({pending.journal, {}, KeptWhy::kLive});
    journal = recovery.left_to_live.end() - 1;
  }
  journal->documents.push_back({pending.path, Reason::kLeftToLiveRun});
}

std::vector<KeptJournal> JournalsToTell(const Recovery& recovery) {
  std::vector<KeptJournal> told = recovery.kept;
  told.insert(told.end(), recovery.left_to_live.begin(), recovery.left_to_live.end());
  return told;
}

void LookForJournals(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
                     const std::u16string& own, bool in_temp, std::vector<DeadJournal>& dead) {
  // Where runs of the job make their journals: its root, its DOCUMENT folder when the root takes
  // no file, and TEMP when neither does.
  LookIn(recovery, job, scope, own, job.root, /*in_temp=*/false, recovery.root_names, dead);
  if (!job.documents.empty()) {
    LookIn(recovery, job, scope, own, job.documents, /*in_temp=*/false, recovery.documents_names,
           dead);
  }
  if (in_temp) {
    LookIn(recovery, job, scope, own, job.temp_dir, /*in_temp=*/true, recovery.temp_names, dead);
  }
  recovery.looked = true;
}

void RecoverJournals(Recovery& recovery, const JobPlace& job, DocumentScope& scope,
                     std::vector<DeadJournal>& dead) {
  for (DeadJournal& journal : dead) {
    recovery.seen.insert(journal.key);
    KeptJournal kept{journal.path, {}, KeptWhy::kDocuments};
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
    // Every document whole: deleted through the handle that wrote it, never by its name. A journal
    // that may be another job's holds nothing needed either, and is not this run's to delete.
    bool settled = !unreadable && kept.documents.empty() && whose != SameFolder::kNo;
    if (settled && whose == SameFolder::kYes) platform::DeleteByHandle(journal.file);
    platform::CloseFile(journal.file);
    platform::CloseFile(journal.lock);
    // Whatever a dead run's journal recorded is settled, kept, or told below.
    NotePending(recovery, journal.path, {}, /*live=*/false);
    if ((whose == SameFolder::kNo && !unreadable) || settled) continue;  // another job's, or done
    if (unreadable) {
      // Which documents it records cannot be told now: none may be converted.
      recovery.blocked = true;
      recovery.kept.push_back({journal.path, {}, KeptWhy::kUnreadable});
      continue;
    }
    NotePending(recovery, journal.path, pending, /*live=*/false);
    recovery.kept.push_back(std::move(kept));
  }
  dead.clear();
}
