#include "batch/run_batch.h"

#include <string>

#include "batch/decimal.h"
#include "batch/list_name.h"
#include "batch/listing.h"
#include "batch/settings.h"
#include "batch/summary.h"
#include "document/document_path.h"
#include "document/document_scope.h"
#include "document/journal.h"
#include "document/rewrite_document.h"
#include "platform/files.h"
#include "platform/process.h"

namespace {

// How many list numbers are drawn before the run gives up on finding a free name.
constexpr int kListNameTries = 32;

// The run's own files in the directory named by TEMP: the list file and the journal, which
// share one number.
struct RunFiles {
  std::u16string list_path;  // empty when there is no list file
  Journal journal;
};

// Creates the list file under a fresh name, so that the run never writes into, or deletes, a
// file it did not make, and the journal beside it.
RunFiles CreateRunFiles(const std::u16string& temp_dir) {
  RunFiles files;
  platform::TimeOfDay now = platform::LocalTimeOfDay();
  std::uint32_t state = listname::Seed(now.hour, now.minute, now.second, now.millisecond);
  for (int attempt = 0; attempt < kListNameTries; ++attempt) {
    std::u16string number = Decimal(listname::NextNumber(state));
    std::u16string path = JoinPath(temp_dir, number + u".TMP");
    platform::File file =
        platform::OpenFile(path, platform::Access::kReadWrite, platform::Sharing::kNone,
                           platform::Disposition::kCreateNew);
    if (platform::IsOpen(file)) {
      platform::CloseFile(file);
      files.list_path = path;
      files.journal = CreateJournal(temp_dir, number);
      break;
    }
    // Only a name that is taken is worth another draw.
    if (!platform::KindOf(path).exists) break;
  }
  return files;
}

// The loop: each listed document of the job, shown on the progress line and rewritten.
RewriteTally ConvertListedDocuments(ConsoleOutput& out, Listing& listing, RunFiles& files,
                                    DocumentScope& scope) {
  Rewrites rewrites;
  StartRewrites(rewrites, scope, files.journal);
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

int RunBatch(ConsoleOutput& out) {
  ShowText(out, u"Localitzant fitxers...");
  ShowNewline(out);

  Settings settings = ReadSettings();
  DocumentScope scope;
  RunFiles files;
  Listing listing;
  int journals_kept = 0;
  if (settings.usable) {
    scope = MakeDocumentScope(DocumentRootOf(settings.job_root));
    journals_kept = RecoverJournals(settings.temp_dir, scope);
    files = CreateRunFiles(settings.temp_dir);
  }
  // The documents are converted while the interpreter still lists them; "Convertint
  // fitxers..." comes before the first of them, or once the listing has ended.
  StartListing(listing, settings, files.list_path);
  RewriteTally counts;
  if (listing.outcome.made) counts = ConvertListedDocuments(out, listing, files, scope);
  ListingOutcome listed = EndListing(out, listing);
  if (!files.list_path.empty()) {
    platform::DeletePath(files.list_path);
    CloseJournal(files.journal);
  }
  ShowSummary(out, counts, listed, journals_kept);
  return 0;
}
