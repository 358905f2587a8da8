#include "journal/recovery.h"

#include <algorithm>
#include <new>
#include <optional>

#include "document/document_path.h"
#include "journal/journal_owner.h"
#include "journal/put_back.h"
#include "journal/record_target.h"
#include "platform/text.h"

namespace {

// The batch of a journal of size bytes; an empty list when it holds none (a batch that is not
// whole was written before any of its documents was touched), nothing when it cannot be read.
std::optional<std::vector<JournalRecord>> BatchOf(platform::File file, std::uint64_t size,
                                                  bool check_originals) {
  if (size <= kJournalBatchOffset) return std::vector<JournalRecord>{};
  bool failed = false;
  auto records = ReadJournalBatch(
      [file, &failed](std::uint64_t offset, char* out, std::size_t count) {
        failed = failed || !ReadRecordedOriginal(file, offset, out, count);
        return !failed;
      },
      size - kJournalBatchOffset, check_originals);
  if (failed) return std::nullopt;
  return records ? std::move(*records) : std::vector<JournalRecord>{};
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
    if (!platform::ReadAt(file, 0, first.data(), first.size())) {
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
