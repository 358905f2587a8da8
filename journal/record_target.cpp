#include "journal/record_target.h"

#include <utility>

#include "document/document_path.h"
#include "platform/text.h"

namespace {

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

}  // namespace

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

SameFolder JobOfJournal(JournalVersion version, const std::vector<RecordTarget>& targets) {
  if (version == JournalVersion::kCurrent) return SameFolder::kYes;
  SameFolder job = SameFolder::kNo;
  for (const RecordTarget& target : targets) {
    if (target.in_job) return SameFolder::kYes;
    if (target.reason == Reason::kJobUndecided) job = SameFolder::kUnknown;
  }
  return job;
}

const std::u16string& PendingPathOf(const RecordTarget& target) {
  if (!target.path.empty()) return target.path;
  return target.perhaps.empty() ? target.shown : target.perhaps;
}
