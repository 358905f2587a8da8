#include "batch/run_batch.h"

#include <string>

#include "batch/list_file.h"
#include "batch/list_name.h"
#include "batch/listing_command.h"
#include "document/document_path.h"
#include "document/document_scope.h"
#include "document/journal.h"
#include "document/rewrite_document.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// How many list numbers are drawn before the run gives up on finding a free name.
constexpr int kListNameTries = 32;
// The longest path that every Windows opens without the extended-length form (MAX_PATH, less
// its terminating zero).
constexpr std::size_t kClassicPathLimit = 259;

std::u16string Decimal(unsigned long long value) {
  std::u16string digits;
  do {
    digits.insert(digits.begin(), static_cast<char16_t>(u'0' + value % 10));
    value /= 10;
  } while (value > 0);
  return digits;
}

// The three settings, each in the form the run uses: the job root and TEMP made full and normal
// once, so that every path built from them names exactly one file.
struct Settings {
  bool usable = false;  // a safe listing can be made of them
  std::u16string interpreter;
  std::u16string job_root;  // with its trailing separator
  std::u16string temp_dir;
};

Settings ReadSettings() {
  Settings settings;
  settings.interpreter = platform::EnvironmentValue(u"COMSPEC");
  std::u16string job_root = platform::EnvironmentValue(u"JOBROOT");
  std::u16string temp = platform::EnvironmentValue(u"TEMP");
  // Without a job root the documents looked for would be those below wherever the program was
  // started.
  if (job_root.empty()) return settings;
  settings.job_root = platform::FullPathOf(job_root);
  if (settings.job_root.empty()) return settings;
  if (!settings.job_root.ends_with(u'\\')) settings.job_root.push_back(u'\\');
  // Without TEMP the run's files go to the root of the current drive.
  settings.temp_dir = platform::FullPathOf(temp.empty() ? u"\\" : temp);
  // Settings that cannot make a safe listing start none, and make no file either.
  settings.usable = !settings.temp_dir.empty() &&
                    ListingCommand(settings.interpreter, settings.job_root, settings.temp_dir);
  return settings;
}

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

// What became of the listing, as far as the run can tell.
struct Listing {
  bool made = false;             // the interpreter ran and the list file could be read
  bool incomplete = false;       // it is known to lack documents
  std::uint32_t exit_code = 0;   // the interpreter's
  unsigned long long lines = 0;  // whole lines read from it
};

// The interpreter's messages, when they came through a pipe: written to standard error as lines
// of UTF-8 text, in the order they came. The interpreter was asked for Unicode, which it writes
// to its standard error too; the list reader tells that from 8-bit text as it does for the list.
void ShowInterpreterErrors(const std::string& errors) {
  listfile::Reader reader;
  reader.decode_ansi = platform::AnsiToUtf16;
  std::size_t offset = 0;
  reader.source = [&errors, &offset](char* buffer, std::size_t capacity) {
    std::size_t count = errors.copy(buffer, capacity, offset);
    offset += count;
    return count;
  };
  std::u16string line;
  while (!listfile::AtEnd(reader)) {
    listfile::ReadLine(reader, line);
    platform::WriteStandardError(platform::Utf16ToUtf8(line) + "\n");
  }
}

void MakeListing(const Settings& settings, const RunFiles& files, Listing& listing) {
  // The interpreter opens the list file by the name on its command line: past the classic limit
  // only the extended-length form names it on every Windows.
  auto command = ListingCommand(settings.interpreter, settings.job_root,
                                files.list_path.size() < kClassicPathLimit
                                    ? files.list_path
                                    : platform::PathForOpen(files.list_path));
  if (!command) return;
  // With standard error on a console the interpreter writes its messages there itself; anywhere
  // else they would come out in UTF-16, so they are taken and written again as UTF-8.
  bool take_errors = !platform::StandardErrorIsConsole();
  // A fixed current folder: the listing's paths are all full, and nothing of the folder the
  // program was started in can change what is listed. The system's folder is always there and
  // short enough to be a current folder, which a long TEMP or job root is not.
  platform::ChildRun run =
      platform::RunAndWait(*command, platform::SystemFolder(),
                           ListingEnvironment(platform::EnvironmentEntries()), take_errors);
  if (take_errors) ShowInterpreterErrors(run.errors);
  listing.made = run.started;
  listing.exit_code = run.exit_code;
}

RewriteTally ConvertListedDocuments(ConsoleOutput& out, RunFiles& files, DocumentScope& scope,
                                    Listing& listing) {
  platform::File list =
      platform::OpenFile(files.list_path, platform::Access::kRead, platform::Sharing::kRead,
                         platform::Disposition::kOpenExisting, {.wait_while_held = true});
  if (!platform::IsOpen(list)) {
    listing.made = false;
    return {};
  }
  Rewrites rewrites;
  StartRewrites(rewrites, scope, files.journal);
  files.journal = {};  // the rewrites close it
  bool read_failed = false;
  listfile::Reader reader;
  reader.decode_ansi = platform::AnsiToUtf16;
  reader.source = [&list, &read_failed](char* buffer, std::size_t capacity) -> std::size_t {
    std::uint32_t got = 0;
    if (!platform::ReadFrom(list, buffer, static_cast<std::uint32_t>(capacity), got)) {
      read_failed = true;
    }
    return got;
  };
  std::u16string path;
  while (!listfile::AtEnd(reader)) {
    // The interpreter ends every line: a last line without its line end was cut short, and may
    // name another file than the one listed.
    if (!listfile::ReadLine(reader, path)) {
      listing.incomplete = true;
      break;
    }
    ++listing.lines;
    // Only full paths below the job's document folder are documents of the job.
    if (!IsDocumentPath(path, scope.document_root, platform::EqualFolded)) continue;
    ShowProgress(out, path);
    RewriteDocument(rewrites, path);
  }
  if (read_failed) listing.incomplete = true;
  platform::CloseFile(list);
  return FinishRewrites(rewrites);
}

void ShowLine(ConsoleOutput& out, const std::u16string& text) {
  ShowText(out, text);
  ShowNewline(out);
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
  if (!files.list_path.empty()) MakeListing(settings, files, listing);

  ShowText(out, u"Convertint fitxers...");
  ShowNewline(out);
  RewriteTally counts;
  if (!files.list_path.empty()) {
    if (listing.made) counts = ConvertListedDocuments(out, files, scope, listing);
    platform::DeletePath(files.list_path);
    CloseJournal(files.journal);
  }
  // DIR ends with 1 when it finds nothing, and with 0 when it lists something.
  if (listing.made && listing.exit_code != 0 && (listing.exit_code != 1 || listing.lines > 0)) {
    if (listing.lines == 0) {
      listing.made = false;
    } else {
      listing.incomplete = true;
    }
  }

  ShowNewline(out);
  ShowLine(out, u"Convertits correctament " + Decimal(counts.converted) +
                    u" fitxers de codepage 850 a utf-8");
  if (counts.not_converted > 0) {
    ShowLine(out, u"No s'han pogut convertir " + Decimal(counts.not_converted) + u" fitxers");
  }
  if (!listing.made) {
    ShowLine(out, u"No s'ha pogut fer la llista de fitxers");
  } else if (listing.incomplete) {
    ShowLine(out, u"La llista de fitxers és incompleta");
  }
  if (journals_kept > 0) {
    ShowLine(out, u"No s'han pogut recuperar " + Decimal(static_cast<unsigned>(journals_kept)) +
                      u" diaris pendents a TEMP");
  }
  return 0;
}
