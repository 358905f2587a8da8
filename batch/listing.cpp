#include "batch/listing.h"

#include "batch/listing_command.h"
#include "document/document_path.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// The longest path that every Windows opens without the extended-length form (MAX_PATH, less
// its terminating zero).
constexpr std::size_t kClassicPathLimit = 259;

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

// The job's document folder, without its trailing separator, as the run names it.
std::u16string DocumentFolderOf(const Listing& listing) {
  return std::u16string(FolderOf(listing.document_root));
}

// Whether the document folder holds a document anywhere below it.
FolderContent LookForDocuments(const std::u16string& folder) {
  switch (platform::LookIntoFolder(folder, HasDocumentName)) {
    case platform::FolderLook::kNoneFound:
      return FolderContent::kNoDocument;
    case platform::FolderLook::kFound:
      return FolderContent::kDocuments;
    case platform::FolderLook::kMissing:
      return FolderContent::kMissing;
    case platform::FolderLook::kNotFolder:
      return FolderContent::kNotFolder;
    case platform::FolderLook::kUnreadable:
      break;
  }
  return FolderContent::kUnreadable;
}

void RunInterpreter(Listing& listing, const Settings& settings, const std::u16string& list_path) {
  // The interpreter opens the list file by the name on its command line: past the classic limit
  // only the extended-length form names it on every Windows.
  auto command = ListingCommand(
      settings.interpreter, settings.job_root,
      list_path.size() < kClassicPathLimit ? list_path : platform::PathForOpen(list_path));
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
  listing.outcome.made = run.started;
  listing.outcome.exit_code = run.exit_code;
}

}  // namespace

void StartListing(Listing& listing, const Settings& settings, const std::u16string& list_path) {
  ListingOutcome& outcome = listing.outcome;
  if (!settings.usable) {
    outcome.cause = settings.refusal;
    outcome.detail = settings.refusal_detail;
    return;
  }
  listing.document_root = DocumentRootOf(settings.job_root);
  if (list_path.empty()) {
    outcome.cause = ListingCause::kListFileNotCreated;
    outcome.detail = settings.temp_dir;
    return;
  }
  if (!FitsTheInterpreter(settings.job_root)) {
    outcome.cause = ListingCause::kJobRootTooLong;
    return;
  }
  // A job without its document folder would list nothing, which the interpreter tells as it
  // tells an empty folder.
  switch (platform::LookIntoFolder(DocumentFolderOf(listing), nullptr)) {
    case platform::FolderLook::kMissing:
      outcome.cause = ListingCause::kDocumentFolderMissing;
      break;
    case platform::FolderLook::kNotFolder:
      outcome.cause = ListingCause::kDocumentFolderNotFolder;
      break;
    case platform::FolderLook::kUnreadable:
      outcome.cause = ListingCause::kDocumentFolderUnreadable;
      break;
    case platform::FolderLook::kFound:
    case platform::FolderLook::kNoneFound:
      break;
  }
  if (outcome.cause != ListingCause::kNone) {
    outcome.detail = DocumentFolderOf(listing);
    return;
  }
  unsigned breaks_before = platform::ControlBreaksSoFar();
  RunInterpreter(listing, settings, list_path);
  listing.control_break = platform::ControlBreaksSoFar() != breaks_before;
  if (!outcome.made) {
    outcome.cause = ListingCause::kInterpreterNotStarted;
    outcome.detail = settings.interpreter;
    return;
  }
  listing.list =
      platform::OpenFile(list_path, platform::Access::kRead, platform::Sharing::kRead,
                         platform::Disposition::kOpenExisting, {.wait_while_held = true});
  if (!platform::IsOpen(listing.list)) {
    outcome.made = false;
    outcome.cause = ListingCause::kListUnreadable;
    return;
  }
  listing.reader.decode_ansi = platform::AnsiToUtf16;
  listing.reader.source = [&listing](char* buffer, std::size_t capacity) -> std::size_t {
    std::uint32_t got = 0;
    if (!platform::ReadFrom(listing.list, buffer, static_cast<std::uint32_t>(capacity), got)) {
      listing.read_failed = true;
    }
    return got;
  };
}

bool NextListedDocument(Listing& listing, std::u16string& path) {
  if (!platform::IsOpen(listing.list)) return false;
  while (!listfile::AtEnd(listing.reader)) {
    // The interpreter ends every line: a last line without its line end was cut short, and may
    // name another file than the one listed.
    if (!listfile::ReadLine(listing.reader, path)) {
      listing.last_line_cut = true;
      return false;
    }
    ++listing.outcome.lines;
    // Only full paths below the job's document folder, whose own name ends in ".htm", are
    // documents of the job.
    if (IsDocumentPath(path, listing.document_root, platform::EqualFolded) &&
        HasDocumentName(path)) {
      return true;
    }
  }
  return false;
}

ListingOutcome EndListing(Listing& listing) {
  platform::CloseFile(listing.list);
  // A listing that was never made keeps the cause that StartListing gave it.
  if (!listing.outcome.made) return listing.outcome;
  ListingFacts facts;
  facts.exit_code = listing.outcome.exit_code;
  facts.lines = listing.outcome.lines;
  facts.last_line_cut = listing.last_line_cut;
  facts.read_failed = listing.read_failed;
  facts.control_break = listing.control_break;
  std::u16string folder = DocumentFolderOf(listing);
  if (NeedsFolderLook(facts)) facts.document_folder = LookForDocuments(folder);
  listing.outcome = DecideListing(facts, folder);
  return listing.outcome;
}
