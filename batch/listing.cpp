#include "batch/listing.h"

#include "batch/listing_command.h"
#include "batch/messages.h"
#include "batch/shown_text.h"
#include "document/document_path.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/text.h"

namespace {

// The longest path that every Windows opens without the extended-length form (MAX_PATH, less
// its terminating zero).
constexpr std::size_t kClassicPathLimit = 259;
// How long a read of the list that found nothing new waits for the interpreter before it reads
// again.
constexpr std::uint32_t kListPollMs = 1;

// The interpreter's messages, shown as the run shows its own: on the console, cell by cell, when
// standard error is one (so that nothing the interpreter writes lands in the middle of the
// progress line), and otherwise written to standard error as lines of UTF-8 text; either way as
// ShownText makes them, since the interpreter may repeat a file name it was given. The console
// gets them without the log, which has never held them. With after_documents, each starts a
// row of its own below the progress line, and the summary's first newline ends the last.
void ShowMessages(ConsoleOutput& out, Listing& listing, bool all, bool after_documents) {
  listing.messages.bytes += platform::TakeChildErrors(listing.interpreter);
  std::vector<std::u16string> lines =
      listfile::TakeMessageLines(listing.messages, platform::AnsiToUtf16, all);
  if (lines.empty()) return;
  if (!platform::StandardErrorIsConsole()) {
    for (const std::u16string& line : lines) {
      platform::WriteStandardError(
          platform::Utf16ToUtf8(ShownText(line) + std::u16string(kLineEnd)));
    }
    return;
  }
  ConsoleOutput screen = out;
  screen.log = false;
  for (const std::u16string& line : lines) {
    if (after_documents) ShowNewline(screen);
    ShowText(screen, line);
    if (!after_documents) ShowNewline(screen);
  }
  out.scroll_due = screen.scroll_due;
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

// Starts the interpreter on the list file; false when it cannot be started.
bool StartInterpreter(Listing& listing, const Settings& settings, const std::u16string& list_path) {
  // The interpreter opens the list file by the name on its command line: past the classic limit
  // only the extended-length form names it on every Windows.
  auto command = ListingCommand(
      settings.interpreter, settings.job_root,
      list_path.size() < kClassicPathLimit ? list_path : platform::PathForOpen(list_path));
  if (!command) return false;
  // A fixed current folder: the listing's paths are all full, and nothing of the folder the
  // program was started in can change what is listed. The system's folder is always there and
  // short enough to be a current folder, which a long TEMP or job root is not.
  return platform::StartChild(listing.interpreter, *command, platform::SystemFolder(),
                              ListingEnvironment(platform::EnvironmentEntries()));
}

// The list as it grows: a read that finds nothing new waits for the interpreter and reads
// again, so that the reader sees the end of the list only once the interpreter has ended and
// everything it wrote is read.
std::size_t ReadGrowingList(Listing& listing, char* buffer, std::size_t capacity) {
  while (true) {
    std::uint32_t got = 0;
    if (!platform::ReadFrom(listing.list, buffer, static_cast<std::uint32_t>(capacity), got)) {
      listing.read_failed = true;
      return 0;
    }
    if (got > 0 || listing.interpreter_ended) return got;
    listing.interpreter_ended = platform::WaitForChild(listing.interpreter, kListPollMs);
    // A Ctrl+Break counts for the listing only while the interpreter runs.
    if (listing.interpreter_ended) listing.control_breaks_after = platform::ControlBreaksSoFar();
  }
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
      // Whether the job root is there tells which of the two JOBROOT gets wrong.
      if (platform::LookIntoFolder(std::u16string(FolderOf(settings.job_root)), nullptr) ==
          platform::FolderLook::kMissing) {
        outcome.cause = ListingCause::kJobRootMissing;
        outcome.detail = settings.job_root;
        return;
      }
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
  // The list is opened before the interpreter writes it, sharing writing with it: the
  // interpreter's redirection opens the same file again, and cuts it to nothing.
  listing.list =
      platform::OpenFile(list_path, platform::Access::kRead, platform::Sharing::kReadWrite,
                         platform::Disposition::kOpenExisting, {.wait_while_held = true});
  if (!platform::IsOpen(listing.list)) {
    outcome.cause = ListingCause::kListUnreadable;
    return;
  }
  listing.control_breaks = platform::ControlBreaksSoFar();
  if (!StartInterpreter(listing, settings, list_path)) {
    platform::CloseFile(listing.list);
    outcome.cause = ListingCause::kInterpreterNotStarted;
    outcome.detail = settings.interpreter;
    return;
  }
  outcome.made = true;
  listing.started = true;
  listing.reader.decode_ansi = platform::AnsiToUtf16;
  listing.reader.source = [&listing](char* buffer, std::size_t capacity) {
    return ReadGrowingList(listing, buffer, capacity);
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

void ShowConverting(ConsoleOutput& out, Listing& listing) {
  if (listing.converting_shown) return;
  listing.converting_shown = true;
  ShowMessages(out, listing, /*all=*/listing.interpreter_ended || !listing.outcome.made,
               /*after_documents=*/false);
  ShowText(out, kConvertingMessage);
  ShowNewline(out);
}

ListingOutcome EndListing(ConsoleOutput& out, Listing& listing) {
  ShowConverting(out, listing);
  platform::CloseFile(listing.list);
  // A listing that was never made keeps the cause that StartListing gave it.
  if (!listing.outcome.made) return listing.outcome;
  ListingFacts facts;
  // The interpreter may still run when the list could not be read to its end; its last
  // messages are in once it has ended.
  if (!listing.interpreter_ended) {
    platform::WaitForChild(listing.interpreter, platform::kNoTimeLimit);
    listing.control_breaks_after = platform::ControlBreaksSoFar();
  }
  ShowMessages(out, listing, /*all=*/true, /*after_documents=*/true);
  facts.exit_code = platform::EndChild(listing.interpreter);
  facts.control_break = listing.control_breaks_after != listing.control_breaks;
  facts.lines = listing.outcome.lines;
  facts.last_line_cut = listing.last_line_cut;
  facts.read_failed = listing.read_failed;
  std::u16string folder = DocumentFolderOf(listing);
  if (NeedsFolderLook(facts)) facts.document_folder = LookForDocuments(folder);
  listing.outcome = DecideListing(facts, folder);
  return listing.outcome;
}
