// The journals that runs of the job left: those of runs that stopped part way are put right, and
// the documents that any journal still records as perhaps half written are never converted.
//
// A journal is looked for in the job's root, in its DOCUMENT folder and in TEMP. One whose live
// lock can be taken (journal.h) is a dead run's: each document it records, and has not marked as
// settled, is found original, converted, or a mix that the stopped rewrite left, and is brought
// back to whole, given its time stamp back and put on the disk; then the journal is deleted. A
// document that cannot be settled now (held by another program, changed since, gone) keeps its
// journal, which is never deleted while it holds an original that may still be needed; the run
// tells it and converts no document that such a journal records. Only a lock violation tells a
// live run's journal, which is only read: the documents of its batch are that run's. A lock that
// fails otherwise tells nothing, and its journal is kept as it is, and told.
//
// Journals are outside input: anyone who may create a file in the job's root can put one there.
// A file is taken for one only with a journal's exact name, its mark and its structure, and only
// by its own handle: opened as itself, never followed, it is no journal when that handle shows a
// link or another name, or leads out of the folder where it was found. In TEMP (shared with other
// programs and users) it must name this job. A journal is believed only when one of the job's runs
// could have made it (journal_owner.h); any other is kept as it is, never written or deleted, and
// told with the documents it names, which are left as they are. A believed journal is marked, cut
// and deleted only through the handle it was decided by. A record is put back only where a run of
// the job could have made it: into a document of the job that lies, links followed, within its
// DOCUMENT folder, whose own name ends in .htm, whose recorded original declares code page 850,
// and whose present bytes are one of the states that a rewrite of that very original, cut short by
// a kill or a power cut, leaves (found_state.h). Anything else is left as it is, not even stamped,
// and its journal kept and told. A journal of the first release, which named its documents by full
// paths, is the job's when the folder its paths lead to is the job's DOCUMENT folder, however the
// paths spell it; one whose folder cannot be reached to tell is told, and its documents are not
// converted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "document/document_scope.h"
#include "document/failure.h"
#include "journal/journal.h"

// Why a journal of the job was kept: some of its documents could not be settled (each says why),
// or the journal as a whole was not believed or not read, and was left exactly as it was.
enum class KeptWhy {
  kDocuments,     // its documents below say why
  kUnreadable,    // it could not be read: which documents it holds is unknown
  kOtherMaker,    // its owner is no one the job's runs run as
  kMakerUnknown,  // who made it could not be told
  kLink,          // its name is a link, or a name of a file that has others: not followed
  kLockUnknown,   // whether a live run holds it could not be told
  kLive,          // a live run's, which holds the documents below
};

// A journal of the job that this run had to keep or leave, and the documents it records that the
// run left, each with why.
struct KeptJournal {
  std::u16string path;
  std::vector<Failure> documents;
  KeptWhy why = KeptWhy::kDocuments;
};

// A dead run's journal found by LookForJournals, open and locked, not yet recovered: file may
// write and delete it, and was opened anew through the handle it was found by, lock, which
// holds the journal's live lock.
struct DeadJournal {
  std::u16string path;
  std::u16string key;  // as Recovery's sets know it
  platform::File file;
  platform::File lock;
  bool in_temp = false;
  JournalVersion version = JournalVersion::kNone;
  std::uint64_t size = 0;
};

// A watch on the names of a folder that the recovery looks through, ended when it goes.
class NameWatch {
 public:
  NameWatch() = default;
  NameWatch(NameWatch&& other) noexcept
      : watch_(std::exchange(other.watch_, {})), started_(std::exchange(other.started_, false)) {}
  NameWatch& operator=(NameWatch&& other) noexcept {
    std::swap(watch_, other.watch_);
    std::swap(started_, other.started_);
    return *this;
  }
  ~NameWatch() { platform::EndWatch(watch_); }
  // Which of folder's files must be looked at: every one the first time (the watch starts
  // first, so that no change made from then on is missed), then those that changed since, or
  // every one again when which cannot be told.
  platform::FolderChanges Changes(const std::u16string& folder) {
    if (started_) return platform::ChangesIn(watch_);
    watch_ = platform::WatchFolder(folder);
    started_ = true;
    return {.all = true, .names = {}};
  }

 private:
  platform::FolderWatch watch_;
  bool started_ = false;
};

struct Recovery {
  std::vector<KeptJournal> kept;
  // A journal of the job could not be read: which documents it records is unknown, and no
  // document may be converted.
  bool blocked = false;
  // Journals already dealt with in this run (settled, kept, or no journal of the job), by
  // SeenKey: not looked at again. A set, since a job's root may hold thousands of files named like
  // journals, and they are looked through before every batch.
  std::unordered_set<std::u16string> seen;
  // The run has looked for journals once: it may hold documents from now on.
  bool looked = false;
  // Journals found held by a live run, by SeenKey: they are looked at again at every look, since
  // a run's end shows as no change in the folder.
  struct Live {
    std::u16string path;
    std::u16string folder;  // where it lies, as the run spells the folder
  };
  std::unordered_map<std::u16string, Live> met_live;
  // A journal that a run of the job makes in the job's root or in TEMP, or writes a batch into,
  // shows there as a change: a look at a folder looks only at the files that changed since the
  // look before, and lists the folder again only when which cannot be told.
  NameWatch root_names;
  NameWatch documents_names;
  NameWatch temp_names;
  // The documents that a journal of the job other than the run's own records as perhaps half
  // written: a journal that could not be settled or was not believed, or a live run's batch. This
  // run does not convert them.
  struct Pending {
    std::u16string journal;
    std::u16string path;  // full, as listed
    bool live = false;    // a live run's: its own to write
  };
  std::vector<Pending> pending;
  // The live runs' journals whose documents this run left to them, and those documents.
  std::vector<KeptJournal> left_to_live;
};

// What a journal other than the run's own records of the document at path: only journals that
// could not be settled with live_too false, live runs' too with it true; null when none does.
const Recovery::Pending* PendingOf(const Recovery& recovery, std::u16string_view path,
                                   bool live_too);
inline bool IsPending(const Recovery& recovery, std::u16string_view path, bool live_too) {
  return PendingOf(recovery, path, live_too) != nullptr;
}
// Notes that this run left the document that pending names to the live run whose journal records
// it, so that the summary names that journal with its documents.
void NoteLeftToLiveRun(Recovery& recovery, const Recovery::Pending& pending);
// The journals the summary names: those kept, then the live runs' that hold documents this run
// left to them.
std::vector<KeptJournal> JournalsToTell(const Recovery& recovery);

// Looks for the job's journals in its root, in its DOCUMENT folder and, with in_temp, in TEMP,
// passing over own (the run's own journal) and those seen before. A live run's journal is read, and
// the documents it records are noted in recovery.pending; a dead run's is returned in dead, open
// and locked, for RecoverJournals.
void LookForJournals(Recovery& recovery, const JobPlace& job, const DocumentScope& scope,
                     const std::u16string& own, bool in_temp, std::vector<DeadJournal>& dead);
// Puts right the documents of the dead runs' journals found, deletes the journals it settled,
// keeps the others, and notes in recovery.pending the documents that they still record.
void RecoverJournals(Recovery& recovery, const JobPlace& job, DocumentScope& scope,
                     std::vector<DeadJournal>& dead);
