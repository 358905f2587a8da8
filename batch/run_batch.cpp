#include "batch/run_batch.h"

#include <string>

#include "batch/decimal.h"
#include "batch/exit_code.h"
#include "batch/list_file.h"
#include "batch/listing.h"
#include "batch/log_header.h"
#include "batch/messages.h"
#include "batch/settings.h"
#include "batch/summary.h"
#include "document/document_path.h"
#include "document/document_scope.h"
#include "journal/journal.h"
#include "journal/recovery.h"
#include "platform/files.h"
#include "platform/process.h"
#include "rewrite/rewrite_document.h"

namespace {

// How many list numbers are drawn before the run gives up on finding a free name.
constexpr int kListNameTries = 32;

// The run's own files: the list file in TEMP and the journal in the job, which share one number.
struct RunFiles {
  std::u16string list_path;  // empty when there is no list file
  Journal journal;
};

// Creates the list file and the journal under a fresh number, so that the run never writes into,
// or deletes, a file it did not make.
RunFiles CreateRunFiles(const JobPlace& job) {
  RunFiles files;
  platform::TimeOfDay now = platform::LocalTimeOfDay();
  std::uint32_t state = listfile::Seed(now.hour, now.minute, now.second, now.millisecond);
  for (int attempt = 0; attempt < kListNameTries; ++attempt) {
    std::u16string number = Decimal(listfile::NextNumber(state));
    std::u16string path = JoinPath(job.temp_dir, number + u".TMP");
    platform::File file =
        platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                           platform::Disposition::kCreateNew);
    if (platform::IsOpen(file)) {
      platform::CloseFile(file);
      bool journal_name_taken = false;
      files.journal = CreateJournal(job, number, journal_name_taken);
      if (!journal_name_taken) {
        files.list_path = path;
        break;
      }
      // Another run of the job has a journal of that number: another draw for both.
      platform::DeletePath(path);
      continue;
    }
    // Only a name that is taken is worth another draw.
    if (!platform::KindOf(path).exists) break;
  }
  return files;
}

// The loop: each listed document of the job, shown on the progress line and rewritten.
RewriteTally ConvertListedDocuments(ConsoleOutput& out, Listing& listing, RunFiles& files,
                                    DocumentScope& scope, const JobPlace& job, Recovery& recovery) {
  Rewrites rewrites;
  StartRewrites(rewrites, scope, job, recovery, files.journal);
  files.journal = {};  // the rewrites close it
  std::u16string path;
  while (NextListedDocument(listing, path)) {
    ShowConverting(out, listing);
    ShowProgress(out, path);
    RewriteDocument(rewrites, path);
  }
  return FinishRewrites(rewrites);
}

}  // namespace

int RunBatch(ConsoleOutput& out, std::u16string_view version) {
  platform::LocalClock started = platform::LocalDateTime();
  Settings settings = ReadSettings();
  // A log of many runs tells each run's lines by this first one; the console, which shows one
  // run, shows none.
  WriteLogLine(out, LogHeaderText(started, version,
                                  settings.usable ? settings.job_root : settings.given_job_root));
  ShowText(out, kLocatingMessage);
  ShowNewline(out);

  DocumentScope scope;
  JobPlace job;
  Recovery recovery;
  RunFiles files;
  Listing listing;
  if (settings.usable) {
    scope = MakeDocumentScope(DocumentRootOf(settings.job_root));
    job = {settings.job_root, settings.temp_dir, JobIdentityOf(scope), scope.document_root};
    // What runs of the job that stopped part way left is put right before anything else.
    std::vector<DeadJournal> dead;
    LookForJournals(recovery, job, scope, {}, /*in_temp=*/true, dead);
    RecoverJournals(recovery, job, scope, dead);
    files = CreateRunFiles(job);
    if (files.journal.in_temp) {
      // No folder of the job takes a file: a run with another TEMP would not find this journal.
      ShowText(out, JournalInTempText(files.journal.path));
      ShowNewline(out);
    }
  }
  // The documents are converted while the interpreter still lists them; "Convertint
  // fitxers..." comes before the first of them, or once the listing has ended.
  StartListing(listing, settings, files.list_path);
  RewriteTally counts;
  if (listing.outcome.made) {
    counts = ConvertListedDocuments(out, listing, files, scope, job, recovery);
  }
  ListingOutcome listed = EndListing(out, listing);
  if (!files.list_path.empty()) {
    platform::DeletePath(files.list_path);
    CloseJournal(files.journal);
  }
  std::vector<KeptJournal> told = JournalsToTell(recovery);
  ShowSummary(out, counts, listed, told);
  return ExitCodeOf({.listing_started = listing.started,
                     .listing_whole = listed.made && !listed.incomplete,
                     .not_converted = counts.not_converted,
                     .kept_journals = told.size()},
                    settings.exit_codes);
}
